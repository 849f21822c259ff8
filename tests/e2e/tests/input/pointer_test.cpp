// The pointer: sidebar rows select their scopes, a timeline row opens its
// article and its context menu stars it, and the menu bar walked to the file
// dialogs, which are answered from the keyboard.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "input_fixture.hpp"
#include "vozidero_core/keys.hpp"

namespace vozidero_e2e {
namespace {

namespace zp = zezi_persistence;

TEST_F(InputE2e, ClicksOnSidebarRowsSelectTheirScopes)
{
    ASSERT_NO_FATAL_FAILURE(subscribe_feeds());
    const auto& rss = feeds.rss;
    const auto& atom = feeds.atom;
    // A tag, for a row of the tags section: the second article of the first
    // feed, tagged through its prompt.
    ASSERT_TRUE(select_row(sidebar_row(4, 1), feed_route(feeds.rss_url())));
    ASSERT_TRUE(step(dv::WaitFor{.id = row_id(rss, 1), .timeout_secs = 30}));
    ASSERT_TRUE(open_row(1, rss.entries[1].title));
    ASSERT_TRUE(chord("ctrl+t"));
    ASSERT_NE(wait_for_dialog(), 0u);
    ASSERT_TRUE(type("harbour-watch"));
    ASSERT_TRUE(chord("Return"));
    ASSERT_TRUE(wait_for_main_alone());

    const struct {
        WindowPoint row;
        std::string route;
        std::string title;  // the timeline's heading; none for a page
    } rows[] = {
        {sidebar_row(0, 0), "today", "Today"},
        {sidebar_row(1, 0), "unread", "All Unread"},
        {sidebar_row(2, 0), "starred", "Starred"},
        {sidebar_row(3, 0), "all", "All Articles"},
        {sidebar_row(4, 1), feed_route(feeds.rss_url()), rss.title},
        {sidebar_row(5, 1), feed_route(feeds.atom_url()), atom.title},
        {sidebar_row(7, 2), tag_route("harbour-watch"), "harbour-watch"},
        {sidebar_row(8, 2), "subscriptions", ""},
        {sidebar_row(9, 2), "settings", ""},
        {sidebar_row(0, 0), "today", "Today"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.route);
        EXPECT_TRUE(select_row(row.row, row.route));
        if (!row.title.empty()) {
            EXPECT_TRUE(expect_text("scope-title", row.title));
        }
        screenshot(row.route.substr(0, row.route.find(':')));
    }
    // The page's own element shows for each page.
    ASSERT_TRUE(select_row(sidebar_row(8, 2), "subscriptions"));
    EXPECT_TRUE(step(dv::WaitFor{.id = "feeds-count"}));
    ASSERT_TRUE(select_row(sidebar_row(9, 2), "settings"));
    EXPECT_TRUE(step(dv::WaitFor{.id = "retention-picker"}));
}

// Two hundred feeds whose fetches fail at once, as a large import leaves them.
class FailingFeedsRefresh : public InputE2e {
protected:
    void prepare_home() override
    {
        std::string sql = "INSERT INTO feeds (id, feed_url, title, position) VALUES ";
        std::vector<zp::SqlValue> values;
        for (int i = 0; i < 200; ++i) {
            const std::string url = feeds.server.url("/missing-" + std::to_string(i) + ".xml");
            sql += i > 0 ? ", (?, ?, ?, ?)" : "(?, ?, ?, ?)";
            values.push_back(zp::SqlValue::Int(vozidero::feed_key(url)));
            values.push_back(zp::SqlValue::Text(url));
            values.push_back(zp::SqlValue::Text((i < 10 ? "Outline 00" : i < 100 ? "Outline 0" : "Outline ") + std::to_string(i)));
            values.push_back(zp::SqlValue::Int(i));
        }
        store_execute(sql, std::move(values));
    }
};

// While 200 failing feeds refresh, each failure changes its feed's row in the
// sidebar; clicks on the rows land all the same, each on its first try.
TEST_F(FailingFeedsRefresh, SidebarClicksLandWhileTheyRefresh)
{
    ASSERT_TRUE(chord("ctrl+r"));  // Refresh
    ASSERT_TRUE(step(dv::WaitFor{.id = "sidebar"}));
    ASSERT_TRUE(step(dv::AssertVisible{.id = "refresh-progress"})) << "the feeds refresh";

    const struct {
        WindowPoint row;
        std::string route;
    } rows[] = {
        {sidebar_row(1, 0), "unread"},
        {sidebar_row(4, 1), feed_route(feeds.server.url("/missing-0.xml"))},
        {sidebar_row(2, 0), "starred"},
        {sidebar_row(5, 1), feed_route(feeds.server.url("/missing-1.xml"))},
        {sidebar_row(3, 0), "all"},
        {sidebar_row(0, 0), "today"},
    };
    for (int round = 0; round < 2; ++round)
        for (const auto& row : rows) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", " << row.route);
            if (!select_row(row.row, row.route)) screenshot("missed-" + std::to_string(round) + "-" + row.route.substr(0, 4));
        }
}

