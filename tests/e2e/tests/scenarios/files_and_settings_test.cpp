// Files and settings: OPML export and import through the file dialogs, the
// retention setting, and a restart that finds everything as it was left.
#include <fstream>
#include <sstream>

#include "e2e_fixture.hpp"

namespace vozidero_e2e {
namespace {

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, not an error, so
// a caller's search for expected text fails and the test reports it.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(E2e, OpmlExportAndImportThroughTheDialogs)
{
    ASSERT_NO_FATAL_FAILURE(subscribe_all());

    const auto exported = home / "Vozidero-Subscriptions.opml";
    ASSERT_TRUE(step(dv::Menu{.key = "menu_export"}));
    // The dialog has to be up before it can be answered; this step is sent again until it is.
    ASSERT_TRUE(step(dv::AssertPresented{}));
    ASSERT_TRUE(step(dv::Respond{.path = exported.string()}));
    // The status line, the feed count and the unsubscribe buttons used below are looked up on this
    // page.
    ASSERT_TRUE(step(dv::Navigate{.route = "subscriptions"}));
    EXPECT_TRUE(expect_text("status", "Exported subscriptions"));
    const std::string opml = read_file(exported);
    // The failing feed is looked for too: an export lists subscriptions, whether or not their
    // fetches work.
    for (const auto& url : {feeds.rss_url(), feeds.atom_url(), feeds.failing_url()}) {
        SCOPED_TRACE(url);
        EXPECT_NE(opml.find(url), std::string::npos) << opml;
    }

    // Unsubscribing everything and importing the file brings the feeds back.
    for (const auto& url : {feeds.rss_url(), feeds.atom_url(), feeds.failing_url()})
        ASSERT_TRUE(step(dv::Tap{.id = "unsub-" + feed_route(url).substr(5)}));
    // Reaching zero first matters: otherwise the count of 3 after the import could be the old
    // subscriptions.
    ASSERT_TRUE(expect_text("feeds-count", "0 feeds"));
    ASSERT_TRUE(step(dv::Menu{.key = "menu_import"}));
    ASSERT_TRUE(step(dv::AssertPresented{}));
    ASSERT_TRUE(step(dv::Respond{.path = exported.string()}));
    EXPECT_TRUE(expect_text("feeds-count", "3 feeds", 30));
    screenshot("imported");
    // The import also fetches: of the three feeds two answer and the failing one is counted, hence
    // 2 of 3.
    EXPECT_TRUE(expect_text("status", "Refreshed 2 of 3 feeds \u2014 1 failed", 30));

    // A cancelled import changes nothing.
    ASSERT_TRUE(step(dv::Menu{.key = "menu_import"}));
    ASSERT_TRUE(step(dv::AssertPresented{}));
    ASSERT_TRUE(step(dv::Respond{.dismiss = true}));
    EXPECT_TRUE(expect_text("feeds-count", "3 feeds"));
}

TEST_F(E2e, RetentionAndRestart)
{
    ASSERT_NO_FATAL_FAILURE(subscribe_all());
    ASSERT_TRUE(step(dv::Navigate{.route = feed_route(feeds.rss_url())}));
    // Selecting opens the first article, which the star command then acts on; after the restart it
    // is expected as row 0 of the feed.
    ASSERT_TRUE(step(dv::Select{.id = "timeline", .index = 0}));
    ASSERT_TRUE(step(dv::Menu{.key = "menu_star"}));

    // Keeping articles for ever is stored at once.
    ASSERT_TRUE(step(dv::Navigate{.route = "settings"}));
    // Index 4 is the choice shown as "Forever", stored as 0 days.
    ASSERT_TRUE(step(dv::Select{.id = "retention-picker", .index = 4}));
    // The file is read once, without waiting, while the program still runs, so the setting must be
    // on disk by the time the step is answered. The newline makes 0 the whole value.
    EXPECT_NE(read_file(home / ".config" / "zezi" / "zezi-part-prefs.store").find("retention.days=0\n"),
              std::string::npos);
    screenshot("settings");

    restart();
    ASSERT_TRUE(step(dv::Navigate{.route = "subscriptions"}));
    EXPECT_TRUE(expect_text("feeds-count", "3 feeds"));
    ASSERT_TRUE(step(dv::Navigate{.route = "starred"}));
    // Waiting for the starred row first shows that the list is filled, so the missing second row
    // means it is not starred.
    EXPECT_TRUE(step(dv::WaitFor{.id = row_id(feeds.rss, 0)}));
    EXPECT_TRUE(step(dv::AssertMissing{.id = row_id(feeds.rss, 1)}));
    ASSERT_TRUE(step(dv::Navigate{.route = feed_route(feeds.atom_url())}));
    EXPECT_TRUE(expect_text("scope-title", feeds.atom.title));
    EXPECT_TRUE(step(dv::WaitFor{.id = row_id(feeds.atom, 0)}));
    ASSERT_TRUE(step(dv::Navigate{.route = "settings"}));
    EXPECT_TRUE(step(dv::AssertValue{.id = "retention-picker", .value = "Forever"}));
    screenshot("after-restart");
}

}  // namespace
}  // namespace vozidero_e2e
