// Subscribing and refreshing against loopback feed servers, with a private HOME
// and the store opened on a manual UI loop.

#include <libxml/xmlmemory.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/owner.hpp"
#include "duro_vereveza/runtime.hpp"
#include "platform_http_testing/loopback_server.hpp"
#include "support.hpp"
#include "vozidero_core/actions.hpp"
#include "vozidero_core/effects.hpp"
#include "vozidero_core/keys.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/reading.hpp"
#include "vozidero_core/refresh.hpp"
#include "vozidero_core/scene.hpp"
#include "vozidero_models/models.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core/lifecycle.hpp"
#include "zezi_core/worker.hpp"
#include "zezi_core_testing/manual_loop.hpp"
#include "zezi_l10n/locale.hpp"
#include "zezi_model/change.hpp"
#include "zezi_model/writes.hpp"
#include "zezi_persistence/registry.hpp"

namespace vozidero {

void PrintTo(const FeedRow& row, std::ostream* os)
{
    *os << fmt::format("{{{} \"{}\" {} site={} folder={} unread={} error={}}}", row.key, row.title, row.feed_url,
                       row.site_url.value_or("-"), row.folder ? std::to_string(*row.folder) : "-", row.unread,
                       row.has_error);
}

namespace test {
namespace {

namespace dv = duro_vereveza;
namespace lb = zezi_platform::http::testing;
namespace zm = zezi_model;
using zezi::testing::ManualLoop;
using zezi::testing::on_fresh_thread;
using V = zp::SqlValue;

std::string rss(std::string_view title, int items)
{
    std::string out = fmt::format("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>{}</title>"
                                  "<link>https://site.example/</link>",
                                  title);
    for (int i = 1; i <= items; ++i)
        out += fmt::format("<item><guid>item-{0}</guid><title>Item {0}</title>"
                           "<pubDate>Tue, 14 Nov 2023 10:0{0}:00 GMT</pubDate>"
                           "<description>Text {0}</description></item>",
                           i);
    return out + "</channel></rss>";
}

using Progress = std::optional<RefreshProgress>;

// A feed the server answers only once released (at the latest as this goes,
// which is before the server waits for its handlers).
class HeldAnswer {
public:
    HeldAnswer(lb::LoopbackServer& server, const std::string& path, std::string document)
    {
        server.on(path, [answer_now = m_answer_now, answer = lb::reply(200, std::move(document))](
                            const lb::ReceivedRequest& request, lb::Connection& connection) {
            answer_now.wait();
            answer(request, connection);
        });
    }
    HeldAnswer(const HeldAnswer&) = delete;
    HeldAnswer& operator=(const HeldAnswer&) = delete;
    ~HeldAnswer() { release(); }

    void release()
    {
        if (!std::exchange(m_released, true)) m_release.set_value();
    }

private:
    std::promise<void> m_release;
    std::shared_future<void> m_answer_now = m_release.get_future().share();
    bool m_released = false;
};

// Feeds the server answers at once until the gate is closed, and once it is,
// only when it opens again (at the latest as this goes, before the server waits
// for its handlers).
class AnswerGate {
public:
    AnswerGate(lb::LoopbackServer& server, const std::vector<std::string>& paths,
               const std::function<std::string(const std::string&)>& document)
    {
        for (const std::string& path : paths)
            server.on(path, [state = m_state, answer = lb::reply(200, document(path))](
                                const lb::ReceivedRequest& request, lb::Connection& connection) {
                {
                    std::unique_lock lock(state->mutex);
                    state->opened.wait(lock, [&] { return !state->closed; });
                }
                answer(request, connection);
            });
    }
    AnswerGate(const AnswerGate&) = delete;
    AnswerGate& operator=(const AnswerGate&) = delete;
    ~AnswerGate() { open(); }

    void close() { set_closed(true); }
    void open() { set_closed(false); }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable opened;
        bool closed = false;
    };
    void set_closed(bool closed)
    {
        {
            const std::lock_guard lock(m_state->mutex);
            m_state->closed = closed;
        }
        m_state->opened.notify_all();
    }
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// While it lives, each article insert takes `each` on the refresh's clock, which
// stands still otherwise: a loop task of a stepped write ends after the step that
// passes its time.
class SlowInserts {
public:
    explicit SlowInserts(std::chrono::milliseconds each)
    {
        set_refresh_clock([this] { return m_now; });
        std::uint64_t table = 0;
        with_store([&](zp::ModelContainer& c) { table = zp::store_map_get<Article>(c).table_id; });
        zm::register_change_observer(m_observer, [this, table, each](const zm::ChangeRecord& r) {
            if (r.path.size() == 2 && r.path[0] == table && r.path[1] != zm::all_rows_marker &&
                r.kind == zm::kind_insert) {
                ++m_inserted;
                m_now += each;
            }
        });
    }
    SlowInserts(const SlowInserts&) = delete;
    SlowInserts& operator=(const SlowInserts&) = delete;
    ~SlowInserts()
    {
        zm::model_registry_remove(m_observer);
        set_refresh_clock({});
    }

    [[nodiscard]] std::uint64_t inserted() const { return m_inserted; }

private:
    std::chrono::steady_clock::time_point m_now =
        std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    std::uint64_t m_inserted = 0;
    const std::uint64_t m_observer = zm::next_observer_id();
};

class Refresh : public ::testing::Test {
protected:
    template <class F>
    void run(F&& body)
    {
        on_fresh_thread([&] {
            ManualLoop loop;
            open_store();
            ASSERT_TRUE(model_store_handle());
            body(loop, library_state_get());
        });
    }

    // Runs posted work until the library's progress is gone (bounded).
    static void finish(ManualLoop& loop, const LibraryState& state)
    {
        for (int i = 0; i < 200 && state.refresh_progress.get_untracked(); ++i) {
            loop.run_until_idle();
            if (state.refresh_progress.get_untracked()) loop.wait_for_pending(1);
        }
        loop.run_until_idle();
    }

    // Runs posted work until `done` holds (bounded by the loop's waits).
    template <class P>
    static bool pump_until(ManualLoop& loop, P&& done)
    {
        for (int i = 0; i < 400; ++i) {
            loop.run_until_idle();
            if (done()) return true;
            loop.wait_for_pending(1, std::chrono::milliseconds(100));
        }
        return done();
    }

