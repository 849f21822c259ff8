// Building a library: subscribing, refreshing, and reading the status and the
// scopes the sidebar offers.
#include "e2e_fixture.hpp"

namespace vozidero_e2e {
namespace {

TEST_F(E2e, SubscribingRefreshingAndScopes)
{
    ASSERT_TRUE(expect_text("scope-title", "Today"));
    ASSERT_TRUE(step(dv::AssertVisible{.id = "reader-empty"}));
    screenshot("first-launch");

    ASSERT_NO_FATAL_FAILURE(subscribe_all());
    screenshot("subscriptions");

    // A refresh of all three feeds reports the failing one.
    ASSERT_TRUE(step(dv::Toolbar{.item = "refresh"}));
    ASSERT_TRUE(step(dv::Navigate{.route = "subscriptions"}));
    ASSERT_TRUE(expect_text("status", "Refreshed 2 of 3 feeds \u2014 1 failed", 30));
    EXPECT_GE(feeds.requests_for(feeds.failing_path), 2);
    ASSERT_TRUE(step(dv::AssertMissing{.id = "refresh-progress"}));

    const auto& rss = feeds.rss;
    const auto& atom = feeds.atom;
    const std::vector<std::string> all = {row_id(rss, 0), row_id(rss, 1), row_id(rss, 2), row_id(atom, 0),
                                          row_id(atom, 1)};
    const struct {
        std::string route;
        std::string title;
        std::vector<std::string> present;
    } scopes[] = {
        {"today", "Today", {row_id(rss, 0), row_id(rss, 1), row_id(atom, 0)}},
        {"unread", "All Unread", all},
        {"all", "All Articles", all},
        {"starred", "Starred", {}},
        {feed_route(feeds.rss_url()), rss.title, {row_id(rss, 0), row_id(rss, 1), row_id(rss, 2)}},
        {feed_route(feeds.atom_url()), atom.title, {row_id(atom, 0), row_id(atom, 1)}},
        {feed_route(feeds.failing_url()), "127.0.0.1:" + std::to_string(feeds.server.port()), {}},
    };
    for (const auto& scope : scopes) {
        SCOPED_TRACE(scope.route);
        ASSERT_TRUE(step(dv::Navigate{.route = scope.route}));
        EXPECT_TRUE(expect_text("scope-title", scope.title));
        EXPECT_TRUE(step(dv::AssertRoute{.route = scope.route}));
        for (const auto& row : all) {
            if (std::ranges::find(scope.present, row) != scope.present.end())
                EXPECT_TRUE(step(dv::WaitFor{.id = row}));
            else
                EXPECT_TRUE(step(dv::AssertMissing{.id = row}));
        }
        if (scope.present.empty()) {
            EXPECT_TRUE(step(dv::AssertVisible{.id = "timeline-empty"}));
        }
    }
    ASSERT_TRUE(step(dv::Navigate{.route = "today"}));
    screenshot("today");
}

}  // namespace
}  // namespace vozidero_e2e