TEST_F(InputE2e, ARowOpensItsArticleAndTheContextMenusOfRowsAndFeedsAct)
{
    ASSERT_NO_FATAL_FAILURE(subscribe_feeds());
    const auto& rss = feeds.rss;
    ASSERT_TRUE(select_row(sidebar_row(4, 1), feed_route(feeds.rss_url())));
    ASSERT_TRUE(step(dv::WaitFor{.id = row_id(rss, 2), .timeout_secs = 30}));

    // A click opens the row's article in the reader and marks it read.
    EXPECT_TRUE(open_row(1, rss.entries[1].title));
    EXPECT_TRUE(step(dv::AssertMissing{.id = dot_id(rss, 1)}));
    EXPECT_TRUE(step(dv::WaitFor{.id = dot_id(rss, 0)}));
    screenshot("reader");

    // A secondary click on another row opens its menu; Star stars that row's
    // article, and the reader stays on the one it shows.
    const WindowPoint first = timeline_row(0);
    ASSERT_TRUE(open_menu(first, 3));
    capture("row-menu", window);
    ASSERT_TRUE(choose(2));  // Mark as Read, Mark as Unread, Star
    EXPECT_TRUE(expect_page(reader_title, rss.entries[1].title));
    ASSERT_TRUE(select_row(sidebar_row(2, 0), "starred"));
    EXPECT_TRUE(expect_text("scope-title", "Starred"));
    EXPECT_TRUE(step(dv::WaitFor{.id = row_id(rss, 0)}));
    EXPECT_TRUE(step(dv::AssertMissing{.id = row_id(rss, 1)}));
    screenshot("starred");

    // A sidebar feed's menu: Refresh fetches that feed again; Unsubscribe drops it.
    const WindowPoint harbour = sidebar_row(4, 1);
    const int requests = feeds.requests_for(rss.path);
    ASSERT_TRUE(open_menu(harbour, 3));
    capture("feed-menu", window);
    ASSERT_TRUE(choose(0));  // Refresh, Mark All as Read, —, Unsubscribe
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (feeds.requests_for(rss.path) == requests && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GT(feeds.requests_for(rss.path), requests);
    const WindowPoint orchard = sidebar_row(5, 1);
    ASSERT_TRUE(open_menu(orchard, 3));
    ASSERT_TRUE(choose(2, 1));
    // All Articles: the feed's articles went with it.
    ASSERT_TRUE(select_row(sidebar_row(3, 0), "all"));
    EXPECT_TRUE(expect_text("scope-title", "All Articles"));
    EXPECT_TRUE(step(dv::WaitFor{.id = row_id(rss, 0)}));
    EXPECT_TRUE(step(dv::AssertMissing{.id = row_id(feeds.atom, 0)}));
    ASSERT_TRUE(select_row(sidebar_row(6, 1), "subscriptions"));  // one feed row fewer
    EXPECT_TRUE(expect_text("feeds-count", "2 feeds"));
    screenshot("unsubscribed");
}

TEST_F(InputE2e, TheMenuBarLeadsToTheFileDialogsAnsweredFromTheKeyboard)
{
    ASSERT_NO_FATAL_FAILURE(subscribe_feeds());
    const auto exported = home.path() / "walked.opml";

    // File ▸ Export Subscriptions…; the save dialog's name field takes the whole path.
    ASSERT_TRUE(open_menu(file_menu));
    capture("file-menu", window);
    ASSERT_TRUE(choose(5, 2));  // New Feed…, New Folder…, New Window, —, Refresh, —, Import…, Export…
    XWindowId dialog = wait_for_dialog();
    ASSERT_NE(dialog, 0u);
    EXPECT_TRUE(step(dv::AssertPresented{}));
    capture("export-dialog", dialog);
    ASSERT_TRUE(chord("ctrl+a"));
    ASSERT_TRUE(type(exported.string()));
    ASSERT_TRUE(chord("Return"));
    ASSERT_TRUE(wait_for_main_alone());
    EXPECT_TRUE(expect_text("status", "Exported subscriptions"));
    const std::string opml = file_text(exported);
    for (const auto& url : {feeds.rss_url(), feeds.atom_url(), feeds.failing_url()}) {
        SCOPED_TRACE(url);
        EXPECT_NE(opml.find(url), std::string::npos) << opml;
    }

    // Every feed unsubscribed with its button on the subscriptions page.
    ASSERT_TRUE(select_row(sidebar_row(7, 1), "subscriptions"));
    for (const char* count : {"2 feeds", "1 feeds", "0 feeds"}) {
        // The rows below the count are drawn where they now stand, as a person
        // sees them before clicking (the address field's caret above them blinks).
        ASSERT_TRUE(wait_band_still(290, 450));
        ASSERT_TRUE(click_leads_to({1204, 342}, dv::AssertText{.id = "feeds-count", .text = count, .timeout_secs = 10}));
    }

    // File ▸ Import Subscriptions…; the open dialog takes a typed location (Ctrl+L).
    ASSERT_TRUE(open_menu(file_menu));
    ASSERT_TRUE(choose(4, 2));
    dialog = wait_for_dialog();
    ASSERT_NE(dialog, 0u);
    EXPECT_TRUE(step(dv::AssertPresented{}));
    ASSERT_TRUE(chord("ctrl+l"));
    ASSERT_TRUE(type(exported.string()));
    capture("import-dialog", dialog);
    ASSERT_TRUE(chord("Return"));
    ASSERT_TRUE(wait_for_main_alone());
    EXPECT_TRUE(expect_text("feeds-count", "3 feeds", 30));
    screenshot("imported");
}

}  // namespace
}  // namespace vozidero_e2e
