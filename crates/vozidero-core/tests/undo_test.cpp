// Undo and redo take back the person's actions only: what a refresh, a new
// subscription's first fetch and a prune write is stored without an undo entry.
// Against loopback feed servers, with a private HOME, a window's scene and the
// store opened on a manual UI loop.

#include <atomic>
#include <functional>
#include <set>

#include <unistd.h>

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/owner.hpp"
#include "platform_http_testing/loopback_server.hpp"
#include "support.hpp"
#include "vozidero_core/actions.hpp"
#include "vozidero_core/keys.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/notices.hpp"
#include "vozidero_core/opml.hpp"
#include "vozidero_core/queries.hpp"
#include "vozidero_core/reading.hpp"
#include "vozidero_core/refresh.hpp"
#include "vozidero_core/scene.hpp"
#include "vozidero_models/models.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core_testing/manual_loop.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_model/store.hpp"
#include "zezi_persistence/registry.hpp"

namespace vozidero::test {
namespace {

namespace dv = duro_vereveza;
namespace lb = zezi_platform::http::testing;
namespace zm = zezi_model;
using zezi::testing::ManualLoop;
using zezi::testing::on_fresh_thread;

// Items 1 to `items`, each with a body.
std::string rss_with_bodies(std::string_view title, int items)
{
    std::string out = fmt::format("<?xml version=\"1.0\"?><rss version=\"2.0\" "
                                  "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\"><channel>"
                                  "<title>{}</title><link>https://site.example/</link>",
                                  title);
    for (int i = 1; i <= items; ++i)
        out += fmt::format("<item><guid>item-{0}</guid><title>Item {0}</title><description>Text {0}</description>"
                           "<content:encoded><![CDATA[<p>Body {0}</p>]]></content:encoded></item>",
                           i);
    return out + "</channel></rss>";
}

// Answers the n-th request with items 1 to n: each fetch stores one new article.
lb::Handler growing(std::string title)
{
    auto served = std::make_shared<std::atomic<int>>(0);
    return [served, title = std::move(title)](const lb::ReceivedRequest&, lb::Connection& c) {
        c.respond(200, rss_with_bodies(title, ++*served));
    };
}

std::int64_t stored_articles() { return count_of("SELECT count(*) FROM articles"); }
std::int64_t stored_unread() { return count_of("SELECT count(*) FROM articles WHERE is_read = 0"); }

std::vector<std::int64_t> stored_article_ids()
{
    std::vector<std::int64_t> out;
    for (const auto& row : rows_of("SELECT id FROM articles ORDER BY id")) out.push_back(*row[0].as_int());
    return out;
}

// Runs posted work until `done` holds (bounded by the loop's waits that time out:
// a fetch and the reading of its document each wait for another thread).
template <class P>
bool pump_loop_until(ManualLoop& loop, P&& done)
{
    for (int idle = 0; idle < 400;) {
        loop.run_until_idle();
        if (done()) return true;
        if (!loop.wait_for_pending(1, std::chrono::milliseconds(100))) ++idle;
    }
    return done();
}

// A refresh of every feed, to its end.
void refresh_to_end(ManualLoop& loop)
{
    refresh_all();
    ASSERT_TRUE(pump_loop_until(loop, [] { return !library_state_get().refresh_progress.get_untracked(); }));
}

// The library's counts and feed rows agree with the database, no article or body
// is left without its feed or article, and every article row held in memory is
// one the database has.
void expect_library_as_stored()
{
    const LibraryState state = library_state_get();
    EXPECT_EQ(static_cast<std::int64_t>(state.unread_count.get_untracked()), stored_unread());
    EXPECT_EQ(static_cast<std::int64_t>(state.today_count.get_untracked()),
              count_of("SELECT count(*) FROM articles WHERE is_read = 0 AND published_at >= ?",
                       {V::Int(local_midnight(now_unix_seconds()))}));
    EXPECT_EQ(static_cast<std::int64_t>(state.starred_count.get_untracked()),
              count_of("SELECT count(*) FROM articles WHERE is_starred = 1"));
    const std::vector<FeedRow> feeds = state.feed_list.get_untracked();
    EXPECT_EQ(static_cast<std::int64_t>(feeds.size()), count_of("SELECT count(*) FROM feeds"));
    for (const FeedRow& feed : feeds) {
        EXPECT_EQ(text_of("SELECT title FROM feeds WHERE id = ?", {V::Int(feed.key)}), feed.title);
        EXPECT_EQ(static_cast<std::int64_t>(feed.unread),
                  count_of("SELECT count(*) FROM articles WHERE feed = ? AND is_read = 0", {V::Int(feed.key)}))
            << feed.title;
    }
    EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE feed NOT IN (SELECT id FROM feeds)"), 0);
    EXPECT_EQ(count_of("SELECT count(*) FROM article_bodies WHERE article NOT IN (SELECT id FROM articles)"), 0);
    std::vector<zm::InternedKey> held;
    with_store([&](zp::ModelContainer& c) { held = zm::row_keys(zp::store_map_get<Article>(c)); });
    for (zm::InternedKey k : held)
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE id = ?", {V::Int(static_cast<std::int64_t>(k))}), 1)
            << "held article " << k;
    EXPECT_EQ(container().error.get_untracked(), std::nullopt);
}

// `body(loop, history)` with the store open, a window's scene in All Unread and
// the loop idle; after a launch that ran `seed`, when given; then `reopened`, when
// given, at a later launch.
template <class F>
void in_library(F&& body, const std::function<void(zp::ModelContainer&)>& seed = {},
                const std::function<void()>& reopened = {})
{
    TempHome home;
    if (seed)
        on_fresh_thread([&] {
            ManualLoop loop;
            open_store();
            seed(container());
        });
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        const auto history = model_store_handle();
        ASSERT_TRUE(history);
        (void)dv::with_owner(dv::root_owner(), [] {
            NewsScene s = news_scene_new();
            dv::context_provide(s);
            return s;
        });
        loop.run_until_idle();
        body(loop, *history);
    });
    if (reopened)
        on_fresh_thread([&] {
            ManualLoop loop;
            open_store();
            reopened();
        });
}

// Subscribes to `url` and waits for its first fetch to store `items` articles.
void subscribe_and_fetch(ManualLoop& loop, const std::string& url, std::int64_t items)
{
    subscribe(url);
    ASSERT_TRUE(pump_loop_until(loop, [&] {
        return count_of("SELECT count(*) FROM articles WHERE feed = ?", {V::Int(feed_key(url))}) == items &&
               count_of("SELECT count(*) FROM feeds WHERE id = ? AND last_fetched_at IS NOT NULL",
                        {V::Int(feed_key(url))}) == 1;
    }));
    loop.run_until_idle();
}

// Serves a feed "Big" of `items` articles with bodies at "/big" of `server`,
// subscribes to it and waits for its first fetch: its address.
std::string subscribe_to_big(ManualLoop& loop, lb::LoopbackServer& server, int items)
{
    server.on("/big", lb::reply(200, rss_with_bodies("Big", items)));
    const std::string url = server.url("/big");
    subscribe_and_fetch(loop, url, items);
    return url;
}