    TempHome home;
};

TEST(FeedAddresses, NormalizeAndDisplayName)
{
    const std::pair<const char*, const char*> normalized[] = {
        {"  news.example  ", "https://news.example"},
        {"HTTP://a.example/", "https://HTTP://a.example/"},
        {"http://a.example/", "http://a.example/"},
        {"asset:demo/en/tech.xml", "asset:demo/en/tech.xml"},
        {" \u3000 ", ""},
    };
    for (auto [in, out] : normalized) {
        SCOPED_TRACE(in);
        EXPECT_EQ(normalize_feed_url(in), out);
    }
    const std::pair<const char*, const char*> names[] = {
        {"https://www.example.org/feed", "example.org"}, {"https://www/x", "www"},
        {"asset:demo/en/tech.xml", "tech"},              {"asset:demo/", ""},
        {"example.org?q#f", "example.org"},             {"https://a.b:8080/x", "a.b:8080"},
    };
    for (auto [in, out] : names) {
        SCOPED_TRACE(in);
        EXPECT_EQ(feed_display_name(in), out);
    }
}

TEST(DemoAssets, CandidatePathsStayInsideTheDemoFolder)
{
    EXPECT_EQ(demo_asset_paths("demo/feeds/a.xml", "de-AT-u-ca-gregory"),
              (std::vector<std::string>{"demo/de-AT/feeds/a.xml", "demo/de/feeds/a.xml", "demo/en/feeds/a.xml"}));
    EXPECT_EQ(demo_asset_paths("demo/feeds/a.xml", "en-US"),
              (std::vector<std::string>{"demo/en-US/feeds/a.xml", "demo/en/feeds/a.xml"}));
    for (const char* path : {"extra/b.xml", "", "demo/../secret.xml", "demo//etc/passwd", "/etc/passwd",
                             "demo/a/../../b.xml"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(demo_asset_paths(path, "en").empty());
    }
    EXPECT_TRUE(demo_asset_paths("demo/a.xml", "../x")[0] == "demo/en/a.xml");
}

TEST_F(Refresh, AssetAddressesReadTheDemoFeedsAndOthersFailWith404)
{
    zp::testing::TempDir assets;
    std::filesystem::create_directories(assets.path() / "demo" / "en" / "feeds");
    std::ofstream(assets.path() / "demo" / "en" / "feeds" / "a.xml") << rss("Demo", 2);
    std::ofstream(assets.path() / "extra.xml") << rss("Outside", 1);
    ::setenv("ZEZI_ASSET_ROOT", assets.path().c_str(), 1);
    run([&](ManualLoop& loop, const LibraryState& state) {
        for (const char* url : {"asset:demo/feeds/a.xml", "asset:extra.xml", "asset:"}) subscribe(url);
        loop.run_until_idle();
        EXPECT_EQ(count_of("SELECT count(*) FROM articles"), 2);
        EXPECT_EQ(text_of("SELECT title FROM feeds WHERE id = ?", {V::Int(feed_key("asset:demo/feeds/a.xml"))}),
                  "Demo");
        for (const char* url : {"asset:extra.xml", "asset:"}) {
            SCOPED_TRACE(url);
            EXPECT_EQ(text_of("SELECT last_error FROM feeds WHERE id = ?", {V::Int(feed_key(url))}),
                      "server returned HTTP 404");
        }
        EXPECT_EQ(state.refresh_progress.get_untracked(), std::nullopt);
    });
}

// An asset feed missing from the locale's folder is read from the language's,
// then from English, each looked for in every asset root in turn; and where no
// root has it, the feed fails as a missing page does, not as a document that
// cannot be parsed.
TEST_F(Refresh, AnAssetMissingFromAFolderOrARootIsReadFromTheNextOne)
{
    const zp::testing::TempDir roots[2];
    struct File {
        int root;
        const char* folder;
    };
    struct Case {
        const char* name;
        std::vector<File> files;
        std::optional<std::string> read_from;  // the title of the file read; none: the feed fails
    };
    const Case cases[] = {
        {"own", {{0, "de-AT"}, {0, "en"}}, "0 de-AT"},
        {"language", {{0, "de"}, {0, "en"}}, "0 de"},
        {"english", {{0, "en"}}, "0 en"},
        {"later-root", {{1, "en"}}, "1 en"},
        {"nearer-folder-first", {{0, "en"}, {1, "de"}}, "1 de"},
        {"nowhere", {}, std::nullopt},
    };
    for (const Case& c : cases)
        for (const File& file : c.files) {
            const std::filesystem::path folder = roots[file.root].path() / "demo" / file.folder;
            std::filesystem::create_directories(folder);
            std::ofstream(folder / (std::string(c.name) + ".xml")) << rss(fmt::format("{} {}", file.root, file.folder), 1);
        }
    ::setenv("ZEZI_ASSET_ROOT", roots[0].path().c_str(), 1);
    ::setenv("ZEZI_PIECE_ASSET_ROOT", roots[1].path().c_str(), 1);
    run([&](ManualLoop& loop, const LibraryState&) {
        zezi_l10n::current_locale_signal().set("de-AT");
        for (const Case& c : cases) subscribe(fmt::format("asset:demo/{}.xml", c.name));
        loop.run_until_idle();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const V key = V::Int(feed_key(fmt::format("asset:demo/{}.xml", c.name)));
            const auto error = text_of("SELECT last_error FROM feeds WHERE id = ?", {key});
            if (c.read_from) {
                EXPECT_EQ(error, std::nullopt);
                EXPECT_EQ(text_of("SELECT title FROM feeds WHERE id = ?", {key}), c.read_from);
            } else {
                EXPECT_EQ(error, "server returned HTTP 404");
            }
        }
    });
    ::unsetenv("ZEZI_ASSET_ROOT");
    ::unsetenv("ZEZI_PIECE_ASSET_ROOT");
}

// An address too short to hold "http://" is refused as any address that is not
// a web address, before the HTTP client.
TEST_F(Refresh, AnAddressTooShortToBeAWebAddressIsNotFetched)
{
    const char* const addresses[] = {"h", "ht", "http", "http:/", "https:/"};
    run([&](ManualLoop& loop, const LibraryState& state) {
        with_store([&](zp::ModelContainer& c) {
            for (const char* url : addresses) (void)ensure_feed(c, url, url, std::nullopt);
        });
        loop.run_until_idle();
        refresh_all();
        finish(loop, state);
        for (const char* url : addresses) {
            SCOPED_TRACE(url);
            const auto error = text_of("SELECT last_error FROM feeds WHERE id = ?", {V::Int(feed_key(url))});
            ASSERT_TRUE(error);
            EXPECT_NE(error->find("only http and https addresses are fetched"), std::string::npos) << *error;
        }
    });
}

TEST_F(Refresh, AllFeedsOneAfterAnotherWithTheFailedOneRecorded)
{
    lb::LoopbackServer server;
    server.on("/a", lb::reply(200, rss("Feed A", 3)));
    server.on("/c", lb::reply(200, rss("Feed C", 2)));
    std::string refused;
    {
        lb::LoopbackServer gone;
        refused = gone.url("/b");
    }
    run([&](ManualLoop& loop, const LibraryState& state) {
        for (const std::string& url : {server.url("/a"), refused, server.url("/c")}) subscribe(url);
        EXPECT_EQ(state.status.get_untracked(), "Subscribed to " + feed_display_name(server.url("/c")));
        ASSERT_TRUE(pump_until(loop, [&] {
            return count_of("SELECT count(*) FROM feeds WHERE last_fetched_at IS NOT NULL") == 3 &&
                   state.feed_list.get_untracked().size() == 3;
        }));
        const auto before = server.requests().size();

        // The first feed answers once the test has looked at the refresh under way:
        // a busy machine may otherwise fetch and write every feed before its first step.
        HeldAnswer first(server, "/a", rss("Feed A", 3));
        refresh_all();
        EXPECT_TRUE(state.refresh_progress.get_untracked());
        // A second press while the first runs does nothing.
        refresh_all();
        refresh_feed(feed_key(server.url("/a")));
        std::vector<Progress> seen{state.refresh_progress.get_untracked()};
        EXPECT_EQ(seen.back(), (Progress{{0, 3}}));
        // One request at a time: nothing else is asked for while the first is unanswered.
        ASSERT_TRUE(pump_until(loop, [&] { return server.requests().size() > before; }));
        EXPECT_EQ(server.requests().size(), before + 1);
        EXPECT_EQ(server.requests().back().path(), "/a");
        EXPECT_EQ(state.refresh_progress.get_untracked(), seen.back());
        first.release();
        for (int i = 0; i < 4000 && state.refresh_progress.get_untracked(); ++i) {
            // One turn at a time: each poll of the task is one posted task.
            loop.wait_for_pending(1);
            loop.run_turn();
            if (state.refresh_progress.get_untracked() != seen.back())
                seen.push_back(state.refresh_progress.get_untracked());
        }
        // Progress moves (0,3), (1,3), (2,3), (3,3) while the held results are
        // written, then none. A poll in which a fetch fails at once (the refused
        // connection) writes two of them before this loop can look, so what it
        // sees is an ordered part of that sequence.
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen.back(), std::nullopt);
        for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(seen[i]);
            EXPECT_EQ(seen[i]->total, 3u);
            if (i > 0) {
                EXPECT_GT(seen[i]->done, seen[i - 1]->done);
            }
            EXPECT_LE(seen[i]->done, 3u);
        }
        EXPECT_EQ(state.status.get_untracked(), "Refreshed 2 of 3 feeds \u2014 1 failed");
        EXPECT_EQ(server.requests().size(), before + 2);
        EXPECT_EQ(text_of("SELECT last_error FROM feeds WHERE id = ?", {V::Int(feed_key(refused))}),
                  "network error: Connect");
        EXPECT_NE(rows_of("SELECT last_fetched_at FROM feeds WHERE id = ?", {V::Int(feed_key(refused))})[0][0],
                  V::Null());
        EXPECT_EQ(count_of("SELECT count(*) FROM feeds WHERE last_error IS NULL AND last_fetched_at IS NOT NULL"), 2);
        EXPECT_EQ(count_of("SELECT count(*) FROM articles"), 5);
        const auto request = server.requests().back();
        EXPECT_EQ(request.header("Accept"), std::string(kFeedAccept));
        EXPECT_TRUE(request.header("User-Agent")->starts_with("Vozidero/0.1.2 (+"));
    });
}

// The feed list built afresh from the database: every row, its unread count and
// the list's order.
std::vector<FeedRow> feed_rows_from_scratch()
{
    std::vector<FeedRow> out;
    for (const auto& r : rows_of("SELECT id, title, feed_url, site_url, folder, last_error IS NOT NULL, "
                                 "(SELECT count(*) FROM articles WHERE articles.feed = feeds.id AND is_read = 0) "
                                 "FROM feeds ORDER BY position, title, id")) {
        FeedRow row;
        row.key = *r[0].as_int();
        row.title = *r[1].as_text();
        row.feed_url = *r[2].as_text();
        if (const auto* site = r[3].as_text()) row.site_url = *site;
        if (const auto* folder = r[4].as_int()) row.folder = *folder;
        row.has_error = *r[5].as_int() != 0;
        row.unread = static_cast<std::uint64_t>(*r[6].as_int());
        out.push_back(std::move(row));
    }
    return out;
}

template <class V>
void write_feed_field(std::int64_t feed, std::string_view name, V Feed::*member, V value)
{
    with_store([&](zp::ModelContainer& c) {
        auto handle = zp::store_map_get<Feed>(c);
        if (!zp::get_or_load<Feed>(c, static_cast<zm::InternedKey>(feed))) return;
        zm::table_update_row(zm::field_handle(handle, static_cast<zm::InternedKey>(feed), name, member),
                             std::move(value));
    });
}

// Each feed's step leaves the sidebar's refresh and the store's flush to a task of
// their own ahead of the next feed: whenever the loop has run out of work and nothing
// is left to write, the rows, counts and order the library shows are those of the
// store, also with renames, moves, read marks and an unsubscription made between
// the feeds' steps.
TEST_F(Refresh, SidebarRowsAndCountsMatchTheStoreWheneverTheLoopSettles)
{
    constexpr int kFeeds = 8;
    lb::LoopbackServer server;
    auto path = [](int f) { return fmt::format("/{}", f); };
    int first_items = 1;  // the documents hold first_items to first_items + 3 items
    auto document = [&](int f) { return rss(fmt::format("Feed {}", f), first_items + f % 4); };
    for (int f = 1; f <= kFeeds; ++f) server.on(path(f), lb::reply(200, document(f)));
    run([&](ManualLoop& loop, const LibraryState& state) {
        with_store([&](zp::ModelContainer& c) {
            for (int f = 1; f <= kFeeds; ++f) ensure_feed(c, server.url(path(f)), "Untitled", std::nullopt);
        });
        loop.run_until_idle();
        // Writes that scheduled no reactive work stay pending until a read or a flush;
        // flushing them is what a read does.
        auto settled = [&] {
            for (int i = 0; i < 100; ++i) {
                with_store([](zp::ModelContainer& c) { flush_pending(c); });
                loop.run_until_idle();
                if (!zp::writes_pending(container())) return true;
            }
            return false;
        };
        // The row builder that makes every row afresh, over a query of its own.
        const zp::LiveQuery listed = zp::live_query<Feed>(
            store_container(), zp::query_order_by(zp::query_order_by({}, {"position", true}), {"title", true}));
        auto check = [&] {
            ASSERT_TRUE(settled());
            const auto shown = state.feed_list.get_untracked();
            EXPECT_EQ(shown, feed_rows_from_scratch());
            EXPECT_EQ(shown, feed_rows(listed));
            EXPECT_EQ(static_cast<std::int64_t>(state.unread_count.get_untracked()),
                      count_of("SELECT count(*) FROM articles WHERE is_read = 0"));
        };
        std::mt19937 random(17);
        auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
        bool unsubscribed = false;
        // One change to the library between two feeds' steps.
        auto change_something = [&](const std::vector<FeedRow>& refreshing, std::uint64_t done) {
            const auto rows = state.feed_list.get_untracked();
            if (rows.empty()) return;
            if (!unsubscribed && done >= 1) {
                // A feed whose step is behind, so the refresh stores nothing for it later.
                with_store([&](zp::ModelContainer& c) { delete_feed(c, refreshing.front().key); });
                unsubscribed = true;
                return;
            }
            const std::int64_t feed = rows[pick(rows.size())].key;
            switch (pick(4)) {
            case 0: write_feed_field(feed, "title", &Feed::title, fmt::format("Renamed {}", pick(3))); break;
            case 1:
                // Before or after a neighbour, or onto one's place (the title decides).
                write_feed_field(feed, "position", &Feed::position, static_cast<double>(pick(kFeeds + 2)));
                break;
            case 2: {
                std::optional<std::int64_t> folder;
                if (pick(3) != 0)
                    with_store([&](zp::ModelContainer& c) { folder = ensure_folder(c, pick(2) ? "News" : "Blogs"); });
                std::optional<zm::One<Folder>> in;
                if (folder) in = zm::One<Folder>::to(static_cast<zm::InternedKey>(*folder));
                write_feed_field(feed, "folder", &Feed::folder, in);
                break;
            }
            default: {
                const auto unread = rows_of("SELECT id FROM articles WHERE is_read = 0");
                if (unread.empty()) break;
                const std::int64_t article = *unread[pick(unread.size())][0].as_int();
                with_store([&](zp::ModelContainer& c) { update_read(c, article, true); });
                break;
            }
            }
        };
        auto refresh_checking_when_idle = [&](bool with_changes) {
            const auto refreshing = state.feed_list.get_untracked();
            // The second feed's answer waits for the unsubscription: a busy machine may
            // fetch and write all feeds between two idle moments, and this way the loop
            // settles with the first feed's step made and the others' behind.
            std::optional<HeldAnswer> second;
            if (with_changes && !unsubscribed)
                for (int f = 1; f <= kFeeds; ++f)
                    if (server.url(path(f)) == refreshing[1].feed_url) second.emplace(server, path(f), document(f));
            refresh_all();
            for (int i = 0; i < 4000 && state.refresh_progress.get_untracked(); ++i) {
                // Nothing comes after the first feed's step until the held answer.
                if (!second || state.refresh_progress.get_untracked()->done == 0) loop.wait_for_pending(1);
                loop.run_until_idle();
                check();
                if (!with_changes || !state.refresh_progress.get_untracked()) continue;
                change_something(refreshing, state.refresh_progress.get_untracked()->done);
                if (unsubscribed) second.reset();
                loop.run_until_idle();
                check();
            }
            EXPECT_EQ(state.refresh_progress.get_untracked(), std::nullopt);
        };
        refresh_checking_when_idle(false);
        EXPECT_EQ(count_of("SELECT count(*) FROM articles"), 20);
        refresh_checking_when_idle(true);
        EXPECT_TRUE(unsubscribed);

        // Read marks, then longer documents: new articles beside read ones.
        with_store([&](zp::ModelContainer& c) {
            update_read(c, article_key(server.url(path(2)), "item-1"), true);
            update_read(c, article_key(server.url(path(4)), "item-1"), true);
        });
        loop.run_until_idle();
        check();
        first_items = 5;
        for (int f = 1; f <= kFeeds; ++f) server.on(path(f), lb::reply(200, document(f)));
        refresh_checking_when_idle(true);
    });
}

// Failures that come at once reach the feed list together, not one list per feed
// (each list makes the sidebar rebuild all its rows); a failure followed by a feed
// that takes long still shows while that one is fetched.
// A refresh follows the feed list while it runs, and no longer once it has
// ended: however many refreshes a session makes, the list has as many readers
// after them as before, a change of it wakes no ended refresh, and nothing of
// their watch is left.
TEST_F(Refresh, AnEndedRefreshNoLongerFollowsTheFeedList)
{
    lb::LoopbackServer server;
    server.on("/a", lb::reply(200, rss("Feed A", 3)));
    run([&](ManualLoop& loop, const LibraryState& state) {
        subscribe(server.url("/a"));
        ASSERT_TRUE(pump_until(loop, [&] { return count_of("SELECT count(*) FROM articles") == 3; }));
        loop.run_until_idle();
        const auto readers = [&] {
            const auto runtime = dv::runtime_tls().borrow();
            const dv::ReactiveNode* list = runtime->nodes.get(state.feed_list.key);
            return list ? list->subscribers.size() : std::size_t{0};
        };
        const auto nodes = [] { return dv::runtime_tls().borrow()->nodes.live_count(); };
        // The first refresh of a session makes what every refresh uses.
        refresh_all();
        finish(loop, state);
        const std::size_t before = readers();
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const auto live = nodes();
            // The feed answers once the test has looked at the refresh under way.
            HeldAnswer held(server, "/a", rss("Feed A", 3));
            refresh_all();
            EXPECT_EQ(readers(), before + 1);
            held.release();
            finish(loop, state);
            EXPECT_EQ(readers(), before);
            EXPECT_EQ(nodes(), live);
            // A change of the list after the end: still only its own readers.
            with_store([&](zp::ModelContainer& c) { ensure_feed(c, server.url(fmt::format("/new-{}", i)), "New", std::nullopt); });
            loop.run_until_idle();
            EXPECT_EQ(readers(), before);
        }
    });
}

