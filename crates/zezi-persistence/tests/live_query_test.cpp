// Live queries over a real article store: the first run, lazy re-runs, the version
// rule, replacement, dead entries, the marking rule and failed runs.

#include <gtest/gtest.h>

#include <algorithm>

#include "container_support.hpp"
#include "duro_vereveza/effect.hpp"
#include "zezi_model/field_id.hpp"
#include "zezi_persistence/live_query.hpp"

namespace zezi_persistence {
namespace {

using namespace test_support;
using testing::TempDir;
using vozidero::Article;
using vozidero::Feed;
using zezi_model::InternedKey;

std::size_t selects(const Trace& trace)
{
    return static_cast<std::size_t>(std::count_if(trace->begin(), trace->end(), [](const std::string& sql) {
        return sql.starts_with("SELECT") && sql.find("articles") != std::string::npos;
    }));
}

Query feed_newest_first(std::int64_t feed)
{
    Query q;
    q.predicate = Eq{"feed", SqlValue::Int(feed)};
    q.order = {OrderTerm{"published_at", false}};
    return q;
}

Query unread()
{
    Query q;
    q.predicate = Eq{"is_read", SqlValue::Int(0)};
    q.order = {OrderTerm{"published_at", false}};
    return q;
}

class LiveQueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        c = open_store(dir / "store.db", trace);
        ASSERT_TRUE(c);
        insert_row(*c, make_feed(1));
        insert_row(*c, make_feed(2));
        for (std::int64_t id = 1; id <= 3; ++id) insert_row(*c, make_article(id, 1));
        ASSERT_TRUE(container_flush(*c));
        trace->clear();
    }

    template <class V>
    void set_field(InternedKey key, std::string_view name, V Article::*member, V value)
    {
        auto handle = store_map_get<Article>(*c);
        zezi_model::table_update_row(zezi_model::field_handle(handle, key, name, member), std::move(value));
    }

    TempDir dir;
    Trace trace = std::make_shared<std::vector<std::string>>();
    ContainerRef c;
};

TEST_F(LiveQueryTest, CreationRunsOnceAndStartsAtVersionZero)
{
    auto live = live_query<Article>(c, feed_newest_first(1));
    EXPECT_EQ(selects(trace), 1u);
    EXPECT_EQ(live_query_version(live), 0u);
    EXPECT_EQ(live_query_rows(live), (std::vector<InternedKey>{3, 2, 1}));
    EXPECT_EQ(live_query_first(live), std::optional<InternedKey>(3));
    EXPECT_EQ(selects(trace), 1u);
}

TEST_F(LiveQueryTest, CleanReadsIssueNoSql)
{
    auto live = live_query<Article>(c, feed_newest_first(1));
    trace->clear();
    for (int i = 0; i < 3; ++i) (void)live_query_rows(live);
    set_field<std::optional<std::string>>(1, "title", &Article::title, std::string("not read by the query"));
    (void)live_query_rows(live);
    EXPECT_EQ(selects(trace), 0u);
    EXPECT_EQ(live_query_version(live), 0u);
}

TEST_F(LiveQueryTest, CreatedWhileWritesPendSeesThem)
{
    insert_row(*c, make_article(4, 1));
    auto live = live_query<Article>(c, feed_newest_first(1));
    EXPECT_EQ(live_query_rows(live), (std::vector<InternedKey>{4, 3, 2, 1}));
}

