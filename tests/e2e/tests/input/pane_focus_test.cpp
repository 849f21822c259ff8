// Tab moves the keyboard between the window's panes and Shift+Tab back; a click
// inside the article gives the reader the keys, and the Tab order goes on from it.
#include "input_fixture.hpp"

namespace vozidero_e2e {
namespace {

// A point inside the article's text in the reader.
inline constexpr WindowPoint reader_text{1000, 400};

class PaneFocus : public InputE2e {
protected:
    // Waits until the reader's left edge does (or does not) show the blue focus outline.
    bool reader_outlined(bool shown)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            if (const auto picture = display().capture(window)) {
                const std::uint32_t edge = picture->at(641, 400);
                const int red = int(edge >> 16 & 0xff);
                const int blue = int(edge & 0xff);
                if ((blue > red + 80) == shown) return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
};

TEST_F(PaneFocus, TabLeavesTheListAndShiftTabComesBack)
{
    ASSERT_NO_FATAL_FAILURE(open_first_article());
    // On to the reader and back.
    ASSERT_TRUE(reader_outlined(false));
    ASSERT_TRUE(chord("Tab"));
    EXPECT_TRUE(reader_outlined(true));
    screenshot("after-tab");
    ASSERT_TRUE(chord("shift+Tab"));
    EXPECT_TRUE(key_opens("Down", 1));
    EXPECT_TRUE(reader_outlined(false));
    // Back to the pane before the list and on again.
    ASSERT_TRUE(chord("shift+Tab"));
    ASSERT_TRUE(chord("Tab"));
    EXPECT_TRUE(key_opens("Down", 2));
}

TEST_F(PaneFocus, AClickInTheArticleKeepsTheKeysThere)
{
    ASSERT_NO_FATAL_FAILURE(open_first_article());
    click(reader_text);
    EXPECT_TRUE(reader_outlined(true));
    screenshot("after-article-click");
    ASSERT_TRUE(chord("shift+Tab"));
    EXPECT_TRUE(key_opens("Down", 1));
}

}  // namespace
}  // namespace vozidero_e2e
