// Building a library: subscribing, refreshing, and reading the status and the
// scopes the sidebar offers.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "e2e_fixture.hpp"

namespace vozidero_e2e {
namespace {

// An RSS 2.0 document titled `title` with `items` entries, unique to `feed`.
std::string rss_document(const std::string& title, int feed, int items)
{
    std::string text = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title +
                       "</title><link>http://example.invalid/</link><description>d</description>";
    for (int i = 0; i < items; ++i) {
        const std::string id = std::to_string(feed) + "-" + std::to_string(i);
        text += "<item><title>Story " + id + "</title><guid>urn:story:" + id + "</guid><description>Body of story " +
                id + "</description></item>";
    }
    return text + "</channel></rss>";
}

// An import of 200 feeds of 70 items whose outline titles differ from the feeds'
// own: as each feed's first fetch renames it, the sidebar changes the feed's row;
// memory stays bounded and no widget is finalized with children left.
TEST_F(E2e, ImportingTwoHundredFeedsKeepsMemoryBoundedAndLeavesNoWidgetBehind)
{
    // A sanitized build holds freed memory back for its checks; a small quarantine
    // keeps what is counted close to what the program itself holds.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    launch_environment = {{"ASAN_OPTIONS", (sanitizer ? std::string(sanitizer) + ":" : "") + "quarantine_size_mb=8"}};
    ASSERT_NO_FATAL_FAILURE(restart());
    const long start_kb = private_kb();
    constexpr int count = 200;
    std::vector<std::pair<std::string, std::string>> outlines;
    for (int i = 0; i < count; ++i) {
        const std::string path = "/library/feed-" + std::to_string(i) + ".rss";
        feeds.server.on(path, zezi_platform::http::testing::reply(200, rss_document("Journal " + std::to_string(i), i, 70),
                                                                   {{"Content-Type", "application/rss+xml"}}));
        outlines.emplace_back("Outline " + std::to_string(i), feeds.server.url(path));
    }
    const auto opml = write_opml("library.opml", outlines);
    ASSERT_TRUE(step(dv::Menu{.key = "menu_import"}));
    ASSERT_TRUE(step(dv::AssertPresented{}));
    ASSERT_TRUE(step(dv::Respond{.path = opml.string()}));
    ASSERT_TRUE(step(dv::Navigate{.route = "subscriptions"}));  // where the status shows
    long most_kb = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    for (;;) {
        most_kb = std::max(most_kb, private_kb());
        const auto reply = client().send(dv::AssertText{.id = "status", .text = "Refreshed 200 feeds", .timeout_secs = 0.5});
        ASSERT_TRUE(reply) << reply.error();
        if (reply->ok) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the refresh did not end: " << describe(*reply);
    }
    most_kb = std::max(most_kb, private_kb());
    screenshot("imported");
    EXPECT_TRUE(expect_text("feeds-count", "200 feeds"));
    RecordProperty("start_private_kb", std::to_string(start_kb));
    RecordProperty("most_private_kb", std::to_string(most_kb));
    EXPECT_LT(most_kb, 400 * 1024) << "private memory during the import, in kB";
    EXPECT_EQ(program_output().find("still has children left"), std::string::npos)
        << "a widget was finalized with children left";
}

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