TEST_F(LiveQueryTest, VersionMovesOnlyWhenKeysOrTheirOrderChange)
{
    auto live = live_query<Article>(c, feed_newest_first(1));
    struct Case {
        const char* what;
        std::int64_t key;
        std::int64_t published_at;
        std::vector<InternedKey> keys;
        std::uint64_t version;
    };
    const Case cases[] = {
        {"same order after a write", 1, 1000, {3, 2, 1}, 0},
        {"reorder", 1, 5000, {1, 3, 2}, 1},
        {"same order again", 1, 6000, {1, 3, 2}, 1},
        {"reorder back", 1, 0, {3, 2, 1}, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        trace->clear();
        set_field(static_cast<InternedKey>(k.key), "published_at", &Article::published_at, k.published_at);
        EXPECT_EQ(live_query_rows(live), k.keys);
        EXPECT_EQ(selects(trace), 1u);  // dirty: re-ran once
        EXPECT_EQ(live_query_version(live), k.version);
    }
}

TEST_F(LiveQueryTest, CountModeBumpsOnlyWhenTheCountChanges)
{
    auto live = live_query<Article>(c, unread(), std::nullopt, LiveMode::Count);
    EXPECT_EQ(live_query_read_count(live), 3u);
    insert_row(*c, make_article(9, 2));
    zezi_model::table_delete_rows(store_map_get<Article>(*c), "delete", 9);
    EXPECT_EQ(live_query_read_count(live), 3u);
    EXPECT_EQ(live_query_version(live), 0u);
    set_field(2, "is_read", &Article::is_read, true);
    EXPECT_EQ(live_query_read_count(live), 2u);
    EXPECT_EQ(live_query_version(live), 1u);
}

TEST_F(LiveQueryTest, AReadAfterAFlushInTheSameTurnSeesTheNewResult)
{
    auto live = live_query<Article>(c, unread());
    set_field(3, "is_read", &Article::is_read, true);
    ASSERT_TRUE(container_flush(*c));  // refreshes the dirty query
    EXPECT_EQ(live_query_version(live), 1u);
    trace->clear();
    EXPECT_EQ(live_query_rows(live), (std::vector<InternedKey>{2, 1}));
    EXPECT_EQ(selects(trace), 0u);
}

TEST_F(LiveQueryTest, AnEffectReadingTheQueryRunsAgainOnlyForRealChanges)
{
    auto live = live_query<Article>(c, unread());
    int runs = 0;
    duro_vereveza::effect_new(
        [&] {
            (void)live_query_rows(live);
            ++runs;
        },
        1);
    EXPECT_EQ(runs, 1);
    set_field<std::optional<std::string>>(1, "title", &Article::title, std::string("x"));
    duro_vereveza::drain_turn();
    EXPECT_EQ(runs, 1);
    set_field(1, "is_read", &Article::is_read, true);
    duro_vereveza::drain_turn();  // the flush refreshes, the version wakes the effect
    duro_vereveza::drain_turn();
    EXPECT_EQ(runs, 2);
}

TEST_F(LiveQueryTest, SetQueryWithAnEqualQueryDoesNothing)
{
    auto live = live_query<Article>(c, feed_newest_first(1));
    trace->clear();
    live_query_set_query(live, feed_newest_first(1));
    EXPECT_EQ(selects(trace), 0u);
    EXPECT_EQ(live_query_version(live), 0u);

    live_query_set_query(live, feed_newest_first(2));
    EXPECT_EQ(selects(trace), 1u);
    EXPECT_GE(live_query_version(live), 1u);
    EXPECT_TRUE(live_query_rows(live).empty());
    EXPECT_TRUE(live.state->pending_ops.borrow()->reset);

    Query limited = feed_newest_first(1);
    limited.limit = 2;
    live_query_set_query(live, std::move(limited));
    EXPECT_EQ(live_query_rows(live), (std::vector<InternedKey>{3, 2}));
}

TEST_F(LiveQueryTest, ADeadHandleIsPurgedAtTheNextChange)
{
    {
        auto live = live_query<Article>(c, unread());
        EXPECT_EQ(c->live_queries.borrow()->size(), 1u);
    }
    EXPECT_EQ(c->live_queries.borrow()->size(), 1u);
    set_field<std::optional<std::string>>(1, "title", &Article::title, std::string("x"));
    EXPECT_EQ(c->live_queries.borrow()->size(), 0u);
}

TEST_F(LiveQueryTest, MarkingRule)
{
    auto live = live_query<Article>(c, unread());
    const std::uint64_t articles = store_map_get<Article>(*c).table_id;
    const std::uint64_t feeds = store_map_get<Feed>(*c).table_id;
    using zezi_model::ChangeRecord;
    auto field = [](std::uint64_t table, std::string_view name, zezi_model::ChangeOrigin origin = std::nullopt) {
        return ChangeRecord{{table, 1, zezi_model::field_id(name)}, name, {}, {}, origin, zezi_model::kind_field};
    };
    struct Case {
        const char* what;
        ChangeRecord record;
        bool dirty;
    };
    const Case cases[] = {
        {"a column the query filters on", field(articles, "is_read"), true},
        {"a column the query orders by", field(articles, "published_at"), true},
        {"a column the query does not read", field(articles, "title"), false},
        {"a merged row from the database", field(articles, "is_read", "database"), true},
        {"a row inserted", ChangeRecord{{articles, 7}, "create", {}, {}, std::nullopt, zezi_model::kind_insert}, true},
        {"a row removed", ChangeRecord{{articles, 7}, "delete", {}, {}, std::nullopt, zezi_model::kind_remove}, true},
        {"the row set", ChangeRecord{{articles, zezi_model::all_rows_marker}, "create", {}, {}, std::nullopt,
                                     zezi_model::kind_insert},
         false},
        {"a whole-table change", ChangeRecord{{articles}, "external", {}, {}, std::nullopt, zezi_model::kind_field},
         true},
        {"a kind-3 change", ChangeRecord{{articles, 1}, "x", {}, {}, std::nullopt, zezi_model::kind_other}, false},
        {"a name that is no field", field(articles, "no_such_field"), false},
        {"another table", field(feeds, "title"), false},
        {"an empty path", ChangeRecord{{}, "x", {}, {}, std::nullopt, zezi_model::kind_field}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        live.state->dirty = false;
        mark_live_queries_dirty(*c, k.record);
        EXPECT_EQ(live.state->dirty, k.dirty);
    }
}

TEST(LiveQueryDiff, KeyListComparison)
{
    EXPECT_FALSE(diff_key_lists({1, 2, 3}, {1, 2, 3}));
    auto removed = diff_key_lists({1, 2, 3}, {1, 3});
    ASSERT_TRUE(removed);
    EXPECT_FALSE(removed->reset);
    EXPECT_EQ(removed->ops, (std::vector<RowOp>{RowOp{RowOp::Kind::Remove, 1, 0, 2}}));
    auto inserted = diff_key_lists({1, 3}, {1, 2, 3});
    ASSERT_TRUE(inserted);
    EXPECT_EQ(inserted->ops, (std::vector<RowOp>{RowOp{RowOp::Kind::Insert, 1, 0, 2}}));
    auto reordered = diff_key_lists({1, 2, 3}, {3, 2, 1});
    ASSERT_TRUE(reordered);
    EXPECT_TRUE(reordered->reset);
}

class FailingLiveQueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        c = open_store_faulty(dir / "store.db", faulty);
        ASSERT_TRUE(c);
        insert_row(*c, make_feed(1));
        for (std::int64_t id = 1; id <= 3; ++id) insert_row(*c, make_article(id, 1));
        ASSERT_TRUE(container_flush(*c));
    }
    TempDir dir;
    testing::FaultyDriver* faulty = nullptr;
    ContainerRef c;
};