// Mark All as Read with a refresh before or after it: undo makes unread again the
// articles it marked, and leaves the feed's title and the articles the refresh
// stored as they were fetched. Edit ▸ Undo names the marking throughout.
TEST(Undo, MarkAllAsReadIsTakenBackAfterARefresh)
{
    struct Case {
        const char* what;
        int items_later;  // what the feed answers from the refresh on
        bool refresh_first;
    };
    const Case cases[] = {
        {"the same document after the marking", 3, false},
        {"new articles after the marking", 5, false},
        {"new articles before the marking", 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        in_library([&](ManualLoop& loop, zm::ModelStore& history) {
            lb::LoopbackServer server;
            server.on("/a", lb::reply(200, rss_with_bodies("Feed A", 3)));
            subscribe_and_fetch(loop, server.url("/a"), 3);
            const std::string subscribed = history.undo_label.get_untracked();
            EXPECT_EQ(history.undo_count(), 1u);
            server.on("/a", lb::reply(200, rss_with_bodies("Feed A", c.items_later)));
            if (c.refresh_first) refresh_to_end(loop);
            mark_scope_read(true);
            loop.run_until_idle();
            EXPECT_EQ(stored_unread(), 0);
            const std::string marked = history.undo_label.get_untracked();
            if (!c.refresh_first) refresh_to_end(loop);
            EXPECT_EQ(history.undo_count(), 2u);
            EXPECT_EQ(history.undo_label.get_untracked(), marked);

            undo_edit();
            loop.run_until_idle();
            EXPECT_EQ(stored_articles(), c.items_later);
            EXPECT_EQ(stored_unread(), c.items_later);
            EXPECT_EQ(text_of("SELECT title FROM feeds"), "Feed A");
            EXPECT_EQ(history.undo_label.get_untracked(), subscribed);
            EXPECT_EQ(history.redo_label.get_untracked(), marked);
            expect_library_as_stored();
        });
    }
}

// A person's Mark as Read, then 250 refreshes that each store a new article: the
// history still holds the mark (and the subscription below it), and undo takes
// back the mark alone.
TEST(Undo, RefreshResultsNeitherTakeTheUndoNorEvictThePersonsAction)
{
    in_library([](ManualLoop& loop, zm::ModelStore& history) {
        lb::LoopbackServer server;
        server.on("/a", growing("Feed A"));
        const std::string url = server.url("/a");
        subscribe_and_fetch(loop, url, 1);
        const std::int64_t first = article_key(url, "item-1");
        set_read(first, true);
        loop.run_until_idle();
        const std::string marked = history.undo_label.get_untracked();
        EXPECT_EQ(history.undo_count(), 2u);

        constexpr int kRefreshes = 250;
        const LibraryState state = library_state_get();
        for (int i = 0; i < kRefreshes; ++i) {
            refresh_feed(feed_key(url));
            ASSERT_TRUE(pump_loop_until(loop, [&] { return !state.refresh_progress.get_untracked(); })) << i;
        }
        loop.run_until_idle();
        ASSERT_EQ(stored_articles(), 1 + kRefreshes);
        EXPECT_EQ(history.undo_count(), 2u);
        EXPECT_EQ(history.undo_label.get_untracked(), marked);

        undo_edit();
        loop.run_until_idle();
        EXPECT_EQ(stored_articles(), 1 + kRefreshes);
        EXPECT_EQ(stored_unread(), 1 + kRefreshes);
        EXPECT_EQ(history.undo_count(), 1u);
        expect_library_as_stored();
    });
}

// A fetch that fails, as a new subscription's first fetch or in a refresh, records
// its error as the program's own: the history is as it was before it, both
// stacks, so Undo and Redo still take back and bring back the person's actions.
TEST(Undo, AFailingFetchLeavesTheHistoryAsItWas)
{
    in_library([](ManualLoop& loop, zm::ModelStore& history) {
        lb::LoopbackServer server;
        server.on("/a", lb::reply(200, rss_with_bodies("Feed A", 2)));
        server.on("/gone", lb::reply(404, "gone"));
        const std::string a = server.url("/a");
        const std::string gone = server.url("/gone");
        const auto failed = [] { return count_of("SELECT count(*) FROM feeds WHERE last_error IS NOT NULL"); };
        subscribe_and_fetch(loop, a, 2);

        // The first fetch of a subscription fails after the subscription's entry is made.
        subscribe(gone);
        ASSERT_TRUE(pump_loop_until(loop, [&] { return failed() == 1; }));
        loop.run_until_idle();
        EXPECT_EQ(text_of("SELECT last_error FROM feeds WHERE id = ?", {V::Int(feed_key(gone))}),
                  "server returned HTTP 404");
        EXPECT_EQ(history.undo_count(), 2u);
        EXPECT_EQ(history.redo_count(), 0u);
        // The subscription's entry holds the feed's insert alone, also when the
        // failure came before its group was closed.
        const std::optional<zm::UndoEntry> entry = history.newest_entry();
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->records.size(), 1u);

        // A mark of the person's, undone: it waits on the redo stack.
        set_read(article_key(a, "item-1"), true);
        loop.run_until_idle();
        const std::string marked = history.undo_label.get_untracked();
        undo_edit();
        loop.run_until_idle();
        ASSERT_EQ(stored_unread(), 2);
        EXPECT_EQ(history.undo_count(), 2u);
        ASSERT_EQ(history.redo_count(), 1u);

        // A refresh in which every feed fails.
        server.on("/a", lb::reply(500, "down"));
        refresh_to_end(loop);
        loop.run_until_idle();
        EXPECT_EQ(failed(), 2);
        EXPECT_EQ(history.undo_count(), 2u);
        EXPECT_EQ(history.redo_count(), 1u);
        EXPECT_TRUE(history.can_redo.get_untracked());
        EXPECT_EQ(history.redo_label.get_untracked(), marked);

        redo_edit();
        loop.run_until_idle();
        EXPECT_EQ(stored_unread(), 1);
        undo_edit();
        loop.run_until_idle();
        EXPECT_EQ(stored_unread(), 2);
        // The next undo takes back the failing subscription, the one after it the first.
        undo_edit();
        loop.run_until_idle();
        EXPECT_EQ(count_of("SELECT count(*) FROM feeds WHERE id = ?", {V::Int(feed_key(gone))}), 0);
        EXPECT_EQ(count_of("SELECT count(*) FROM feeds WHERE id = ?", {V::Int(feed_key(a))}), 1);
        undo_edit();
        loop.run_until_idle();
        EXPECT_EQ(count_of("SELECT count(*) FROM feeds"), 0);
        EXPECT_EQ(history.undo_count(), 0u);
        expect_library_as_stored();
    });
}

