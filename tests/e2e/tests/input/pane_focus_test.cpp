// Tab moves the keyboard between the window's panes and Shift+Tab back; a click
// inside the article gives the reader the keys, and the Tab order goes on from it.
#include "input_fixture.hpp"

namespace vozidero_e2e {
namespace {

// A point inside the article's text in the reader.
inline constexpr WindowPoint reader_text{1000, 400};

class PaneFocus : public InputE2e {
protected:
    void open_first_article()
    {
        ASSERT_NO_FATAL_FAILURE(subscribe_feeds());
        ASSERT_TRUE(select_row(sidebar_row(4, 1), feed_route(feeds.rss_url())));
        ASSERT_TRUE(step(dv::WaitFor{.id = row_id(feeds.rss, 2), .timeout_secs = 30}));
        ASSERT_TRUE(open_row(0, feeds.rss.entries[0].title));
    }
    bool key_opens(const std::string& key, std::size_t index)
    {
        return chord(key) && expect_page(reader_title, feeds.rss.entries.at(index).title);
    }
};

TEST_F(PaneFocus, TabLeavesTheListAndShiftTabComesBack)
{
    ASSERT_NO_FATAL_FAILURE(open_first_article());
    // On to the reader and back.
    ASSERT_TRUE(chord("Tab"));
    screenshot("after-tab");
    ASSERT_TRUE(chord("shift+Tab"));
    EXPECT_TRUE(key_opens("Down", 1));
    // Back to the pane before the list and on again.
    ASSERT_TRUE(chord("shift+Tab"));
    ASSERT_TRUE(chord("Tab"));
    EXPECT_TRUE(key_opens("Down", 2));
}

TEST_F(PaneFocus, AClickInTheArticleKeepsTheKeysThere)
{
    ASSERT_NO_FATAL_FAILURE(open_first_article());
    click(reader_text);
    screenshot("after-article-click");
    ASSERT_TRUE(chord("shift+Tab"));
    EXPECT_TRUE(key_opens("Down", 1));
}

}  // namespace
}  // namespace vozidero_e2e
