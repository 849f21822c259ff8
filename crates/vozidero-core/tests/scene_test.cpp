// The timeline, the counters and the reading actions against a seeded store.

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/owner.hpp"
#include "support.hpp"
#include "vozidero_core/actions.hpp"
#include "vozidero_core/keys.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/reading.hpp"
#include "vozidero_core/scene.hpp"
#include "vozidero_core/store.hpp"
#include "zezi_base/panic.hpp"
#include "vozidero_models/models.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_part_prefs/file.hpp"
#include "zezi_persistence/compile.hpp"
#include "zezi_persistence/registry.hpp"
#include "zezi_core_testing/manual_loop.hpp"

namespace vozidero::test {
namespace {

namespace dv = duro_vereveza;
using zezi::testing::ManualLoop;
using zezi::testing::on_fresh_thread;

const std::string kA = "https://a.example/feed";
const std::string kB = "https://b.example/feed";

vozidero_feed::ArticleDraft entry(std::string guid, std::int64_t published, std::string title,
                                  std::optional<std::string> body = std::nullopt)
{
    vozidero_feed::ArticleDraft d;
    d.guid = std::move(guid);
    d.published = published;
    d.title = std::move(title);
    d.content_html = std::move(body);
    return d;
}

std::int64_t a(int n) { return article_key(kA, std::to_string(n)); }
std::int64_t b(int n) { return article_key(kB, std::to_string(n)); }

class Scene : public ::testing::Test {
protected:
    template <class F>
    void run(F&& body)
    {
        on_fresh_thread([&] {
            ManualLoop loop;
            open_store();
            ASSERT_TRUE(model_store_handle());
            with_store([](zp::ModelContainer& c) {
                const auto fa = ensure_feed(c, kA, "Feed A", std::nullopt);
                const auto fb = ensure_feed(c, kB, "Feed B", std::nullopt);
                vozidero_feed::ArticleDraft beta = entry("3", 500, "Beta", "<p>gearbox inside</p>");
                beta.url = "https://a.example/beta";
                beta.author = "Ann";
                beta.summary = "Gears";
                std::vector<vozidero_feed::ArticleDraft> as{entry("1", 100, "Rusty gears"), entry("2", 300, "Alpha news"),
                                                            std::move(beta)};
                std::vector<vozidero_feed::ArticleDraft> bs{entry("1", 200, "Other"), entry("2", 400, "Quoted \"x\"")};
                insert_new_articles(c, fa, kA, as);
                insert_new_articles(c, fb, kB, bs);
                update_read(c, a(1), true);
                update_starred(c, b(1), true);
            });
            loop.run_until_idle();
            NewsScene scene = dv::with_owner(dv::root_owner(), [] {
                NewsScene s = news_scene_new();
                dv::context_provide(s);
                return s;
            });
            loop.run_until_idle();
            body(loop, scene, library_state_get());
        });
    }

    static std::vector<std::int64_t> keys(const NewsScene& scene)
    {
        std::vector<std::int64_t> out;
        for (const auto& row : scene.timeline.get_untracked()) out.push_back(row.key);
        return out;
    }