TEST_F(Refresh, FeedsFailingAtOnceChangeTheFeedListInBatches)
{
    constexpr int kFeeds = 50;
    std::string refused;
    {
        lb::LoopbackServer gone;
        refused = gone.url("/");
    }
    lb::LoopbackServer server;
    server.on("/slow", lb::stall_before_head());
    run([&](ManualLoop& loop, const LibraryState& state) {
        with_store([&](zp::ModelContainer& c) {
            for (int f = 0; f < kFeeds; ++f)
                ensure_feed(c, fmt::format("{}feed-{:02}", refused, f), fmt::format("Feed {:02}", f), std::nullopt);
        });
        loop.run_until_idle();
        ASSERT_EQ(state.feed_list.get_untracked().size(), static_cast<std::size_t>(kFeeds));
        int lists = 0;
        (void)duro_vereveza::effect_new(
            [&] {
                (void)state.feed_list.get();
                ++lists;
            },
            1);
        lists = 0;
        refresh_all();
        finish(loop, state);
        EXPECT_EQ(state.status.get_untracked(), fmt::format("Refreshed 0 of {0} feeds \u2014 {0} failed", kFeeds));
        for (const FeedRow& row : state.feed_list.get_untracked()) EXPECT_TRUE(row.has_error) << row.title;
        // Results are written together, so the list changes far less often than
        // once a feed; how often depends on how fast the failures come.
        EXPECT_GE(lists, 1);
        EXPECT_LE(lists, kFeeds / 2);

        with_store([&](zp::ModelContainer& c) {
            for (const FeedRow& row : state.feed_list.get_untracked()) delete_feed(c, row.key);
            ensure_feed(c, refused + "first", "First", std::nullopt);
            ensure_feed(c, server.url("/slow"), "Second", std::nullopt);
        });
        loop.run_until_idle();
        refresh_all();
        ASSERT_TRUE(pump_until(loop, [&] {
            const auto rows = state.feed_list.get_untracked();
            return rows.size() == 2 && rows[0].has_error;
        }));
        EXPECT_EQ(state.refresh_progress.get_untracked(), (Progress{{1, 2}}));
    });
}

// Results held together are written a few per loop task: on a clock where each
// feed's write takes 8 ms, a task writes at most three feeds (20 ms are over after
// the third), however many quickly answering feeds wait, and every feed's
// articles are stored in the end.
TEST_F(Refresh, EachLoopTaskWritesHeldResultsWithinItsTime)
{
    constexpr int kFeeds = 40;
    constexpr int kItems = 60;
    constexpr std::uint64_t kMostFeeds = 3;
    lb::LoopbackServer server;
    auto path = [](int f) { return fmt::format("/{}", f); };
    std::string document = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Many</title>";
    for (int i = 1; i <= kItems; ++i)
        document += fmt::format("<item><guid>item-{0}</guid><title>Item {0}</title></item>", i);
    document += "</channel></rss>";
    for (int f = 1; f <= kFeeds; ++f) server.on(path(f), lb::reply(200, document));
    run([&](ManualLoop& loop, const LibraryState& state) {
        std::uint64_t feed_table = 0;
        std::uint64_t article_table = 0;
        with_store([&](zp::ModelContainer& c) {
            for (int f = 1; f <= kFeeds; ++f) ensure_feed(c, server.url(path(f)), "Untitled", std::nullopt);
            feed_table = zp::store_map_get<Feed>(c).table_id;
            article_table = zp::store_map_get<Article>(c).table_id;
        });
        loop.run_until_idle();
        auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
        set_refresh_clock([&now] { return now; });
        std::uint64_t feeds = 0;
        std::uint64_t articles = 0;
        const std::uint64_t observer = zm::next_observer_id();
        zm::register_change_observer(observer, [&](const zm::ChangeRecord& r) {
            if (r.path.size() == 3 && r.path[0] == feed_table && r.label == "last_fetched_at") {
                ++feeds;
                now += std::chrono::milliseconds(8);
            }
            if (r.path.size() == 2 && r.path[0] == article_table && r.path[1] != zm::all_rows_marker &&
                r.kind == zm::kind_insert)
                ++articles;
        });
        refresh_all();
        std::uint64_t most_feeds = 0;
        std::uint64_t most_articles = 0;
        for (int i = 0; i < 100'000 && state.refresh_progress.get_untracked(); ++i) {
            const std::uint64_t feeds_before = feeds;
            const std::uint64_t articles_before = articles;
            if (!loop.run_next()) {
                ASSERT_TRUE(loop.wait_for_pending(1));
                continue;
            }
            most_feeds = std::max(most_feeds, feeds - feeds_before);
            most_articles = std::max(most_articles, articles - articles_before);
        }
        EXPECT_EQ(state.refresh_progress.get_untracked(), std::nullopt);
        EXPECT_LE(most_feeds, kMostFeeds);
        EXPECT_LE(most_articles, kMostFeeds * kItems);
        EXPECT_EQ(feeds, static_cast<std::uint64_t>(kFeeds));
        EXPECT_EQ(count_of("SELECT count(*) FROM articles"), kFeeds * kItems);
        zm::model_registry_remove(observer);
        set_refresh_clock({});
    });
}

// The articles a new subscription's first fetch of `url` inserts, on a refresh
// clock where each insert takes `per_insert`: how many in all, the most one loop
// task inserted and how many tasks inserted any.
struct InsertsPerTask {
    std::uint64_t articles = 0, most = 0, tasks = 0;
};

InsertsPerTask subscribe_counting_inserts(ManualLoop& loop, const std::string& url,
                                          std::chrono::microseconds per_insert)
{
    std::uint64_t article_table = 0;
    with_store([&](zp::ModelContainer& c) { article_table = zp::store_map_get<Article>(c).table_id; });
    auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    set_refresh_clock([&now] { return now; });
    InsertsPerTask out;
    const std::uint64_t observer = zm::next_observer_id();
    zm::register_change_observer(observer, [&](const zm::ChangeRecord& r) {
        if (r.path.size() == 2 && r.path[0] == article_table && r.path[1] != zm::all_rows_marker &&
            r.kind == zm::kind_insert) {
            ++out.articles;
            now += per_insert;
        }
    });
    subscribe(url);
    for (int i = 0; i < 100'000; ++i) {
        const std::uint64_t before = out.articles;
        if (!loop.run_next()) {
            // Until the first step the document is on its way or read on a worker:
            // tens of megabytes take seconds, many more on a busy machine. From the
            // first step on, each step posts the next, so an idle loop is the end.
            if (out.articles > 0 || !loop.wait_for_pending(1, std::chrono::seconds(60))) break;
            continue;
        }
        out.most = std::max(out.most, out.articles - before);
        if (out.articles > before) ++out.tasks;
    }
    loop.run_until_idle();
    zm::model_registry_remove(observer);
    set_refresh_clock({});
    return out;
}

