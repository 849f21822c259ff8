// The commands on the list's scope rest while a page without an article list
// shows: on the Subscriptions page neither the toolbar's Mark All as Read nor its
// shortcut, pressed while typing an address, reads the feed shown before.
#include "input_fixture.hpp"

namespace vozidero_e2e {
namespace {

using PageCommands = InputE2e;

// The toolbar's Mark All as Read, right of Refresh (no article open).
constexpr WindowPoint mark_all_read_button{1200, 45};

TEST_F(PageCommands, OnTheSubscriptionsPageMarkAllAsReadLeavesTheFeedShownBefore)
{
    ASSERT_NO_FATAL_FAILURE(subscribe_feeds());
    const auto& rss = feeds.rss;
    const WindowPoint feed_row = sidebar_row(4, 1);
    ASSERT_TRUE(select_row(feed_row, feed_route(feeds.rss_url())));
    ASSERT_TRUE(step(dv::WaitFor{.id = dot_id(rss, 2), .timeout_secs = 30}));

    // New Feed… shows the Subscriptions page; an address is being typed.
    ASSERT_TRUE(chord("ctrl+n"));
    ASSERT_TRUE(step(dv::AssertRoute{.route = "subscriptions"}));
    ASSERT_TRUE(step(dv::AssertFocused{.id = "subscribe-url"}));
    ASSERT_TRUE(type("https://"));
    ASSERT_TRUE(chord("ctrl+k"));
    click(mark_all_read_button);
    ASSERT_TRUE(step(dv::WaitIdle{}));
    screenshot("subscriptions");

    // The feed's articles are unread still.
    ASSERT_TRUE(select_row(feed_row, feed_route(feeds.rss_url())));
    for (std::size_t row = 0; row < rss.entries.size(); ++row) EXPECT_TRUE(step(dv::WaitFor{.id = dot_id(rss, row)}));
    // Beside the feed's list the same button reads them.
    click(mark_all_read_button);
    for (std::size_t row = 0; row < rss.entries.size(); ++row) EXPECT_TRUE(step(dv::AssertMissing{.id = dot_id(rss, row)}));
    screenshot("feed");
}

}  // namespace
}  // namespace vozidero_e2e