    TempHome home;
};

TEST(SearchMatchText, WordsArePhrasesAndTheLastAPrefix)
{
    const std::pair<const char*, const char*> cases[] = {
        {"alpha beta", "\"alpha\" \"beta\"*"},
        {"  al\"pha\u3000\u00a0be\tta  ", "\"alpha\" \"be\" \"ta\"*"},
        {"\"\" \"", "\"\""},
        {"x", "\"x\"*"},
    };
    for (auto [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(search_match_text(in), out);
    }
}

TEST_F(Scene, EachScopeListsItsArticlesNewestFirst)
{
    run([&](ManualLoop& loop, const NewsScene& scene, const LibraryState&) {
        EXPECT_EQ(scene.scope.get_untracked(), (Scope{1, 0}));
        EXPECT_EQ(keys(scene), (std::vector<std::int64_t>{a(3), b(2), a(2), b(1)}));
        struct Case {
            Scope scope;
            std::vector<std::int64_t> keys;
        };
        const Case cases[] = {
            {{0, 0}, {a(3), b(2), a(2), b(1), a(1)}},
            {{3, 0}, {b(1)}},
            {{4, feed_key(kA)}, {a(3), a(2), a(1)}},
            {{4, feed_key(kB)}, {b(2), b(1)}},
            {{2, 0}, {}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.scope.kind);
            select_scope(c.scope.kind, c.scope.key);
            loop.run_until_idle();
            EXPECT_EQ(keys(scene), c.keys);
        }
        select_scope(0, 0);
        loop.run_until_idle();
        const ArticleRow newest{.key = a(3),
                                .feed = feed_key(kA),
                                .feed_title = "Feed A",
                                .title = "Beta",
                                .url = "https://a.example/beta",
                                .author = "Ann",
                                .summary = "Gears",
                                .published_at = 500};
        EXPECT_EQ(scene.timeline.get_untracked()[0], newest);
        // Each row names its own feed, of two feeds' articles one after another.
        std::vector<std::pair<std::int64_t, std::string>> feeds;
        for (const ArticleRow& row : scene.timeline.get_untracked()) feeds.emplace_back(row.feed, row.feed_title);
        const std::pair<std::int64_t, std::string> fa{feed_key(kA), "Feed A"}, fb{feed_key(kB), "Feed B"};
        EXPECT_EQ(feeds, (std::vector{fa, fb, fa, fb, fa}));
    });
}

TEST_F(Scene, SearchStripsQuotesAndMatchesTheLastWordAsAPrefix)
{
    run([&](ManualLoop& loop, const NewsScene& scene, const LibraryState&) {
        select_scope(0, 0);
        struct Case {
            const char* search;
            std::vector<std::int64_t> keys;
        };
        const Case cases[] = {
            {"rus", {a(1)}},
            {"\"alpha\" new", {a(2)}},
            {"gear", {a(3), a(1)}},  // the body of a(3) holds "gearbox"
            {"  ", {a(3), b(2), a(2), b(1), a(1)}},
            {"\"", {}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.search);
            set_search_text(c.search);
            loop.run_until_idle();
            EXPECT_EQ(keys(scene), c.keys);
            EXPECT_EQ(container().error.get_untracked(), std::nullopt);
        }
    });
}

// The article open before a search that finds nothing leaves the reader; one
// that finds something leaves the reader as it was.
TEST_F(Scene, ASearchWithNoHitsLeavesTheReaderEmpty)
{
    run([&](ManualLoop& loop, const NewsScene& scene, const LibraryState&) {
        for (const Scope scope : {Scope{1, 0}, Scope{0, 0}}) {
            SCOPED_TRACE(scope.kind);
            select_scope(scope.kind, scope.key);
            set_search_text("");
            loop.run_until_idle();
            open_article(a(3));
            loop.run_until_idle();
            set_search_text("alpha");
            loop.run_until_idle();
            ASSERT_FALSE(keys(scene).empty());
            EXPECT_EQ(scene.selected.get_untracked(), a(3));
            ASSERT_TRUE(scene.reader.get_untracked().has_value());
            set_search_text("zebra");
            loop.run_until_idle();
            EXPECT_TRUE(keys(scene).empty());
            EXPECT_EQ(scene.selected.get_untracked(), std::nullopt);
            EXPECT_EQ(scene.reader.get_untracked(), std::nullopt);
            EXPECT_FALSE(scene.reader_open.get_untracked());
        }
    });
}

// A library this program may not write yet keeps the person's marks in the window:
// the counters follow them as the rows do, and the file gets them once it can be
// written.
TEST_F(Scene, CountsFollowMarksTheLibraryCannotWriteYet)
{
    run([&](ManualLoop& loop, const NewsScene&, const LibraryState& state) {
        library_writes_set(LibraryWrites::UntilLocked);
        ASSERT_EQ(state.starred_count.get_untracked(), 1u);
        ASSERT_EQ(state.unread_count.get_untracked(), 4u);
        set_starred(a(2), true);
        set_read(b(2), true);
        loop.run_until_idle();
        set_starred(a(3), true);
        loop.run_until_idle();
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_starred = 1"), 1);
        EXPECT_EQ(state.starred_count.get_untracked(), 3u);
        EXPECT_EQ(state.unread_count.get_untracked(), 3u);
        EXPECT_EQ(state.feed_list.get_untracked()[1].unread, 1u);
        set_starred(a(3), false);
        loop.run_until_idle();
        EXPECT_EQ(state.starred_count.get_untracked(), 2u);
        library_writes_set(LibraryWrites::Allowed);
        loop.run_until_idle();
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_starred = 1"), 2);
        EXPECT_EQ(state.starred_count.get_untracked(), 2u);
        EXPECT_EQ(state.unread_count.get_untracked(), 3u);
        EXPECT_EQ(state.feed_list.get_untracked()[1].unread, 1u);
    });
}

// Behind a library this program may not write yet, the person stars and reads
// articles of a feed, unsubscribes it, undoes that, redoes it and undoes it
// again: the counters follow each step as the rows do, and the file holds the
// same once it can be written.
TEST_F(Scene, CountsFollowAnUndoOfAnUnsubscribeTheLibraryCannotWriteYet)
{
    run([&](ManualLoop& loop, const NewsScene&, const LibraryState& state) {
        library_writes_set(LibraryWrites::UntilLocked);
        set_starred(a(2), true);
        set_read(a(3), true);
        loop.run_until_idle();
        const auto expect_counts = [&](std::uint64_t starred, std::uint64_t unread) {
            EXPECT_EQ(state.starred_count.get_untracked(), starred);
            EXPECT_EQ(state.unread_count.get_untracked(), unread);
        };
        expect_counts(2, 3);
        unsubscribe(feed_key(kA));
        loop.run_until_idle();
        expect_counts(1, 2);
        for (const char* step : {"undo", "redo", "undo again"}) {
            SCOPED_TRACE(step);
            const bool redo = std::string_view(step) == "redo";
            redo ? redo_edit() : undo_edit();
            loop.run_until_idle();
            if (redo) {
                expect_counts(1, 2);
            } else {
                expect_counts(2, 3);
                ASSERT_EQ(state.feed_list.get_untracked().size(), 2u);
                EXPECT_EQ(state.feed_list.get_untracked()[0].unread, 1u);
            }
        }
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_starred = 1"), 1);
        library_writes_set(LibraryWrites::Allowed);
        loop.run_until_idle();
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_starred = 1"), 2);
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_read = 0"), 3);
        expect_counts(2, 3);
    });
}

// Behind another program's write lock the person stars 5 articles of a feed and
// reads 20 of its others, stars one of another feed, unsubscribes the first, undoes that, redoes it and undoes
// it again: after each step Starred, All Unread and the feed's list show what the
// store holds, with the badges beside them. Once the lock goes the file holds the
// same.
TEST_F(Scene, ListsFollowAnUndoOfAnUnsubscribeBehindAnotherProgramsWriteLock)
{
    run([&](ManualLoop& loop, const NewsScene& scene, const LibraryState& state) {
        PacingClock clock(container());
        std::vector<vozidero_feed::ArticleDraft> more;
        for (int i = 1; i <= 25; ++i) more.push_back(entry("c" + std::to_string(i), 1000 + i, "More"));
        with_store([&](zp::ModelContainer& c) { insert_new_articles(c, feed_key(kA), kA, more); });
        dv::drain_turn();
        loop.run_until_idle();
        const auto c = [](int n) { return article_key(kA, "c" + std::to_string(n)); };

        zp::SqliteOptions options;
        options.location = home.database();
        auto other = zp::sqlite_open(std::move(options));
        ASSERT_TRUE(other);
        ASSERT_TRUE((*other)->execute("BEGIN IMMEDIATE", {}));
        for (int n = 1; n <= 5; ++n) set_starred(c(n), true);
        for (int n = 6; n <= 25; ++n) set_read(c(n), true);
        set_starred(b(2), true);
        loop.run_until_idle();
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_starred = 1"), 1);

        struct Shown {
            std::vector<std::int64_t> starred, unread, feed_a;
            std::uint64_t starred_count = 0, unread_count = 0;
        };
        std::vector<std::int64_t> feed_a;
        for (int n = 25; n >= 1; --n) feed_a.push_back(c(n));
        feed_a.insert(feed_a.end(), {a(3), a(2), a(1)});
        const Shown subscribed{{c(5), c(4), c(3), c(2), c(1), b(2), b(1)},
                               {c(5), c(4), c(3), c(2), c(1), a(3), b(2), a(2), b(1)},
                               feed_a,
                               7,
                               9};
        const Shown unsubscribed{{b(2), b(1)}, {b(2), b(1)}, {}, 2, 2};
        const auto expect_shown = [&](const Shown& expected) {
            const std::pair<Scope, const std::vector<std::int64_t>*> lists[] = {
                {{3, 0}, &expected.starred}, {{1, 0}, &expected.unread}, {{4, feed_key(kA)}, &expected.feed_a}};
            for (const auto& [scope, listed] : lists) {
                if (scope.kind == 4 && listed->empty()) continue;  // the feed is gone
                SCOPED_TRACE(scope.kind);
                select_scope(scope.kind, scope.key);
                loop.run_until_idle();
                EXPECT_EQ(keys(scene), *listed);
            }
            EXPECT_EQ(state.starred_count.get_untracked(), expected.starred_count);
            EXPECT_EQ(state.unread_count.get_untracked(), expected.unread_count);
            const std::vector<FeedRow> feeds = state.feed_list.get_untracked();
            ASSERT_EQ(feeds.size(), expected.feed_a.empty() ? 1u : 2u);
            if (!expected.feed_a.empty()) {
                EXPECT_EQ(feeds[0].unread, 7u);
            }
        };
        // All Unread open while a step is taken follows it as it stands, as well
        // as when it is chosen again.
        const auto open_all_unread = [&] {
            select_scope(1, 0);
            loop.run_until_idle();
        };
        {
            SCOPED_TRACE("starred and read");
            expect_shown(subscribed);
        }
        open_all_unread();
        unsubscribe(feed_key(kA));
        loop.run_until_idle();
        {
            SCOPED_TRACE("unsubscribed");
            EXPECT_EQ(keys(scene), unsubscribed.unread);
            expect_shown(unsubscribed);
        }
        for (const char* step : {"undo", "redo", "undo again"}) {
            SCOPED_TRACE(step);
            const bool redo = std::string_view(step) == "redo";
            open_all_unread();
            redo ? redo_edit() : undo_edit();
            loop.run_until_idle();
            EXPECT_EQ(keys(scene), (redo ? unsubscribed : subscribed).unread);
            expect_shown(redo ? unsubscribed : subscribed);
        }
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_starred = 1"), 1);

        ASSERT_TRUE((*other)->execute("ROLLBACK", {}));
        clock.pass();
        loop.run_until_idle();
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_starred = 1"), 7);
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_read = 0"), 9);
        SCOPED_TRACE("written");
        expect_shown(subscribed);
    });
}

TEST_F(Scene, AtMostFiveHundredRows)
{
    run([&](ManualLoop& loop, const NewsScene& scene, const LibraryState& state) {
        with_store([](zp::ModelContainer& c) {
            std::vector<vozidero_feed::ArticleDraft> many;
            for (int i = 0; i < 510; ++i) many.push_back(entry("m" + std::to_string(i), 1000 + i, "Many"));
            insert_new_articles(c, feed_key(kB), kB, many);
        });
        // Nothing shown watches the new rows: another write brings the drain that
        // flushes them.
        state.status.set("");
        loop.run_until_idle();
        ASSERT_EQ(scene.timeline.get_untracked().size(), 500u);
        EXPECT_EQ(scene.timeline.get_untracked()[0].key, article_key(kB, "m509"));
        EXPECT_EQ(state.unread_count.get_untracked(), 514u);
    });
}

TEST_F(Scene, CountsFollowAReadMarkAfterOneDrain)
{
    run([&](ManualLoop& loop, const NewsScene& scene, const LibraryState& state) {
        EXPECT_EQ(state.unread_count.get_untracked(), 4u);
        EXPECT_EQ(state.starred_count.get_untracked(), 1u);
        ASSERT_EQ(state.feed_list.get_untracked().size(), 2u);
        EXPECT_EQ(state.feed_list.get_untracked()[0].unread, 2u);
        set_read(a(2), true);
        EXPECT_EQ(state.unread_count.get_untracked(), 4u);  // not yet
        loop.run_until_idle();
        EXPECT_EQ(state.unread_count.get_untracked(), 3u);
        EXPECT_EQ(state.feed_list.get_untracked()[0].unread, 1u);
        // Read in All Unread, so kept listed until the scope changes.
        EXPECT_EQ(keys(scene), (std::vector<std::int64_t>{a(3), b(2), a(2), b(1)}));
        set_read(a(2), true);
        EXPECT_EQ(scene.kept_read.get_untracked().size(), 1u);
        select_scope(1, 0);
        loop.run_until_idle();
        EXPECT_EQ(keys(scene), (std::vector<std::int64_t>{a(3), b(2), b(1)}));
        set_starred(a(3), true);
        loop.run_until_idle();
        EXPECT_EQ(state.starred_count.get_untracked(), 2u);
    });
}

// The sidebar's feed counts against a count of the rows themselves.
void expect_feed_counts_fresh(const LibraryState& state, std::size_t feeds)
{
    const std::vector<FeedRow> rows = state.feed_list.get_untracked();
    ASSERT_EQ(rows.size(), feeds);
    for (const FeedRow& row : rows)
        EXPECT_EQ(static_cast<std::int64_t>(row.unread),
                  count_of("SELECT COUNT(*) FROM articles WHERE feed = ? AND is_read = 0", {V::Int(row.key)}))
            << row.title;
}

TEST_F(Scene, FeedCountsEqualAFreshCountAtStartAndAfterEachChange)
{
    const std::string kC = "https://c.example/feed";
    run([&](ManualLoop& loop, const NewsScene&, const LibraryState& state) {
        {
            SCOPED_TRACE("first counts");
            expect_feed_counts_fresh(state, 2);
        }
        set_read(a(2), true);
        mark_feed_read(feed_key(kB), true);
        loop.run_until_idle();
        {
            SCOPED_TRACE("read marks");
            expect_feed_counts_fresh(state, 2);
        }
        with_store([&](zp::ModelContainer& c) {
            const auto fc = ensure_feed(c, kC, "Feed C", std::nullopt);
            std::vector<vozidero_feed::ArticleDraft> cs{entry("1", 600, "Gamma"), entry("2", 700, "Delta")};
            insert_new_articles(c, fc, kC, cs);
            std::vector<vozidero_feed::ArticleDraft> more{entry("9", 800, "Later")};
            insert_new_articles(c, feed_key(kA), kA, more);
        });
        state.status.set("");
        loop.run_until_idle();
        {
            SCOPED_TRACE("a new feed and new articles");
            expect_feed_counts_fresh(state, 3);
        }
    });
    // A later launch over the same store counts every feed in one pass.
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        loop.run_until_idle();
        SCOPED_TRACE("next launch");
        expect_feed_counts_fresh(library_state_get(), 3);
        std::uint64_t unread = 0;
        for (const FeedRow& row : library_state_get().feed_list.get_untracked()) unread += row.unread;
        EXPECT_EQ(unread, 4u);  // a3, a9, c1, c2
    });
}

TEST_F(Scene, OpeningMarksReadAndClosingClearsTheSelection)
{
    run([&](ManualLoop& loop, const NewsScene& scene, const LibraryState&) {
        open_article(a(3));
        loop.run_until_idle();
        EXPECT_TRUE(scene.reader_open.get_untracked());
        ASSERT_TRUE(scene.reader.get_untracked());
        EXPECT_EQ(scene.reader.get_untracked()->body_html, "<p>gearbox inside</p>");
        EXPECT_EQ(scene.reader.get_untracked()->feed_title, "Feed A");
        // The page resolves the article's relative addresses against these.
        EXPECT_EQ(scene.reader.get_untracked()->feed_url, kA);
        EXPECT_EQ(scene.reader.get_untracked()->feed_site_url, std::nullopt);
        EXPECT_TRUE(scene.reader.get_untracked()->is_read);
        toggle_read(a(3));
        loop.run_until_idle();
        EXPECT_FALSE(scene.reader.get_untracked()->is_read);
        scene.reader_open.set(false);
        loop.run_until_idle();
        EXPECT_EQ(scene.selected.get_untracked(), std::nullopt);
        EXPECT_EQ(scene.reader.get_untracked(), std::nullopt);
    });
}

// The reader is empty as soon as the scope changes, in the press's own turn: the
// new scope's page, built by the turn's effects, never shows the article that
// left (a web view and article buttons made only to be dropped again).
TEST_F(Scene, AChangeOfScopeEmptiesTheReaderBeforeTheTurnsEffects)
{
    const struct Case {
        const char* name;
        void (*press)();
    } cases[] = {{"another scope chosen", [] { select_scope(0, 0); }},
                 {"the feed shown unsubscribed", [] { unsubscribe(feed_key(kA)); }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome fresh;
        run([&](ManualLoop& loop, const NewsScene& scene, const LibraryState&) {
            select_scope(4, feed_key(kA));
            open_article(a(3));
            loop.run_until_idle();
            ASSERT_TRUE(scene.reader.get_untracked());
            dv::batch([&] {
                c.press();
                EXPECT_EQ(scene.reader.get_untracked(), std::nullopt);
            });
            EXPECT_EQ(scene.reader.get_untracked(), std::nullopt);
            EXPECT_EQ(scene.selected.get_untracked(), std::nullopt);
        });
    }
}

TEST_F(Scene, NextUnreadWrapsThenFallsBackToTheStoreThenGivesUp)
{
    run([&](ManualLoop& loop, const NewsScene& scene, const LibraryState& state) {
        select_scope(0, 0);
        loop.run_until_idle();
        // Timeline: a3 b2 a2 b1 a1(read). Select b1: nothing unread after it, so wrap to a3.
        scene.selected.set(b(1));
        EXPECT_TRUE(next_unread());
        EXPECT_EQ(scene.selected.get_untracked(), a(3));
        loop.run_until_idle();
        with_store([](zp::ModelContainer& c) { set_read_in_scope(c, 0, 0, true); });
        loop.run_until_idle();
        with_store([](zp::ModelContainer& c) { update_read(c, a(2), false); });
        select_scope(3, 0);
        loop.run_until_idle();
        EXPECT_TRUE(next_unread());  // not in Starred: found by the store in All Unread
        EXPECT_EQ(scene.scope.get_untracked(), (Scope{1, 0}));
        EXPECT_EQ(scene.selected.get_untracked(), a(2));
        loop.run_until_idle();
        const Scope before = scene.scope.get_untracked();
        EXPECT_FALSE(next_unread());
        EXPECT_EQ(state.status.get_untracked(), "No unread articles");
        EXPECT_EQ(scene.scope.get_untracked(), before);
        EXPECT_EQ(scene.selected.get_untracked(), a(2));
    });
}

// The selected article is not in the list shown (another feed's, or one the
// list no longer holds): Next Unread opens the list's first unread article, also
// when the list's first row is read.
TEST_F(Scene, NextUnreadFromAnArticleNotListedOpensTheListsFirstUnread)
{
    run([&](ManualLoop& loop, const NewsScene& scene, const LibraryState&) {
        struct Case {
            const char* what;
            Scope scope;
            std::int64_t selected;
            std::int64_t opened;
            std::optional<std::int64_t> read_first = std::nullopt;  // marked read before
        };
        const Case cases[] = {
            {"another feed's article", {4, feed_key(kB)}, a(3), b(2)},
            {"an article of no list", {4, feed_key(kA)}, article_key(kA, "gone"), a(3)},
            {"another feed's article, the list's first row read", {4, feed_key(kA)}, b(2), a(2), a(3)},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            if (c.read_first) with_store([&](zp::ModelContainer& store) { update_read(store, *c.read_first, true); });
            select_scope(c.scope.kind, c.scope.key);
            loop.run_until_idle();
            ASSERT_FALSE(keys(scene).empty());
            scene.selected.set(c.selected);
            EXPECT_TRUE(next_unread());
            EXPECT_EQ(scene.selected.get_untracked(), c.opened);
            EXPECT_EQ(scene.scope.get_untracked(), c.scope);
            loop.run_until_idle();
        }
    });
}

TEST_F(Scene, MarkingAFeedReadMarksWhatTheSearchHides)
{
    run([&](ManualLoop& loop, const NewsScene& scene, const LibraryState& state) {
        select_scope(4, feed_key(kA));
        set_search_text("beta");
        loop.run_until_idle();
        EXPECT_EQ(keys(scene), (std::vector<std::int64_t>{a(3)}));
        mark_scope_read(true);
        loop.run_until_idle();
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE feed = ? AND is_read = 0", {V::Int(feed_key(kA))}), 0);
        EXPECT_EQ(state.unread_count.get_untracked(), 2u);
        mark_feed_read(feed_key(kB), true);
        loop.run_until_idle();
        EXPECT_EQ(state.unread_count.get_untracked(), 0u);
    });
}

TEST_F(Scene, FolderStatusAndSubscriptionTexts)
{
    run([&](ManualLoop&, const NewsScene&, const LibraryState& state) {
        EXPECT_EQ(create_folder("News"), folder_key("News"));
        EXPECT_EQ(state.status.get_untracked(), "Created folder \u201cNews\u201d");
        EXPECT_EQ(create_folder("News"), folder_key("News"));
        subscribe("   ");
        EXPECT_EQ(state.status.get_untracked(), "Created folder \u201cNews\u201d");
    });
}

TEST_F(Scene, UnsubscribeTakesTheFeedsArticlesBodiesAndMembershipsButNotTags)
{
    run([&](ManualLoop& loop, const NewsScene& scene, const LibraryState&) {
        tag_article(a(3), "T");
        tag_article(b(1), "T");
        loop.run_until_idle();
        EXPECT_EQ(count_of("SELECT count(*) FROM article_tags"), 2);
        select_scope(4, feed_key(kA));
        unsubscribe(feed_key(kA));
        EXPECT_EQ(scene.scope.get_untracked(), (Scope{1, 0}));
        // Gone from the model store at once...
        with_store([](zp::ModelContainer& c) {
            EXPECT_EQ(zezi_model::row_copy(zp::store_map_get<Feed>(c), feed_key(kA)), std::nullopt);
            for (std::int64_t k : {a(1), a(2), a(3)}) {
                SCOPED_TRACE(k);
                EXPECT_EQ(zezi_model::row_copy(zp::store_map_get<Article>(c), k), std::nullopt);
            }
            EXPECT_EQ(zezi_model::row_copy(zp::store_map_get<ArticleBody>(c), a(3)), std::nullopt);
            EXPECT_TRUE(zezi_model::row_copy(zp::store_map_get<Article>(c), b(1)).has_value());
        });
        // ...and from the database once written.
        loop.run_until_idle();
        EXPECT_EQ(count_of("SELECT count(*) FROM feeds"), 1);
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE feed = ?", {V::Int(feed_key(kA))}), 0);
        EXPECT_EQ(count_of("SELECT count(*) FROM articles"), 2);
        EXPECT_EQ(count_of("SELECT count(*) FROM article_bodies"), 0);
        EXPECT_EQ(count_of("SELECT count(*) FROM article_tags"), 1);
        EXPECT_EQ(count_of("SELECT count(*) FROM tags"), 1);
        EXPECT_EQ(keys(scene), (std::vector<std::int64_t>{b(2), b(1)}));
        EXPECT_EQ(container().error.get_untracked(), std::nullopt);
        // Another feed's scope stays; a feed that is gone changes nothing.
        select_scope(4, feed_key(kB));
        unsubscribe(feed_key(kA));
        EXPECT_EQ(scene.scope.get_untracked(), (Scope{4, feed_key(kB)}));
        loop.run_until_idle();
        EXPECT_EQ(count_of("SELECT count(*) FROM articles"), 2);
    });
}

// A feed of more articles than a loop task removes leaves the window at the
// press while its articles go behind: the feed list no longer holds it, the scope
// that was the feed is All Unread, and neither the window's reader nor another
// window's shows its article. The undo brings the feed back to the list.
TEST_F(Scene, AFeedBeingUnsubscribedLeavesTheListAndTheReadersAtThePress)
{
    const struct Case {
        const char* name;
        bool feed_shown;  // else the window shows All Articles
    } cases[] = {{"the feed shown", true}, {"All Articles shown", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome fresh;
        run([&](ManualLoop& loop, const NewsScene& scene, const LibraryState& state) {
            with_store([](zp::ModelContainer& store) {
                std::vector<vozidero_feed::ArticleDraft> more;
                for (std::size_t i = 0; i < 2 * kRemovalBatch; ++i)
                    more.push_back(entry(fmt::format("m{}", i), 1000 + static_cast<std::int64_t>(i), "More"));
                insert_new_articles(store, feed_key(kA), kA, more);
            });
            loop.run_until_idle();
            const NewsScene other = dv::with_owner(dv::root_owner(), [] { return news_scene_new(); });
            other.selected.set(a(3));
            select_scope(c.feed_shown ? 4 : 0, c.feed_shown ? feed_key(kA) : 0);
            open_article(a(3));
            loop.run_until_idle();
            ASSERT_TRUE(scene.reader.get_untracked());
            ASSERT_TRUE(other.reader.get_untracked());
            const auto listed = [&] {
                std::vector<std::int64_t> keys;
                for (const FeedRow& row : state.feed_list.get_untracked()) keys.push_back(row.key);
                return keys;
            };
            ASSERT_EQ(listed().size(), 2u);

            unsubscribe(feed_key(kA));
            dv::drain_turn();  // the effects of the press, before any loop task of the removal
            EXPECT_GT(count_of("SELECT count(*) FROM articles WHERE feed = ?", {V::Int(feed_key(kA))}), 0)
                << "the articles go behind, in loop tasks of their own";
            EXPECT_EQ(listed(), std::vector<std::int64_t>{feed_key(kB)});
            EXPECT_EQ(scene.scope.get_untracked(), c.feed_shown ? (Scope{1, 0}) : (Scope{0, 0}));
            EXPECT_EQ(scene.reader.get_untracked(), std::nullopt);
            EXPECT_EQ(scene.selected.get_untracked(), std::nullopt);
            EXPECT_FALSE(scene.reader_open.get_untracked());
            EXPECT_EQ(other.reader.get_untracked(), std::nullopt);

            loop.run_until_idle();
            EXPECT_EQ(count_of("SELECT count(*) FROM feeds WHERE id = ?", {V::Int(feed_key(kA))}), 0);
            EXPECT_EQ(state.leaving.get_untracked(), std::vector<std::int64_t>{});
            undo_edit();
            loop.run_until_idle();
            EXPECT_EQ(listed().size(), 2u);
        });
    }
}

// Every list and counter leaves the articles of a feed being unsubscribed at the
// press, as the feed list does, while they are removed behind: All Unread, Today,
// All Articles and Starred list none of them, and the counters count none, also
// with a second feed unsubscribed meanwhile.
TEST_F(Scene, EveryListAndCountLeavesAFeedBeingUnsubscribedAtThePress)
{
    const struct Case {
        const char* name;
        Scope scope;
        bool then_b = false;  // B unsubscribed too while A's articles go
    } cases[] = {{"All Unread", {1, 0}},
                 {"Today", {2, 0}},
                 {"All Articles", {0, 0}},
                 {"Starred", {3, 0}},
                 {"All Unread, B unsubscribed while A's articles go", {1, 0}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome fresh;
        run([&](ManualLoop& loop, const NewsScene& scene, const LibraryState& state) {
            const std::int64_t now = now_unix_seconds();
            with_store([&](zp::ModelContainer& store) {
                std::vector<vozidero_feed::ArticleDraft> more;
                for (std::size_t i = 0; i < 2 * kRemovalBatch; ++i)
                    more.push_back(entry(fmt::format("m{}", i), now - static_cast<std::int64_t>(i % 60), "More"));
                insert_new_articles(store, feed_key(kA), kA, more);
                update_starred(store, article_key(kA, "m0"), true);
                const vozidero_feed::ArticleDraft today = entry("t", now, "Today on B");
                insert_new_articles(store, feed_key(kB), kB, std::span(&today, 1));
                if (c.then_b) {
                    const std::string kC = "https://c.example/feed";
                    const vozidero_feed::ArticleDraft old = entry("c", 1000, "Old on C");
                    insert_new_articles(store, ensure_feed(store, kC, "Feed C", std::nullopt), kC, std::span(&old, 1));
                }
            });
            loop.run_until_idle();
            select_scope(c.scope.kind, c.scope.key);
            loop.run_until_idle();
            const auto of_a = [&] {
                const auto rows = scene.timeline.get_untracked();
                return std::count_if(rows.begin(), rows.end(),
                                     [](const ArticleRow& row) { return row.feed == feed_key(kA); });
            };
            ASSERT_GT(of_a(), 0);
            // B's: "1" starred, "2" and "t" unread, "t" today.
            const auto counters = [&] {
                return std::array{state.unread_count.get_untracked(), state.today_count.get_untracked(),
                                  state.starred_count.get_untracked()};
            };
            const auto before = counters();
            EXPECT_GT(before[0], 3u);
            const std::uint64_t of_c = c.then_b ? 1 : 0;  // C's one unread article

            unsubscribe(feed_key(kA));
            dv::drain_turn();  // the effects of the press, before any loop task of the removal
            EXPECT_GT(count_of("SELECT count(*) FROM articles WHERE feed = ?", {V::Int(feed_key(kA))}), 0)
                << "the articles go behind, in loop tasks of their own";
            EXPECT_EQ(of_a(), 0) << "the list holds articles of the feed at the press";
            EXPECT_EQ(counters(), (std::array<std::uint64_t, 3>{3 + of_c, 1, 1})) << "the counters at the press";
            if (c.then_b) {
                unsubscribe(feed_key(kB));
                dv::drain_turn();
                EXPECT_EQ(counters(), (std::array<std::uint64_t, 3>{of_c, 0, 0})) << "the counters at B's press";
                loop.run_until_idle();
                EXPECT_EQ(counters(), (std::array<std::uint64_t, 3>{of_c, 0, 0})) << "the counters once both are removed";
                undo_edit();
                loop.run_until_idle();
            }
            loop.run_until_idle();
            EXPECT_EQ(of_a(), 0);
            EXPECT_EQ(counters(), (std::array<std::uint64_t, 3>{3 + of_c, 1, 1})) << "the counters once removed";
            undo_edit();
            loop.run_until_idle();
            EXPECT_EQ(counters(), before) << "the counters after the undo";
            EXPECT_GT(of_a(), 0) << "the list after the undo";
        });
    }
}

TEST_F(Scene, TaggingTogglesAndTagsDifferingInCaseStayApart)
{
    run([&](ManualLoop& loop, const NewsScene&, const LibraryState& state) {
        const auto members = [] { return rows_of("SELECT article_id, tag_id FROM article_tags ORDER BY tag_id"); };
        tag_article(a(2), " Work\u00a0");
        loop.run_until_idle();
        EXPECT_EQ(text_of("SELECT name FROM tags"), "Work");
        EXPECT_EQ(members(), (std::vector<std::vector<V>>{{V::Int(a(2)), V::Int(tag_key("Work"))}}));
        tag_article(a(2), "work");
        tag_article(a(2), "Work");
        loop.run_until_idle();
        EXPECT_EQ(members(), (std::vector<std::vector<V>>{{V::Int(a(2)), V::Int(tag_key("work"))}}));
        EXPECT_EQ(count_of("SELECT count(*) FROM tags"), 2);
        // A blank name does nothing; a missing article gets no membership.
        tag_article(a(2), " \t ");
        tag_article(12345, "Ghost");
        loop.run_until_idle();
        EXPECT_EQ(count_of("SELECT count(*) FROM article_tags"), 1);
        EXPECT_EQ(count_of("SELECT count(*) FROM tags WHERE name = 'Ghost'"), 1);
        EXPECT_EQ(state.status.get_untracked(), "");
        EXPECT_EQ(container().error.get_untracked(), std::nullopt);
    });
}

TEST_F(Scene, FolderAndTagScopesListTheirArticles)
{
    run([&](ManualLoop& loop, const NewsScene& scene, const LibraryState& state) {
        const std::string kC = "https://c.example/feed";
        std::int64_t folder = 0;
        with_store([&](zp::ModelContainer& c) {
            folder = ensure_folder(c, "Tech");
            const auto fc = ensure_feed(c, kC, "Feed C", folder);
            std::vector<vozidero_feed::ArticleDraft> cs{entry("1", 150, "Cee one"), entry("2", 250, "Cee two")};
            insert_new_articles(c, fc, kC, cs);
        });
        tag_article(a(3), "T");
        tag_article(b(1), "T");
        loop.run_until_idle();
        struct Case {
            Scope scope;
            std::vector<std::int64_t> keys;
        };
        const Case cases[] = {
            {{5, folder}, {article_key(kC, "2"), article_key(kC, "1")}},
            {{6, tag_key("T")}, {a(3), b(1)}},
            {{5, folder_key("Nowhere")}, {}},
            {{6, tag_key("t")}, {}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << int(c.scope.kind) << " " << c.scope.key);
            select_scope(c.scope.kind, c.scope.key);
            loop.run_until_idle();
            EXPECT_EQ(keys(scene), c.keys);
        }
        ASSERT_EQ(state.tag_list.get_untracked().size(), 1u);
        EXPECT_EQ(state.tag_list.get_untracked()[0].count, 2u);
        tag_article(b(1), "T");
        loop.run_until_idle();
        EXPECT_EQ(state.tag_list.get_untracked()[0].count, 1u);
        EXPECT_EQ(keys(scene), (std::vector<std::int64_t>{}));  // still the scope of tag "t"
        EXPECT_EQ(container().error.get_untracked(), std::nullopt);
    });
}

TEST_F(Scene, PruneKeepsUnreadStarredTaggedAndRecentlySeenArticles)
{
    run([&](ManualLoop& loop, const NewsScene&, const LibraryState&) {
        // a(1) read; b(1) starred; all published in 1970.
        set_read(a(2), true);
        set_read(a(3), true);
        set_read(b(1), true);
        set_read(b(2), true);
        tag_article(a(2), "Keep");
        loop.run_until_idle();
        with_store([&](zp::ModelContainer& c) {
            flush_pending(c);
            // b(2) was first seen now; the others long ago.
            const std::vector<V> params{V::Int(b(2))};
            zp::container_execute(c, "UPDATE articles SET first_seen_at = 100 WHERE id <> ?", params).value();
        });
        EXPECT_EQ(prune_articles(0), 0u);
        EXPECT_EQ(count_of("SELECT count(*) FROM articles"), 5);
        EXPECT_EQ(prune_articles(30), 2u);  // a(1) and a(3), deleted in a loop task
        loop.run_until_idle();
        with_store([&](zp::ModelContainer& c) {
            EXPECT_EQ(zezi_model::row_copy(zp::store_map_get<Article>(c), a(3)), std::nullopt);
        });
        const auto left = rows_of("SELECT id FROM articles ORDER BY published_at");
        EXPECT_EQ(left, (std::vector<std::vector<V>>{{V::Int(b(1))}, {V::Int(a(2))}, {V::Int(b(2))}}));
        EXPECT_EQ(count_of("SELECT count(*) FROM article_bodies"), 0);
        EXPECT_EQ(count_of("SELECT count(*) FROM article_tags"), 1);
        EXPECT_EQ(prune_articles(30), 0u);
        EXPECT_EQ(container().error.get_untracked(), std::nullopt);
    });
}

TEST(Retention, DaysFromThePreferencesElseNinety)
{
    TempHome home;
    for (const char* name : {"APPDATA", "USERPROFILE", "XDG_CONFIG_HOME"}) ::unsetenv(name);
    EXPECT_EQ(retention_days(), 90u);
    const std::pair<const char*, std::uint32_t> cases[] = {{"7", 7}, {"0", 0}, {"abc", 90}, {"-1", 90}, {"", 90},
                                                           {"12x", 90}, {"99999999999", 90},
                                                           {"+30", 30}, {"30 ", 90}, {"+", 90}, {"+-1", 90}};
    for (auto [text, days] : cases) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(zezi_prefs::prefs_set("retention.days", text));
        EXPECT_EQ(retention_days(), days);
    }
}

TEST(SceneLookup, NoWindowStopsTheAction)
{
    TempHome home;
    on_fresh_thread([] {
        ManualLoop loop;
        EXPECT_THROW(select_scope(0, 0), zezi::Panic);
        EXPECT_THROW(next_unread(), zezi::Panic);
        set_starred(1, true);  // needs no scene
        // Store not open: no container, so no subscription.
        subscribe("example.org");
        EXPECT_EQ(library_state_get().status.get_untracked(), "Could not add the subscription.");
        EXPECT_EQ(create_folder("x"), std::nullopt);
    });
}

}  // namespace
}  // namespace vozidero::test