// A new subscription's first fetch of thousands of articles writes them a few
// hundred per loop task, as a refresh writes its results: on a clock where each
// article's insert takes 50 µs, a task writes at most 400 (the 20 ms are over
// after them), and in the end every article is stored with its body.
TEST_F(Refresh, AFirstFetchWritesItsArticlesWithinEachLoopTasksTime)
{
    constexpr int kItems = 3000;
    constexpr std::uint64_t kMostArticles = 400;
    lb::LoopbackServer server;
    std::string document = "<?xml version=\"1.0\"?><rss version=\"2.0\" "
                           "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\"><channel><title>Big</title>";
    for (int i = 1; i <= kItems; ++i)
        document += fmt::format("<item><guid>item-{0}</guid><title>Item {0}</title>"
                                "<content:encoded><![CDATA[<p>Body {0}</p>]]></content:encoded></item>",
                                i);
    document += "</channel></rss>";
    server.on("/big", lb::reply(200, document));
    run([&](ManualLoop& loop, const LibraryState&) {
        const InsertsPerTask inserts =
            subscribe_counting_inserts(loop, server.url("/big"), std::chrono::microseconds(50));
        EXPECT_EQ(inserts.articles, static_cast<std::uint64_t>(kItems));
        EXPECT_LE(inserts.most, kMostArticles);
        EXPECT_GE(inserts.tasks, kItems / kMostArticles);
        EXPECT_EQ(count_of("SELECT count(*) FROM articles"), kItems);
        EXPECT_EQ(count_of("SELECT count(*) FROM article_bodies"), kItems);
        EXPECT_EQ(text_of("SELECT title FROM feeds"), "Big");
        EXPECT_EQ(container().error.get_untracked(), std::nullopt);
    });
}