// The rows of articles and bodies removed and inserted by each loop task, at most,
// while `act` and the loop tasks it leaves run.
template <class A>
std::uint64_t most_rows_per_task(ManualLoop& loop, zm::ModelStore& history, A&& act)
{
    std::uint64_t articles = 0;
    std::uint64_t bodies = 0;
    with_store([&](zp::ModelContainer& c) {
        articles = zp::store_map_get<Article>(c).table_id;
        bodies = zp::store_map_get<ArticleBody>(c).table_id;
    });
    std::uint64_t rows = 0;
    const std::uint64_t observer = zm::next_observer_id();
    zm::register_change_observer(observer, [&](const zm::ChangeRecord& r) {
        if (r.path.size() == 2 && (r.path[0] == articles || r.path[0] == bodies) && r.path[1] != zm::all_rows_marker &&
            (r.kind == zm::kind_insert || r.kind == zm::kind_remove))
            ++rows;
    });
    act();
    std::uint64_t most = rows;
    for (int i = 0; i < 100'000; ++i) {
        const std::uint64_t before = rows;
        if (!loop.run_next()) {
            if (!history.replay_open()) break;
            EXPECT_TRUE(loop.wait_for_pending(1));
            continue;
        }
        most = std::max(most, rows - before);
    }
    loop.run_until_idle();
    zm::model_registry_remove(observer);
    return most;
}

// Every row of the library that the person's subscriptions, marks and tags
// make, each with all its columns.
std::vector<std::vector<std::vector<V>>> library_rows()
{
    return {rows_of("SELECT * FROM folders ORDER BY id"),        rows_of("SELECT * FROM feeds ORDER BY id"),
            rows_of("SELECT * FROM articles ORDER BY id"),       rows_of("SELECT * FROM article_bodies ORDER BY 1"),
            rows_of("SELECT * FROM tags ORDER BY id"),           rows_of("SELECT * FROM article_tags ORDER BY 1, 2")};
}

