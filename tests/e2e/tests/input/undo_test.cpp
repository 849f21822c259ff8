// Undo from the keyboard takes back what the person did: a refresh, a first
// fetch or any other write the program makes by itself is not on the history,
// so Ctrl+Z after it reaches the person's last command; Ctrl+Y gives back what
// it took.
#include <functional>
#include <string>
#include <vector>

#include "input_fixture.hpp"
#include "vozidero_core/keys.hpp"

namespace vozidero_e2e {
namespace {

namespace zp = zezi_persistence;

// The toolbar's refresh progress has come and gone once every feed was asked
// for `requests` times. A refresh of some hundred feeds takes minutes on a busy
// machine.
bool refreshed(FeedServer& server, const std::vector<std::string>& paths, int requests,
               const std::function<bool(const dv::Step&)>& step)
{
    return eventually(
               [&] {
                   for (const auto& path : paths)
                       if (server.requests_for(path) < requests) return false;
                   return true;
               },
               4 * patience_secs) &&
           step(dv::AssertMissing{.id = "refresh-progress"});
}

using UndoKeys = InputE2e;

TEST_F(UndoKeys, CtrlZAfterARefreshTakesBackTheMarkingAndKeepsWhatWasFetched)
{
    ASSERT_NO_FATAL_FAILURE(list_all_articles());
    const auto& rss = feeds.rss;
    const auto& atom = feeds.atom;

    ASSERT_TRUE(chord("ctrl+k"));  // Mark All as Read
    ASSERT_TRUE(step(dv::AssertMissing{.id = dot_id(rss, 0)}));
    ASSERT_TRUE(chord("ctrl+r"));  // Refresh: the feeds answer what they did before
    ASSERT_TRUE(refreshed(feeds, {rss.path, atom.path}, 2, [&](const dv::Step& s) { return step(s); }));

    ASSERT_TRUE(chord("ctrl+z"));
    for (std::size_t i = 0; i < rss.entries.size(); ++i) {
        EXPECT_TRUE(step(dv::WaitFor{.id = dot_id(rss, i)}));
        EXPECT_TRUE(step(dv::WaitFor{.id = row_id(rss, i)}));
    }
    EXPECT_TRUE(step(dv::WaitFor{.id = dot_id(atom, 0)}));
    screenshot("undone");
    // The feed keeps the title its fetch gave it.
    ASSERT_TRUE(select_row(sidebar_row(4, 1), feed_route(feeds.rss_url())));
    EXPECT_TRUE(expect_text("scope-title", rss.title));
}

TEST_F(UndoKeys, CtrlZAfterASubscriptionsFirstFetchRemovesTheFeedWithItsArticles)
{
    const auto& rss = feeds.rss;
    const std::string host = "127.0.0.1:" + std::to_string(feeds.server.port());
    ASSERT_TRUE(subscribe_by_typing(feeds.rss_url()));
    ASSERT_TRUE(expect_text("status", "Subscribed to " + host));
    // A click on All leaves the address field, whose own Ctrl+Z is its typing.
    ASSERT_TRUE(select_row(sidebar_row(3, 0), "all"));
    ASSERT_TRUE(step(dv::WaitFor{.id = row_id(rss, 2), .timeout_secs = 30}));

    ASSERT_TRUE(chord("ctrl+z"));
    for (std::size_t i = 0; i < rss.entries.size(); ++i) EXPECT_TRUE(step(dv::AssertMissing{.id = row_id(rss, i)}));
    ASSERT_TRUE(chord("ctrl+n"));  // the subscriptions page
    EXPECT_TRUE(expect_text("feeds-count", "0 feeds"));
    screenshot("undone");

    ASSERT_TRUE(select_row(sidebar_row(3, 0), "all"));
    ASSERT_TRUE(chord("ctrl+y"));
    // Redo gives back what the undo took: the feed with every article it had.
    for (std::size_t i = 0; i < rss.entries.size(); ++i) EXPECT_TRUE(step(dv::WaitFor{.id = row_id(rss, i)}));
    ASSERT_TRUE(chord("ctrl+n"));
    EXPECT_TRUE(expect_text("feeds-count", "1 feeds"));
    screenshot("redone");
    stop();
    EXPECT_EQ(store_count("SELECT count(*) FROM feeds"), 1);
    EXPECT_EQ(store_count("SELECT count(*) FROM articles"), static_cast<std::int64_t>(rss.entries.size()));
    EXPECT_EQ(store_count("SELECT count(*) FROM articles WHERE feed NOT IN (SELECT id FROM feeds)"), 0)
        << "articles left without their feed";
}

// A library of 250 feeds: one refresh writes more results than the history
// holds entries.
class LargeLibraryUndo : public InputE2e {
protected:
    static constexpr int count = 250;

    void prepare_home() override
    {
        std::string sql = "INSERT INTO feeds (id, feed_url, title, position) VALUES ";
        std::vector<zp::SqlValue> values;
        for (int i = 0; i < count; ++i) {
            const std::string path = "/journal-" + std::to_string(i) + ".rss";
            const std::string id = std::to_string(i);
            feeds.server.on(path, zezi_platform::http::testing::reply(
                                      200,
                                      "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Journal " + id +
                                          "</title><link>http://example.invalid/</link><description>d</description>"
                                          "<item><title>Story " + id + "</title><guid>urn:story:" + id +
                                          "</guid><description>Body</description></item></channel></rss>",
                                      {{"Content-Type", "application/rss+xml"}}));
            paths.push_back(path);
            const std::string url = feeds.server.url(path);
            sql += i > 0 ? ", (?, ?, ?, ?)" : "(?, ?, ?, ?)";
            values.push_back(zp::SqlValue::Int(vozidero::feed_key(url)));
            values.push_back(zp::SqlValue::Text(url));
            values.push_back(zp::SqlValue::Text("Outline " + id));
            values.push_back(zp::SqlValue::Int(i));
        }
        store_execute(sql, std::move(values));
    }

    std::vector<std::string> paths;
};

TEST_F(LargeLibraryUndo, CtrlZAfterARefreshOfEveryFeedStillTakesBackTheMarking)
{
    ASSERT_TRUE(chord("ctrl+r"));
    ASSERT_TRUE(refreshed(feeds, paths, 1, [&](const dv::Step& s) { return step(s); }));
    ASSERT_TRUE(select_row(sidebar_row(3, 0), "all"));
    ASSERT_TRUE(chord("ctrl+k"));
    // 250 feeds' results written after the marking.
    ASSERT_TRUE(chord("ctrl+r"));
    ASSERT_TRUE(refreshed(feeds, paths, 2, [&](const dv::Step& s) { return step(s); }));

    ASSERT_TRUE(chord("ctrl+z"));
    const std::string first = feeds.server.url(paths.front());
    ASSERT_TRUE(select_row(sidebar_row(4, 1), feed_route(first)));
    EXPECT_TRUE(step(dv::WaitFor{.id = "unread-dot-" + std::to_string(vozidero::article_key(first, "urn:story:0"))}));
    screenshot("undone");
    stop();
    EXPECT_EQ(store_count("SELECT count(*) FROM articles WHERE is_read = 0"), count);
}

}  // namespace
}  // namespace vozidero_e2e
