// Marking whole scopes read or unread in a library larger than the model store's
// row cap: every article of the scope is written, counted and undone, in the open
// store, in the database and after reopening it.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/owner.hpp"
#include "support.hpp"
#include "vozidero_core/actions.hpp"
#include "vozidero_core/keys.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/opml.hpp"
#include "vozidero_core/queries.hpp"
#include "vozidero_core/reading.hpp"
#include "vozidero_core/scene.hpp"
#include "vozidero_models/models.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_base_testing/log_capture.hpp"
#include "zezi_core/lifecycle.hpp"
#include "zezi_core_testing/manual_loop.hpp"
#include "zezi_model/appliers.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_model/store.hpp"
#include "zezi_persistence/registry.hpp"
#include "zezi_persistence_testing/temp_dir.hpp"

namespace vozidero::test {
namespace {

namespace dv = duro_vereveza;
namespace zm = zezi_model;
using zezi::testing::ManualLoop;
using zezi::testing::on_fresh_thread;

constexpr std::int64_t kArticles = 1000;

// Two feeds; article i belongs to feed 1 + i % 2 and is read when i is odd.
void seed(zp::ModelContainer& c, std::int64_t articles = kArticles)
{
    zp::container_execute(c, "INSERT INTO feeds (id, feed_url, title, position) VALUES "
                             "(1, 'https://a.example/feed', 'A', 0), (2, 'https://b.example/feed', 'B', 1)")
        .value();
    const std::vector<V> count{V::Int(articles)};
    zp::container_execute(c,
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                          "INSERT INTO articles (id, guid, feed, title, summary, published_at, is_read, is_starred, "
                          "first_seen_at) SELECT i, 'urn:' || i, 1 + i % 2, 'Article ' || i, 'About ' || i, i, i % 2, "
                          "0, i FROM n",
                          count)
        .value();
}

std::vector<std::int64_t> unread_ids()
{
    std::vector<std::int64_t> out;
    for (const auto& row : rows_of("SELECT id FROM articles WHERE is_read = 0 ORDER BY id")) out.push_back(*row[0].as_int());
    return out;
}

std::vector<std::int64_t> ids_where(bool (*keep)(std::int64_t))
{
    std::vector<std::int64_t> out;
    for (std::int64_t i = 1; i <= kArticles; ++i)
        if (keep(i)) out.push_back(i);
    return out;
}

const std::vector<std::int64_t> kEvenIds = ids_where([](std::int64_t i) { return i % 2 == 0; });
const std::vector<std::int64_t> kAllIds = ids_where([](std::int64_t) { return true; });

// With the cap far below the scope and part of the articles already held (the
// rows a window showed), each mark reaches every article of its scope: the
// database, the live counts and the held rows agree, undo and redo restore exactly
// the articles each mark changed, and a reopened store reads the same.
TEST(MarkScope, EveryArticleOfALargeScopeIsWrittenCountedAndUndone)
{
    TempHome home;
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        zp::ModelContainer& c = container();
        c.row_cap = 100;
        seed(c);
        const auto handle = zp::store_map_get<Article>(c);
        std::vector<zm::InternedKey> shown;
        for (zm::InternedKey k = 1; k <= 150; ++k) shown.push_back(k);
        ASSERT_TRUE(zp::load_rows_by_keys(c, handle.table_id, shown));

        const zp::LiveQuery unread = scope_unread_count(store_container(), 0, 0);
        const zp::LiveQuery unread_b = scope_unread_count(store_container(), 4, 2);
        const auto store = model_store_handle();
        auto expect_unread = [&](const std::vector<std::int64_t>& expected) {
            EXPECT_EQ(unread_ids(), expected);
            EXPECT_EQ(zp::live_query_read_count(unread), expected.size());
            const auto in_b = std::count_if(expected.begin(), expected.end(), [](std::int64_t i) { return i % 2 == 1; });
            EXPECT_EQ(zp::live_query_read_count(unread_b), static_cast<std::uint64_t>(in_b));
            for (zm::InternedKey k : zm::row_keys(handle)) {
                const bool is_unread = std::binary_search(expected.begin(), expected.end(), static_cast<std::int64_t>(k));
                EXPECT_EQ(zm::row_copy(handle, k)->is_read, !is_unread) << "held article " << k;
            }
            EXPECT_EQ(c.error.get_untracked(), std::nullopt);
        };
        // Each step answers how many articles it changed (none for undo and redo).
        using Act = std::function<std::optional<std::uint64_t>()>;
        auto mark = [&](std::uint8_t kind, std::int64_t key, bool read) -> Act {
            return [&c, kind, key, read] { return set_read_in_scope(c, kind, key, read); };
        };
        const Act undo = [&] { return zm::model_undo(*store) ? std::nullopt : std::optional<std::uint64_t>(0); };
        const Act redo = [&] { return zm::model_redo(*store) ? std::nullopt : std::optional<std::uint64_t>(0); };
        const std::vector<std::int64_t> none;
        struct Step {
            const char* what;
            Act act;
            std::optional<std::uint64_t> changed;
            const std::vector<std::int64_t>& unread;
        };
        const Step steps[] = {
            {"all read", mark(0, 0, true), 500u, none},
            {"all unread", mark(0, 0, false), static_cast<std::uint64_t>(kArticles), kAllIds},
            {"feed B read", mark(4, 2, true), 500u, kEvenIds},
            {"feed B read again", mark(4, 2, true), 0u, kEvenIds},
            {"undo feed B", undo, std::nullopt, kAllIds},
            {"undo all unread", undo, std::nullopt, none},
            {"undo all read", undo, std::nullopt, kEvenIds},
            {"redo all read", redo, std::nullopt, none},
            {"all unread again", mark(0, 0, false), static_cast<std::uint64_t>(kArticles), kAllIds},
            {"starred read", mark(3, 0, true), 0u, kAllIds},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            EXPECT_EQ(step.act(), step.changed);
            dv::drain_turn();
            expect_unread(step.unread);
        }
    });
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        EXPECT_EQ(unread_ids(), kAllIds);
        const zp::LiveQuery unread = scope_unread_count(store_container(), 0, 0);
        EXPECT_EQ(zp::live_query_read_count(unread), static_cast<std::uint64_t>(kArticles));
    });
}

// A batch whose transaction fails is kept by the model store and written by a
// later flush, as every other change of the store is.
TEST(MarkScope, ABatchTheDatabaseRefusesIsWrittenLater)
{
    TempHome home;
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        zp::ModelContainer& c = container();
        seed(c);
        PacingClock clock(c);
        c.auto_flush = false;
        zp::container_execute(c, "PRAGMA query_only = ON").value();
        EXPECT_EQ(set_read_in_scope(c, 0, 0, true), 500u);
        EXPECT_NE(c.error.get_untracked(), std::nullopt);
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_read = 0"), 500);
        zp::container_execute(c, "PRAGMA query_only = OFF").value();
        clock.pass();  // the retry's wait is over
        c.auto_flush = true;
        dv::drain_turn();
        flush_pending(c);
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_read = 0"), 0);
        EXPECT_EQ(c.error.get_untracked(), std::nullopt);
    });
}

// ---- Mark All as Read, one batch per loop task ------------------------------------------

// Larger than one batch: 2,500 unread articles, written as 2,000 and 500.
constexpr std::int64_t kLarge = 5000;

std::vector<std::int64_t> ids_of(std::string_view sql, std::vector<V> params = {})
{
    std::vector<std::int64_t> out;
    for (const auto& row : rows_of(sql, std::move(params))) out.push_back(*row[0].as_int());
    return out;
}

std::int64_t unread_total() { return count_of("SELECT count(*) FROM articles WHERE is_read = 0"); }

// The live unread counts, of all articles and of each feed, against counts of the
// database.
void expect_live_counts_as_stored()
{
    const auto store = news_store_get();
    ASSERT_TRUE(store->unread_total);
    EXPECT_EQ(static_cast<std::int64_t>(zp::live_query_read_count(*store->unread_total)), unread_total());
    ASSERT_TRUE(store->unread_by_feed);
    for (std::int64_t feed : {1, 2}) {
        EXPECT_EQ(static_cast<std::int64_t>(zp::live_query_group_count(*store->unread_by_feed, feed)),
                  count_of("SELECT count(*) FROM articles WHERE feed = ? AND is_read = 0", {V::Int(feed)}))
            << feed;
    }
}