// Articles of big text are written fewer at a time: on a clock where each insert
// takes 2 ms, a loop task of 200 kB articles stops after its first step (about a
// megabyte of text), whose text weighs a flush's worth, where small ones go 100 to
// a step.
TEST_F(Refresh, BigArticlesAreWrittenFewerAtATime)
{
    const struct Case {
        const char* name;
        std::size_t body_bytes;
        std::uint64_t most_in_a_task;
    } cases[] = {{"small", 10, 100}, {"200 kB", 200'000, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome fresh;
        constexpr int kItems = 150;
        lb::LoopbackServer server;
        std::string document = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Big</title>";
        for (int i = 1; i <= kItems; ++i)
            document += fmt::format("<item><guid>item-{}</guid><description>{}</description></item>", i,
                                    std::string(c.body_bytes, 'x'));
        server.on("/big", lb::reply(200, document + "</channel></rss>"));
        run([&](ManualLoop& loop, const LibraryState&) {
            const InsertsPerTask inserts =
                subscribe_counting_inserts(loop, server.url("/big"), std::chrono::milliseconds(2));
            EXPECT_EQ(inserts.articles, static_cast<std::uint64_t>(kItems));
            EXPECT_EQ(inserts.most, c.most_in_a_task);
            EXPECT_EQ(count_of("SELECT count(*) FROM articles"), kItems);
        });
    }
}

// An exit while a new subscription's articles are written in steps keeps those
// written, and the feed's error line says that only part of it is stored, after
// a restart too, until a refresh stores the rest and clears it: refreshes that
// fail meanwhile say so before it, and the one that completes the feed says it
// until its last step, also while its first steps store nothing new. A feed
// written whole before the exit says nothing.
TEST_F(Refresh, AFeedWhoseWriteTheExitCutSaysSoUntilARefreshCompletesIt)
{
    constexpr int kItems = 400;
    lb::LoopbackServer server;
    const auto failing = std::make_shared<std::atomic<int>>(0);
    server.on("/big", [failing, document = rss("Big", kItems)](const lb::ReceivedRequest&, lb::Connection& c) {
        if (const int status = failing->load(); status != 0)
            c.respond(status, "down");
        else
            c.respond(200, document);
    });
    server.on("/small", lb::reply(200, rss("Small", 3)));
    const std::string big = server.url("/big");
    const auto big_key = V::Int(feed_key(big));
    const auto small_key = V::Int(feed_key(server.url("/small")));
    run([&](ManualLoop& loop, const LibraryState&) {
        subscribe(server.url("/small"));
        ASSERT_TRUE(pump_until(loop, [&] { return count_of("SELECT count(*) FROM articles") == 3; }));
        std::uint64_t inserted = 0;
        {
            // Each insert takes a millisecond on the refresh's clock: a step of 100 a loop task.
            const SlowInserts slow(std::chrono::milliseconds(1));
            subscribe(big);
            for (int i = 0; i < 100'000 && slow.inserted() < 100; ++i)
                if (!loop.run_next()) loop.wait_for_pending(1, std::chrono::milliseconds(100));
            inserted = slow.inserted();
        }
        ASSERT_GE(inserted, 100u);
        ASSERT_LT(inserted, static_cast<std::uint64_t>(kItems));
        zezi::lifecycle_dispatch(zezi::LifecyclePhase::WillTerminate);
    });
    run([&](ManualLoop& loop, const LibraryState& state) {
        const auto stored = [&] { return count_of("SELECT count(*) FROM articles WHERE feed = ?", {big_key}); };
        const auto error_line = [&] { return text_of("SELECT last_error FROM feeds WHERE id = ?", {big_key}); };
        const std::int64_t kept = stored();
        EXPECT_GE(kept, 100);
        EXPECT_LT(kept, kItems);
        EXPECT_EQ(error_line(), kPartlyStoredText);
        EXPECT_EQ(count_of("SELECT count(*) FROM feeds WHERE id = ? AND last_error IS NULL", {small_key}), 1);
        const auto big_row = [&] {
            for (const FeedRow& row : state.feed_list.get_untracked())
                if (row.key == *big_key.as_int()) return row;
            return FeedRow{};
        };
        EXPECT_TRUE(big_row().has_error);
        for (const int status : {500, 503}) {
            SCOPED_TRACE(status);
            failing->store(status);
            refresh_feed(*big_key.as_int());
            finish(loop, state);
            EXPECT_EQ(error_line(), fmt::format("server returned HTTP {} \u2014 {}", status, kPartlyStoredText));
            EXPECT_EQ(stored(), kept);
        }
        failing->store(0);
        {
            // Each reading of the refresh's clock finds a loop task's time gone: a step
            // a task, the first of which stores nothing new.
            auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
            set_refresh_clock([&now] { return now += std::chrono::milliseconds(25); });
            refresh_feed(*big_key.as_int());
            for (int i = 0; i < 100'000 && state.refresh_progress.get_untracked(); ++i) {
                if (!loop.run_next()) loop.wait_for_pending(1, std::chrono::milliseconds(100));
                // Each count writes what waits first. (Until the fetch's first step the
                // line is the last failure's.)
                if (stored() < kItems) {
                    EXPECT_TRUE(error_line().value_or("").ends_with(kPartlyStoredText)) << stored() << " articles";
                }
            }
            set_refresh_clock({});
        }
        finish(loop, state);
        EXPECT_EQ(stored(), kItems);
        EXPECT_EQ(error_line(), std::nullopt);
        EXPECT_FALSE(big_row().has_error);
    });
}

// A kill (SIGKILL) between the loop tasks in which a new subscription's articles
// are written leaves the feed's error line saying that only part of it is stored,
// beside the articles of the steps written, after the restart too; a kill once the
// last step is written leaves every article and the feed's own notice instead
// (here, that the reader left out an item too large). The program is a forked
// process, killed once the file holds what it waits for.
TEST_F(Refresh, AKillBetweenTheStepsOfAFeedsWriteLeavesItSayingOnlyPartIsStored)
{
    constexpr int kItems = 400;
    std::string document = rss("Big", kItems);
    document.insert(document.rfind("</channel>"), "<item><guid>huge</guid><description>" +
                                                      std::string(10'000'001, 'x') + "</description></item>");
    const std::string left_out = "1 item was left out: larger than one item may be";
    const struct Case {
        const char* what;
        bool to_the_end;  // killed once the last step is written, else once the first is
    } cases[] = {{"killed after the first step", false}, {"killed after the last step", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome fresh;
        ASSERT_TRUE(killed_when_ready([&](const std::function<void()>& ready) {
            lb::LoopbackServer server;
            server.on("/big", lb::reply(200, document));
            ManualLoop loop;
            open_store();
            const SlowInserts slow(std::chrono::milliseconds(1));  // a step of 100 articles a loop task
            subscribe(server.url("/big"));
            // Each count writes what waits first: the file then holds each step's writes.
            const auto stored = [] { return count_of("SELECT count(*) FROM articles"); };
            for (int i = 0; i < 100'000 && (c.to_the_end ? stored() < kItems : stored() == 0); ++i)
                if (!loop.run_next()) loop.wait_for_pending(1, std::chrono::milliseconds(100));
            if (stored() == 0 || (!c.to_the_end && stored() == kItems)) ::_exit(3);
            ready();
        }));
        on_fresh_thread([&] {
            ManualLoop loop;
            open_store();
            const std::int64_t kept = count_of("SELECT count(*) FROM articles");
            if (c.to_the_end) {
                EXPECT_EQ(kept, kItems);
                EXPECT_EQ(text_of("SELECT last_error FROM feeds"), left_out);
            } else {
                EXPECT_GT(kept, 0);
                EXPECT_LT(kept, kItems);
                EXPECT_EQ(text_of("SELECT last_error FROM feeds"), kPartlyStoredText);
            }
            const std::vector<FeedRow> rows = library_state_get().feed_list.get_untracked();
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_TRUE(rows.front().has_error);
        });
    }
}

// While a new subscription's articles are written in steps, its error line says
// that only part is stored; what happens to the feed meanwhile leaves no such
// line once that is no longer so. A fetch of it that fails meanwhile keeps its
// error once the write has stored every article. An unsubscribe stops the write,
// and its undo gives back the feed as the write left it, saying so, until a
// refresh stores the rest.
TEST_F(Refresh, WhatBefallsAFeedWhileItsArticlesAreWrittenLeavesItsErrorLineTrue)
{
    constexpr int kItems = 400;
    for (const bool unsubscribed : {false, true}) {
        SCOPED_TRACE(unsubscribed ? "unsubscribed meanwhile" : "a fetch failed meanwhile");
        TempHome fresh;
        lb::LoopbackServer server;
        const auto failing = std::make_shared<std::atomic<bool>>(false);
        server.on("/big",
                  [failing, document = rss("Big", kItems)](const lb::ReceivedRequest&, lb::Connection& c) {
                      if (failing->load())
                          c.respond(500, "down");
                      else
                          c.respond(200, document);
                  });
        const std::int64_t key = feed_key(server.url("/big"));
        const auto error_line = [&] {
            return text_of("SELECT last_error FROM feeds WHERE id = ?", {V::Int(key)});
        };
        const auto stored = [&] {
            return count_of("SELECT count(*) FROM articles WHERE feed = ?", {V::Int(key)});
        };
        run([&](ManualLoop& loop, const LibraryState& state) {
            dv::with_owner(dv::root_owner(), [] { dv::context_provide(news_scene_new()); });  // a window's
            const SlowInserts slow(std::chrono::milliseconds(1));  // a step of 100 articles a loop task
            subscribe(server.url("/big"));
            for (int i = 0; i < 100'000 && stored() == 0; ++i)
                if (!loop.run_next()) loop.wait_for_pending(1, std::chrono::milliseconds(100));
            ASSERT_GT(stored(), 0);
            ASSERT_LT(stored(), kItems);
            EXPECT_EQ(error_line(), kPartlyStoredText);
            failing->store(true);
            if (unsubscribed) {
                unsubscribe(key);
                loop.run_until_idle();
                EXPECT_EQ(count_of("SELECT count(*) FROM feeds"), 0);
                undo_edit();
                loop.run_until_idle();
                const std::int64_t kept = stored();
                EXPECT_GT(kept, 0);
                EXPECT_LT(kept, kItems);
                EXPECT_EQ(error_line(), kPartlyStoredText);
                failing->store(false);
                refresh_feed(key);
                finish(loop, state);
                EXPECT_EQ(stored(), kItems);
                EXPECT_EQ(error_line(), std::nullopt);
            } else {
                refresh_feed(key);
                ASSERT_TRUE(pump_until(
                    loop, [&] { return !state.refresh_progress.get_untracked() && stored() == kItems; }));
                loop.run_until_idle();
                EXPECT_EQ(error_line(), "server returned HTTP 500");
            }
        });
    }
}

// A feed's articles written a step a loop task: after each task the file says
// that only part of the feed is stored exactly while only part of it is, for a
// new subscription's feed; a refresh of it that brings nothing new never says so.
TEST_F(Refresh, OnlyAWriteThatStoresPartOfAFeedSaysSo)
{
    constexpr int kItems = 400;
    lb::LoopbackServer server;
    server.on("/big", lb::reply(200, rss("Big", kItems)));
    const std::string url = server.url("/big");
    run([&](ManualLoop& loop, const LibraryState& state) {
        // Each reading of the refresh's clock finds a loop task's time gone: a step a task.
        auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
        set_refresh_clock([&now] { return now += std::chrono::milliseconds(25); });
        // After each loop task until `done`: the articles in the file, and whether the
        // feed's error line there says that only part is stored (each count writes
        // what waits first).
        const auto after_each_task = [&](auto&& done) {
            std::vector<std::pair<std::int64_t, bool>> seen;
            for (int i = 0; i < 100'000 && !done(); ++i) {
                if (!loop.run_next()) loop.wait_for_pending(1, std::chrono::milliseconds(100));
                seen.emplace_back(count_of("SELECT count(*) FROM articles"),
                                  text_of("SELECT last_error FROM feeds") == kPartlyStoredText);
            }
            loop.run_until_idle();
            return seen;
        };
        subscribe(url);
        const auto subscribed =
            after_each_task([] { return count_of("SELECT count(*) FROM articles") == kItems; });
        EXPECT_TRUE(
            std::ranges::any_of(subscribed, [](const auto& s) { return s.first > 0 && s.first < kItems; }));
        for (const auto& [articles, partly] : subscribed)
            EXPECT_EQ(partly, articles > 0 && articles < kItems) << articles << " articles";
        refresh_feed(feed_key(url));
        const auto refreshed = after_each_task([&] { return !state.refresh_progress.get_untracked(); });
        EXPECT_GT(refreshed.size(), 3u);
        for (const auto& [articles, partly] : refreshed) EXPECT_FALSE(partly) << articles << " articles";
        EXPECT_EQ(text_of("SELECT last_error FROM feeds"), std::nullopt);
        set_refresh_clock({});
    });
}

// A refresh that finds more new articles in one feed than it writes at a time
// stores every one of them: a refresh of that feed alone, then one of every feed.
TEST_F(Refresh, EveryNewArticleOfAFeedWithMoreThanAHundredIsStored)
{
    constexpr int kItems = 250;
    lb::LoopbackServer server;
    server.on("/one", lb::reply(200, rss("One", kItems)));
    server.on("/all", lb::reply(200, rss("All", kItems)));
    run([&](ManualLoop& loop, const LibraryState& state) {
        std::int64_t one = 0, all = 0;
        with_store([&](zp::ModelContainer& c) {
            one = ensure_feed(c, server.url("/one"), "Untitled", std::nullopt);
            all = ensure_feed(c, server.url("/all"), "Untitled", std::nullopt);
        });
        loop.run_until_idle();
        const auto stored = [](std::int64_t feed) {
            return count_of("SELECT count(*) FROM articles WHERE feed = ?", {V::Int(feed)});
        };
        refresh_feed(one);
        finish(loop, state);
        EXPECT_EQ(stored(one), kItems);
        EXPECT_EQ(stored(all), 0);
        refresh_all();
        finish(loop, state);
        EXPECT_EQ(stored(one), kItems);
        EXPECT_EQ(stored(all), kItems);
    });
}

// The work of a refresh of 40 loopback feeds, as the row writes its flushes try
// and the bytes of the statements the database runs (bound values written out),
// with every write failing after the
// feeds are stored (the disk is full) and without. Failed writes are retried at
// the pace the container's pacing allows, not once a feed with everything pending
// so far: the failing refresh does at most twice the work of the normal one. Once
// there is room again, the retry stores every article.
TEST_F(Refresh, WhileWritesFailARefreshDoesAtMostTwiceItsWork)
{
    constexpr int kFeeds = 40;
    constexpr int kItems = 60;
    lb::LoopbackServer server;
    auto path = [](int f) { return fmt::format("/{}", f); };
    std::string document = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Many</title>";
    for (int i = 1; i <= kItems; ++i)
        document += fmt::format("<item><guid>item-{0}</guid><title>Item {0}</title>"
                                "<description>The text of item {0}, long enough to fill pages.</description></item>",
                                i);
    document += "</channel></rss>";
    for (int f = 1; f <= kFeeds; ++f) server.on(path(f), lb::reply(200, document));

    // A database that may not grow past `pages` has a full disk.
    auto set_max_pages = [](zp::ModelContainer& c, std::int64_t pages) {
        auto driver = zp::driver_borrow_mut(c);
        ASSERT_TRUE((*driver)->query(fmt::format("PRAGMA max_page_count = {}", pages), {}, [](const zp::SqlRow&) {}));
    };
    struct Work {
        std::uint64_t bytes = 0;  // of the statements run
        std::uint64_t rows = 0;   // row writes the flushes tried
    };
    // Runs a refresh of the feeds in a fresh library; the work it did.
    auto refresh_work = [&](bool full_disk) {
        TempHome library;
        Work work;
        std::uint64_t& bytes = work.bytes;
        run([&](ManualLoop& loop, const LibraryState& state) {
            zp::ModelContainer& c = container();
            PacingClock pacing(c);
            with_store([&](zp::ModelContainer& store) {
                for (int f = 1; f <= kFeeds; ++f) ensure_feed(store, server.url(path(f)), "Untitled", std::nullopt);
            });
            loop.run_until_idle();
            flush_pending(c);
            if (full_disk) {
                const auto pages = count_of("PRAGMA page_count");
                set_max_pages(c, pages);
            }
            auto counted = std::make_unique<std::function<void(std::string_view)>>(
                [&bytes](std::string_view sql) { bytes += sql.size(); });
            sqlite3* db = nullptr;
            {
                auto driver = zp::driver_borrow_mut(c);
                db = dynamic_cast<zp::SqliteDriver&>(**driver).handle();
            }
            sqlite3_trace_v2(
                db, SQLITE_TRACE_STMT,
                [](unsigned, void* context, void* statement, void*) noexcept {
                    if (char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement))) {
                        (*static_cast<std::function<void(std::string_view)>*>(context))(sql);
                        sqlite3_free(sql);
                    }
                    return 0;
                },
                counted.get());
            // Each feed's results move the clock on by 8 ms, as in a quick refresh.
            const std::uint64_t observer = zm::next_observer_id();
            zm::register_change_observer(observer, [&](const zm::ChangeRecord& r) {
                if (r.label == "last_fetched_at") pacing.pass(std::chrono::milliseconds(8));
            });
            const std::uint64_t tried = c.row_writes_tried;
            refresh_all();
            finish(loop, state);
            work.rows = c.row_writes_tried - tried;
            zm::model_registry_remove(observer);
            sqlite3_trace_v2(db, 0, nullptr, nullptr);
            EXPECT_EQ(state.refresh_progress.get_untracked(), std::nullopt);
            if (!full_disk) {
                EXPECT_EQ(count_of("SELECT count(*) FROM articles"), kFeeds * kItems);
                return;
            }
            EXPECT_NE(c.write_failure, std::nullopt);
            EXPECT_EQ(count_of("SELECT count(*) FROM articles"), 0);
            set_max_pages(c, 1073741823);
            pacing.pass();
            flush_pending(c);
            EXPECT_EQ(c.write_failure, std::nullopt);
            EXPECT_EQ(count_of("SELECT count(*) FROM articles"), kFeeds * kItems);
        });
        return work;
    };
    const Work normal = refresh_work(false);
    const Work failing = refresh_work(true);
    EXPECT_GE(normal.rows, static_cast<std::uint64_t>(kFeeds * kItems));
    EXPECT_LE(failing.rows, 2 * normal.rows);
    EXPECT_LE(failing.bytes, 2 * normal.bytes);
    RecordProperty("rows", fmt::format("{} normal, {} failing", normal.rows, failing.rows));
    RecordProperty("bytes", fmt::format("{} normal, {} failing", normal.bytes, failing.bytes));
}

TEST_F(Refresh, SecondRefreshStoresNothingNewAndKeepsMarks)
{
    lb::LoopbackServer server;
    server.on("/a", lb::reply(200, rss("Feed A", 3)));
    run([&](ManualLoop& loop, const LibraryState& state) {
        subscribe(server.url("/a"));
        ASSERT_TRUE(pump_until(loop, [&] { return count_of("SELECT count(*) FROM articles") == 3; }));
        const auto url = server.url("/a");
        with_store([&](zp::ModelContainer& c) { update_read(c, article_key(url, "item-1"), true); });
        refresh_all();
        finish(loop, state);
        EXPECT_EQ(state.status.get_untracked(), "Refreshed 1 feeds");
        EXPECT_EQ(count_of("SELECT count(*) FROM articles"), 3);
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_read = 1"), 1);
        EXPECT_EQ(text_of("SELECT title FROM feeds"), "Feed A");
    });
}

// The reader's word on a document reaches the feed's error line: entries it left out
// for its limits are counted there and the rest stored; a byte the document's encoding
// does not have is replaced and the entries after it stored, with no error.
TEST_F(Refresh, WhatTheReaderLeavesOutIsToldAndTheRestStored)
{
    lb::LoopbackServer server;
    const std::string big = "<rss version=\"2.0\"><channel><title>Big</title><item><guid>one</guid><title>One</title>"
                            "</item><item><guid>big</guid><description>" +
                            std::string(10'000'001, 'x') +
                            "</description></item><item><guid>two</guid><title>Two</title></item></channel></rss>";
    // Declared windows-1252: bytes that are UTF-8 are read as the declaration says.
    const std::string agua = "<?xml version=\"1.0\" encoding=\"windows-1252\"?><rss version=\"2.0\"><channel>"
                             "<title>Agua</title>"
                             "<item><guid>1</guid><title>One</title></item>"
                             "<item><guid>2</guid><title>\xC3\x81gua</title></item>"
                             "<item><guid>3</guid><title>Three</title></item></channel></rss>";
    server.on("/big", lb::reply(200, big));
    server.on("/agua", lb::reply(200, agua, {{"Content-Type", "application/rss+xml; charset=windows-1252"}}));
    run([&](ManualLoop& loop, const LibraryState&) {
        subscribe(server.url("/big"));
        subscribe(server.url("/agua"));
        ASSERT_TRUE(pump_until(loop, [&] { return count_of("SELECT count(*) FROM articles") == 5; }));
        EXPECT_EQ(text_of("SELECT last_error FROM feeds WHERE id = ?", {V::Int(feed_key(server.url("/big")))}),
                  "1 item was left out: larger than one item may be");
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE guid IN ('one', 'two')"), 2);
        const auto agua_key = V::Int(feed_key(server.url("/agua")));
        EXPECT_EQ(count_of("SELECT count(*) FROM feeds WHERE id = ? AND last_error IS NULL", {agua_key}), 1);
        EXPECT_EQ(text_of("SELECT title FROM articles WHERE feed = ? AND guid = '2'", {agua_key}),
                  "\u00C3\uFFFDgua");
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE feed = ?", {agua_key}), 3);
    });
}

// Feeds that leave the library while a refresh of all runs (an undo of their
// import takes them) leave the refresh: they are not fetched and not counted,
// and when none of its feeds is left to fetch the progress ends there and then.
TEST_F(Refresh, FeedsThatLeaveTheLibraryDuringARefreshAreNeitherFetchedNorCounted)
{
    const struct Case {
        const char* name;
        std::vector<int> leaving;  // of feeds 1-4, once the first is fetched
        Progress progress_after;   // at once, as the feeds leave
        const char* status;        // once the refresh is over
    } cases[] = {
        {"every feed not yet fetched leaves", {2, 3, 4}, std::nullopt, "Refreshed 1 feeds"},
        {"one feed leaves", {3}, RefreshProgress{1, 3}, "Refreshed 3 feeds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome fresh;
        lb::LoopbackServer server;
        auto path = [](int f) { return fmt::format("/{}", f); };
        for (int f = 1; f <= 4; ++f) server.on(path(f), lb::reply(200, rss(fmt::format("Feed {}", f), 1)));
        // Feed 2 answers once the feeds have left, so the run is still at its first
        // fetch's count when they leave, however fast the server is.
        HeldAnswer held(server, path(2), rss("Feed 2", 1));
        auto fetched = [&](int f) {
            int n = 0;
            for (const auto& request : server.requests()) n += request.path() == path(f);
            return n;
        };
        run([&](ManualLoop& loop, const LibraryState& state) {
            std::vector<std::int64_t> keys;
            with_store([&](zp::ModelContainer& store) {
                for (int f = 1; f <= 4; ++f) keys.push_back(ensure_feed(store, server.url(path(f)), "Untitled", std::nullopt));
            });
            loop.run_until_idle();
            refresh_all();
            ASSERT_TRUE(pump_until(loop, [&] {
                const Progress now = state.refresh_progress.get_untracked();
                return now && now->done >= 1;
            }));
            ASSERT_EQ(state.refresh_progress.get_untracked(), (RefreshProgress{1, 4}));
            with_store([&](zp::ModelContainer& store) {
                for (int f : c.leaving) delete_feed(store, keys[static_cast<std::size_t>(f - 1)]);
            });
            duro_vereveza::drain_turn();  // the feed list follows, before any loop task of the refresh
            EXPECT_EQ(state.refresh_progress.get_untracked(), c.progress_after);
            held.release();
            finish(loop, state);
            // The fetch on its way when they left may still come in; none after it.
            ASSERT_TRUE(pump_until(loop, [&] { return !state.refresh_progress.get_untracked(); }));
            loop.run_until_idle();
            EXPECT_EQ(state.status.get_untracked(), c.status);
            int later = 0;
            for (int f : c.leaving) later += fetched(f);
            EXPECT_LE(later, 1) << "fetches of the feeds that left";
            for (int f = 1; f <= 4; ++f)
                if (std::ranges::find(c.leaving, f) == c.leaving.end()) {
                    EXPECT_EQ(fetched(f), 1) << f;
                }
        });
    }
}

// The next feeds are fetched and read while the loop is busy with the earlier
// ones (here: runs no task at all), one request at a time, as far as a bound of
// feeds waiting for the loop; then the loop writes every one.
TEST_F(Refresh, FeedsAreFetchedAheadOfTheLoopUpToABound)
{
    constexpr int kFeeds = 40;
    constexpr std::size_t kAhead = 16;  // feeds read and waiting for the loop, at most
    lb::LoopbackServer server;
    auto path = [](int f) { return fmt::format("/{}", f); };
    for (int f = 1; f <= kFeeds; ++f) server.on(path(f), lb::reply(200, rss(fmt::format("Feed {}", f), 2)));
    run([&](ManualLoop& loop, const LibraryState& state) {
        with_store([&](zp::ModelContainer& store) {
            for (int f = 1; f <= kFeeds; ++f) ensure_feed(store, server.url(path(f)), "Untitled", std::nullopt);
        });
        loop.run_until_idle();
        refresh_all();
        auto requested = [&] { return server.requests().size(); };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (requested() < kAhead && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(requested(), kAhead) << "requests sent while the loop ran no task";
        // No more go out until the loop takes some (a short look: a slip would send
        // the rest at once).
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(requested(), kAhead);
        EXPECT_EQ(count_of("SELECT count(*) FROM articles"), 0);
        finish(loop, state);
        EXPECT_EQ(state.status.get_untracked(), fmt::format("Refreshed {} feeds", kFeeds));
        EXPECT_EQ(count_of("SELECT count(*) FROM articles"), 2 * kFeeds);
        std::set<std::string> paths;
        for (const auto& request : server.requests()) paths.insert(request.path());
        EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kFeeds));
        EXPECT_EQ(paths.size(), static_cast<std::size_t>(kFeeds));
        // In order: the feed list's.
        for (int f = 1; f <= kFeeds; ++f) EXPECT_EQ(server.requests()[static_cast<std::size_t>(f - 1)].path(), path(f));
    });
}

// An import undone while its refresh runs, then redone: the feeds the redo gives
// back that were never fetched are fetched then, with the refresh's progress,
// as a refresh of their own or, while a refresh of other feeds runs, in it; the
// feed fetched and written before the undo is not fetched again. One whose
// result was still held when the undo came left without it: it is fetched
// again, and counted once.
TEST_F(Refresh, ARedoOfAnImportUndoneWhileItRefreshedFetchesTheFeedsNeverFetched)
{
    const struct Case {
        const char* name;
        bool other_feed;  // subscribed after the import, so fetched after its feeds
        bool held;        // feed 1's result not yet written at the undo
        RefreshProgress after_redo;
        std::vector<int> fetches;  // of feeds 0 (the other) to 5, once all is over
        const char* status;
    } cases[] = {
        {"the undo ended the refresh", false, false, {0, 4}, {0, 1, 2, 1, 1, 1}, "Refreshed 4 feeds"},
        {"a refresh of another feed runs", true, false, {1, 6}, {1, 1, 1, 1, 1, 1}, "Refreshed 6 feeds"},
        {"the undo ended the refresh, feed 1 held", false, true, {0, 5}, {0, 2, 2, 1, 1, 1}, "Refreshed 5 feeds"},
        {"a refresh of another feed runs, feed 1 held", true, true, {0, 6}, {1, 2, 1, 1, 1, 1},
         "Refreshed 6 feeds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome fresh;
        lb::LoopbackServer server;
        auto path = [](int f) { return fmt::format("/{}", f); };
        // Feed 2 answers once the import is undone, so the refresh is at its
        // second feed then, however fast the server is; the others answer at once
        // until the undo, and after it not before the redo's progress is read.
        HeldAnswer held(server, path(2), rss("Feed 2", 1));
        AnswerGate others(server, {path(0), path(1), path(3), path(4), path(5)},
                          [](const std::string& at) { return rss("Feed " + at.substr(1), 1); });
        auto fetched = [&](int f) {
            int n = 0;
            for (const auto& request : server.requests()) n += request.path() == path(f);
            return n;
        };
        run([&](ManualLoop& loop, const LibraryState& state) {
            // A refresh clock that stands still holds a fetched result until the
            // fetches are over; the steady one writes it once it was held long enough.
            struct Clock {
                ~Clock() { set_refresh_clock({}); }
            } clock;
            const auto still = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
            if (c.held) set_refresh_clock([still] { return still; });
            std::string document = "<?xml version=\"1.0\"?><opml version=\"2.0\"><body>";
            for (int f = 1; f <= 5; ++f)
                document += fmt::format("<outline type=\"rss\" text=\"Outline {}\" xmlUrl=\"{}\"/>", f,
                                        server.url(path(f)));
            ASSERT_EQ(import_to_end(loop, document + "</body></opml>"), (ImportCounts{5, 0}));
            if (c.other_feed)
                with_store([&](zp::ModelContainer& store) {
                    const zm::OriginScope program(kProgramOrigin);  // no entry of the history
                    (void)ensure_feed(store, server.url(path(0)), "Other", std::nullopt);
                    flush_pending(store);
                });
            loop.run_until_idle();
            refresh_all();
            // Feed 2 asked for: feed 1's fetch is over and its result held, or
            // written once it has been held long enough.
            auto feed_1_written = [&] {
                return count_of("SELECT count(*) FROM feeds WHERE feed_url = ? AND last_fetched_at IS NOT NULL",
                                {V::Text(server.url(path(1)))}) == 1;
            };
            ASSERT_TRUE(pump_until(loop, [&] { return fetched(2) == 1 && (c.held || feed_1_written()); }));
            ASSERT_EQ(feed_1_written(), !c.held);
            undo_edit();
            loop.run_until_idle();
            ASSERT_EQ(state.feed_list.get_untracked().size(), c.other_feed ? 1u : 0u);
            ASSERT_EQ(state.refresh_progress.get_untracked().has_value(), c.other_feed);
            others.close();
            redo_edit();
            loop.run_until_idle();
            ASSERT_EQ(state.feed_list.get_untracked().size(), c.other_feed ? 6u : 5u);
            const Progress now = state.refresh_progress.get_untracked();
            ASSERT_TRUE(now) << "no refresh after the redo";
            EXPECT_EQ(now->total, c.after_redo.total);
            EXPECT_EQ(now->done, c.after_redo.done);
            EXPECT_EQ(now->import_text, "Imported 5 feeds") << "the progress says the import is back";
            others.open();
            held.release();
            finish(loop, state);
            ASSERT_TRUE(pump_until(loop, [&] { return !state.refresh_progress.get_untracked(); }));
            EXPECT_EQ(count_of("SELECT count(*) FROM feeds WHERE last_fetched_at IS NULL"), 0)
                << "feeds never fetched";
            EXPECT_EQ(text_of("SELECT title FROM feeds WHERE feed_url = ?", {V::Text(server.url(path(5)))}), "Feed 5");
            for (int f = 0; f <= 5; ++f) EXPECT_EQ(fetched(f), c.fetches[static_cast<std::size_t>(f)]) << f;
            EXPECT_EQ(state.status.get_untracked(), c.status);
        });
    }
}

// An import's new feeds are fetched once it is written, with its text beside the
// progress: by a refresh of their own, or, while a refresh of all runs, in it,
// each fetched once; a feed the library held already is not fetched for it.
TEST_F(Refresh, AnImportFetchesItsNewFeedsJoiningARefreshUnderWay)
{
    const struct Case {
        const char* name;
        bool refreshing;          // a refresh of the feed held before runs as the import is written
        RefreshProgress joined;   // once the import's feeds are in the refresh
        std::vector<int> fetches;  // of feeds 0 (held before) to 3, once all is over
        const char* status;
    } cases[] = {
        {"no refresh runs", false, {0, 3, "Imported 3 feeds (1 already subscribed)"}, {0, 1, 1, 1},
         "Refreshed 3 feeds"},
        {"a refresh of all runs", true, {0, 4, "Imported 3 feeds (1 already subscribed)"}, {1, 1, 1, 1},
         "Refreshed 4 feeds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome fresh;
        lb::LoopbackServer server;
        auto path = [](int f) { return fmt::format("/{}", f); };
        // Feed 0 answers once the import's feeds are in the refresh, and the
        // import's own not before that is seen.
        HeldAnswer held(server, path(0), rss("Feed 0", 1));
        AnswerGate imported(server, {path(1), path(2), path(3)},
                            [](const std::string& at) { return rss("Feed " + at.substr(1), 1); });
        imported.close();
        auto fetched = [&](int f) {
            int n = 0;
            for (const auto& request : server.requests()) n += request.path() == path(f);
            return n;
        };
        run([&](ManualLoop& loop, const LibraryState& state) {
            with_store([&](zp::ModelContainer& store) {
                (void)ensure_feed(store, server.url(path(0)), "Held before", std::nullopt);
                flush_pending(store);
            });
            loop.run_until_idle();
            if (c.refreshing) {
                refresh_all();
                ASSERT_TRUE(pump_until(loop, [&] { return fetched(0) == 1; }));
            }
            std::string document = "<?xml version=\"1.0\"?><opml version=\"2.0\"><body>";
            for (int f = 0; f <= 3; ++f)
                document += fmt::format("<outline type=\"rss\" text=\"Outline {}\" xmlUrl=\"{}\"/>", f,
                                        server.url(path(f)));
            ASSERT_TRUE(import_opml(document + "</body></opml>", {}, ImportFetch::NewFeeds));
            ASSERT_TRUE(pump_until(loop, [&] {
                const Progress now = state.refresh_progress.get_untracked();
                return now && now->total == c.joined.total;
            }));
            EXPECT_EQ(state.refresh_progress.get_untracked(), c.joined);
            imported.open();
            held.release();
            finish(loop, state);
            ASSERT_TRUE(pump_until(loop, [&] { return !state.refresh_progress.get_untracked(); }));
            EXPECT_EQ(count_of("SELECT count(*) FROM feeds WHERE last_fetched_at IS NULL"), c.refreshing ? 0 : 1);
            for (int f = 0; f <= 3; ++f) EXPECT_EQ(fetched(f), c.fetches[static_cast<std::size_t>(f)]) << f;
            EXPECT_EQ(state.status.get_untracked(), c.status);
        });
    }
}

// An import whose feeds joined a refresh under way, fetched, then undone while
// the refresh still runs (another feed that joined after them is still to come),
// then redone: the progress line says the undo, beside the progress of the feeds
// still listed, and then the redo, beside that of them all (the feeds it gives
// back were fetched already), rather than the import the undo took back.
TEST_F(Refresh, TheProgressLineSaysTheUndoAndTheRedoOfAnImportItFetches)
{
    lb::LoopbackServer server;
    auto path = [](int f) { return fmt::format("/{}", f); };
    for (int f = 1; f <= 3; ++f) server.on(path(f), lb::reply(200, rss(fmt::format("Feed {}", f), 1)));
    // Feed 0 answers once the others have joined the refresh, feed 4 once all is said.
    HeldAnswer first(server, path(0), rss("Feed 0", 1));
    HeldAnswer last(server, path(4), rss("Feed 4", 1));
    auto fetched = [&](int f) {
        int n = 0;
        for (const auto& request : server.requests()) n += request.path() == path(f);
        return n;
    };
    run([&](ManualLoop& loop, const LibraryState& state) {
        with_store([&](zp::ModelContainer& store) {
            (void)ensure_feed(store, server.url(path(0)), "Before", std::nullopt);
            flush_pending(store);
        });
        loop.run_until_idle();
        refresh_all();
        ASSERT_TRUE(pump_until(loop, [&] { return fetched(0) == 1; }));
        std::string document = "<?xml version=\"1.0\"?><opml version=\"2.0\"><body>";
        for (int f = 1; f <= 3; ++f)
            document += fmt::format("<outline type=\"rss\" text=\"Outline {}\" xmlUrl=\"{}\"/>", f,
                                    server.url(path(f)));
        ASSERT_TRUE(import_opml(document + "</body></opml>", {}, ImportFetch::NewFeeds));
        const auto progress_once = [&](std::size_t feeds, std::uint64_t total) {
            EXPECT_TRUE(pump_until(loop, [&] {
                const Progress now = state.refresh_progress.get_untracked();
                return state.feed_list.get_untracked().size() == feeds && now && now->total == total;
            }));
            loop.run_until_idle();
            return state.refresh_progress.get_untracked();
        };
        EXPECT_EQ(progress_once(4, 4), (RefreshProgress{0, 4, "Imported 3 feeds"}));
        std::int64_t after = 0;
        with_store([&](zp::ModelContainer& store) {
            const zm::OriginScope program(kProgramOrigin);  // no entry of the history
            after = ensure_feed(store, server.url(path(4)), "After", std::nullopt);
            flush_pending(store);
        });
        loop.run_until_idle();
        refresh_feeds({after});
        EXPECT_EQ(progress_once(5, 5), (RefreshProgress{0, 5, "Imported 3 feeds"}));
        first.release();
        ASSERT_TRUE(pump_until(loop, [&] {
            return count_of("SELECT count(*) FROM feeds WHERE last_fetched_at IS NOT NULL") == 4;
        }));
        EXPECT_EQ(progress_once(5, 5), (RefreshProgress{4, 5, "Imported 3 feeds"}));
        undo_edit();
        EXPECT_EQ(progress_once(2, 2), (RefreshProgress{1, 2, "Undid the import of 3 feeds"}));
        EXPECT_EQ(state.status.get_untracked(), "Undid the import of 3 feeds");
        redo_edit();
        EXPECT_EQ(progress_once(5, 5), (RefreshProgress{4, 5, "Imported 3 feeds"}));
        last.release();
        finish(loop, state);
        ASSERT_TRUE(pump_until(loop, [&] { return !state.refresh_progress.get_untracked(); }));
        EXPECT_EQ(state.status.get_untracked(), "Refreshed 5 feeds");
        for (int f = 0; f <= 4; ++f) EXPECT_EQ(fetched(f), 1) << f;
    });
}

// The undo and redo of an import say so, with "1 feed" for one; those of a
// subscription to a feed an import once brought do not: the words follow the
// history entry replayed.
TEST_F(Refresh, AnUndoAndARedoSayAnImportOnlyForTheEntryOfAnImport)
{
    lb::LoopbackServer server;
    server.on("/1", lb::reply(200, rss("Feed 1", 1)));
    run([&](ManualLoop& loop, const LibraryState& state) {
        const std::string url = server.url("/1");
        const auto replayed = [&](bool undo) {
            state.status.set("before");
            undo ? undo_edit() : redo_edit();
            EXPECT_TRUE(pump_until(loop, [&] { return state.feed_list.get_untracked().empty() == undo; }));
            loop.run_until_idle();
            return state.status.get_untracked();
        };
        ASSERT_EQ(import_to_end(loop, "<?xml version=\"1.0\"?><opml version=\"2.0\"><body><outline type=\"rss\" "
                                      "text=\"One\" xmlUrl=\"" + url + "\"/></body></opml>"),
                  (ImportCounts{1, 0}));
        EXPECT_EQ(state.status.get_untracked(), "Imported 1 feed");
        EXPECT_EQ(replayed(true), "Undid the import of 1 feed");
        EXPECT_EQ(replayed(false), "Imported 1 feed");
        EXPECT_EQ(replayed(true), "Undid the import of 1 feed");

        subscribe(url);
        ASSERT_TRUE(pump_until(loop, [&] {
            return count_of("SELECT count(*) FROM feeds WHERE last_fetched_at IS NOT NULL") == 1 &&
                   state.feed_list.get_untracked().size() == 1;
        }));
        EXPECT_NE(replayed(true), "Undid the import of 1 feed") << "the undo of a subscription";
        EXPECT_NE(replayed(false), "Imported 1 feed") << "the redo of a subscription";
    });
}

TEST_F(Refresh, OneFeedAndItsStatusTexts)
{
    lb::LoopbackServer server;
    server.on("/ok", lb::reply(200, rss("Fine", 1)));
    server.on("/304", lb::reply(304, ""));
    server.on("/404", lb::reply(404, "gone"));
    server.on("/204", lb::reply(204, ""));
    run([&](ManualLoop& loop, const LibraryState& state) {
        for (const char* path : {"/ok", "/304", "/404", "/204"}) subscribe(server.url(path));
        ASSERT_TRUE(pump_until(loop, [&] {
            return count_of("SELECT count(*) FROM feeds WHERE last_fetched_at IS NOT NULL") == 4 &&
                   state.feed_list.get_untracked().size() == 4;
        }));
        struct Case {
            const char* path;
            std::string status;
            std::optional<std::string> error;
        };
        const Case cases[] = {
            {"/ok", "Refreshed Fine", std::nullopt},
            {"/304", "Could not refresh 127.0.0.1:" + std::to_string(server.port()), "server returned HTTP 304"},
            {"/404", "Could not refresh 127.0.0.1:" + std::to_string(server.port()), "server returned HTTP 404"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path);
            refresh_feed(feed_key(server.url(c.path)));
            // (0,1) while the fetch runs; none when the answer was there at the
            // first poll (the client's threads can finish before it under load).
            const Progress started = state.refresh_progress.get_untracked();
            EXPECT_TRUE(started == (Progress{{0, 1}}) || (!started && state.status.get_untracked() == c.status));
            finish(loop, state);
            EXPECT_EQ(state.status.get_untracked(), c.status);
            auto rows = rows_of("SELECT last_error FROM feeds WHERE id = ?", {V::Int(feed_key(server.url(c.path)))});
            EXPECT_EQ(rows[0][0], c.error ? V::Text(*c.error) : V::Null());
        }
        // An answer of 204 goes to the parser, which finds no document in it.
        const auto error = text_of("SELECT last_error FROM feeds WHERE id = ?", {V::Int(feed_key(server.url("/204")))});
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->starts_with("could not parse feed: ")) << *error;
        // A key that is not listed: nothing happens.
        refresh_feed(12345);
        EXPECT_EQ(state.refresh_progress.get_untracked(), std::nullopt);
    });
}

// The charset of a response's Content-Type is the encoding of a document that names
// none itself (no byte order mark, no encoding in its declaration); a document that
// declares its encoding keeps it.
TEST_F(Refresh, TheResponsesCharsetReadsADocumentThatNamesNoEncoding)
{
    auto document = [](std::string_view prolog, std::string_view title) {
        return fmt::format("{0}<rss version=\"2.0\"><channel><title>{1}</title><item><guid>only</guid>"
                           "<title>{1}</title></item></channel></rss>",
                           prolog, title);
    };
    const lb::Headers windows_1252 = {{"Content-Type", "text/xml; charset=windows-1252"}};
    lb::LoopbackServer server;
    server.on("/undeclared", lb::reply(200, document("", "\x93Smart\x94 \x96 quotes \x80"), windows_1252));
    server.on("/no-encoding", lb::reply(200, document("<?xml version=\"1.0\"?>\n", "Caf\xe9"),
                                        {{"Content-Type", "application/rss+xml;charset=\"ISO-8859-1\""}}));
    server.on("/declared",
              lb::reply(200, document("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "Caf\xc3\xa9 cr\xc3\xa8me"),
                        windows_1252));
    server.on("/byte-order-mark", lb::reply(200, document("\xEF\xBB\xBF", "Na\xc3\xafve"), windows_1252));
    run([&](ManualLoop& loop, const LibraryState&) {
        const char* paths[] = {"/undeclared", "/no-encoding", "/declared", "/byte-order-mark"};
        for (const char* path : paths) subscribe(server.url(path));
        ASSERT_TRUE(pump_until(loop, [&] {
            return count_of("SELECT count(*) FROM feeds WHERE last_fetched_at IS NOT NULL") == 4;
        }));
        const std::pair<const char*, const char*> cases[] = {
            {"/undeclared", "\u201cSmart\u201d \u2013 quotes \u20ac"},
            {"/no-encoding", "Caf\u00e9"},
            {"/declared", "Caf\u00e9 cr\u00e8me"},
            {"/byte-order-mark", "Na\u00efve"},
        };
        for (const auto& [path, title] : cases) {
            SCOPED_TRACE(path);
            const V feed = V::Int(feed_key(server.url(path)));
            EXPECT_EQ(text_of("SELECT last_error FROM feeds WHERE id = ?", {feed}), std::nullopt);
            EXPECT_EQ(text_of("SELECT title FROM feeds WHERE id = ?", {feed}), title);
            EXPECT_EQ(text_of("SELECT title FROM articles WHERE feed = ?", {feed}), title);
        }
    });
}

TEST_F(Refresh, NoSubscriptionsDoesNothingAndOnlyWebAddressesAreFetched)
{
    run([&](ManualLoop& loop, const LibraryState& state) {
        refresh_all();
        EXPECT_EQ(state.refresh_progress.get_untracked(), std::nullopt);
        EXPECT_EQ(state.status.get_untracked(), "");
        with_store([](zp::ModelContainer& c) { ensure_feed(c, "file:///etc/passwd", "x", std::nullopt); });
        loop.run_until_idle();
        refresh_all();
        finish(loop, state);
        EXPECT_EQ(state.status.get_untracked(), "Refreshed 0 of 1 feeds \u2014 1 failed");
        const auto error = text_of("SELECT last_error FROM feeds");
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->starts_with("network error: BadUrl(")) << *error;
        // Refused before it reaches the HTTP client, which has refusals of its own.
        EXPECT_NE(error->find("only http and https addresses are fetched"), std::string::npos) << *error;
    });
}

TEST_F(Refresh, ASubscriptionFetchLeavesARunningRefreshMarkedAsRunning)
{
    lb::LoopbackServer server;
    server.on("/slow", lb::stall_before_head());
    server.on("/new", lb::reply(200, rss("New", 1)));
    run([&](ManualLoop& loop, const LibraryState& state) {
        with_store([&](zp::ModelContainer& c) { ensure_feed(c, server.url("/slow"), "Slow", std::nullopt); });
        loop.run_until_idle();
        refresh_all();
        ASSERT_EQ(state.refresh_progress.get_untracked(), (Progress{{0, 1}}));
        subscribe(server.url("/new"));
        ASSERT_TRUE(pump_until(loop, [&] { return count_of("SELECT count(*) FROM articles") == 1; }));
        EXPECT_EQ(state.refresh_progress.get_untracked(), (Progress{{0, 1}}));
    });
}

// Counts the allocations libxml2 makes on the watched thread and on the others,
// through its allocator hooks (forwarding to the C library's, as its defaults do).
class XmlAllocations {
public:
    explicit XmlAllocations(std::thread::id watched)
    {
        xmlMemGet(&m_free, &m_malloc, &m_realloc, &m_strdup);
        s_watched = watched;
        s_on_watched = 0;
        s_elsewhere = 0;
        xmlMemSetup(&std::free, &counted_malloc, &counted_realloc, &counted_strdup);
    }
    ~XmlAllocations() { xmlMemSetup(m_free, m_malloc, m_realloc, m_strdup); }
    XmlAllocations(const XmlAllocations&) = delete;
    XmlAllocations& operator=(const XmlAllocations&) = delete;

    static int on_watched() { return s_on_watched; }
    static int elsewhere() { return s_elsewhere; }

private:
    static void count() { ++(std::this_thread::get_id() == s_watched.load() ? s_on_watched : s_elsewhere); }
    static void* counted_malloc(std::size_t size)
    {
        count();
        return std::malloc(size);
    }
    static void* counted_realloc(void* block, std::size_t size)
    {
        count();
        return std::realloc(block, size);
    }
    static char* counted_strdup(const char* text)
    {
        count();
        return ::strdup(text);
    }

    static inline std::atomic<std::thread::id> s_watched;
    static inline std::atomic<int> s_on_watched{0};
    static inline std::atomic<int> s_elsewhere{0};
    xmlFreeFunc m_free = nullptr;
    xmlMallocFunc m_malloc = nullptr;
    xmlReallocFunc m_realloc = nullptr;
    xmlStrdupFunc m_strdup = nullptr;
};

// A fetched document is read on a thread of its own, whichever fetch brought it:
// the window's thread makes none of the XML parser's allocations.
TEST_F(Refresh, AFetchedDocumentIsReadOffTheWindowsThread)
{
    const struct Case {
        const char* name;
        std::function<void(std::int64_t key, const std::string& url)> fetch;
    } cases[] = {
        {"a subscription's first fetch", [](std::int64_t, const std::string& url) { subscribe(url); }},
        {"a refresh of all feeds", [](std::int64_t, const std::string&) { refresh_all(); }},
        {"a refresh of one feed", [](std::int64_t key, const std::string&) { refresh_feed(key); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome fresh;
        lb::LoopbackServer server;
        server.on("/feed", lb::reply(200, rss("Read apart", 3)));
        const std::string url = server.url("/feed");
        run([&](ManualLoop& loop, const LibraryState&) {
            std::int64_t key = 0;
            with_store([&](zp::ModelContainer& store) { key = ensure_feed(store, url, "Untitled", std::nullopt); });
            loop.run_until_idle();
            const XmlAllocations allocations(loop.ui_thread());
            c.fetch(key, url);
            ASSERT_TRUE(pump_until(loop, [&] {
                return count_of("SELECT count(*) FROM feeds WHERE last_fetched_at IS NOT NULL") == 1 &&
                       !library_state_get().refresh_progress.get_untracked();
            }));
            EXPECT_EQ(count_of("SELECT count(*) FROM articles"), 3);
            EXPECT_EQ(text_of("SELECT title FROM feeds"), "Read apart");
            EXPECT_GT(XmlAllocations::elsewhere(), 0);
            EXPECT_EQ(XmlAllocations::on_watched(), 0);
        });
    }
}

zezi::Async<void> awaited(zezi::Async<int> work) { (void)co_await std::move(work); }

// A feed that leaves the library while its document waits to be read, or the
// window's thread ending then, leaves nothing behind: no article, and (under the
// sanitizer) nothing leaked; the reading never touches the ended thread.
TEST_F(Refresh, AFeedOrTheWindowGoneWhileItsDocumentWaitsToBeReadLeavesNothing)
{
    for (const bool thread_ends : {false, true}) {
        SCOPED_TRACE(thread_ends ? "the window's thread ends" : "the feed leaves");
        TempHome fresh;
        lb::LoopbackServer server;
        server.on("/feed", lb::reply(200, rss("Gone", 3)));
        std::promise<void> hold;
        const std::shared_future<void> held = hold.get_future().share();
        run([&](ManualLoop& loop, const LibraryState&) {
            // Every worker busy, so that the document waits its turn.
            std::vector<std::future<void>> busy;
            for (unsigned i = 0; i < zezi::kWorkerThreads; ++i) {
                auto started = std::make_shared<std::promise<void>>();
                busy.push_back(started->get_future());
                zezi::task_spawn(awaited(zezi::on_worker<int>([held, started] {
                    started->set_value();
                    held.wait();
                    return 0;
                })));
            }
            for (auto& started : busy) started.wait();
            subscribe(server.url("/feed"));
            ASSERT_TRUE(pump_until(loop, [&] { return !server.requests().empty(); }));
            if (thread_ends) return;
            with_store([&](zp::ModelContainer& store) { delete_feed(store, feed_key(server.url("/feed"))); });
            hold.set_value();
            ASSERT_TRUE(pump_until(loop, [&] { return zezi::task_count() == 0; }));
            EXPECT_EQ(count_of("SELECT count(*) FROM feeds"), 0);
            EXPECT_EQ(count_of("SELECT count(*) FROM articles"), 0);
        });
        if (thread_ends) hold.set_value();
    }
}

}  // namespace
}  // namespace test
}  // namespace vozidero