// A subscription, or an OPML import (three feeds; three hundred, undone and redone
// in steps), whose first fetch stored articles, then the person's star, read
// mark and tag on its articles. Undo until the feeds are gone takes them with
// their articles, bodies and marks; Redo as often gives back every row as it
// stood, the fetched titles and every article with its body, marks and tag
// included, each loop task of a large one removing or putting back at most a
// step's worth. Undo and Redo again go through the same states, and a later
// launch reads the library as it was redone.
TEST(Undo, RedoOfASubscriptionOrImportGivesBackWhatItsUndoTook)
{
    const auto import_of = [](std::size_t feeds) {
        return [feeds](ManualLoop& loop, const lb::LoopbackServer& server) {
            std::string document = "<?xml version=\"1.0\"?><opml version=\"2.0\"><body><outline text=\"News\">";
            for (std::size_t i = 0; i < feeds; ++i)
                document += fmt::format("<outline type=\"rss\" text=\"Outline {}\" xmlUrl=\"{}\"/>", i,
                                        server.url(fmt::format("/f{}", i)));
            document += "</outline><outline type=\"rss\" text=\"Loose\" xmlUrl=\"" + server.url("/loose") +
                        "\"/></body></opml>";
            ASSERT_EQ(import_to_end(loop, document), (ImportCounts{feeds + 1, 0}));
            refresh_to_end(loop);
        };
    };
    struct Case {
        const char* what;
        std::size_t feeds;  // in the folder, beside one outside it (an import)
        int items;          // of each feed
        std::function<void(ManualLoop&, const lb::LoopbackServer&)> subscribe;
        bool in_steps;
    };
    const Case cases[] = {
        {"a subscription", 0, 5,
         [](ManualLoop& loop, const lb::LoopbackServer& server) { subscribe_and_fetch(loop, server.url("/loose"), 5); },
         false},
        {"an import of three feeds", 2, 5, import_of(2), false},
        {"an import of 300 feeds", 299, 8, import_of(299), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<std::vector<V>>> redone;
        in_library(
            [&](ManualLoop& loop, zm::ModelStore& history) {
                SCOPED_TRACE(c.what);  // the body runs on a thread of its own
                lb::LoopbackServer server;
                for (std::size_t i = 0; i < c.feeds; ++i)
                    server.on(fmt::format("/f{}", i), lb::reply(200, rss_with_bodies(fmt::format("Feed {}", i), c.items)));
                server.on("/loose", lb::reply(200, rss_with_bodies("Loose feed", c.items)));
                c.subscribe(loop, server);
                const std::int64_t articles = static_cast<std::int64_t>(c.feeds + 1) * c.items;
                ASSERT_EQ(stored_articles(), articles);
                const std::string loose = server.url("/loose");
                set_starred(article_key(loose, "item-2"), true);
                loop.run_until_idle();
                set_read(article_key(loose, "item-3"), true);
                loop.run_until_idle();
                tag_article(article_key(loose, "item-2"), "Keep");
                loop.run_until_idle();
                ASSERT_EQ(history.undo_count(), 4u);
                const auto subscribed = library_rows();
                ASSERT_EQ(subscribed[5].size(), 1u) << "the tag's link";
                ASSERT_EQ(text_of("SELECT title FROM feeds WHERE id = ?", {V::Int(feed_key(loose))}), "Loose feed");
                const auto replayed = [&](auto act) {
                    const std::uint64_t most = most_rows_per_task(loop, history, act);
                    EXPECT_LE(most, c.in_steps ? kBulkBatch : static_cast<std::uint64_t>(-1));
                };
                for (int cycle = 0; cycle < 2; ++cycle) {
                    SCOPED_TRACE(cycle);
                    for (int i = 0; i < 4; ++i) replayed([] { undo_edit(); });
                    EXPECT_EQ(history.undo_count(), 0u);
                    EXPECT_EQ(count_of("SELECT count(*) FROM feeds"), 0);
                    EXPECT_EQ(count_of("SELECT count(*) FROM folders"), 0);
                    EXPECT_EQ(stored_articles(), 0);
                    EXPECT_EQ(count_of("SELECT count(*) FROM article_bodies"), 0);
                    EXPECT_EQ(count_of("SELECT count(*) FROM article_tags"), 0);
                    EXPECT_TRUE(library_state_get().feed_list.get_untracked().empty());
                    expect_library_as_stored();
                    for (int i = 0; i < 4; ++i) replayed([] { redo_edit(); });
                    EXPECT_EQ(history.redo_count(), 0u);
                    EXPECT_EQ(library_rows(), subscribed);
                    expect_library_as_stored();
                }
                redone = library_rows();
            },
            {}, [&] { EXPECT_EQ(library_rows(), redone); });
    }
}

// Undo and redo of a subscription whose first fetch stored more articles than a
// step takes, and
// undo and redo of the unsubscribe of such a feed, remove or put back its articles
// and bodies a step at a time, a loop task each, as the undo of a marking is
// replayed (rows removed half a step's worth a task); each ends as the same
// action on a few articles ends.
TEST(Undo, ALargeFeedsSubscriptionAndUnsubscribeAreReplayedInSteps)
{
    constexpr int kItems = 1500;
    const auto feeds = [] { return count_of("SELECT count(*) FROM feeds"); };
    const auto bodies = [] { return count_of("SELECT count(*) FROM article_bodies"); };
    in_library([&](ManualLoop& loop, zm::ModelStore& history) {
        lb::LoopbackServer server;
        server.on("/big", lb::reply(200, rss_with_bodies("Big", kItems)));
        const std::string url = server.url("/big");
        subscribe_and_fetch(loop, url, kItems);
        ASSERT_EQ(bodies(), kItems);
        const std::int64_t read = article_key(url, "item-7");
        set_read(read, true);
        loop.run_until_idle();
        ASSERT_EQ(history.undo_count(), 2u);

        {
        SCOPED_TRACE("the unsubscribe");
        unsubscribe(feed_key(url));
        loop.run_until_idle();
        ASSERT_EQ(stored_articles(), 0);
        EXPECT_LE(most_rows_per_task(loop, history, [] { undo_edit(); }), kBulkBatch);
        EXPECT_EQ(feeds(), 1);
        EXPECT_EQ(stored_articles(), kItems);
        EXPECT_EQ(bodies(), kItems);
        EXPECT_EQ(stored_unread(), kItems - 1);
        EXPECT_EQ(history.redo_count(), 1u);
        expect_library_as_stored();
        EXPECT_LE(most_rows_per_task(loop, history, [] { redo_edit(); }), kBulkBatch / 2);
        EXPECT_EQ(feeds(), 0);
        EXPECT_EQ(stored_articles(), 0);
        EXPECT_EQ(bodies(), 0);
        EXPECT_EQ(history.undo_count(), 3u);
        expect_library_as_stored();
        undo_edit();
        ASSERT_TRUE(pump_loop_until(loop, [&] { return !history.replay_open(); }));
        loop.run_until_idle();
        ASSERT_EQ(stored_articles(), kItems);
        }

        SCOPED_TRACE("the subscription");
        undo_edit();  // the mark
        loop.run_until_idle();
        ASSERT_EQ(stored_unread(), kItems);
        EXPECT_LE(most_rows_per_task(loop, history, [] { undo_edit(); }), kBulkBatch / 2);
        EXPECT_EQ(feeds(), 0);
        EXPECT_EQ(stored_articles(), 0);
        EXPECT_EQ(bodies(), 0);
        EXPECT_EQ(history.undo_count(), 0u);
        EXPECT_EQ(history.redo_count(), 3u);
        expect_library_as_stored();
        EXPECT_LE(most_rows_per_task(loop, history, [] { redo_edit(); }), kBulkBatch);
        EXPECT_EQ(feeds(), 1);
        EXPECT_EQ(stored_articles(), kItems);
        EXPECT_EQ(bodies(), kItems);
        EXPECT_EQ(stored_unread(), kItems);
        expect_library_as_stored();
    });
}

// The unsubscribe of a feed of more articles than a loop task removes takes them
// a batch per loop task, the feed last, and is one undo entry in the place of its
// press. What the person presses meanwhile waits its turn or, a star, is stored
// at once and stays: an undo pressed during it takes back the whole unsubscribe
// at its turn and leaves the star; else the star is the newest entry, and the
// undo after it brings the feed back with every article, body and mark.
TEST(Undo, AnUnsubscribeOfALargeFeedRemovesItInStepsAndIsOneEntry)
{
    constexpr int kItems = 1500;
    struct Case {
        const char* what;
        bool undo_pressed;  // before the star, while the unsubscribe runs
        std::uint64_t most_rows;  // of a loop task: removed half a replay step's worth
    };
    const Case cases[] = {{"a star meanwhile", false, kBulkBatch / 2},
                          {"an undo and a star meanwhile", true, kBulkBatch}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        in_library([&](ManualLoop& loop, zm::ModelStore& history) {
            lb::LoopbackServer server;
            server.on("/big", lb::reply(200, rss_with_bodies("Big", kItems)));
            server.on("/small", lb::reply(200, rss_with_bodies("Small", 2)));
            const std::string big = server.url("/big");
            const std::string small = server.url("/small");
            subscribe_and_fetch(loop, big, kItems);
            subscribe_and_fetch(loop, small, 2);
            set_read(article_key(big, "item-7"), true);
            loop.run_until_idle();
            ASSERT_EQ(history.undo_count(), 3u);
            const std::int64_t star = article_key(small, "item-1");
            const auto big_feed = [&] {
                return count_of("SELECT count(*) FROM feeds WHERE id = ?", {V::Int(feed_key(big))});
            };
            const auto big_articles = [&] {
                return count_of("SELECT count(*) FROM articles WHERE feed = ?", {V::Int(feed_key(big))});
            };

            const auto press = [&] {
                unsubscribe(feed_key(big));
                EXPECT_EQ(big_feed(), 1) << "the feed goes last";
                EXPECT_GT(big_articles(), 0);
                if (c.undo_pressed) undo_edit();
                set_starred(star, true);
            };
            EXPECT_LE(most_rows_per_task(loop, history, press), c.most_rows);
            EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_starred = 1"), 1);
            EXPECT_EQ(count_of("SELECT is_starred FROM articles WHERE id = ?", {V::Int(star)}), 1);
            if (!c.undo_pressed) {
                EXPECT_EQ(big_feed(), 0);
                EXPECT_EQ(stored_articles(), 2);
                EXPECT_EQ(count_of("SELECT count(*) FROM article_bodies"), 2);
                EXPECT_EQ(history.undo_count(), 5u);
                expect_library_as_stored();
                undo_edit();  // the star
                loop.run_until_idle();
                EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_starred = 1"), 0);
                EXPECT_LE(most_rows_per_task(loop, history, [] { undo_edit(); }), kBulkBatch);
            }
            EXPECT_EQ(big_feed(), 1);
            EXPECT_EQ(text_of("SELECT title FROM feeds WHERE id = ?", {V::Int(feed_key(big))}), "Big");
            EXPECT_EQ(big_articles(), kItems);
            EXPECT_EQ(count_of("SELECT count(*) FROM article_bodies"), kItems + 2);
            EXPECT_EQ(stored_unread(), kItems + 1);
            EXPECT_EQ(count_of("SELECT is_read FROM articles WHERE id = ?", {V::Int(article_key(big, "item-7"))}), 1);
            // Below it the person's mark, then the two subscriptions.
            EXPECT_EQ(history.undo_count(), c.undo_pressed ? 4u : 3u);
            expect_library_as_stored();
        });
    }
}

// The press of Unsubscribe removes a feed of a batch at once, in its own loop task;
// of a larger feed it writes none of the articles, whose batches each follow in a
// loop task of their own, so that the press's task, which counts again what is
// left, writes none of them.
TEST(Undo, ThePressOfAnUnsubscribeRemovesAFeedOfABatchAtOnce)
{
    const struct Case {
        const char* what;
        int items;
        bool at_once;
    } cases[] = {
        {"a feed and its articles making a batch", static_cast<int>(kRemovalBatch) - 1, true},
        {"a feed of a batch of articles", static_cast<int>(kRemovalBatch), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        in_library([&](ManualLoop& loop, zm::ModelStore& history) {
            lb::LoopbackServer server;
            const std::string url = subscribe_to_big(loop, server, c.items);
            unsubscribe(feed_key(url));
            EXPECT_EQ(stored_articles(), c.at_once ? 0 : c.items);
            EXPECT_EQ(count_of("SELECT count(*) FROM feeds"), c.at_once ? 0 : 1);
            loop.run_until_idle();
            EXPECT_EQ(stored_articles(), 0);
            EXPECT_EQ(count_of("SELECT count(*) FROM feeds"), 0);
            EXPECT_EQ(history.undo_count(), 2u);
        });
    }
}

// The press of Unsubscribe on a feed of more than a batch chooses none of its
// articles: they are chosen in a loop task after the press's, which writes none of
// them, and each batch follows in one of its own. A star given right after the
// press moves its article among those removed last, as a star given before it.
TEST(Undo, AnUnsubscribeChoosesTheArticlesOfALargeFeedAfterThePress)
{
    in_library([](ManualLoop& loop, zm::ModelStore&) {
        const int items = 2 * static_cast<int>(kRemovalBatch);
        lb::LoopbackServer server;
        const std::string url = subscribe_to_big(loop, server, items);
        // The first in key order: unmarked, it goes in the first batch.
        const std::int64_t first = count_of("SELECT min(id) FROM articles WHERE feed = ?", {V::Int(feed_key(url))});
        const auto first_stored = [&] { return count_of("SELECT count(*) FROM articles WHERE id = ?", {V::Int(first)}); };
        unsubscribe(feed_key(url));
        set_starred(first, true);
        EXPECT_EQ(stored_articles(), items);
        std::int64_t before = items;
        while (loop.run_next()) {
            const std::int64_t now = stored_articles();
            EXPECT_LE(before - now, static_cast<std::int64_t>(kRemovalBatch));
            // The starred article goes in the last batch, with the feed.
            if (now > 0) {
                EXPECT_EQ(first_stored(), 1) << now << " articles left";
            }
            before = now;
        }
        EXPECT_EQ(stored_articles(), 0);
        EXPECT_EQ(count_of("SELECT count(*) FROM feeds"), 0);
    });
}

// While the unsubscribe of a large feed runs, the person marks an article that
// a later batch removes (a star; a read mark and a star; a tag): the marks move
// into the unsubscribe's entry, and the entries they leave empty go (a new tag
// keeps its own), so that no Undo takes back nothing: Undo of the entries left
// leaves the library as before the press, the article unmarked; Redo of them
// leaves it as after the unsubscribe, and Undo again as before. A later launch
// reads the library as it was left.
TEST(Undo, AMarkOnAnArticleAnUnsubscribeRemovesLaterIsTakenBackWithIt)
{
    constexpr int kItems = 1500;
    struct Case {
        const char* what;
        std::function<void(std::int64_t)> mark;
        // The person's entries left: a new tag stays in its own.
        std::size_t entries;
    };
    const Case cases[] = {
        {"a star", [](std::int64_t a) { set_starred(a, true); }, 0},
        {"a read mark and a star",
         [](std::int64_t a) {
             set_read(a, true);
             dv::drain_turn();
             set_starred(a, true);
         },
         0},
        {"a tag", [](std::int64_t a) { tag_article(a, "Keep"); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<std::vector<V>>> before;
        in_library(
            [&](ManualLoop& loop, zm::ModelStore& history) {
                SCOPED_TRACE(c.what);  // the body runs on a thread of its own
                lb::LoopbackServer server;
                server.on("/big", lb::reply(200, rss_with_bodies("Big", kItems)));
                const std::string big = server.url("/big");
                subscribe_and_fetch(loop, big, kItems);
                before = library_rows();
                // The last article in key order goes in the unsubscribe's last batch.
                const std::int64_t marked =
                    count_of("SELECT max(id) FROM articles WHERE feed = ?", {V::Int(feed_key(big))});
                unsubscribe(feed_key(big));
                ASSERT_EQ(count_of("SELECT count(*) FROM articles WHERE id = ?", {V::Int(marked)}), 1);
                c.mark(marked);
                loop.run_until_idle();
                ASSERT_TRUE(pump_loop_until(loop, [&] {
                    return count_of("SELECT count(*) FROM feeds WHERE id = ?", {V::Int(feed_key(big))}) == 0;
                }));
                loop.run_until_idle();
                ASSERT_EQ(stored_articles(), 0);
                ASSERT_EQ(history.undo_count(), 2 + c.entries);
                const auto after = library_rows();
                const std::size_t entries = 1 + c.entries;
                for (int cycle = 0; cycle < 2; ++cycle) {
                    SCOPED_TRACE(cycle);
                    for (std::size_t i = 0; i < entries; ++i) {
                        undo_edit();
                        ASSERT_TRUE(pump_loop_until(loop, [&] { return !history.replay_open(); }));
                    }
                    EXPECT_EQ(library_rows(), before);
                    expect_library_as_stored();
                    EXPECT_EQ(notices_signal().get_untracked(), std::vector<Notice>{}) << "nothing refused";
                    for (std::size_t i = 0; i < entries; ++i) {
                        redo_edit();
                        ASSERT_TRUE(pump_loop_until(loop, [&] { return !history.replay_open(); }));
                    }
                    EXPECT_EQ(library_rows(), after);
                    expect_library_as_stored();
                }
                for (std::size_t i = 0; i < entries; ++i) {
                    undo_edit();
                    ASSERT_TRUE(pump_loop_until(loop, [&] { return !history.replay_open(); }));
                }
                EXPECT_EQ(library_rows(), before);
            },
            {}, [&] { EXPECT_EQ(library_rows(), before); });
    }
}

// An import of more feeds than a loop task writes adds them a batch per loop
// task, each with its folder, and is one undo entry in the place of its press.
// Each batch checks its feeds against the store as it finds it: a feed listed
// twice, or subscribed by the person while the import runs, is held once and
// counted as subscribed already. The counts come after the last batch, and the
// completion once the feed list holds every new feed. An undo pressed meanwhile
// waits its turn and takes the whole import back; what the person does after it
// stays.
TEST(Undo, AnImportOfALongListAddsItInStepsAndIsOneEntry)
{
    constexpr std::size_t kFeeds = 2 * kImportBatch + 100;
    std::string document = "<opml version=\"2.0\"><body>";
    for (std::size_t i = 0; i < kFeeds; ++i)
        document += fmt::format("<outline text=\"F{}\"><outline text=\"Feed {}\" xmlUrl=\"https://feeds.example/{}\"/>"
                                "</outline>",
                                i % 3, i, i);
    // Both in the last batch: one listed before, one the person subscribes to meanwhile.
    const std::string late = "asset:demo/late.xml";
    document += "<outline text=\"Again\" xmlUrl=\"https://feeds.example/5\"/><outline text=\"Late\" xmlUrl=\"" + late +
                "\"/></body></opml>";
    const auto feeds = [] { return count_of("SELECT count(*) FROM feeds"); };
    const auto folders = [] { return count_of("SELECT count(*) FROM folders"); };
    for (const bool undo_pressed : {false, true}) {
        SCOPED_TRACE(undo_pressed ? "an undo and a subscription meanwhile" : "a subscription meanwhile");
        in_library([&](ManualLoop& loop, zm::ModelStore& history) {
            std::uint64_t table = 0;
            with_store([&](zp::ModelContainer& container) { table = zp::store_map_get<Feed>(container).table_id; });
            std::set<std::uint64_t> inserted;  // feeds, by the loop task that ran
            const std::uint64_t observer = zm::next_observer_id();
            zm::register_change_observer(observer, [&](const zm::ChangeRecord& r) {
                if (r.path.size() == 2 && r.path[0] == table && r.path[1] != zm::all_rows_marker &&
                    r.kind == zm::kind_insert)
                    inserted.insert(r.path[1]);
            });
            std::optional<ImportCounts> counts;
            std::string status_at_end;
            std::size_t listed_at_end = 0;
            ASSERT_TRUE(import_opml(document, [&](ImportCounts got) {
                counts = got;
                status_at_end = library_state_get().status.get_untracked();
                listed_at_end = library_state_get().feed_list.get_untracked().size();
            }));
            EXPECT_EQ(inserted.size(), kImportBatch) << "the first batch at the press";
            EXPECT_EQ(library_state_get().status.get_untracked(), "");
            if (undo_pressed) undo_edit();
            subscribe(late);
            std::size_t most = 0;
            for (int i = 0; i < 10'000 && loop.pending() > 0; ++i) {
                inserted.clear();
                loop.run_next();
                most = std::max(most, inserted.size());
            }
            loop.run_until_idle();
            zm::model_registry_remove(observer);
            EXPECT_EQ(most, kImportBatch);
            EXPECT_EQ(counts, (ImportCounts{kFeeds, 2}));
            EXPECT_EQ(status_at_end, fmt::format("Imported {} feeds (2 already subscribed)", kFeeds));
            EXPECT_EQ(listed_at_end, kFeeds + 1);
            EXPECT_EQ(text_of("SELECT title FROM feeds WHERE id = ?", {V::Int(feed_key(late))}), "late");
            EXPECT_EQ(history.undo_count(), undo_pressed ? 1u : 2u);
            if (undo_pressed) {
                EXPECT_EQ(feeds(), 1);
                EXPECT_EQ(folders(), 0);
                expect_library_as_stored();
                return;
            }
            EXPECT_EQ(feeds(), static_cast<std::int64_t>(kFeeds + 1));
            EXPECT_EQ(folders(), 3);
            EXPECT_EQ(count_of("SELECT count(*) FROM feeds WHERE folder = ?", {V::Int(folder_key("F1"))}),
                      static_cast<std::int64_t>(kFeeds / 3));
            expect_library_as_stored();
            // The newest first: the subscription, then the whole import.
            undo_edit();
            loop.run_until_idle();
            EXPECT_EQ(feeds(), static_cast<std::int64_t>(kFeeds));
            // The import's undo takes its feeds away in steps, fewer a loop task
            // than a batch of the import adds.
            std::set<std::uint64_t> removed;  // feeds, by the loop task that ran
            zm::register_change_observer(observer, [&](const zm::ChangeRecord& r) {
                if (r.path.size() == 2 && r.path[0] == table && r.path[1] != zm::all_rows_marker &&
                    r.kind == zm::kind_remove)
                    removed.insert(r.path[1]);
            });
            undo_edit();
            std::size_t most_removed = std::exchange(removed, {}).size();
            while (loop.run_next()) most_removed = std::max(most_removed, std::exchange(removed, {}).size());
            zm::model_registry_remove(observer);
            EXPECT_LE(most_removed, kImportBatch / 2);
            EXPECT_GT(most_removed, 0u);
            EXPECT_EQ(feeds(), 0);
            EXPECT_EQ(folders(), 0);
            expect_library_as_stored();
        });
    }
}

// The undo of an import of more feeds than a few steps search, after a refresh
// stored articles of its first and last feeds, is finished at once (as at exit)
// while it still finds what the feeds' removal takes: it finds all of it first,
// so no article is left without its feed, in memory or in the file.
TEST(Undo, AnImportsUndoFinishedWhileItStillSearchesTakesEveryFeedsArticles)
{
    constexpr std::size_t kFeeds = 3 * kBulkBatch / 2 + 100;
    std::string document = "<opml version=\"2.0\"><body>";
    for (std::size_t i = 0; i < kFeeds; ++i)
        document += fmt::format("<outline text=\"Feed {0}\" xmlUrl=\"https://feeds.example/{0}\"/>", i);
    document += "</body></opml>";
    in_library([&](ManualLoop& loop, zm::ModelStore& history) {
        ASSERT_EQ(import_to_end(loop, document), (ImportCounts{kFeeds, 0}));
        std::vector<std::size_t> fetched;
        for (std::size_t i = 0; i < 20; ++i) fetched.insert(fetched.end(), {i, kFeeds - 1 - i});
        with_store([&](zp::ModelContainer& c) {
            const zm::OriginScope program(kProgramOrigin);  // as a refresh stores them
            for (std::size_t i : fetched) {
                const std::string url = fmt::format("https://feeds.example/{}", i);
                vozidero_feed::ArticleDraft draft;
                draft.guid = "item-1";
                draft.title = "Item 1";
                draft.content_html = "<p>Body</p>";
                insert_new_articles(c, feed_key(url), url, std::span(&draft, 1));
            }
            flush_pending(c);
        });
        loop.run_until_idle();
        ASSERT_EQ(stored_articles(), static_cast<std::int64_t>(fetched.size()));
        ASSERT_EQ(history.undo_count(), 1u);
        undo_edit();
        EXPECT_TRUE(history.replay_open());
        finish_replay();
        EXPECT_FALSE(history.replay_open());
        loop.run_until_idle();
        EXPECT_EQ(count_of("SELECT count(*) FROM feeds"), 0);
        EXPECT_EQ(stored_articles(), 0);
        EXPECT_EQ(count_of("SELECT count(*) FROM article_bodies"), 0);
        std::size_t held = 0;
        with_store([&](zp::ModelContainer& c) { held = zm::row_keys(zp::store_map_get<Article>(c)).size(); });
        EXPECT_EQ(held, 0u);
        expect_library_as_stored();
        // The redo gives back every feed with the articles its undo took.
        redo_edit();
        finish_replay();
        loop.run_until_idle();
        EXPECT_EQ(count_of("SELECT count(*) FROM feeds"), static_cast<std::int64_t>(kFeeds));
        EXPECT_EQ(stored_articles(), static_cast<std::int64_t>(fetched.size()));
        EXPECT_EQ(count_of("SELECT count(*) FROM article_bodies"), static_cast<std::int64_t>(fetched.size()));
        expect_library_as_stored();
    });
}

// A kill at any moment of an undo or redo replayed in steps leaves whole articles
// in the file: each step writes an article with its body and its tags, whether it
// takes them away (the undo of a subscription or of an import, whose feeds take
// their articles along) or puts them back (the undo of an unsubscribe, the redo of
// a subscription or an import). The program is a forked process, killed with
// SIGKILL once the replay has written one step or two; the library it leaves is
// then opened as a later start opens it.
TEST(Undo, AKillDuringASteppedUndoLeavesWholeArticles)
{
    constexpr int kItems = 1500;
    // Every third article carries a tag, put there by the program (no undo entry).
    const std::string tagged = "CAST(substr(guid, 6) AS INTEGER) % 3 = 0";
    struct Case {
        const char* what;
        // The person's edit that stores the articles.
        std::function<void(ManualLoop&, lb::LoopbackServer&)> store;
        bool unsubscribe;  // then: the undo puts the articles back
        int steps;         // written before the kill
        bool redo = false;  // the undo runs to its end, and the redo is killed
    };
    const auto subscription = [](ManualLoop& loop, lb::LoopbackServer& server) {
        subscribe_and_fetch(loop, server.url("/big"), kItems);
    };
    const auto import = [](ManualLoop& loop, lb::LoopbackServer& server) {
        std::string document = "<opml version=\"2.0\"><body>";
        for (const char* path : {"/a", "/b", "/c"})
            document += "<outline text=\"F\" xmlUrl=\"" + server.url(path) + "\"/>";
        ASSERT_TRUE(import_opml(document + "</body></opml>"));
        loop.run_until_idle();
        refresh_to_end(loop);
        loop.run_until_idle();
    };
    const Case cases[] = {
        {"the undo of a subscription, after its first step", subscription, false, 1},
        {"the undo of a subscription, after its second step", subscription, false, 2},
        {"the undo of an import, after its first step", import, false, 1},
        {"the undo of an import, after its second step", import, false, 2},
        {"the undo of an unsubscribe, after its first step", subscription, true, 1},
        {"the undo of an unsubscribe, after its second step", subscription, true, 2},
        {"the redo of a subscription, after its first step", subscription, false, 1, true},
        {"the redo of an import, after its first step", import, false, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        ASSERT_TRUE(killed_when_ready([&](const std::function<void()>& ready) {
            lb::LoopbackServer server;
            server.on("/big", lb::reply(200, rss_with_bodies("Big", kItems)));
            for (const char* path : {"/a", "/b", "/c"})
                server.on(path, lb::reply(200, rss_with_bodies(path, kItems / 3)));
            ManualLoop loop;
            open_store();
            (void)dv::with_owner(dv::root_owner(), [] {
                NewsScene s = news_scene_new();
                dv::context_provide(s);
                return s;
            });
            loop.run_until_idle();
            c.store(loop, server);
            if (stored_articles() != kItems) ::_exit(2);
            const auto kept = rows_of("SELECT id FROM articles WHERE " + tagged);
            with_store([&](zp::ModelContainer& db) {
                const zm::OriginScope program(kProgramOrigin);
                const std::int64_t tag = ensure_tag(db, "Kept");
                for (const auto& row : kept) set_article_tag(db, *row[0].as_int(), tag, true);
                flush_pending(db);
            });
            if (count_of("SELECT count(*) FROM article_tags") != static_cast<std::int64_t>(kept.size()))
                ::_exit(2);
            if (c.unsubscribe) {
                unsubscribe(feed_key(server.url("/big")));
                loop.run_until_idle();
                if (stored_articles() != 0) ::_exit(2);
            }
            const auto rows = [] {
                return stored_articles() + count_of("SELECT count(*) FROM article_bodies");
            };
            if (c.redo) {
                undo_edit();
                loop.run_until_idle();
                if (model_store_handle()->replay_open() || stored_articles() != 0) ::_exit(2);
            }
            std::int64_t stored = rows();
            int steps = 0;
            c.redo ? redo_edit() : undo_edit();
            for (;;) {
                if (rows() != stored) {
                    stored = rows();
                    if (++steps == c.steps) break;
                }
                if (!loop.run_next() && !loop.wait_for_pending(1)) ::_exit(3);
            }
            if (!model_store_handle()->replay_open()) ::_exit(4);
            ready();
        }));
        on_fresh_thread([&] {
            ManualLoop loop;
            open_store();
            const std::int64_t articles = stored_articles();
            EXPECT_GT(articles, 0);
            EXPECT_LT(articles, kItems) << "killed in the middle of the replay";
            EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE id NOT IN (SELECT article FROM article_bodies)"), 0);
            EXPECT_EQ(count_of("SELECT count(*) FROM article_bodies WHERE article NOT IN (SELECT id FROM articles)"), 0);
            EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE " + tagged +
                               " AND id NOT IN (SELECT article_id FROM article_tags)"),
                      0);
            EXPECT_EQ(count_of("SELECT count(*) FROM article_tags WHERE article_id NOT IN (SELECT id FROM articles)"), 0);
            EXPECT_EQ(count_of("SELECT count(*) FROM article_tags"),
                      count_of("SELECT count(*) FROM articles WHERE " + tagged));
        });
    }
}

// The undo of an unsubscribe puts the articles back with their bodies a batch of
// the unsubscribe a loop task: an article put back weighs what a removed row does
// in a step of the replay, so that no task writes two batches' worth.
TEST(Undo, AnUnsubscribesUndoPutsBackABatchOfArticlesATask)
{
    in_library([](ManualLoop& loop, zm::ModelStore&) {
        constexpr int kItems = 1500;
        lb::LoopbackServer server;
        const std::string url = subscribe_to_big(loop, server, kItems);
        unsubscribe(feed_key(url));
        loop.run_until_idle();
        ASSERT_EQ(stored_articles(), 0);

        undo_edit();
        std::vector<std::int64_t> stored{stored_articles()};
        do {
            if (stored_articles() != stored.back()) stored.push_back(stored_articles());
        } while (loop.run_next());
        ASSERT_EQ(stored.back(), kItems);
        EXPECT_EQ(count_of("SELECT count(*) FROM article_bodies"), kItems);
        for (std::size_t task = 1; task < stored.size(); ++task)
            EXPECT_LE(stored[task] - stored[task - 1], static_cast<std::int64_t>(kRemovalBatch)) << "task " << task;
    });
}

// The undo of an unsubscribe puts back first the articles that carry the
// person's marks: starred, tagged, read, all in its first step, so that an end
// of the program during the replay loses none of them (a refresh would bring
// back the others, unmarked as they were).
TEST(Undo, AnUnsubscribesUndoPutsBackTheMarkedArticlesInItsFirstStep)
{
    in_library([](ManualLoop& loop, zm::ModelStore&) {
        constexpr int kItems = 1500;
        lb::LoopbackServer server;
        const std::string url = subscribe_to_big(loop, server, kItems);
        const std::int64_t starred = article_key(url, "item-1400");
        const std::int64_t tagged = article_key(url, "item-900");
        const std::vector<std::int64_t> read{article_key(url, "item-3"), article_key(url, "item-700"),
                                             article_key(url, "item-1499")};
        set_starred(starred, true);
        set_read(starred, true);
        tag_article(tagged, "Keep");
        for (const std::int64_t key : read) set_read(key, true);
        loop.run_until_idle();
        unsubscribe(feed_key(url));
        loop.run_until_idle();
        ASSERT_EQ(stored_articles(), 0);

        undo_edit();
        while (stored_articles() == 0 && loop.run_next()) {
        }
        ASSERT_GT(stored_articles(), 0);
        ASSERT_LT(stored_articles(), kItems) << "the first step only";
        const auto stored = [](std::string_view where, std::int64_t key) {
            return count_of(fmt::format("SELECT count(*) FROM articles WHERE id = ? AND {}", where), {V::Int(key)});
        };
        EXPECT_EQ(stored("is_starred = 1 AND is_read = 1", starred), 1);
        EXPECT_EQ(stored("id IN (SELECT article_id FROM article_tags)", tagged), 1);
        for (const std::int64_t key : read) EXPECT_EQ(stored("is_read = 1", key), 1);
        loop.run_until_idle();
        EXPECT_EQ(stored_articles(), kItems);
    });
}

// Stars made while a Redo of an unsubscribe removes the feed in steps, on two of
// the articles it has yet to remove, leave no entry behind once the Redo has
// removed them: the history holds the subscription and the unsubscribe, and each
// Undo press changes what the window shows. An Undo pressed right after such a
// star finishes the Redo first, which takes the starred article; the star has
// then nothing left to take back, and the press undoes the unsubscribe: the feed
// comes back whole, unstarred as it was.
TEST(Undo, StarsDuringAStepwiseRedoOnArticlesItRemovesLeaveNoEntry)
{
    constexpr int kItems = 1500;
    for (const bool undo_at_once : {false, true}) {
        SCOPED_TRACE(undo_at_once ? "an undo right after the stars" : "the redo to its end");
        in_library([&](ManualLoop& loop, zm::ModelStore& history) {
            lb::LoopbackServer server;
            const std::string url = subscribe_to_big(loop, server, kItems);
            unsubscribe(feed_key(url));
            loop.run_until_idle();
            undo_edit();
            loop.run_until_idle();
            ASSERT_EQ(stored_articles(), kItems);
            ASSERT_EQ(history.undo_count(), 1u);

            redo_edit();
            while (stored_articles() == kItems && loop.run_next()) {
            }
            const std::vector<std::int64_t> left = stored_article_ids();
            ASSERT_GT(left.size(), 2u);
            ASSERT_LT(left.size(), static_cast<std::size_t>(kItems)) << "the redo is under way";
            set_starred(left.front(), true);
            set_starred(left.back(), true);
            dv::drain_turn();
            ASSERT_TRUE(history.replay_open());
            const auto shown = [&] {
                return std::pair(count_of("SELECT count(*) FROM feeds"),
                                 count_of("SELECT count(*) FROM articles WHERE is_starred = 1"));
            };
            if (undo_at_once) {
                undo_edit();
                loop.run_until_idle();
                EXPECT_EQ(stored_articles(), kItems);
                EXPECT_EQ(shown(), (std::pair<std::int64_t, std::int64_t>(1, 0)));
                EXPECT_EQ(history.undo_count(), 1u);
                expect_library_as_stored();
                return;
            }
            loop.run_until_idle();
            EXPECT_EQ(stored_articles(), 0);
            EXPECT_EQ(history.undo_count(), 2u);
            // Each press changes what is shown: the feed back, then gone with its subscription.
            while (history.undo_count() > 0) {
                const std::int64_t articles = stored_articles();
                const auto before = shown();
                undo_edit();
                loop.run_until_idle();
                EXPECT_TRUE(shown() != before || stored_articles() != articles) << "an undo that did nothing";
            }
            EXPECT_EQ(count_of("SELECT count(*) FROM feeds"), 0);
            expect_library_as_stored();
        });
    }
}

// Unsubscribe, then a refresh of the other feeds: undo brings the feed back with
// every article it had, marks included.
TEST(Undo, UnsubscribeAfterRefreshesBringsTheFeedBackWithItsArticles)
{
    in_library([](ManualLoop& loop, zm::ModelStore& history) {
        lb::LoopbackServer server;
        server.on("/a", growing("Feed A"));
        server.on("/b", growing("Feed B"));
        const std::string a = server.url("/a");
        subscribe_and_fetch(loop, a, 1);
        subscribe_and_fetch(loop, server.url("/b"), 1);
        refresh_to_end(loop);
        refresh_to_end(loop);
        ASSERT_EQ(stored_articles(), 6);
        set_read(article_key(a, "item-2"), true);
        loop.run_until_idle();
        unsubscribe(feed_key(a));
        loop.run_until_idle();
        const std::string unsubscribed = history.undo_label.get_untracked();
        ASSERT_EQ(stored_articles(), 3);
        refresh_to_end(loop);
        ASSERT_EQ(stored_articles(), 4);
        EXPECT_EQ(history.undo_label.get_untracked(), unsubscribed);

        undo_edit();
        loop.run_until_idle();
        EXPECT_EQ(text_of("SELECT title FROM feeds WHERE id = ?", {V::Int(feed_key(a))}), "Feed A");
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE feed = ?", {V::Int(feed_key(a))}), 3);
        EXPECT_EQ(count_of("SELECT count(*) FROM article_bodies"), 7);
        EXPECT_EQ(count_of("SELECT is_read FROM articles WHERE id = ?", {V::Int(article_key(a, "item-2"))}), 1);
        EXPECT_EQ(stored_articles(), 7);
        EXPECT_EQ(stored_unread(), 6);
        expect_library_as_stored();
    });
}

// A prune, at launch or after a shorter retention is chosen, is the program's:
// undo after it takes back the person's last mark and leaves the pruned articles
// gone.
TEST(Undo, APruneLeavesThePersonsActionToUndo)
{
    // Ten articles of one feed: the odd ones read and long past, the even ones new and unread.
    const auto seed = [](zp::ModelContainer& c) {
        zp::container_execute(c, "INSERT INTO feeds (id, feed_url, title, position) "
                                 "VALUES (1, 'https://a.example/feed', 'A', 0)")
            .value();
        const std::vector<V> now{V::Int(now_unix_seconds())};
        zp::container_execute(c,
                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) "
                              "INSERT INTO articles (id, guid, feed, title, summary, published_at, is_read, "
                              "is_starred, first_seen_at) SELECT i, 'urn:' || i, 1, 'Article ' || i, '', "
                              "iif(i % 2 = 1, 100, ?1), i % 2, 0, iif(i % 2 = 1, 100, ?1) FROM n",
                              now)
            .value();
    };
    in_library(
        [](ManualLoop& loop, zm::ModelStore& history) {
            set_read(2, true);
            loop.run_until_idle();
            const std::string marked = history.undo_label.get_untracked();
            EXPECT_EQ(prune_articles(30), 5u);
            loop.run_until_idle();
            EXPECT_EQ(stored_articles(), 5);
            EXPECT_EQ(history.undo_count(), 1u);
            EXPECT_EQ(history.undo_label.get_untracked(), marked);

            undo_edit();
            loop.run_until_idle();
            EXPECT_EQ(stored_article_ids(), (std::vector<std::int64_t>{2, 4, 6, 8, 10}));
            EXPECT_EQ(stored_unread(), 5);
            EXPECT_EQ(history.undo_count(), 0u);
            expect_library_as_stored();
        },
        seed);
}

}  // namespace
}  // namespace vozidero::test