// The counters, the sidebar's feed counts and the window's timeline against a
// count and a query of the database itself.
void expect_as_stored(const NewsScene& scene)
{
    const LibraryState state = library_state_get();
    EXPECT_EQ(static_cast<std::int64_t>(state.unread_count.get_untracked()), unread_total());
    const std::vector<FeedRow> feeds = state.feed_list.get_untracked();
    EXPECT_EQ(feeds.size(), 2u);
    for (const FeedRow& feed : feeds)
        EXPECT_EQ(static_cast<std::int64_t>(feed.unread),
                  count_of("SELECT count(*) FROM articles WHERE feed = ? AND is_read = 0", {V::Int(feed.key)}))
            << feed.title;
    const Scope scope = scene.scope.get_untracked();
    ASSERT_TRUE(scene.kept_read.get_untracked().empty());
    std::vector<std::int64_t> expected;
    with_store([&](zp::ModelContainer& c) {
        expected = query_article_keys(c, timeline_query(scope.kind, scope.key, scene.search.get_untracked(), kTimelineRows));
    });
    std::vector<std::int64_t> shown;
    for (const ArticleRow& row : scene.timeline.get_untracked()) {
        shown.push_back(row.key);
        EXPECT_EQ(row.is_read, count_of("SELECT is_read FROM articles WHERE id = ?", {V::Int(row.key)}) == 1) << row.key;
    }
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(container().error.get_untracked(), std::nullopt);
}

// An earlier launch's library of `kLarge` articles in HOME.
void seed_library()
{
    on_fresh_thread([] {
        ManualLoop loop;
        open_store();
        seed(container(), kLarge);
    });
}

// `body(loop, scene)` in a launch on this thread over the library in HOME.
template <class F>
void launch_window(F&& body, std::optional<std::uint64_t> row_cap)
{
    ManualLoop loop;
    open_store();
    if (row_cap) container().row_cap = *row_cap;
    const NewsScene scene = dv::with_owner(dv::root_owner(), [] {
        NewsScene s = news_scene_new();
        dv::context_provide(s);
        return s;
    });
    loop.run_until_idle();
    body(loop, scene);
}

// `body(loop, scene)` in a launch over a library of `kLarge` articles written by an
// earlier launch, with a window's scene in All Unread and the row cap far below
// one batch unless a cap is given.
template <class F>
void in_window(F&& body, std::optional<std::uint64_t> row_cap = 100)
{
    TempHome home;
    seed_library();
    on_fresh_thread([&] { launch_window(body, row_cap); });
}

// Runs loop tasks one at a time until `done` holds; false when the loop went idle first.
template <class F>
bool run_until(ManualLoop& loop, F&& done)
{
    while (!done())
        if (!loop.run_next()) return false;
    return true;
}

TEST(MarkAllAsRead, WritesOneBatchPerLoopTaskAndEndsAsStored)
{
    in_window([](ManualLoop& loop, const NewsScene& scene) {
        EXPECT_EQ(unread_total(), kLarge / 2);
        expect_live_counts_as_stored();
        // The articles are chosen a batch at a time: at most one batch's keys are held.
        const auto held = [] {
            std::size_t keys = 0;
            for (const BulkEdit& edit : *news_store_get()->bulk_edits.borrow()) keys += edit.keys.size();
            return keys;
        };
        mark_scope_read(true);
        EXPECT_EQ(unread_total(), kLarge / 2);  // chosen, not yet written
        EXPECT_EQ(held(), kBulkBatch);
        std::vector<std::int64_t> left{unread_total()};
        while (loop.run_next()) {
            EXPECT_LE(held(), kBulkBatch);
            left.push_back(unread_total());
        }
        std::vector<std::int64_t> written;
        for (std::size_t i = 1; i < left.size(); ++i)
            if (left[i] != left[i - 1]) written.push_back(left[i - 1] - left[i]);
        EXPECT_EQ(written, (std::vector<std::int64_t>{2000, 500}));
        expect_as_stored(scene);
        EXPECT_TRUE(scene.timeline.get_untracked().empty());

        // One undo takes all of it back, one redo does it again, a batch per loop
        // task with the live counts right after each.
        const auto store = model_store_handle();
        EXPECT_EQ(store->undo_count(), 1u);
        EXPECT_EQ(store->undo_label.get_untracked(), "Is read");
        for (bool redo : {false, true}) {
            SCOPED_TRACE(redo ? "redo" : "undo");
            EXPECT_TRUE(redo ? zm::model_redo(*store) : zm::model_undo(*store));
            std::vector<std::int64_t> unread{unread_total()};
            do {
                expect_live_counts_as_stored();
                if (unread_total() != unread.back()) unread.push_back(unread_total());
            } while (loop.run_next());
            // Undo takes back a batch a step, the last first.
            EXPECT_EQ(unread, redo ? (std::vector<std::int64_t>{500, 0}) : (std::vector<std::int64_t>{500, 2500}));
            expect_as_stored(scene);
        }
    });
}

// The timeline lists the newest unread articles: a marking writes them in its last
// batch, so that the batches before leave the timeline's rows as they are. Here
// the newest articles have the lowest keys, which key order would mark first.
// While the library refuses writes (read-only here), Mark All as Read and then
// the window's closing try each row's write about once, not once a batch with
// everything pending so far: the flushes between batches wait for the retry's
// pacing, and the exit tries once more whatever the pacing. What it cannot store
// then is lost with the process.
TEST(MarkAllAsRead, WhileWritesFailItAndTheExitTryEachRowAboutOnce)
{
    in_window([](ManualLoop& loop, const NewsScene&) {
        zp::ModelContainer& c = container();
        PacingClock pacing(c);
        zp::container_execute(c, "PRAGMA query_only = ON").value();
        const std::uint64_t before = c.row_writes_tried;
        mark_scope_read(true);
        while (loop.run_next()) {
        }
        EXPECT_TRUE(news_store_get()->bulk_edits.borrow()->empty());
        EXPECT_NE(c.write_failure, std::nullopt);
        const std::uint64_t during = c.row_writes_tried - before;
        zezi::lifecycle_dispatch(zezi::LifecyclePhase::WillTerminate);
        EXPECT_TRUE(zp::writes_pending(c));
        const auto marked = static_cast<std::uint64_t>(kLarge / 2);
        EXPECT_LE(during, marked);
        EXPECT_LE(c.row_writes_tried - before, 2 * marked);
        EXPECT_EQ(unread_total(), kLarge / 2);
    });
}

TEST(MarkAllAsRead, TheTimelineKeepsItsRowsUntilTheLastBatch)
{
    TempHome home;
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        seed(container(), kLarge);
        zp::container_execute(container(), "UPDATE articles SET published_at = -id").value();
    });
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        const NewsScene scene = dv::with_owner(dv::root_owner(), [] {
            NewsScene s = news_scene_new();
            dv::context_provide(s);
            return s;
        });
        loop.run_until_idle();
        auto listed = [&] {
            std::vector<std::int64_t> keys;
            for (const ArticleRow& row : scene.timeline.get_untracked())
                if (!row.is_read) keys.push_back(row.key);
            return keys;
        };
        const std::vector<std::int64_t> shown = listed();
        ASSERT_EQ(shown.size(), kTimelineRows);
        EXPECT_EQ(shown.front(), 2);
        mark_scope_read(true);
        ASSERT_TRUE(run_until(loop, [] { return unread_total() < kLarge / 2; }));
        dv::drain_turn();
        EXPECT_EQ(unread_total(), static_cast<std::int64_t>(kTimelineRows));
        EXPECT_EQ(listed(), shown) << "the same rows, all unread";
        loop.run_until_idle();
        EXPECT_EQ(unread_total(), 0);
        expect_as_stored(scene);
    });
}

