// Marking whole scopes read or unread in a library larger than the model store's
// row cap: every article of the scope is written, counted and undone, in the open
// store, in the database and after reopening it.

#include <functional>
#include <optional>

#include "duro_vereveza/effect.hpp"
#include "support.hpp"
#include "vozidero_core/queries.hpp"
#include "vozidero_models/models.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core_testing/manual_loop.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_model/store.hpp"
#include "zezi_persistence/registry.hpp"

namespace vozidero::test {
namespace {

namespace dv = duro_vereveza;
namespace zm = zezi_model;
using zezi::testing::ManualLoop;
using zezi::testing::on_fresh_thread;

constexpr std::int64_t kArticles = 1000;

// Two feeds; article i belongs to feed 1 + i % 2 and is read when i is odd.
void seed(zp::ModelContainer& c)
{
    zp::container_execute(c, "INSERT INTO feeds (id, feed_url, title, position) VALUES "
                             "(1, 'https://a.example/feed', 'A', 0), (2, 'https://b.example/feed', 'B', 1)")
        .value();
    const std::vector<V> count{V::Int(kArticles)};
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
        c.auto_flush = false;
        zp::container_execute(c, "PRAGMA query_only = ON").value();
        EXPECT_EQ(set_read_in_scope(c, 0, 0, true), 500u);
        EXPECT_NE(c.error.get_untracked(), std::nullopt);
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_read = 0"), 500);
        zp::container_execute(c, "PRAGMA query_only = OFF").value();
        c.auto_flush = true;
        dv::drain_turn();
        flush_pending(c);
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_read = 0"), 0);
        EXPECT_EQ(c.error.get_untracked(), std::nullopt);
    });
}

}  // namespace
}  // namespace vozidero::test
