// A second window: opened through the File menu's New Window command, it shows
// the reader with a scene of its own over the same library; what is changed in
// it shows in the first window at once; closing it leaves the program running.
#include "e2e_fixture.hpp"

namespace vozidero_e2e {
namespace {

TEST_F(E2e, ASecondWindowSharesTheLibraryAndClosesAlone)
{
    ASSERT_NO_FATAL_FAILURE(subscribe_all());
    const auto& rss = feeds.rss;

    // The first window waits on Starred, empty so far: until something is
    // starred, every article row on the display belongs to the second window.
    ASSERT_TRUE(step(dv::Navigate{.route = "starred"}));
    ASSERT_TRUE(step(dv::WaitFor{.id = "timeline-empty"}));
    ASSERT_TRUE(wait_for_windows(1));
    const XWindowId first = windows().front();

    ASSERT_TRUE(step(dv::Menu{.key = "zezi-new-window"}));
    ASSERT_TRUE(wait_for_windows(2));
    const std::vector<XWindowId> both = windows();
    const XWindowId second = both.front() == first ? both.back() : both.front();

    // It opens on Today with the sidebar; routes now go to the newest window.
    ASSERT_TRUE(step(dv::WaitFor{.id = "scope-title"}));
    ASSERT_TRUE(step(dv::Navigate{.route = feed_route(feeds.rss_url())}));
    ASSERT_TRUE(step(dv::WaitFor{.id = row_id(rss, 0)}));
    EXPECT_TRUE(step(dv::WaitFor{.id = dot_id(rss, 0)}));
    capture("second-window", second);

    // Next Unread acts in the window the user is in: the second opens the feed's
    // newest article and marks it read. Starred there, it fills the first
    // window's Starred list at once.
    ASSERT_TRUE(step(dv::Menu{.key = "menu_next_unread"}));
    ASSERT_TRUE(step(dv::WaitFor{.id = "reader-web"}));
    EXPECT_TRUE(expect_page(reader_title, rss.entries[0].title));
    ASSERT_TRUE(step(dv::Toolbar{.item = "star", .on = true}));
    EXPECT_TRUE(step(dv::AssertMissing{.id = "timeline-empty"}));
    EXPECT_TRUE(step(dv::AssertMissing{.id = dot_id(rss, 0)}));
    capture("second-window-starred", second);
    screenshot("first-window-starred");

    // Closed as a window manager closes it: the first window stays, the program
    // runs on, and the second window's reader has gone with it.
    ASSERT_TRUE(close_window(second));
    ASSERT_TRUE(wait_for_windows(1));
    EXPECT_EQ(windows(), std::vector<XWindowId>{first});
    ASSERT_TRUE(running());
    EXPECT_TRUE(step(dv::AssertMissing{.id = "reader-web"}));
    EXPECT_TRUE(expect_text("scope-title", "Starred"));
    EXPECT_TRUE(step(dv::WaitFor{.id = row_id(rss, 0)}));
    EXPECT_TRUE(step(dv::AssertMissing{.id = dot_id(rss, 0)}));
    // Routes reach the first window again.
    ASSERT_TRUE(step(dv::Navigate{.route = feed_route(feeds.rss_url())}));
    EXPECT_TRUE(expect_text("scope-title", rss.title));
    EXPECT_TRUE(step(dv::WaitFor{.id = dot_id(rss, 1)}));
    screenshot("after-close");
}

}  // namespace
}  // namespace vozidero_e2e