// The rows a marking and its undo load leave memory once each has ended (the
// cap far above the library here: nothing else would evict them), so that at
// most the timeline's rows stay; after the undo the marking's redo still marks
// every article.
TEST(MarkAllAsRead, RowsLoadedForTheWorkLeaveOnceItEnds)
{
    in_window(
        [](ManualLoop& loop, const NewsScene& scene) {
            const auto articles = zp::store_map_get<Article>(container());
            const auto store = model_store_handle();
            const std::function<void()> steps[] = {
                [] { mark_scope_read(true); },
                [&] { EXPECT_TRUE(zm::model_undo(*store)); },
                [&] { EXPECT_TRUE(zm::model_redo(*store)); },
            };
            const std::int64_t unread[] = {0, kLarge / 2, 0};
            for (std::size_t i = 0; i < std::size(steps); ++i) {
                SCOPED_TRACE(i);
                steps[i]();
                loop.run_until_idle();
                EXPECT_EQ(unread_total(), unread[i]);
                EXPECT_LE(zm::row_count(articles), kTimelineRows);
                expect_as_stored(scene);
            }
        },
        std::nullopt);
}

// The task that writes the last batch leaves the letting go of rows to a task of
// its own: a marking of the whole library ends without one long loop task.
TEST(MarkAllAsRead, TheLastBatchLeavesItsRowsToALaterTask)
{
    in_window(
        [](ManualLoop& loop, const NewsScene&) {
            const auto articles = zp::store_map_get<Article>(container());
            mark_scope_read(true);
            ASSERT_TRUE(run_until(loop, [] { return unread_total() == 0; }));
            EXPECT_GT(zm::row_count(articles), kTimelineRows);
            loop.run_until_idle();
            EXPECT_LE(zm::row_count(articles), kTimelineRows);
        },
        std::nullopt);
}