TEST_F(FailingLiveQueryTest, AFailedRunKeepsTheAnswerAndTheVersionAndRetries)
{
    auto live = live_query<Article>(c, unread());
    const std::string select = faulty->log().back();
    ASSERT_TRUE(select.starts_with("SELECT")) << select;
    faulty->fail_sql(select);
    auto handle = store_map_get<Article>(*c);
    zezi_model::table_update_row(zezi_model::field_handle(handle, 2, "is_read", &Article::is_read), true);
    EXPECT_EQ(live_query_rows(live), (std::vector<InternedKey>{3, 2, 1}));
    EXPECT_EQ(live_query_version(live), 0u);
    EXPECT_TRUE(duro_vereveza::signal_get_untracked(c->error).value_or("").starts_with("Driver: injected failure"));
    EXPECT_TRUE(live.state->dirty);

    faulty->clear_faults();
    EXPECT_EQ(live_query_rows(live), (std::vector<InternedKey>{3, 1}));
    EXPECT_EQ(live_query_version(live), 1u);
}

TEST_F(FailingLiveQueryTest, ACountThatFailsKeepsTheLastCount)
{
    auto live = live_query<Article>(c, unread(), std::nullopt, LiveMode::Count);
    faulty->fail_sql(faulty->log().back());
    auto handle = store_map_get<Article>(*c);
    zezi_model::table_update_row(zezi_model::field_handle(handle, 2, "is_read", &Article::is_read), true);
    EXPECT_EQ(live_query_read_count(live), 3u);
    EXPECT_EQ(live_query_version(live), 0u);
    faulty->clear_faults();
    EXPECT_EQ(live_query_read_count(live), 2u);
    EXPECT_EQ(live_query_version(live), 1u);
}

}  // namespace
}  // namespace zezi_persistence
