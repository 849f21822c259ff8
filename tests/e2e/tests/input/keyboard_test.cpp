// The keyboard: the search field typed into and cleared, and the window's close
// button, after which a restart finds everything as it was left.
#include "input_fixture.hpp"

namespace vozidero_e2e {
namespace {

// The sidebar's rows take the arrows once one is clicked: each key moves the
// selection, which shows its scope as a click does.
TEST_F(InputE2e, ArrowsHomeAndEndMoveThroughTheSidebarRows)
{
    ASSERT_NO_FATAL_FAILURE(subscribe_feeds());
    ASSERT_TRUE(select_row(sidebar_row(0, 0), "today"));
    const struct {
        const char* key;
        std::string route;
    } steps[] = {
        {"Down", "unread"}, {"Down", "starred"}, {"Up", "unread"},   {"Down", "starred"}, {"Down", "all"},
        {"Down", feed_route(feeds.rss_url())},    {"Home", "today"}, {"End", "settings"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.key);
        ASSERT_TRUE(chord(s.key));
        EXPECT_TRUE(step(dv::AssertRoute{.route = s.route}));
    }
    screenshot("keys");
}

// Keys that move the selection away from the row a click chose leave one row
// highlighted, the selected one: the clicked row, under the pointer still
// resting there, looks as a row never touched does.
TEST_F(InputE2e, TheSidebarShowsOneSelectionAfterTheKeysMoveIt)
{
    ASSERT_NO_FATAL_FAILURE(subscribe_feeds());
    const WindowPoint today = sidebar_row(0, 0), starred = sidebar_row(2, 0);
    ASSERT_TRUE(select_row(today, "today"));
    ASSERT_TRUE(chord("End"));
    ASSERT_TRUE(step(dv::AssertRoute{.route = "settings"}));
    ASSERT_TRUE(wait_band_still(today.y - 20, starred.y + 20));
    // Right of the rows' texts, left of their counts.
    constexpr int kBeside = 160;
    const auto picture = display().capture(window);
    ASSERT_TRUE(picture) << picture.error();
    screenshot("one-selection");
    EXPECT_EQ(picture->at(kBeside, today.y), picture->at(kBeside, starred.y))
        << "the clicked row is still highlighted beside the selection";
}

TEST_F(InputE2e, TypingInTheSearchFieldFiltersTheTimelineAndEscapeClearsIt)
{
    ASSERT_NO_FATAL_FAILURE(subscribe_feeds());
    const auto& rss = feeds.rss;
    const auto& atom = feeds.atom;
    const std::vector<std::string> others = {row_id(rss, 0), row_id(rss, 1), row_id(rss, 2), row_id(atom, 1)};
    ASSERT_TRUE(select_row(sidebar_row(3, 0), "all"));
    ASSERT_TRUE(expect_text("scope-title", "All Articles"));
    ASSERT_TRUE(step(dv::WaitFor{.id = row_id(rss, 2), .timeout_secs = 30}));
    ASSERT_TRUE(step(dv::WaitFor{.id = row_id(atom, 1), .timeout_secs = 30}));

    // One article's title finds that article alone.
    click(search_field);
    ASSERT_TRUE(type("blossom"));
    EXPECT_TRUE(step(dv::WaitFor{.id = row_id(atom, 0)}));
    for (const auto& other : others) EXPECT_TRUE(step(dv::AssertMissing{.id = other}));
    screenshot("typed");

    // Escape empties the field and the timeline shows everything again.
    ASSERT_TRUE(chord("Escape"));
    for (const auto& other : others) EXPECT_TRUE(step(dv::WaitFor{.id = other}));
    screenshot("cleared");

    // A search given by an automation step shows in the field: erasing it there,
    // key by key, brings every article back.
    ASSERT_TRUE(step(dv::Toolbar{.item = "zezi.search", .text = "blossom"}));
    ASSERT_TRUE(step(dv::AssertMissing{.id = row_id(rss, 0)}));
    screenshot("automation-search");
    click(search_field);
    ASSERT_TRUE(chord("End"));
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(chord("BackSpace"));
    for (const auto& other : others) EXPECT_TRUE(step(dv::WaitFor{.id = other}));
}

TEST_F(InputE2e, TheCloseButtonEndsTheProgramAndLosesNothing)
{
    ASSERT_NO_FATAL_FAILURE(subscribe_feeds());
    const auto& rss = feeds.rss;
    ASSERT_TRUE(select_row(sidebar_row(4, 1), feed_route(feeds.rss_url())));
    ASSERT_TRUE(expect_text("scope-title", rss.title));
    ASSERT_TRUE(step(dv::WaitFor{.id = row_id(rss, 1), .timeout_secs = 30}));
    // The second article read and starred just before the window closes.
    ASSERT_TRUE(open_row(1, rss.entries[1].title));
    ASSERT_TRUE(chord("ctrl+shift+l"));
    ASSERT_TRUE(step(dv::AssertMissing{.id = dot_id(rss, 1)}));

    ASSERT_TRUE(close_window(window));
    EXPECT_EQ(wait_exit(30), 0);
    ASSERT_FALSE(running());

    restart();
    ASSERT_NO_FATAL_FAILURE(take_main_window());
    // Go ▸ Starred.
    ASSERT_TRUE(chord("ctrl+3"));
    ASSERT_TRUE(expect_text("scope-title", "Starred"));
    EXPECT_TRUE(step(dv::WaitFor{.id = row_id(rss, 1)}));
    EXPECT_TRUE(step(dv::AssertMissing{.id = row_id(rss, 0)}));
    EXPECT_TRUE(step(dv::AssertMissing{.id = dot_id(rss, 1)}));
    ASSERT_TRUE(select_row(sidebar_row(4, 1), feed_route(feeds.rss_url())));
    ASSERT_TRUE(expect_text("scope-title", rss.title));
    EXPECT_TRUE(step(dv::WaitFor{.id = dot_id(rss, 0)}));
    ASSERT_TRUE(chord("ctrl+n"));
    EXPECT_TRUE(expect_text("feeds-count", "3 feeds"));
    screenshot("after-restart");
}

}  // namespace
}  // namespace vozidero_e2e