// What the user does while the batches are written: after the first batch, the
// action runs; once the loop is idle, the articles left unread are the expected
// ones and the counts and the timeline match the database.
TEST(MarkAllAsRead, UserActionsBetweenBatchesEndAsStored)
{
    const std::int64_t first_unread = 2;  // the first article chosen, in the first batch
    const std::int64_t last_unread = kLarge;  // the last one, in the second batch
    struct Case {
        const char* what;
        // Runs between the batches; answers the articles expected unread at the end.
        std::function<std::vector<std::int64_t>()> act;
    };
    const Case cases[] = {
        {"an article of the first batch marked unread again",
         [&] {
             set_read(first_unread, false);
             return std::vector<std::int64_t>{first_unread};
         }},
        {"another scope chosen and an article of the second batch read there",
         [&] {
             select_scope(4, 1);
             set_read(last_unread, true);
             set_starred(last_unread, true);
             return std::vector<std::int64_t>{};
         }},
        {"an article of the second batch read and marked unread again",
         [&] {
             set_read(last_unread, true);
             set_read(last_unread, false);
             select_scope(1, 0);
             return std::vector<std::int64_t>{last_unread};
         }},
        {"a refresh stores a new article",
         [&] {
             std::vector<std::int64_t> added;
             with_store([&](zp::ModelContainer& c) {
                 vozidero_feed::ArticleDraft draft;
                 draft.guid = "fresh";
                 draft.title = "Fresh";
                 draft.published = kLarge + 1;
                 insert_new_articles(c, 1, "https://a.example/feed", std::span(&draft, 1));
                 added = ids_of("SELECT id FROM articles WHERE guid = 'fresh'");
             });
             return added;
         }},
        {"feed B marked unread while All Unread is still written",
         [&] {
             // Feed B's read articles, chosen once the first marking is written.
             const auto read_in_b = ids_of("SELECT id FROM articles WHERE feed = 2 AND is_read = 1 ORDER BY id");
             mark_feed_read(2, false);
             return read_in_b;
         }},
        {"undo, which writes the rest first and takes all of it back",
         [&] {
             EXPECT_TRUE(zm::model_undo(*model_store_handle()));
             EXPECT_EQ(news_store_get()->bulk_edits.borrow()->size(), 0u);
             return ids_of("SELECT id FROM articles WHERE id % 2 = 0 ORDER BY id");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        in_window([&](ManualLoop& loop, const NewsScene& scene) {
            mark_scope_read(true);
            ASSERT_TRUE(run_until(loop, [] { return unread_total() < kLarge / 2; }));
            EXPECT_EQ(unread_total(), kLarge / 2 - 2000);
            std::vector<std::int64_t> expected = c.act();
            loop.run_until_idle();
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(ids_of("SELECT id FROM articles WHERE is_read = 0 ORDER BY id"), expected);
            expect_as_stored(scene);
            EXPECT_FALSE(model_store_handle()->long_edit_open());
        });
    }
}

// A marking asked for while another is written acts on the store as that one
// leaves it, whenever it was asked for: Mark All as Read, then Mark Feed A (every
// unread article) as Unread, leaves all of feed A unread.
TEST(MarkAllAsRead, AMarkingAskedForMeanwhileActsAfterTheOneBefore)
{
    for (const bool after_first_batch : {true, false}) {
        SCOPED_TRACE(after_first_batch ? "after the first batch" : "in the same loop task");
        in_window([&](ManualLoop& loop, const NewsScene& scene) {
            const auto feed_a = ids_of("SELECT id FROM articles WHERE feed = 1 ORDER BY id");
            ASSERT_EQ(ids_of("SELECT id FROM articles WHERE is_read = 0 ORDER BY id"), feed_a);
            mark_scope_read(true);
            if (after_first_batch) {
                ASSERT_TRUE(run_until(loop, [] { return unread_total() < kLarge / 2; }));
            }
            mark_feed_read(1, false);
            loop.run_until_idle();
            EXPECT_EQ(ids_of("SELECT id FROM articles WHERE is_read = 0 ORDER BY id"), feed_a);
            EXPECT_EQ(model_store_handle()->undo_count(), 2u);
            expect_as_stored(scene);
        });
    }
}

// Both stacks, and Edit ▸ Undo and Redo enabled as the window's menu shows them
// (the menu's items follow the model store's two signals).
void expect_history(std::size_t undo, std::size_t redo)
{
    const auto store = model_store_handle();
    EXPECT_EQ(store->undo_count(), undo);
    EXPECT_EQ(store->redo_count(), redo);
    EXPECT_EQ(store->can_undo.get_untracked(), undo > 0);
    EXPECT_EQ(store->can_redo.get_untracked(), redo > 0);
    EXPECT_FALSE(store->replay_open());
    EXPECT_FALSE(store->long_edit_open());
    EXPECT_TRUE(news_store_get()->bulk_edits.borrow()->empty());
}

std::vector<std::int64_t> starred_ids() { return ids_of("SELECT id FROM articles WHERE is_starred = 1 ORDER BY id"); }

// The person's action between two batches of one Mark All as Read (also one
// handled after a batch's loop task, before the drain that follows it) is an
// undo entry of its own, newer than the marking: undo takes it back first, then
// the next undo the whole marking, whatever batches were written after it.
TEST(MarkAllAsRead, OneMarkingIsOneUndoEntryWhateverComesBetweenItsBatches)
{
    struct Undone {
        const char* label;  // Edit > Undo's before the undo
        std::int64_t unread;  // after it
        std::vector<std::int64_t> starred;
    };
    struct Case {
        const char* what;
        std::function<void()> act;
        std::vector<Undone> undos;
    };
    const Case cases[] = {
        {"a star",
         [] { set_starred(1, true); },
         {{"Is starred", 0, {}}, {"Is read", kLarge / 2, {}}}},
        {"an article of the second batch opened",
         [] {
             open_article(kLarge);
             select_scope(1, 0);
         },
         {{"Is read", 1, {}}, {"Is read", kLarge / 2, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        in_window([&](ManualLoop& loop, const NewsScene& scene) {
            SCOPED_TRACE(c.what);  // the body runs on a thread of its own
            mark_scope_read(true);
            ASSERT_TRUE(run_until(loop, [] { return unread_total() < kLarge / 2; }));
            c.act();
            loop.run_until_idle();
            EXPECT_EQ(unread_total(), 0);
            const auto store = model_store_handle();
            expect_history(2, 0);
            for (const Undone& step : c.undos) {
                SCOPED_TRACE(step.label);
                EXPECT_EQ(store->undo_label.get_untracked(), step.label);
                undo_edit();
                loop.run_until_idle();
                EXPECT_EQ(unread_total(), step.unread);
                EXPECT_EQ(starred_ids(), step.starred);
            }
            EXPECT_EQ(ids_of("SELECT id FROM articles WHERE is_read = 0 ORDER BY id"),
                      ids_of("SELECT id FROM articles WHERE id % 2 = 0 ORDER BY id"));
            expect_history(0, 2);
            expect_as_stored(scene);
        });
    }
}

// Articles a refresh stores (as the program's writes) once a marking was asked
// for are not the marking's, also those whose keys come after the last batch
// chosen so far.
TEST(MarkAllAsRead, ArticlesStoredMeanwhileStayUnread)
{
    in_window([](ManualLoop& loop, const NewsScene& scene) {
        mark_scope_read(true);
        std::vector<std::int64_t> added;
        with_store([&](zp::ModelContainer& c) {
            const zm::OriginScope program(kProgramOrigin);
            std::vector<vozidero_feed::ArticleDraft> drafts(3);
            for (std::size_t i = 0; i < drafts.size(); ++i) {
                drafts[i].guid = "fresh " + std::to_string(i);
                drafts[i].title = "Fresh";
                drafts[i].published = kLarge + 1;
            }
            insert_new_articles(c, 1, "https://a.example/feed", drafts);
            added = ids_of("SELECT id FROM articles WHERE guid LIKE 'fresh %' ORDER BY id");
        });
        ASSERT_EQ(added.size(), 3u);
        EXPECT_GT(added.back(), kLarge) << "a key the batches in key order reach";
        loop.run_until_idle();
        EXPECT_EQ(ids_of("SELECT id FROM articles WHERE is_read = 0 ORDER BY id"), added);
        expect_as_stored(scene);
    });
}

// A marking or a prune asked for while an undo or redo is still replayed in steps
// waits for the rest of it, then chooses its articles from the store as the
// replay leaves it. A prune answers how many articles its rule takes when asked
// for: those the replay's first step has made read are among them.
TEST(MarkAllAsRead, AnEditAskedForDuringAReplayChoosesAfterIt)
{
    struct Case {
        const char* what;
        // Starts the replay of all 2,500 marked articles; its first step is written.
        bool redo;
        // The edit asked for; the articles it should reach.
        std::function<std::uint64_t()> edit;
        std::uint64_t chosen;
        std::int64_t unread;
        std::int64_t articles;
    };
    const Case cases[] = {
        {"Mark All as Read during the undo", false, [] { mark_scope_read(true); return std::uint64_t{0}; }, 0, 0,
         kLarge},
        {"a prune during the redo", true, [] { return prune_articles(30); }, kLarge - 500, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        in_window([&](ManualLoop& loop, const NewsScene& scene) {
            const auto store = model_store_handle();
            mark_scope_read(true);
            loop.run_until_idle();
            if (c.redo) {
                EXPECT_TRUE(zm::model_undo(*store));
                loop.run_until_idle();
            }
            EXPECT_TRUE(c.redo ? zm::model_redo(*store) : zm::model_undo(*store));
            ASSERT_TRUE(store->replay_open());
            EXPECT_EQ(c.edit(), c.chosen);
            EXPECT_TRUE(store->replay_open()) << "the press writes nothing";
            loop.run_until_idle();
            EXPECT_EQ(unread_total(), c.unread);
            EXPECT_EQ(count_of("SELECT count(*) FROM articles"), c.articles);
            expect_as_stored(scene);
        });
    }
}

// A prune's articles are chosen at once and deleted a batch per loop task: what
// the user keeps meanwhile (starred, marked unread, tagged) stays.
TEST(Prune, KeepsWhatTheUserKeptBetweenBatches)
{
    in_window([](ManualLoop& loop, const NewsScene& scene) {
        // The read articles are the odd ones, chosen in publication order: 1 to
        // 1999 in the first batch, 2001 to 3999 in the second.
        EXPECT_EQ(prune_articles(30), static_cast<std::uint64_t>(kLarge / 2));
        ASSERT_TRUE(run_until(loop, [] { return count_of("SELECT count(*) FROM articles") < kLarge; }));
        EXPECT_EQ(count_of("SELECT count(*) FROM articles"), kLarge - 1000);
        set_starred(3001, true);
        set_read(3003, false);
        tag_article(3005, "Keep");
        // Read again: it meets the rule, so it goes.
        set_read(3007, false);
        set_read(3007, true);
        select_scope(1, 0);
        loop.run_until_idle();
        EXPECT_EQ(ids_of("SELECT id FROM articles WHERE id % 2 = 1 ORDER BY id"),
                  (std::vector<std::int64_t>{3001, 3003, 3005}));
        EXPECT_EQ(count_of("SELECT count(*) FROM articles"), kLarge / 2 + 3);
        EXPECT_EQ(count_of("SELECT count(*) FROM article_tags"), 1);
        expect_as_stored(scene);
    });
}

// What the user keeps while the database refuses writes (locked past the busy
// timeout, a full disk) is not in the database that the prune's rule reads: the
// prune waits until a flush stores it, then goes on and keeps those articles.
TEST(Prune, WaitsUntilTheUsersWritesAreStored)
{
    in_window([](ManualLoop& loop, const NewsScene& scene) {
        EXPECT_EQ(prune_articles(30), static_cast<std::uint64_t>(kLarge / 2));
        ASSERT_TRUE(run_until(loop, [] { return count_of("SELECT count(*) FROM articles") < kLarge; }));
        zp::ModelContainer& c = container();
        PacingClock clock(c);
        zp::container_execute(c, "PRAGMA query_only = ON").value();
        set_starred(3001, true);
        set_read(3003, false);
        tag_article(3005, "Keep");
        loop.run_until_idle();
        EXPECT_NE(c.error.get_untracked(), std::nullopt);
        EXPECT_TRUE(zp::writes_pending(c));
        EXPECT_EQ(count_of("SELECT count(*) FROM articles"), kLarge - 1000);
        zp::container_execute(c, "PRAGMA query_only = OFF").value();
        clock.pass();      // the retry's wait is over
        flush_pending(c);  // as the flush after the user's next change does
        EXPECT_FALSE(zp::writes_pending(c));
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_starred = 1"), 1);
        EXPECT_EQ(count_of("SELECT count(*) FROM articles"), kLarge - 1000);
        loop.run_until_idle();
        EXPECT_EQ(ids_of("SELECT id FROM articles WHERE id % 2 = 1 ORDER BY id"),
                  (std::vector<std::int64_t>{3001, 3003, 3005}));
        EXPECT_EQ(count_of("SELECT count(*) FROM article_tags"), 1);
        expect_as_stored(scene);
    });
}

// A prune batch written while the library refuses writes leaves its removals
// waiting beside the person's star: the close question counts the star only
// (the prune runs again at the next start). Once the file can be written, the
// question's own try writes everything, and nothing is left to ask about.
TEST(Prune, TheChangesCountedAsUnsavedAreThePersonsOnly)
{
    in_window([](ManualLoop& loop, const NewsScene&) {
        zp::ModelContainer& c = container();
        PacingClock clock(c);
        zp::container_execute(c, "PRAGMA query_only = ON").value();
        EXPECT_EQ(prune_articles(30), static_cast<std::uint64_t>(kLarge / 2));
        loop.run_until_idle();
        EXPECT_TRUE(zp::writes_pending(c));
        EXPECT_EQ(unsaved_change_count(), 0u);
        set_starred(2, true);
        loop.run_until_idle();
        EXPECT_EQ(unsaved_change_count(), 1u);
        zp::container_execute(c, "PRAGMA query_only = OFF").value();
        EXPECT_EQ(unsaved_change_count(), 1u) << "the retry still waits";
        write_waiting_changes_now();
        EXPECT_FALSE(zp::writes_pending(c));
        EXPECT_EQ(unsaved_change_count(), 0u);
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_starred = 1"), 1);
        EXPECT_EQ(count_of("SELECT count(*) FROM articles"), kLarge - static_cast<std::int64_t>(kPruneBatch));
    });
}

// While the library cannot be written (the file read-only from the start) a
// retention prune waits for the person's writes (a star); the commands pressed
// meanwhile are not held back by it: Unsubscribe, an import, a marking and an
// Undo each take effect at their turn, and the close question counts a command
// still queued. The file can be written again before the exit while the retry
// still waits: the exit ends the wait, so that once the process has ended the
// file holds everything the person did, and the prune is done as well.
TEST(Prune, WaitingForWritesItHoldsBackNoCommandAndTheExitStoresThemAll)
{
    TempHome home;
    seed_library();
    zp::testing::ImmutableFile locked(home.database());
    if (!locked.made()) GTEST_SKIP() << "no immutable files here";
    const std::string x = "https://x.example/feed", y = "https://y.example/feed";
    const pid_t child = ::fork();
    if (child == 0) {
        on_fresh_thread([&] {
            launch_window(
                [&](ManualLoop& loop, const NewsScene&) {
                    zp::ModelContainer& c = container();
                    PacingClock pacing(c);
                    set_starred(1, true);  // feed B's, read and old: the prune must keep it
                    dv::drain_turn();
                    if (!c.write_failure) ::_exit(10);
                    if (prune_articles(30) != static_cast<std::uint64_t>(kLarge / 2)) ::_exit(11);
                    loop.run_until_idle();
                    if (news_store_get()->bulk_edits.borrow()->size() != 1 || !news_store_get()->waiting_for_writes)
                        ::_exit(12);
                    unsubscribe(1);  // feed A, the unread even articles
                    // The star and the Unsubscribe, not yet begun.
                    if (unsaved_change_count() != 2) ::_exit(13);
                    if (!import_opml("<opml version=\"2.0\"><body><outline text=\"X\" xmlUrl=\"" + x +
                                     "\"/><outline text=\"Y\" xmlUrl=\"" + y + "\"/></body></opml>"))
                        ::_exit(14);
                    mark_feed_read(2, false);
                    undo_edit();  // takes back the marking
                    loop.run_until_idle();
                    const auto feeds = zp::store_map_get<Feed>(c);
                    if (zm::contains_row(feeds, 1)) ::_exit(15);
                    if (!zm::contains_row(feeds, static_cast<zm::InternedKey>(feed_key(x))) ||
                        !zm::contains_row(feeds, static_cast<zm::InternedKey>(feed_key(y))))
                        ::_exit(16);
                    if (model_store_handle()->undo_count() != 3 || model_store_handle()->redo_count() != 1)
                        ::_exit(17);
                    if (news_store_get()->bulk_edits.borrow()->size() != 1) ::_exit(18);  // the prune waits on
                    if (!locked.release()) ::_exit(19);
                    if (!zp::retry_waiting(c)) ::_exit(20);
                    zezi::lifecycle_dispatch(zezi::LifecyclePhase::WillTerminate);
                    // The process ends once the last window's handlers have run: nothing
                    // released later writes what they left.
                    ::_exit(0);
                },
                100);
        });
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the step that failed in the launch";
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        EXPECT_EQ(starred_ids(), std::vector<std::int64_t>{1});
        EXPECT_EQ(ids_of("SELECT id FROM feeds ORDER BY id"),
                  (std::vector<std::int64_t>{2, std::min(feed_key(x), feed_key(y)), std::max(feed_key(x), feed_key(y))}));
        // Feed A went with its articles, the prune took the read ones but the star.
        EXPECT_EQ(ids_of("SELECT id FROM articles ORDER BY id"), std::vector<std::int64_t>{1});
        EXPECT_EQ(unread_total(), 0);
    });
}

// Undo or redo asked for after the first batch: the press writes nothing, no loop
// task then writes more than one batch, and the stacks end as if the rest had
// been written at the press and the undo or redo done then.
TEST(MarkAllAsRead, UndoOrRedoDuringTheBatchesWaitsWithoutHoldingTheLoop)
{
    const auto evens = [](std::int64_t but) {
        std::vector<std::int64_t> out;
        for (std::int64_t i = 2; i <= kLarge; i += 2)
            if (i != but) out.push_back(i);
        return out;
    };
    struct Case {
        const char* what;
        std::function<void()> press;
        // Unread counts as the loop tasks change them, after the press.
        std::vector<std::int64_t> unread;
        std::vector<std::int64_t> unread_ids;
        std::size_t undo_count, redo_count;
    };
    const Case cases[] = {
        {"undo", [] { undo_edit(); }, {500, 0, 500, 2500}, evens(0), 0, 1},
        {"redo", [] { redo_edit(); }, {500, 0}, {}, 1, 0},
        {"undo, then the user reads an article the rest would have marked",
         [] {
             undo_edit();
             set_read(kLarge, true);
             select_scope(1, 0);
         },
         {499, 0, 499, 2499}, evens(kLarge), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        in_window([&](ManualLoop& loop, const NewsScene& scene) {
            mark_scope_read(true);
            ASSERT_TRUE(run_until(loop, [] { return unread_total() < kLarge / 2; }));
            c.press();
            std::vector<std::int64_t> unread{unread_total()};
            while (loop.run_next()) {
                const std::int64_t now = unread_total();
                EXPECT_LE(std::abs(now - unread.back()), static_cast<std::int64_t>(kBulkBatch));
                if (now != unread.back()) unread.push_back(now);
            }
            EXPECT_EQ(unread, c.unread);
            EXPECT_EQ(ids_of("SELECT id FROM articles WHERE is_read = 0 ORDER BY id"), c.unread_ids);
            const auto store = model_store_handle();
            EXPECT_FALSE(store->long_edit_open());
            EXPECT_FALSE(store->replay_open());
            EXPECT_EQ(store->undo_count(), c.undo_count);
            EXPECT_EQ(store->redo_count(), c.redo_count);
            expect_as_stored(scene);
        });
    }
}

// Commands pressed together while Mark All as Read is written after its first
// batch: each waits its turn without holding the loop, so that neither the press
// nor any loop task writes more than one batch's change records, and the end is
// what the commands give in the order they were pressed. The user starred an
// article before the marking.
TEST(MarkAllAsRead, CommandsPressedDuringTheBatchesWaitTheirTurn)
{
    struct Case {
        const char* what;
        std::function<void()> press;
        std::int64_t unread, articles;
        std::pair<std::size_t, std::size_t> undo_redo;
    };
    const Case cases[] = {
        {"undo, redo", [] { undo_edit(); redo_edit(); }, 0, kLarge, std::pair{2u, 0u}},
        {"two undos", [] { undo_edit(); undo_edit(); }, kLarge / 2, kLarge, std::pair{0u, 2u}},
        {"undo, Mark All as Read", [] { undo_edit(); mark_scope_read(true); }, 0, kLarge, std::pair{2u, 0u}},
        {"undo, a prune",
         [] {
             undo_edit();
             (void)prune_articles(30);
         },
         kLarge / 2, kLarge / 2 + 1, std::pair{1u, 1u}},
        {"Mark Feed B as Unread, undo", [] { mark_feed_read(2, false); undo_edit(); }, 0, kLarge, std::pair{2u, 1u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        in_window([&](ManualLoop& loop, const NewsScene& scene) {
            set_starred(1, true);
            loop.run_until_idle();
            mark_scope_read(true);
            ASSERT_TRUE(run_until(loop, [] { return unread_total() < kLarge / 2; }));
            // The change records of article rows written per loop task (a row's
            // load from the database is none): a batch writes one per article.
            std::size_t written = 0;
            const std::uint64_t articles = zp::store_map_get<Article>(container()).table_id;
            const std::uint64_t counter = zm::next_observer_id();
            zm::register_change_observer(counter, [&](const zm::ChangeRecord& record) {
                const bool loaded = record.origin && *record.origin == "database";
                if (!loaded && record.path.size() >= 2 && record.path[0] == articles) ++written;
            });
            c.press();
            std::vector<std::size_t> per_task{written};
            do {
                written = 0;
            } while (loop.run_next() && (per_task.push_back(written), true));
            zm::model_registry_remove(counter);
            EXPECT_LE(*std::max_element(per_task.begin(), per_task.end()), kBulkBatch) << ::testing::PrintToString(per_task);
            EXPECT_EQ(unread_total(), c.unread);
            EXPECT_EQ(count_of("SELECT count(*) FROM articles"), c.articles);
            // The star is taken back only when nothing is left to undo.
            EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_starred = 1"), c.undo_redo.first == 0 ? 0 : 1);
            const auto store = model_store_handle();
            EXPECT_FALSE(store->long_edit_open());
            EXPECT_FALSE(store->replay_open());
            EXPECT_EQ(store->undo_count(), c.undo_redo.first);
            EXPECT_EQ(store->redo_count(), c.undo_redo.second);
            expect_as_stored(scene);
        });
    }
}

// Markings asked for while one is written come after it, each its own undo step;
// each chooses its later batches from the store as those before leave it.
TEST(MarkAllAsRead, QueuedMarkingsAreUndoneOneByOne)
{
    in_window([](ManualLoop& loop, const NewsScene& scene) {
        const auto unread = ids_of("SELECT id FROM articles WHERE is_read = 0 ORDER BY id");
        mark_scope_read(true);
        ASSERT_TRUE(run_until(loop, [] { return unread_total() < kLarge / 2; }));
        select_scope(0, 0);
        mark_scope_read(false);  // after the 500 still to be written read, every article unread
        loop.run_until_idle();
        EXPECT_EQ(unread_total(), kLarge);
        expect_as_stored(scene);
        const auto store = model_store_handle();
        EXPECT_TRUE(zm::model_undo(*store));
        loop.run_until_idle();
        EXPECT_EQ(unread_total(), 0);
        expect_as_stored(scene);
        EXPECT_TRUE(zm::model_undo(*store));
        loop.run_until_idle();
        EXPECT_EQ(ids_of("SELECT id FROM articles WHERE is_read = 0 ORDER BY id"), unread);
        expect_as_stored(scene);
    });
}

// A normal exit in the middle of a chain of batches finishes it before the last
// write: the database holds all of the edit, and its undo is still one step.
TEST(MarkAllAsRead, AnExitMidChainWritesAllOfIt)
{
    static std::int64_t pruned = 0;
    static std::int64_t imported = 0;
    struct Case {
        const char* what;
        // Starts the chain and runs one task of it; the unread articles expected.
        std::function<std::int64_t(ManualLoop&)> start;
        // Undo entries at the end (on either stack): one per marking; a prune is the
        // program's and has none.
        std::size_t entries;
    };
    const Case cases[] = {
        {"Mark All as Read",
         [](ManualLoop& loop) {
             mark_scope_read(true);
             EXPECT_TRUE(run_until(loop, [] { return unread_total() < kLarge / 2; }));
             return std::int64_t{0};
         },
         1},
        {"an undo waiting for it",
         [](ManualLoop& loop) {
             mark_scope_read(true);
             EXPECT_TRUE(run_until(loop, [] { return unread_total() < kLarge / 2; }));
             undo_edit();
             EXPECT_EQ(news_store_get()->bulk_edits.borrow()->size(), 2u) << "the undo waits behind the marking";
             return kLarge / 2;
         },
         1},
        {"its undo",
         [](ManualLoop& loop) {
             mark_scope_read(true);
             loop.run_until_idle();
             EXPECT_TRUE(zm::model_undo(*model_store_handle()));
             EXPECT_TRUE(model_store_handle()->replay_open());
             EXPECT_LT(unread_total(), kLarge / 2);
             return kLarge / 2;
         },
         1},
        {"a prune",
         [](ManualLoop& loop) {
             mark_scope_read(true);
             loop.run_until_idle();
             with_store([](zp::ModelContainer& c) {
                 zp::container_execute(c, "UPDATE articles SET first_seen_at = 100, published_at = 100").value();
             });
             pruned = static_cast<std::int64_t>(prune_articles(30));
             EXPECT_GT(pruned, static_cast<std::int64_t>(kPruneBatch));
             EXPECT_TRUE(run_until(loop, [] { return count_of("SELECT count(*) FROM articles") < kLarge; }));
             return std::int64_t{0};
         },
         1},
        {"an import",
         [](ManualLoop&) {
             imported = 2 * static_cast<std::int64_t>(kImportBatch) + 1;
             std::string document = "<opml version=\"2.0\"><body>";
             for (std::int64_t i = 0; i < imported; ++i)
                 document += "<outline text=\"F\" xmlUrl=\"https://imported.example/" + std::to_string(i) + "\"/>";
             EXPECT_TRUE(import_opml(document + "</body></opml>"));
             EXPECT_EQ(news_store_get()->bulk_edits.borrow()->size(), 1u) << "the first batch only at the press";
             return unread_total();
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pruned = 0;
        imported = 0;
        in_window([&](ManualLoop& loop, const NewsScene&) {
            const std::int64_t feeds = count_of("SELECT count(*) FROM feeds");
            const std::int64_t unread = c.start(loop);
            zezi::lifecycle_dispatch(zezi::LifecyclePhase::WillTerminate);
            EXPECT_FALSE(model_store_handle()->replay_open());
            EXPECT_TRUE(news_store_get()->bulk_edits.borrow()->empty());
            EXPECT_FALSE(zp::writes_pending(container()));
            EXPECT_EQ(unread_total(), unread);
            EXPECT_EQ(count_of("SELECT count(*) FROM articles"), kLarge - pruned);
            EXPECT_EQ(count_of("SELECT count(*) FROM feeds"), feeds + imported);
            EXPECT_EQ(model_store_handle()->undo_count() + model_store_handle()->redo_count(), c.entries);
        });
    }
}

// With the store gone between batches the marking stops: the written batch stays,
// nothing else is written, and the long edit is closed.
TEST(MarkAllAsRead, StopsWhenTheStoreIsGone)
{
    in_window([](ManualLoop& loop, const NewsScene&) {
        mark_scope_read(true);
        ASSERT_TRUE(run_until(loop, [] { return unread_total() < kLarge / 2; }));
        const auto store = news_store_get();
        const zp::ContainerRef open = std::exchange(*store->container.borrow_mut(), nullptr);
        loop.run_until_idle();
        EXPECT_TRUE(store->bulk_edits.borrow()->empty());
        EXPECT_FALSE(model_store_handle()->long_edit_open());
        *store->container.borrow_mut() = open;
        EXPECT_EQ(unread_total(), kLarge / 2 - 2000);
        mark_scope_read(true);  // a later marking starts afresh
        loop.run_until_idle();
        EXPECT_EQ(unread_total(), 0);
    });
}


// ---- Undo and redo behind running work ---------------------------------------------------

const std::vector<std::int64_t> kLargeEvens = [] {
    std::vector<std::int64_t> out;
    for (std::int64_t i = 2; i <= kLarge; i += 2) out.push_back(i);
    return out;
}();

// What a run of presses leaves once the loop is idle: the articles, the read and
// starred ones, both stacks and the Edit menu's Undo and Redo.
struct Outcome {
    std::int64_t articles;
    std::vector<std::int64_t> unread, starred;
    std::size_t undo, redo;
};

void expect_outcome(const Outcome& o, const NewsScene& scene)
{
    EXPECT_EQ(count_of("SELECT count(*) FROM articles"), o.articles);
    EXPECT_EQ(ids_of("SELECT id FROM articles WHERE is_read = 0 ORDER BY id"), o.unread);
    EXPECT_EQ(starred_ids(), o.starred);
    expect_history(o.undo, o.redo);
    if (count_of("SELECT count(*) FROM feeds") == 2) expect_as_stored(scene);
    else EXPECT_EQ(static_cast<std::int64_t>(library_state_get().unread_count.get_untracked()), unread_total());
}

// Keys pressed in a window, and what the store and both stacks hold once the
// loop is idle.
struct PressCase {
    const char* what;
    std::function<void(ManualLoop&)> press;
    Outcome outcome;
};

void run_press_cases(std::span<const PressCase> cases)
{
    for (const PressCase& c : cases) {
        SCOPED_TRACE(c.what);
        in_window([&](ManualLoop& loop, const NewsScene& scene) {
            SCOPED_TRACE(c.what);  // the body runs on a thread of its own
            c.press(loop);
            loop.run_until_idle();
            expect_outcome(c.outcome, scene);
        });
    }
}

// Runs loop tasks until a stepwise replay is under way.
void run_until_replay(ManualLoop& loop)
{
    ASSERT_TRUE(run_until(loop, [] { return model_store_handle()->replay_open(); }));
}

// Each Undo takes back what was the person's newest command when it was pressed,
// one command per press in the order pressed, whatever the queue holds then: a
// star made after the presses stays, and an Undo pressed behind a marking that
// turns out to have nothing to mark takes back the whole command before it.
TEST(UndoQueue, EachUndoTakesBackTheNewestCommandAtItsPress)
{
    const PressCase cases[] = {
        {"star 2, Mark All as Read, Undo, Undo, star 4 during the first undo's replay",
         [](ManualLoop& loop) {
             set_starred(2, true);
             loop.run_until_idle();
             mark_scope_read(true);
             loop.run_until_idle();
             undo_edit();
             undo_edit();
             run_until_replay(loop);
             set_starred(4, true);
         },
         {kLarge, kLargeEvens, {4}, 1, 0}},
        {"the same with the marking and both undos pressed during a prune",
         [](ManualLoop& loop) {
             set_starred(2, true);
             loop.run_until_idle();
             EXPECT_EQ(prune_articles(30), static_cast<std::uint64_t>(kLarge / 2));
             ASSERT_TRUE(loop.run_next());
             mark_scope_read(true);
             undo_edit();
             undo_edit();
             run_until_replay(loop);
             set_starred(4, true);
         },
         {kLarge / 2, kLargeEvens, {4}, 1, 0}},
        {"star 2, Mark All as Read, Mark Feed A as Read (nothing left to mark), Undo",
         [](ManualLoop& loop) {
             set_starred(2, true);
             loop.run_until_idle();
             mark_scope_read(true);
             ASSERT_TRUE(run_until(loop, [] { return unread_total() < kLarge / 2; }));
             mark_feed_read(1, true);
             undo_edit();
         },
         {kLarge, kLargeEvens, {2}, 1, 1}},
        {"during a prune: Mark All as Read, Mark Feed A as Read (nothing left to mark), Undo",
         [](ManualLoop& loop) {
             EXPECT_EQ(prune_articles(30), static_cast<std::uint64_t>(kLarge / 2));
             ASSERT_TRUE(loop.run_next());
             mark_scope_read(true);
             mark_feed_read(1, true);
             undo_edit();
         },
         {kLarge / 2, kLargeEvens, {}, 0, 1}},
        {"Mark All as Read, star 1 between its batches, Mark Feed A as Read (nothing left to mark), Undo",
         [](ManualLoop& loop) {
             mark_scope_read(true);
             ASSERT_TRUE(run_until(loop, [] { return unread_total() < kLarge / 2; }));
             set_starred(1, true);
             mark_feed_read(1, true);
             undo_edit();
         },
         {kLarge, {}, {}, 1, 1}},
        {"Mark All as Read, Mark Feed B as Unread, Undo, Unsubscribe Feed B: the undo takes back the unread "
         "marking, and the unsubscribe comes after it",
         [](ManualLoop& loop) {
             mark_scope_read(true);
             ASSERT_TRUE(run_until(loop, [] { return unread_total() < kLarge / 2; }));
             mark_feed_read(2, false);
             undo_edit();
             unsubscribe(2);
         },
         {kLarge / 2, {}, {}, 2, 0}},
    };
    run_press_cases(cases);
}

// A Redo pressed behind running work runs at its turn when nothing the person
// did since ends redo: behind a marking that finds nothing to mark, during a
// prune; and several pressed queue no more redos than there are entries.
TEST(UndoQueue, ARedoBehindRunningWorkRunsAtItsTurn)
{
    const auto queued_redos = [] {
        const auto edits = news_store_get()->bulk_edits.borrow();
        return std::count_if(edits->begin(), edits->end(),
                             [](const BulkEdit& e) { return e.kind == BulkEdit::Kind::Redo; });
    };
    const PressCase cases[] = {
        {"star 2, Undo; during a prune Mark Feed B as Read (nothing to mark), Redo",
         [](ManualLoop& loop) {
             set_starred(2, true);
             loop.run_until_idle();
             undo_edit();
             loop.run_until_idle();
             (void)prune_articles(30);
             mark_feed_read(2, true);
             redo_edit();
         },
         {kLarge / 2, kLargeEvens, {2}, 1, 0}},
        {"Mark All as Read, Undo; Redo during a prune",
         [](ManualLoop& loop) {
             mark_scope_read(true);
             loop.run_until_idle();
             undo_edit();
             loop.run_until_idle();
             (void)prune_articles(30);
             ASSERT_TRUE(loop.run_next());
             redo_edit();
         },
         {kLarge / 2, {}, {}, 1, 0}},
        {"Mark All as Read, Undo; a prune and a Redo pressed while the undo is replayed",
         [](ManualLoop& loop) {
             mark_scope_read(true);
             loop.run_until_idle();
             undo_edit();
             (void)prune_articles(30);
             redo_edit();
         },
         {kLarge / 2, {}, {}, 1, 0}},
        {"stars of 2 and 4 undone; three Redos during a prune",
         [&](ManualLoop& loop) {
             set_starred(2, true);
             dv::drain_turn();  // the end of the press's turn, as after every event of the window
             set_starred(4, true);
             dv::drain_turn();
             undo_edit();
             undo_edit();
             loop.run_until_idle();
             (void)prune_articles(30);
             for (int i = 0; i < 3; ++i) redo_edit();
             EXPECT_EQ(queued_redos(), 2);
         },
         {kLarge / 2, kLargeEvens, {2, 4}, 2, 0}},
        {"Mark All as Read undone; two Redos while the undo is replayed",
         [&](ManualLoop& loop) {
             mark_scope_read(true);
             loop.run_until_idle();
             undo_edit();
             redo_edit();
             redo_edit();
             EXPECT_EQ(queued_redos(), 1);
         },
         {kLarge, {}, {}, 1, 0}},
        // Feed A holds the even articles, which the prune leaves.
        {"during a prune Unsubscribe A, Undo, Redo",
         [&](ManualLoop&) {
             (void)prune_articles(30);
             unsubscribe(1);
             undo_edit();
             redo_edit();
             EXPECT_EQ(queued_redos(), 1);
         },
         {0, {}, {}, 1, 0}},
        {"during a prune an import, Undo, Redo",
         [&](ManualLoop& loop) {
             (void)prune_articles(30);
             EXPECT_TRUE(import_opml("<opml version=\"2.0\"><body><outline text=\"X\" "
                                     "xmlUrl=\"https://x.example/feed\"/></body></opml>"));
             undo_edit();
             redo_edit();
             EXPECT_EQ(queued_redos(), 1);
             loop.run_until_idle();
             EXPECT_EQ(count_of("SELECT count(*) FROM feeds"), 3);
         },
         {kLarge / 2, kLargeEvens, {}, 1, 0}},
    };
    run_press_cases(cases);
}

// A Redo pressed behind running work redoes what was redoable at its press,
// whatever the person does before its turn; the person's later action stays, and
// the entry redone goes into the history below it. An action before the press
// leaves it nothing to redo.
TEST(UndoQueue, ARedoRedoesWhatWasRedoableAtItsPressWhateverIsDoneAfter)
{
    const auto during_a_prune = [](ManualLoop& loop) {
        (void)prune_articles(30);
        ASSERT_TRUE(loop.run_next());
    };
    const PressCase cases[] = {
        {"star 2, Undo; during a prune Redo, then star 4",
         [&](ManualLoop& loop) {
             set_starred(2, true);
             loop.run_until_idle();
             undo_edit();
             loop.run_until_idle();
             during_a_prune(loop);
             redo_edit();
             set_starred(4, true);
         },
         {kLarge / 2, kLargeEvens, {2, 4}, 2, 0}},
        {"Mark All as Read, Undo; Redo while the undo is replayed, then star 4",
         [](ManualLoop& loop) {
             mark_scope_read(true);
             loop.run_until_idle();
             undo_edit();
             run_until_replay(loop);
             redo_edit();
             set_starred(4, true);
         },
         {kLarge, {}, {4}, 2, 0}},
        {"stars of 2 and 4; during a prune Undo, Redo, then star 6",
         [&](ManualLoop& loop) {
             set_starred(2, true);
             dv::drain_turn();
             set_starred(4, true);
             dv::drain_turn();
             during_a_prune(loop);
             undo_edit();
             redo_edit();
             set_starred(6, true);
         },
         {kLarge / 2, kLargeEvens, {2, 4, 6}, 3, 0}},
        {"star 2, Undo; during a prune Redo, then star 4; then Undo, which takes back the star",
         [&](ManualLoop& loop) {
             set_starred(2, true);
             loop.run_until_idle();
             undo_edit();
             loop.run_until_idle();
             during_a_prune(loop);
             redo_edit();
             set_starred(4, true);
             loop.run_until_idle();
             undo_edit();
         },
         {kLarge / 2, kLargeEvens, {2}, 1, 1}},
        {"star 2, Undo; during a prune star 4, then Redo",
         [&](ManualLoop& loop) {
             set_starred(2, true);
             loop.run_until_idle();
             undo_edit();
             loop.run_until_idle();
             during_a_prune(loop);
             set_starred(4, true);
             dv::drain_turn();
             redo_edit();
         },
         {kLarge / 2, kLargeEvens, {4}, 1, 0}},
    };
    run_press_cases(cases);
}

// A star during a stepwise undo or redo of Mark All as Read leaves the replay's
// read mark of that article: the replay gives way only to the field the person
// changed. The starred article is one the replay reaches after its first step.
TEST(UndoQueue, AStarDuringAStepwiseReplayKeepsItsReadMark)
{
    struct Case {
        const char* what;
        bool redo;
        std::int64_t star;
        Outcome outcome;
    };
    const Case cases[] = {
        {"undo", false, 4, {kLarge, kLargeEvens, {4}, 1, 0}},
        {"redo", true, kLarge, {kLarge, {}, {kLarge}, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        in_window([&](ManualLoop& loop, const NewsScene& scene) {
            SCOPED_TRACE(c.what);  // the body runs on a thread of its own
            mark_scope_read(true);
            loop.run_until_idle();
            if (c.redo) {
                undo_edit();
                loop.run_until_idle();
            }
            c.redo ? redo_edit() : undo_edit();
            ASSERT_TRUE(model_store_handle()->replay_open());
            EXPECT_EQ(count_of("SELECT is_read FROM articles WHERE id = ?", {V::Int(c.star)}), c.redo ? 0 : 1)
                << "not yet replayed";
            set_starred(c.star, true);
            loop.run_until_idle();
            expect_outcome(c.outcome, scene);
        });
    }
}

// Makes the model store's applier of the article field `field` throw once `after`
// calls of it have succeeded; the calls so far.
std::shared_ptr<std::size_t> fail_article_field(std::string_view field, std::size_t after)
{
    const auto articles = zp::store_map_get<Article>(container());
    const std::weak_ptr<zp::ModelContainer> weak = store_container();
    auto calls = std::make_shared<std::size_t>(0);
    model_store_handle()->register_appliers(
        articles.table_id,
        zm::TableAppliers{
            [articles, calls, field, after](zm::InternedKey key, std::string_view name, const zm::SharedValue& value) {
                if (name == field && ++*calls > after) throw std::runtime_error("the disk is gone");
                return zm::apply_set_field(articles, key, name, value);
            },
            [articles](zm::InternedKey key, const zm::SharedValue& value) {
                return zm::apply_insert_row(articles, key, value);
            },
            [articles](zm::InternedKey key) { return zm::apply_remove_row(articles, key); },
            [articles, weak](std::span<const zm::InternedKey> keys) {
                if (const auto c = weak.lock()) (void)zp::load_rows_by_keys(*c, articles.table_id, keys);
            },
        });
    return calls;
}

// A replay step that fails (here the model store's applier of an article field)
// ends its undo with a message, in the queue's task or in a step of its own, and
// the queue goes on: a later marking still runs.
TEST(UndoQueue, AFailedReplayStepEndsWithAMessageAndTheQueueGoesOn)
{
    struct Case {
        const char* what;
        // The field whose applier fails, after this many calls for it succeed.
        std::string_view field;
        std::size_t fail_after;
        // Presses once the marking's first batch is written.
        std::function<void(ManualLoop&)> press;
        // Both stacks once the failed undo has ended.
        std::size_t undo, redo;
    };
    const Case cases[] = {
        {"the first step of an undo that waited behind the marking's batches", "is_read", 0,
         [](ManualLoop&) { undo_edit(); }, 1, 0},
        {"a later step, in a loop task of its own", "is_read", kBulkBatch,
         [](ManualLoop& loop) {
             loop.run_until_idle();
             undo_edit();
         },
         1, 0},
        {"the undo of the star, waiting behind the marking's undo", "is_starred", 0,
         [](ManualLoop&) {
             undo_edit();
             undo_edit();
         },
         0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        in_window([&](ManualLoop& loop, const NewsScene& scene) {
            SCOPED_TRACE(c.what);  // the body runs on a thread of its own
            const std::shared_ptr<std::size_t> calls = fail_article_field(c.field, c.fail_after);
            set_starred(1, true);
            dv::drain_turn();
            mark_scope_read(true);
            ASSERT_TRUE(run_until(loop, [] { return unread_total() < kLarge / 2; }));
            zezi::testing::LogCapture log;
            c.press(loop);
            loop.run_until_idle();
            EXPECT_GT(*calls, c.fail_after);
            EXPECT_EQ(library_state_get().status.get_untracked(), "Could not undo or redo the last change.");
            EXPECT_EQ(log.count(zezi::LogLevel::Error), 1u);
            EXPECT_TRUE(log.contains("the disk is gone"));
            EXPECT_FALSE(news_store_get()->bulk_task);
            expect_history(c.undo, c.redo);

            // Feed B's articles, all read until now.
            mark_feed_read(2, false);
            loop.run_until_idle();
            EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE feed = 2 AND is_read = 0"), kLarge / 2);
            expect_history(c.undo + 1, 0);
            expect_as_stored(scene);
        });
    }
}


// The program ends while an undo is replayed in steps and the rest of the replay,
// written at exit, fails: the failure is told as any failed undo, and the exit's
// last flush still runs. A star whose write failed and waits for its retry is in
// the file once the process has ended.
TEST(UndoQueue, AReplayThatFailsAtExitLeavesTheLastFlushToStoreAnEarlierStar)
{
    TempHome home;
    seed_library();
    const pid_t child = ::fork();
    if (child == 0) {
        on_fresh_thread([&] {
            launch_window(
                [&](ManualLoop& loop, const NewsScene&) {
                    (void)fail_article_field("is_read", kBulkBatch);
                    mark_scope_read(true);
                    loop.run_until_idle();
                    undo_edit();
                    if (!model_store_handle()->replay_open()) ::_exit(2);
                    // The star's write fails, and its retry waits; the file can be
                    // written again before the exit, which tries once more.
                    zp::ModelContainer& c = container();
                    PacingClock pacing(c);
                    zp::container_execute(c, "PRAGMA query_only = ON").value();
                    set_starred(2, true);
                    dv::drain_turn();
                    if (!zp::writes_pending(c)) ::_exit(2);
                    zp::container_execute(c, "PRAGMA query_only = OFF").value();
                    zezi::testing::LogCapture log;
                    zezi::lifecycle_dispatch(zezi::LifecyclePhase::WillTerminate);
                    const bool told =
                        log.contains("an undo or redo stopped: the disk is gone") &&
                        library_state_get().status.get_untracked() == "Could not undo or redo the last change.";
                    // The process ends once the last window's handlers have run: nothing
                    // released later writes what they left.
                    ::_exit(told ? 0 : 1);
                },
                100);
        });
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed step was not told";
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        EXPECT_EQ(starred_ids(), std::vector<std::int64_t>{2});
        // The replay's first step, written before the exit, stays written.
        EXPECT_EQ(unread_total(), static_cast<std::int64_t>(kBulkBatch));
    });
}

}  // namespace
}  // namespace vozidero::test
