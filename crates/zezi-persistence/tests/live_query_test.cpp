// Live queries over a real article store: the first run, lazy re-runs, the version
// rule, replacement, dead entries, the marking rule (checked against fresh answers on
// generated writes), raw-SQL sources, references and failed runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "container_support.hpp"
#include "duro_vereveza/effect.hpp"
#include "zezi_model/appliers.hpp"
#include "zezi_model/field_id.hpp"
#include "zezi_persistence/live_query.hpp"

namespace zezi_persistence {
namespace {

using namespace test_support;
using testing::TempDir;
using vozidero::Article;
using vozidero::Feed;
using zezi_model::InternedKey;

// Counts the traced statements that begin with SELECT and mention articles, whether they fetch
// keys or count. The writes of a flush are not included, so a test can tell a re-run of its query
// from other traffic.
std::size_t selects(const Trace& trace)
{
    return static_cast<std::size_t>(std::count_if(trace->begin(), trace->end(), [](const std::string& sql) {
        return sql.starts_with("SELECT") && sql.find("articles") != std::string::npos;
    }));
}

// The second member of OrderTerm is false for descending. The fixture's articles are newer the
// higher their id, so the newest-first answer for articles 1 to 3 is 3, 2, 1.
Query feed_newest_first(std::int64_t feed)
{
    Query q;
    q.predicate = Eq{"feed", SqlValue::Int(feed)};
    q.order = {OrderTerm{"published_at", false}};
    return q;
}

// Reads two columns, is_read in the filter and published_at in the order. Tests rely on this when
// they write title, which it does not read, and expect no new run.
Query unread()
{
    Query q;
    q.predicate = Eq{"is_read", SqlValue::Int(0)};
    q.order = {OrderTerm{"published_at", false}};
    return q;
}

// Starts each test from feeds 1 and 2 and the unread articles 1 to 3, which are in feed 1, with
// nothing pending.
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
        // Drops the statements of the set-up, so that the counts in the tests begin at zero.
        trace->clear();
    }

    // V is deduced from both the member and the value, so the two types must be the same. For
    // title the callers name the optional type themselves, because a plain string would deduce a
    // second type and fail to compile.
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
    // Still the one SELECT of the creation: reading the version, the keys and the first key used
    // the answer already held.
    EXPECT_EQ(selects(trace), 1u);
}

TEST_F(LiveQueryTest, CleanReadsIssueNoSql)
{
    auto live = live_query<Article>(c, feed_newest_first(1));
    trace->clear();
    for (int i = 0; i < 3; ++i) (void)live_query_rows(live);
    // Title is in neither the filter nor the order of this query, so the write must not mark it
    // dirty.
    set_field<std::optional<std::string>>(1, "title", &Article::title, std::string("not read by the query"));
    (void)live_query_rows(live);
    EXPECT_EQ(selects(trace), 0u);
    EXPECT_EQ(live_query_version(live), 0u);
}

TEST_F(LiveQueryTest, CreatedWhileWritesPendSeesThem)
{
    // Article 4 is in memory and not yet flushed when the query is created, so a run against the
    // file as it stood would miss it.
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
    // Each case starts from the state the previous one left. Setting article 1 to 5000 makes it
    // the newest, so the order changes and the version becomes 1; 6000 runs the query again but
    // gives the same keys, so the version stays at 1.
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
        // One SELECT for the write: the read re-ran the dirty query once.
        EXPECT_EQ(selects(trace), 1u);  // dirty: re-ran once
        EXPECT_EQ(live_query_version(live), k.version);
    }
}

TEST_F(LiveQueryTest, CountModeBumpsOnlyWhenTheCountChanges)
{
    auto live = live_query<Article>(c, unread(), std::nullopt, LiveMode::Count);
    EXPECT_EQ(live_query_read_count(live), 3u);
    insert_row(*c, make_article(9, 2));
    // Article 9 would have matched, but it comes and goes between two reads. The count is 3 at
    // both of them, so the version must not move.
    zezi_model::table_delete_rows(store_map_get<Article>(*c), "delete", 9);
    EXPECT_EQ(live_query_read_count(live), 3u);
    EXPECT_EQ(live_query_version(live), 0u);
    set_field(2, "is_read", &Article::is_read, true);
    EXPECT_EQ(live_query_read_count(live), 2u);
    EXPECT_EQ(live_query_version(live), 1u);
}

TEST_F(LiveQueryTest, ACountGivenAtCreationIsTakenUnlessWritesArePending)
{
    Query query;
    query.predicate = Eq{"is_read", SqlValue::Int(0)};
    // The caller has counted already and passes 3. With nothing pending that figure is taken as it
    // is, which saves the SELECT the next line looks for.
    auto given = live_query_counted<Article>(c, query_clone(query), 3);
    EXPECT_EQ(selects(trace), 0u);
    EXPECT_EQ(live_query_read_count(given), 3u);
    set_field(2, "is_read", &Article::is_read, true);
    EXPECT_EQ(live_query_read_count(given), 2u);  // later changes count as for any live count

    // A write not yet in the database may make the caller's figure stale.
    insert_row(*c, make_article(9, 1));
    auto counted = live_query_counted<Article>(c, query_clone(query), 2);
    // The caller's 2 is set aside because article 9 is still waiting to be written. Articles 1, 3
    // and 9 are unread, so the query's own count is 3.
    EXPECT_EQ(live_query_read_count(counted), 3u);
    // The older query reached 2 when article 2 was read, and article 9 brings it to 3 as well.
    EXPECT_EQ(live_query_read_count(given), 3u);
}

TEST_F(LiveQueryTest, ACountGivenWithAReplacementIsTakenUnlessWritesArePending)
{
    const auto unread_in = [](std::int64_t feed) {
        return query_filter(Query{}, filter_and(Eq{"is_read", SqlValue::Int(0)}, Eq{"feed", SqlValue::Int(feed)}));
    };
    auto live = live_query<Article>(c, unread_in(1), std::nullopt, LiveMode::Count);
    ASSERT_EQ(live_query_read_count(live), 3u);
    trace->clear();
    // Feed 2 has no articles, so 0 is the true figure. It replaces the 3 of the old query, which
    // is why the version moves although no SQL runs.
    live_query_set_counted_query(live, unread_in(2), 0);
    EXPECT_EQ(selects(trace), 0u);
    EXPECT_EQ(live_query_read_count(live), 0u);
    EXPECT_EQ(live_query_version(live), 1u);
    insert_row(*c, make_article(9, 2));
    EXPECT_EQ(live_query_read_count(live), 1u);  // later changes count for the new query
    insert_row(*c, make_article(10, 1));
    // Article 10 belongs to feed 1, which the replaced query counted; the new one must ignore it.
    EXPECT_EQ(live_query_read_count(live), 1u);

    // A write not yet in the database may make the caller's figure stale: with one
    // pending, even of another table, the query counts for itself.
    insert_row(*c, make_feed(3));
    // The figure 99 is wrong on purpose, so it would show if it were taken. The right answer is 4:
    // articles 1, 2, 3 and 10.
    live_query_set_counted_query(live, unread_in(1), 99);
    EXPECT_EQ(live_query_read_count(live), 4u);
}

// Changes no flush can write yet are in the rows the window shows: a count moves by
// their known effect, keeps it when it counts the file again, and counts the file
// alone once they are written.
TEST_F(LiveQueryTest, ACountFollowsChangesNotWrittenYet)
{
    auto store = create_model_store(*c, 10);  // change records then carry the rows
    auto count = live_query<Article>(c, unread(), std::nullopt, LiveMode::Count);
    // The same count by feed, with a group the changes leave alone.
    insert_row(*c, make_article(4, 2));
    auto by_feed = live_query_grouped_count<Article>(c, query_filter(Query{}, Eq{"is_read", SqlValue::Int(0)}),
                                                     "feed");
    ASSERT_EQ(live_query_read_count(count), 4u);
    // n is the number of unread articles in feed 1. Article 4 in feed 2 stays unread throughout,
    // so the total is n + 1 and group 2 stays at 1.
    auto expect_counts = [&](std::uint64_t n) {
        EXPECT_EQ(live_query_read_count(count), n + 1);
        EXPECT_EQ(live_query_group_count(by_feed, 1), n);
        EXPECT_EQ(live_query_group_count(by_feed, 2), 1u);
    };
    // SQLite then refuses writes on this connection but still answers reads, so the flush fails
    // and its changes stay pending while the counts can be read.
    ASSERT_TRUE(container_execute(*c, "PRAGMA query_only = ON"));
    set_field(2, "is_read", &Article::is_read, true);
    EXPECT_FALSE(container_flush(*c));
    // The first change is followed through this explicit call. The one after it, made while the
    // write is still waiting, is followed without a further call.
    follow_unwritten_changes(*c);
    expect_counts(2);
    set_field(3, "is_read", &Article::is_read, true);
    expect_counts(1);
    // Whatever makes it count the file again (a change it cannot weigh) keeps them.
    count.state->dirty = true;
    // Forces a new count from a file that still holds all four articles as unread. The two pending
    // reads must be taken off that figure again, giving 2 in total and 1 for feed 1.
    by_feed.state->dirty = true;
    expect_counts(1);
    ASSERT_TRUE(container_execute(*c, "PRAGMA query_only = OFF"));
    ASSERT_TRUE(container_flush(*c));
    // The file now contains both changes. If their effect were still subtracted, the total would
    // drop to 0 instead of staying at 2.
    expect_counts(1);
    set_field(1, "is_read", &Article::is_read, true);
    ASSERT_TRUE(container_flush(*c));
    // An ordinary change after the recovery is counted once, which shows that no correction was
    // left over.
    expect_counts(0);
}

TEST_F(LiveQueryTest, AReadAfterAFlushInTheSameTurnSeesTheNewResult)
{
    auto live = live_query<Article>(c, unread());
    set_field(3, "is_read", &Article::is_read, true);
    ASSERT_TRUE(container_flush(*c));  // refreshes the dirty query
    // The version has moved before the rows are read, so readers that watch it are told by the
    // flush itself.
    EXPECT_EQ(live_query_version(live), 1u);
    trace->clear();
    EXPECT_EQ(live_query_rows(live), (std::vector<InternedKey>{2, 1}));
    // The flush did the run, and the read takes its result without a SELECT.
    EXPECT_EQ(selects(trace), 0u);
}

TEST_F(LiveQueryTest, AnEffectReadingTheQueryRunsAgainOnlyForRealChanges)
{
    auto live = live_query<Article>(c, unread());
    int runs = 0;
    // The effect runs once when it is made, and reading the rows inside it ties it to the query.
    // It should run again only when the query's version moves.
    duro_vereveza::effect_new(
        [&] {
            (void)live_query_rows(live);
            ++runs;
        },
        1);
    EXPECT_EQ(runs, 1);
    set_field<std::optional<std::string>>(1, "title", &Article::title, std::string("x"));
    duro_vereveza::drain_turn();
    // The title write is flushed in this turn, but the query does not read that column, so its
    // version stays and the effect sleeps.
    EXPECT_EQ(runs, 1);
    set_field(1, "is_read", &Article::is_read, true);
    duro_vereveza::drain_turn();  // the flush refreshes, the version wakes the effect
    duro_vereveza::drain_turn();
    // Exactly one more run over both turns: a change of one answer must not wake the effect twice.
    EXPECT_EQ(runs, 2);
}

TEST_F(LiveQueryTest, SetQueryWithAnEqualQueryDoesNothing)
{
    auto live = live_query<Article>(c, feed_newest_first(1));
    trace->clear();
    // The query is built anew, so it is the content that has to compare equal, not the object.
    live_query_set_query(live, feed_newest_first(1));
    EXPECT_EQ(selects(trace), 0u);
    EXPECT_EQ(live_query_version(live), 0u);

    live_query_set_query(live, feed_newest_first(2));
    // A different query runs at once, inside the call, without waiting for a read.
    EXPECT_EQ(selects(trace), 1u);
    EXPECT_GE(live_query_version(live), 1u);
    EXPECT_TRUE(live_query_rows(live).empty());
    // The pending row operations are marked as a reset, since the rows of one feed cannot be
    // described as small edits of another feed's list.
    EXPECT_TRUE(live.state->pending_ops.borrow()->reset);

    Query limited = feed_newest_first(1);
    limited.limit = 2;
    live_query_set_query(live, std::move(limited));
    // The limit cuts the answer 3, 2, 1 to its first two keys.
    EXPECT_EQ(live_query_rows(live), (std::vector<InternedKey>{3, 2}));
}

TEST_F(LiveQueryTest, ADeadHandleIsPurgedAtTheNextChange)
{
    {
        auto live = live_query<Article>(c, unread());
        EXPECT_EQ(c->live_queries.borrow()->size(), 1u);
    }
    // Destroying the handle leaves its entry in the container's list, so the size is still 1 here.
    EXPECT_EQ(c->live_queries.borrow()->size(), 1u);
    set_field<std::optional<std::string>>(1, "title", &Article::title, std::string("x"));
    // The query did not read the written column, but the change still made the container go
    // through its list, and the dead entry was dropped on the way.
    EXPECT_EQ(c->live_queries.borrow()->size(), 0u);
}

TEST_F(LiveQueryTest, MarkingRule)
{
    auto live = live_query<Article>(c, unread());
    const std::uint64_t articles = store_map_get<Article>(*c).table_id;
    const std::uint64_t feeds = store_map_get<Feed>(*c).table_id;
    using zezi_model::ChangeRecord;
    // Builds a record by hand for row 1 of a table. It carries no values, so the rule cannot weigh
    // the row and has to decide by table and column.
    auto field = [](std::uint64_t table, std::string_view name, zezi_model::ChangeOrigin origin = std::nullopt) {
        return ChangeRecord{{table, 1, zezi_model::field_id(name)}, name, {}, {}, origin, zezi_model::kind_field};
    };
    struct Case {
        const char* what;
        ChangeRecord record;
        bool dirty;
    };
    // Key 7 exists neither in memory nor in the file. Its insertion may add to the answer and
    // marks the query, while its removal cannot take anything away and does not. A change of the
    // whole table names no row, so it has to mark.
    const Case cases[] = {
        {"a column the query filters on", field(articles, "is_read"), true},
        {"a column the query orders by", field(articles, "published_at"), true},
        {"a column the query does not read", field(articles, "title"), false},
        {"a merged row from the database", field(articles, "is_read", "database"), true},
        {"a row inserted", ChangeRecord{{articles, 7}, "create", {}, {}, std::nullopt, zezi_model::kind_insert}, true},
        {"a row removed", ChangeRecord{{articles, 1}, "delete", {}, {}, std::nullopt, zezi_model::kind_remove}, true},
        {"a row removed that neither memory nor the database holds",
         ChangeRecord{{articles, 7}, "delete", {}, {}, std::nullopt, zezi_model::kind_remove}, false},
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
        // The flag stays set until the query runs again, so it is cleared by hand to keep one case
        // from deciding the next.
        live.state->dirty = false;
        // The rule is called directly with the record; no row changes, so the flag shows the
        // decision alone.
        mark_live_queries_dirty(*c, k.record);
        EXPECT_EQ(live.state->dirty, k.dirty);
    }
}

TEST_F(LiveQueryTest, WritingTheOwnColumnOfARelationMarksAQueryThroughIt)
{
    Query q;
    // Matches articles whose feed has the title "Feed 2". The articles are all in feed 1, so the
    // answer starts empty.
    q.predicate = Related{RelationQuantifier::Any, 0, "articles", "feed", "feeds",
                          box(Eq{"title", SqlValue::Text("Feed 2")})};
    auto live = live_query<Article>(c, std::move(q));
    EXPECT_TRUE(live_query_rows(live).empty());
    // The filter does not compare the feed column itself, it reaches feeds through it. Writing it
    // can still change the answer, so it has to be watched like a filtered column.
    set_field(1, "feed", &Article::feed, zezi_model::One<Feed>::to(2));
    EXPECT_TRUE(live.state->dirty);
    EXPECT_EQ(live_query_rows(live), (std::vector<InternedKey>{1}));
}

TEST_F(LiveQueryTest, RowsThatMatchNeitherBeforeNorAfterLeaveAQueryClean)
{
    auto store = create_model_store(*c, 10);  // change records carry values while a store observes them
    Query feed_two;
    feed_two.predicate = filter_and(Eq{"feed", SqlValue::Int(2)}, Eq{"is_read", SqlValue::Int(0)});
    auto count = live_query<Article>(c, std::move(feed_two), std::nullopt, LiveMode::Count);
    trace->clear();
    set_field(1, "is_read", &Article::is_read, true);  // an article of feed 1
    // The article is in feed 1 before and after the write, so it cannot match whatever its read
    // flag says. The flag is looked at directly because reading the count could clear it.
    EXPECT_FALSE(count.state->dirty);
    insert_row(*c, make_article(9, 1));
    EXPECT_FALSE(count.state->dirty);
    // A row that starts to match moves the count by one, without counting again.
    insert_row(*c, make_article(10, 2));
    EXPECT_FALSE(count.state->dirty);
    // The query is not dirty, but a change of one is waiting to be applied by the next read.
    EXPECT_TRUE(count.state->count_change_pending);
    trace->clear();
    EXPECT_EQ(live_query_read_count(count), 1u);
    EXPECT_EQ(live_query_version(count), 1u);
    // The new count came from the pending change, so no counting statement may appear in the
    // trace.
    for (const auto& sql : *trace) EXPECT_EQ(sql.find("COUNT"), std::string::npos) << sql;
}

// A grouped count follows a row's exact change in its groups without counting
// again; a change it cannot weigh counts only the row's group again, and one
// whose group it cannot tell counts every group.
TEST_F(LiveQueryTest, AGroupedCountMovesTheGroupsARowLeavesAndJoins)
{
    auto store = create_model_store(*c, 10);  // change records carry values while a store observes them
    // Two articles for the second group, so that the counts start at 3 for feed 1 and 2 for feed
    // 2.
    for (std::int64_t id = 4; id <= 5; ++id) insert_row(*c, make_article(id, 2));
    ASSERT_TRUE(container_flush(*c));
    auto counts = live_query_grouped_count<Article>(c, query_filter(Query{}, Eq{"is_read", SqlValue::Int(0)}),
                                                    "feed");
    using Counts = std::unordered_map<std::int64_t, std::uint64_t>;
    ASSERT_EQ(live_query_group_counts(counts), (Counts{{1, 3}, {2, 2}}));
    auto articles = store_map_get<Article>(*c);
    // Sorts the counting statements in the trace into those limited to some groups by an IN list
    // and those over the whole table. An empty result means the counts moved without SQL.
    auto counted_groups = [&] {
        std::vector<std::string> out;
        for (const auto& sql : *trace)
            if (sql.find("COUNT(*)") != std::string::npos) out.push_back(sql.find(" IN (") != std::string::npos ? "some" : "all");
        return out;
    };
    struct Case {
        const char* what;
        std::function<void()> write;
        Counts counts;
        std::vector<std::string> counted;  // the counts run: "some" groups, or "all"
    };
    // The cases build on one another. Reading article 2 takes group 1 from 3 to 2; moving article
    // 1 gives 1 and 3; inserting article 6 gives 2 and 3; deleting 3 and 6 empties group 1, which
    // then disappears from the map. Article 2 is read by now, so moving it changes nothing.
    const Case cases[] = {
        {"a row read", [&] { set_field(2, "is_read", &Article::is_read, true); }, {{1, 2}, {2, 2}}, {}},
        {"a row moved to another group",
         [&] { set_field(1, "feed", &Article::feed, zezi_model::One<Feed>::to(2)); },
         {{1, 1}, {2, 3}},
         {}},
        {"a row inserted", [&] { insert_row(*c, make_article(6, 1)); }, {{1, 2}, {2, 3}}, {}},
        {"a group emptied",
         [&] { zezi_model::table_delete_rows(articles, "delete", std::vector<InternedKey>{3, 6}); },
         {{2, 3}},
         {}},
        {"a row that does not match written", [&] { set_field(2, "feed", &Article::feed, zezi_model::One<Feed>::to(1)); },
         {{2, 3}},
         {}},
        {"a write whose values the record does not carry",
         [&] {
             // The row is changed by SQL behind the model's back and then announced by a record
             // without values. The old contribution of article 4 is unknown, so its group, feed 2,
             // is counted again: articles 1 and 5 are left.
             ASSERT_TRUE(container_execute(*c, "UPDATE articles SET is_read = 1 WHERE id = 4"));
             mark_live_queries_dirty(*c, zezi_model::ChangeRecord{{articles.table_id, 4, zezi_model::field_id("is_read")},
                                                                  "is_read", {}, {}, std::nullopt,
                                                                  zezi_model::kind_field});
         },
         {{2, 2}},
         {"some"}},
    };
    std::uint64_t version = live_query_version(counts);
    Counts shown = live_query_group_counts(counts);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        trace->clear();
        k.write();
        ASSERT_TRUE(container_flush(*c));
        EXPECT_EQ(live_query_group_counts(counts), k.counts);
        EXPECT_EQ(counted_groups(), k.counted);
        // A group that is not in the map reads as 0.
        EXPECT_EQ(live_query_group_count(counts, 1), k.counts.contains(1) ? k.counts.at(1) : 0);
        // The version must move exactly when the map differs from the one of the case before, in
        // both directions.
        EXPECT_EQ(live_query_version(counts) > version, k.counts != shown) << "the version moves with a group";
        version = live_query_version(counts);
        shown = k.counts;
    }
    // A change it cannot place counts every group again.
    trace->clear();
    // The path holds only the table, so no row and no group can be derived from the record.
    mark_live_queries_dirty(*c, zezi_model::ChangeRecord{{articles.table_id}, "external", {}, {}, std::nullopt,
                                                         zezi_model::kind_other});
    EXPECT_EQ(live_query_group_counts(counts), (Counts{{2, 2}}));
    EXPECT_EQ(counted_groups(), (std::vector<std::string>{"all"}));
    // All groups were counted again, but equal figures must not wake the readers.
    EXPECT_EQ(live_query_version(counts), version) << "the same figures";
}

// A feed list ordered by position, then title: renaming a feed re-runs nothing
// while the new title keeps the feed between its neighbours; a write that moves
// it past one does, and the answer then is the fresh one.
TEST_F(LiveQueryTest, AWriteThatKeepsItsRowInPlaceLeavesAnOrderedAnswerClean)
{
    auto store = create_model_store(*c, 10);
    auto feeds = store_map_get<Feed>(*c);
    for (std::int64_t id = 3; id <= 5; ++id) insert_row(*c, make_feed(id));
    auto position = [&](InternedKey key, double value) {
        zezi_model::table_update_row(zezi_model::field_handle(feeds, key, "position", &Feed::position), value);
    };
    // Distinct positions 1 to 5 settle the order by themselves, so a title matters only once two
    // positions are equal.
    for (InternedKey key = 1; key <= 5; ++key) position(key, static_cast<double>(key));
    Query q;
    q.order = {OrderTerm{"position", true}, OrderTerm{"title", true}};
    auto live = live_query<Feed>(c, std::move(q));
    ASSERT_EQ(live_query_rows(live), (std::vector<InternedKey>{1, 2, 3, 4, 5}));
    const std::uint64_t version = live_query_version(live);
    auto title = [&](InternedKey key, std::string value) {
        zezi_model::table_update_row(zezi_model::field_handle(feeds, key, "title", &Feed::title), std::move(value));
    };
    struct Case {
        const char* what;
        std::function<void()> write;
        bool dirty;
        std::vector<InternedKey> keys;
    };
    // The cases build on one another. Moving feed 3 to 4.0 ties it with feed 4, and "Feed 4" sorts
    // before "Zzz", so they swap. Naming feed 4 "Zzzz" puts it behind again. The title "Zzz" then
    // makes the two equal in both terms, and the lower key keeps feed 3 first, so nothing moves.
    const Case cases[] = {
        {"a title behind a distinct position", [&] { title(3, "Zzz"); }, false, {1, 2, 3, 4, 5}},
        {"the first row's title", [&] { title(1, ""); }, false, {1, 2, 3, 4, 5}},
        {"the last row's position, further on", [&] { position(5, 9.0); }, false, {1, 2, 3, 4, 5}},
        {"a position between the same neighbours", [&] { position(3, 3.5); }, false, {1, 2, 3, 4, 5}},
        {"a position equal to a neighbour's (the title decides)", [&] { position(3, 4.0); }, true, {1, 2, 4, 3, 5}},
        {"a position past a neighbour", [&] { position(1, 2.5); }, true, {2, 1, 4, 3, 5}},
        {"a title past its neighbour at the same position", [&] { title(4, "Zzzz"); }, true, {2, 1, 3, 4, 5}},
        {"a title equal to its neighbour's (the key decides)", [&] { title(4, "Zzz"); }, false, {2, 1, 3, 4, 5}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        k.write();
        // Checked before anything is read, because a read would run the query and clear the flag.
        EXPECT_EQ(live.state->dirty, k.dirty);
        Query fresh_query;
        fresh_query.order = {OrderTerm{"position", true}, OrderTerm{"title", true}};
        auto fresh = live_query<Feed>(c, std::move(fresh_query));
        // A wrongly clean query would still show its old order here, while the fresh one has just
        // asked the database.
        EXPECT_EQ(live_query_rows(live), live_query_rows(fresh));
        EXPECT_EQ(live_query_rows(live), k.keys);
    }
    // Three of the writes changed the order, so the version must have moved on from its first
    // value.
    EXPECT_GT(live_query_version(live), version);
}

// Inserts of keys a probe found missing from the database read no row back to mark
// the live queries, and the counts follow them; a key the probe found, or one
// inserted after a flush ended the probe's word, is read back as before.
TEST_F(LiveQueryTest, InsertsOfKeysAProbeFoundMissingReadNoRowBack)
{
    auto store = create_model_store(*c, 10);  // change records then carry the rows
    auto count = live_query<Article>(c, query_filter(Query{}, Eq{"feed", SqlValue::Int(1)}), std::nullopt,
                                     LiveMode::Count);
    auto unread_rows = live_query<Article>(c, unread());
    // Counts the selects that fetch one article by its id, the form used to learn what a row was
    // before a write.
    auto reads_back = [&] {
        return std::count_if(trace->begin(), trace->end(), [](const std::string& sql) {
            return sql.starts_with("SELECT id, guid") &&
                   sql.find(" FROM articles WHERE id = ") != std::string::npos;
        });
    };
    auto articles = store_map_get<Article>(*c);
    {
        // Article 2 is stored by the fixture, 4 and 5 are not, so the probe has both answers to
        // give.
        const std::vector<InternedKey> keys{2, 4, 5};
        trace->clear();
        const StoredKeysProbe probe(*c, articles.table_id, keys);
        // One SELECT covers the three keys, however the inserts that follow turn out.
        EXPECT_EQ(selects(trace), 1u);
        EXPECT_TRUE(probe.stored(2));
        EXPECT_FALSE(probe.stored(4));
        EXPECT_FALSE(probe.stored(5));
        insert_row(*c, make_article(4, 1));
        insert_row(*c, make_article(5, 2));
        // Both keys are known to be missing, so there is no earlier row to fetch, and the inserts
        // can be weighed from their own values.
        EXPECT_EQ(reads_back(), 0);
        ASSERT_TRUE(container_flush(*c));
        // The flush may have stored any of them: the probe's word ends with it.
        insert_row(*c, make_article(6, 1));
        // Article 6 was inserted after the flush, so its old state has to be looked up, although
        // the probe object is still in scope.
        EXPECT_EQ(reads_back(), 1);
    }
    // Articles 1, 2, 3, 4 and 6 are in feed 1; article 5 is in feed 2 and shows up only in the
    // unread list.
    EXPECT_EQ(live_query_read_count(count), 5u);
    EXPECT_EQ(live_query_rows(unread_rows), (std::vector<InternedKey>{6, 5, 4, 3, 2, 1}));
    // What the container remembered about missing rows must be gone once the probe's scope has
    // ended, or a later insert could trust an outdated answer.
    EXPECT_FALSE(c->absent_rows.has_value());
}

// Undo and redo of a bulk field write, whose rows have left memory since, move
// the live counts by each row's exact change: after the flush every count is the
// database's, and none is counted again.
TEST_F(LiveQueryTest, UndoAndRedoMoveCountsByEachRowsChange)
{
    auto store = create_model_store(*c, 10);
    // Far fewer than the 30 articles, so that most rows are not kept in memory.
    c->row_cap = 4;
    // Even ids go to feed 1 and odd ones to feed 2, so both feed counts are affected by the bulk
    // write below.
    for (std::int64_t id = 4; id <= 30; ++id) insert_row(*c, make_article(id, 1 + id % 2));
    duro_vereveza::drain_turn();
    // The SQL counterparts of predicate(i). The two are matched by position, so an entry added or
    // moved in one has to be added or moved in the other.
    const std::string counted[] = {"is_read = 0", "feed = 1 AND is_read = 0", "feed = 2 AND is_read = 0",
                                   "is_read = 1"};
    auto predicate = [](std::size_t i) -> Predicate {
        const Eq unread{"is_read", SqlValue::Int(0)};
        switch (i) {
        case 0: return unread;
        case 1: return filter_and(Eq{"feed", SqlValue::Int(1)}, unread);
        case 2: return filter_and(Eq{"feed", SqlValue::Int(2)}, unread);
        default: return Eq{"is_read", SqlValue::Int(1)};
        }
    };
    std::vector<LiveQuery> counts;
    for (std::size_t i = 0; i < std::size(counted); ++i)
        counts.push_back(live_query<Article>(c, query_filter(Query{}, predicate(i)), std::nullopt, LiveMode::Count));

    auto articles = store_map_get<Article>(*c);
    std::vector<InternedKey> keys;
    // Leaves out the multiples of 3, which makes 20 of the 30 keys, so the counts have rows that
    // stay as well as rows that change.
    for (InternedKey key = 1; key <= 30; ++key)
        if (key % 3 != 0) keys.push_back(key);
    // The rows are brought into memory first, because the bulk write is applied to rows that are
    // there.
    ASSERT_TRUE(load_rows_by_keys(*c, articles.table_id, keys));
    (void)zezi_model::table_update_rows(articles, keys, "is_read", &Article::is_read, true);
    duro_vereveza::drain_turn();
    // After the bulk write the history allows undo, then redo, then undo again. This tests the
    // step in both directions and once more from a state that redo produced.
    for (bool redo : {false, true, false}) {
        SCOPED_TRACE(redo ? "redo" : "undo");
        (void)zezi_model::evict_keys(articles, zezi_model::row_keys(articles));
        // Cleared just before the step, so the trace holds what the undo or redo and its flush
        // issued.
        trace->clear();
        ASSERT_TRUE(redo ? zezi_model::model_redo(*store) : zezi_model::model_undo(*store));
        duro_vereveza::drain_turn();
        // Nothing may be waiting, otherwise the comparison with the database below would compare
        // different states.
        EXPECT_FALSE(writes_pending(*c));
        // The trace is searched before count_of runs its own statements, so a hit can come only
        // from a live count that counted again.
        for (const auto& sql : *trace) EXPECT_EQ(sql.find("COUNT("), std::string::npos) << sql;
        for (std::size_t i = 0; i < counts.size(); ++i)
            EXPECT_EQ(static_cast<std::int64_t>(live_query_read_count(counts[i])),
                      count_of(*c, "SELECT count(*) FROM articles WHERE " + counted[i]))
                << counted[i];
    }
}

// Generated writes (inserts, replacements, deletes, field writes, also of rows that
// only the database holds, fields set by name as undo replays them, inserts
// under a probe of the stored keys, and loads)
// under queries of every shape the marking rule knows, counts that follow exact
// changes among them; after each batch every live answer equals the answer of the
// same query run afresh.
TEST(LiveQueryMarking, NeverLeavesAStaleAnswerOnGeneratedWrites)
{
    TempDir dir;
    ContainerRef c = open_store(dir / "store.db");
    ASSERT_TRUE(c);
    auto store = create_model_store(*c, 10);
    for (std::int64_t f = 1; f <= 3; ++f) insert_row(*c, make_feed(f));
    ASSERT_TRUE(container_flush(*c));

    // A query is moved into the live query that runs it, so each comparison needs a new list. The
    // order is fixed, so entry i is the fresh twin of live query i.
    auto make_queries = [] {
        std::vector<std::pair<Query, LiveMode>> out;
        // The default order is newest first; the entries further down pass their own order to test
        // writes that move rows.
        auto add = [&](Predicate p, LiveMode mode, std::optional<std::uint64_t> limit = std::nullopt,
                       std::vector<OrderTerm> order = {OrderTerm{"published_at", false}}) {
            Query q;
            q.predicate = std::move(p);
            q.order = std::move(order);
            q.limit = limit;
            out.emplace_back(std::move(q), mode);
        };
        for (std::int64_t f = 1; f <= 3; ++f)
            add(filter_and(Eq{"feed", SqlValue::Int(f)}, Eq{"is_read", SqlValue::Int(0)}), LiveMode::Count);
        add(Eq{"is_read", SqlValue::Int(0)}, LiveMode::Rows);
        add(Eq{"feed", SqlValue::Int(3)}, LiveMode::Rows, 2);
        add(filter_not(Eq{"feed", SqlValue::Int(1)}), LiveMode::Count);
        add(filter_or(Eq{"feed", SqlValue::Int(2)}, Between{"published_at", SqlValue::Int(3), SqlValue::Int(8)}),
            LiveMode::Rows);
        add(Ne{"is_starred", SqlValue::Int(0)}, LiveMode::Count);
        add(Eq{"is_read", SqlValue::Int(0)}, LiveMode::Count);
        add(filter_and(Ge{"published_at", SqlValue::Int(5)}, Eq{"is_read", SqlValue::Int(0)}), LiveMode::Count);
        add(filter_or(KeyIn{{1, 3, 5}}, Lt{"published_at", SqlValue::Int(2)}), LiveMode::Count);
        // A limited count: single additions and removals do not carry over simply to its figure
        // once more rows match than the limit of 3.
        add(Eq{"is_read", SqlValue::Int(0)}, LiveMode::Count, 3);
        add(KeyIn{{2, 4, 6, 8}}, LiveMode::Rows);
        add(Eq{"title", SqlValue::Text("b")}, LiveMode::Count);
        add(filter_not(Related{RelationQuantifier::Any, 0, "articles", "feed", "feeds",
                               box(Eq{"title", SqlValue::Text("Feed 2")})}),
            LiveMode::Rows);
        // Orders whose columns the writes move, with ties left to the key.
        add(MatchAll{}, LiveMode::Rows, std::nullopt, {OrderTerm{"title", true}, OrderTerm{"published_at", false}});
        // Here a write can push a row out of the first three and let another in that was not
        // written at all.
        add(Eq{"is_read", SqlValue::Int(0)}, LiveMode::Rows, 3, {OrderTerm{"title", false}});
        add(Ne{"feed", SqlValue::Int(2)}, LiveMode::Rows, std::nullopt, {OrderTerm{"is_starred", true}});
        return out;
    };
    std::vector<LiveQuery> live;
    for (auto& [q, mode] : make_queries()) live.push_back(live_query<Article>(c, std::move(q), std::nullopt, mode));
    // Grouped counts, by the feed (which the writes move) and by a column the
    // filter reads too.
    auto make_grouped = [] {
        // Holds the filter and the grouping column. As with make_queries, the position ties a live
        // count to its fresh twin.
        std::vector<std::pair<Query, std::string>> out;
        auto add = [&](Predicate p, std::string column) {
            out.emplace_back(query_filter(Query{}, std::move(p)), std::move(column));
        };
        add(Eq{"is_read", SqlValue::Int(0)}, "feed");
        add(MatchAll{}, "feed");
        add(filter_or(KeyIn{{1, 3, 5}}, Lt{"published_at", SqlValue::Int(4)}), "feed");
        add(Ne{"is_starred", SqlValue::Int(0)}, "published_at");
        add(Eq{"title", SqlValue::Text("b")}, "is_read");
        return out;
    };
    std::vector<LiveQuery> grouped;
    for (auto& [q, column] : make_grouped())
        grouped.push_back(live_query_grouped_count<Article>(c, std::move(q), std::move(column)));

    auto articles = store_map_get<Article>(*c);
    // The fixed seed makes a failing step come up again on the next run, and the trace message
    // names that step.
    std::mt19937 random(20261216);
    // Gives a number from 0 to n - 1.
    auto pick = [&](int n) { return static_cast<std::int64_t>(random() % static_cast<unsigned>(n)); };
    for (int step = 0; step < 600; ++step) {
        // Ten keys for 600 steps means that inserts often hit an existing row and become
        // replacements, and that deletes and field writes often meet a row that is missing or only
        // in the database.
        const InternedKey key = static_cast<InternedKey>(1 + pick(10));
        // Read before the switch, since eviction in the default case applies to a row that was in
        // memory when the step began.
        const bool resident = zezi_model::contains_row(articles, key);
        // The numbers 0 to 9 have their own cases, and 10 falls to the default, so the eleven
        // kinds of step are equally likely.
        switch (pick(11)) {
        case 0: {
            auto a = make_article(static_cast<std::int64_t>(key), 1 + pick(3), pick(2) ? "a" : "b");
            a.published_at = pick(10);
            a.is_read = pick(2) == 1;
            zezi_model::table_insert_row(articles, "create", key, std::move(a));
            break;
        }
        // The key may not exist, which must leave the answers as they are.
        case 1: zezi_model::table_delete_rows(articles, "delete", key); break;
        case 2:
            zezi_model::table_update_row(zezi_model::field_handle(articles, key, "is_read", &Article::is_read),
                                         pick(2) == 1);
            break;
        case 3:
            zezi_model::table_update_row(zezi_model::field_handle(articles, key, "feed", &Article::feed),
                                         zezi_model::One<Feed>::to(static_cast<InternedKey>(1 + pick(3))));
            break;
        case 4:
            zezi_model::table_update_row(
                zezi_model::field_handle(articles, key, "published_at", &Article::published_at), pick(10));
            break;
        case 5:
            zezi_model::table_update_row(zezi_model::field_handle(articles, key, "title", &Article::title),
                                         std::optional<std::string>(pick(2) ? "a" : "b"));
            break;
        case 6:
            zezi_model::table_update_row(zezi_model::field_handle(articles, key, "is_starred", &Article::is_starred),
                                         pick(2) == 1);
            break;
        case 7:
            // Merged from the database: nothing is written.
            ASSERT_TRUE(load_rows_by_keys(*c, articles.table_id, std::vector<InternedKey>{key}));
            break;
        case 8: {
            // As a refresh stores a document: pending article writes flushed, the
            // document's keys probed, those not stored inserted.
            ASSERT_TRUE(container_flush(*c));
            // One to four keys, and the same key can turn up more than once.
            std::vector<InternedKey> keys{key};
            for (int i = pick(4); i > 0; --i) keys.push_back(static_cast<InternedKey>(1 + pick(10)));
            const StoredKeysProbe probe(*c, articles.table_id, keys);
            for (InternedKey k : keys) {
                // Stored keys are skipped, as a refresh does not insert them again. One in four of
                // the missing keys is left out too, so the probe also knows of keys that are not
                // inserted.
                if (probe.stored(k) || pick(4) == 0) continue;
                auto a = make_article(static_cast<std::int64_t>(k), 1 + pick(3), pick(2) ? "a" : "b");
                a.published_at = pick(10);
                zezi_model::table_insert_row(articles, "create", k, std::move(a));
            }
            break;
        }
        case 9: {
            // As undo replays a field: set by name.
            const std::pair<const char*, zezi_model::SharedValue> writes[] = {
                {"is_read", zezi_model::SharedValue::of(pick(2) == 1)},
                {"feed", zezi_model::SharedValue::of(
                             zezi_model::One<Feed>::to(static_cast<InternedKey>(1 + pick(3))))},
                {"published_at", zezi_model::SharedValue::of(pick(10))},
                {"is_starred", zezi_model::SharedValue::of(pick(2) == 1)},
            };
            // The field is found by its name and the value comes in a type-erased holder, so this
            // path does not go through the typed member pointers of the cases above.
            const auto& [name, value] = writes[pick(4)];
            (void)zezi_model::apply_set_field(articles, key, name, value);
            break;
        }
        default:
            // Only the database keeps the row: later writes find it there.
            ASSERT_TRUE(container_flush(*c));
            // With the row flushed and then evicted, the next write to this key has no old values
            // in memory and has to get them from the database or mark the queries.
            if (resident) zezi_model::evict_keys(articles, {key});
            break;
        }
        // About two steps in three go on without a read, so pending moves of a count add up and
        // flags stay set across several writes.
        if (pick(3) != 0) continue;  // several writes between reads, too
        auto fresh_queries = make_queries();
        for (std::size_t i = 0; i < live.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "step " << step << ", query " << i);
            auto& [q, mode] = fresh_queries[i];
            // The fresh query is created while the live ones still have their changes to apply,
            // and its answer is the reference for the one at the same position.
            LiveQuery fresh = live_query<Article>(c, std::move(q), std::nullopt, mode);
            // A count has a number and a list has keys, so the mode decides what is compared.
            if (mode == LiveMode::Count)
                ASSERT_EQ(live_query_read_count(live[i]), live_query_read_count(fresh));
            else
                ASSERT_EQ(live_query_rows(live[i]), live_query_rows(fresh));
        }
        auto fresh_grouped = make_grouped();
        for (std::size_t i = 0; i < grouped.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "step " << step << ", grouped count " << i);
            auto& [q, column] = fresh_grouped[i];
            LiveQuery fresh = live_query_grouped_count<Article>(c, std::move(q), std::move(column));
            // The whole maps are compared, so a group left over with a count of zero would fail as
            // well.
            ASSERT_EQ(live_query_group_counts(grouped[i]), live_query_group_counts(fresh));
        }
    }
}

TEST(LiveQueryDiff, KeyListComparison)
{
    // Equal lists give no difference at all, not an empty set of operations.
    EXPECT_FALSE(diff_key_lists({1, 2, 3}, {1, 2, 3}));
    auto removed = diff_key_lists({1, 2, 3}, {1, 3});
    ASSERT_TRUE(removed);
    EXPECT_FALSE(removed->reset);
    // From 1, 2, 3 to 1, 3 the row at index 1 with the key 2 has gone. The insertion below is the
    // same step the other way round.
    EXPECT_EQ(removed->ops, (std::vector<RowOp>{RowOp{RowOp::Kind::Remove, 1, 0, 2}}));
    auto inserted = diff_key_lists({1, 3}, {1, 2, 3});
    ASSERT_TRUE(inserted);
    EXPECT_EQ(inserted->ops, (std::vector<RowOp>{RowOp{RowOp::Kind::Insert, 1, 0, 2}}));
    auto reordered = diff_key_lists({1, 2, 3}, {3, 2, 1});
    ASSERT_TRUE(reordered);
    // A changed order of the same keys is not described row by row; the reader is told to rebuild
    // its list.
    EXPECT_TRUE(reordered->reset);
}

// The same three unread articles as in LiveQueryTest, but opened with a driver that logs
// statements and can be told to fail a given one.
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
    // The creation has just run the query, so the last statement in the log is its SELECT. Taking
    // the text from there keeps the test independent of how the SQL is written.
    const std::string select = faulty->log().back();
    ASSERT_TRUE(select.starts_with("SELECT")) << select;
    faulty->fail_sql(select);
    auto handle = store_map_get<Article>(*c);
    zezi_model::table_update_row(zezi_model::field_handle(handle, 2, "is_read", &Article::is_read), true);
    // Article 2 is read by now and should be gone, but the run failed, so the previous answer
    // stays up.
    EXPECT_EQ(live_query_rows(live), (std::vector<InternedKey>{3, 2, 1}));
    EXPECT_EQ(live_query_version(live), 0u);
    EXPECT_TRUE(duro_vereveza::signal_get_untracked(c->error).value_or("").starts_with("Driver: injected failure"));
    // The flag stays set, and that is what makes the next read try again without a further write.
    EXPECT_TRUE(live.state->dirty);

    faulty->clear_faults();
    EXPECT_EQ(live_query_rows(live), (std::vector<InternedKey>{3, 1}));
    EXPECT_EQ(live_query_version(live), 1u);
}

TEST_F(FailingLiveQueryTest, ANewQueryThatFailsKeepsThePreviousAnswer)
{
    auto live = live_query<Article>(c, unread());
    auto handle = store_map_get<Article>(*c);
    zezi_model::table_update_row(zezi_model::field_handle(handle, 2, "is_read", &Article::is_read), true);
    EXPECT_EQ(live_query_rows(live), (std::vector<InternedKey>{3, 1}));
    const Query replacement = feed_newest_first(1);
    // The replacement has not run yet, so its text is not in the log. It is built here in the same
    // way, so that its very first run can be made to fail.
    auto sql = build_key_select("articles", replacement, take_query_catalog(*c));
    ASSERT_TRUE(sql);
    faulty->fail_sql(sql->sql);
    live_query_set_query(live, query_clone(replacement));
    // The rows still belong to the old query, although the new one has been accepted.
    EXPECT_EQ(live_query_rows(live), (std::vector<InternedKey>{3, 1}));
    EXPECT_TRUE(duro_vereveza::signal_get_untracked(c->error).value_or("").starts_with("Driver: injected failure"));

    faulty->clear_faults();
    // The read retries the replacement, not the old query: article 2 is back because
    // feed_newest_first does not look at the read flag.
    EXPECT_EQ(live_query_rows(live), (std::vector<InternedKey>{3, 2, 1}));
}

TEST_F(FailingLiveQueryTest, ACountThatFailsKeepsTheLastCount)
{
    auto live = live_query<Article>(c, unread(), std::nullopt, LiveMode::Count);
    // The last logged statement is the count that the creation ran.
    faulty->fail_sql(faulty->log().back());
    auto handle = store_map_get<Article>(*c);
    zezi_model::table_update_row(zezi_model::field_handle(handle, 2, "is_read", &Article::is_read), true);
    // The failed count must not show up as 0 or as a guess; the 3 stays until a count succeeds.
    EXPECT_EQ(live_query_read_count(live), 3u);
    EXPECT_EQ(live_query_version(live), 0u);
    faulty->clear_faults();
    EXPECT_EQ(live_query_read_count(live), 2u);
    EXPECT_EQ(live_query_version(live), 1u);
}

// A flush that fails (another connection holds the write lock past the busy
// timeout) leaves its writes pending. Counts read meanwhile, or created
// meanwhile, count the database without them (until the turn ends), while lists
// show them at once; the retry that writes them runs those queries again.
TEST(LiveQueryFailedFlush, QueriesReadBeforeTheRetryFollowItsWrites)
{
    TempDir dir;
    const ContainerRef c = open_seeded_store(dir / "store.db", 20);
    ASSERT_TRUE(c);
    auto count = live_query<Article>(c, unread(), std::nullopt, LiveMode::Count);
    auto rows = live_query<Article>(c, unread());

    // A second connection to the same file, since the lock has to come from outside the container.
    auto other = sqlite_open(store_options(dir / "store.db"));
    ASSERT_TRUE(other);
    // BEGIN IMMEDIATE takes the write lock at once, without a write of its own, so the container's
    // flush cannot begin writing.
    ASSERT_TRUE((*other)->execute("BEGIN IMMEDIATE", {}));
    auto handle = store_map_get<Article>(*c);
    zezi_model::table_update_row(zezi_model::field_handle(handle, 1, "is_read", &Article::is_read), true);
    zezi_model::table_update_row(zezi_model::field_handle(handle, 2, "is_read", &Article::is_read), true);
    EXPECT_FALSE(container_flush(*c));
    // Each read tries the flush again, fails, and reads the database as it is.
    EXPECT_EQ(live_query_read_count(count), 3u);
    // The list leaves out articles 1 and 2, which memory knows to be read, while the count just
    // above still gives the 3 of the file.
    EXPECT_EQ(live_query_rows(rows), (std::vector<InternedKey>{3}));
    // Created while the writes wait, so its first figure comes from the file. It must be corrected
    // by the retry just like the query that existed before.
    auto created = live_query<Article>(c, unread(), std::nullopt, LiveMode::Count);
    EXPECT_TRUE(writes_pending(*c));

    // Gives the lock back without having changed anything, so the next flush finds the file as it
    // was.
    ASSERT_TRUE((*other)->execute("ROLLBACK", {}));
    ASSERT_TRUE(container_flush(*c));
    EXPECT_EQ(live_query_read_count(count), 1u);
    EXPECT_EQ(live_query_rows(rows), (std::vector<InternedKey>{3}));
    EXPECT_EQ(live_query_read_count(created), 1u);
    // The version moved once, from 3 to 1. The read during the lock gave the old figure and must
    // not have counted as a change.
    EXPECT_EQ(live_query_version(count), 1u);
    // The error left by the failed flush is taken back once the retry succeeds.
    EXPECT_EQ(c->error.get_untracked(), std::nullopt);
}

// Behind another connection's write lock, the person stars and reads articles of
// a feed, removes its articles (as an unsubscribe does), undoes that, redoes it
// and undoes it again: nothing reaches the file, and after each step the lists
// (newest first, some of them cut to the newest few, one made after the first
// changes) and the counts (unread, starred, unread by feed) say what the model
// store holds. Once the lock goes, the file holds the same.
TEST(LiveQueryFailedFlush, ListsAndCountsFollowAnUndoAndARedoOfChangesStillWaiting)
{
    TempDir dir;
    const ContainerRef c = open_seeded_store(dir / "store.db", 1);
    ASSERT_TRUE(c);
    constexpr InternedKey kArticles = 12;  // 5-12, the newest, in feed 1; the rest in feed 2
    // The one place that decides an article's feed; the inserts, the expected counts and the list
    // of articles to remove all use it.
    const auto in_feed_1 = [](InternedKey id) { return id >= 5; };
    insert_row(*c, make_feed(2));
    for (InternedKey id = 1; id <= kArticles; ++id)
        insert_row(*c, make_article(static_cast<std::int64_t>(id), in_feed_1(id) ? 1 : 2));
    ASSERT_TRUE(container_flush(*c));
    auto store = create_model_store(*c, 10);
    auto articles = store_map_get<Article>(*c);

    // Holds the same condition twice, as a filter for the live query and as a test on a row in
    // memory. The two must say the same, because one checks the other.
    struct List {
        const char* name;
        Predicate filter;
        std::optional<std::uint64_t> limit;
        std::function<bool(const Article&)> holds;
    };
    std::vector<List> lists;
    lists.push_back({"starred", Eq{"is_starred", SqlValue::Int(1)}, std::nullopt,
                     [](const Article& a) { return a.is_starred; }});
    lists.push_back({"the newest 3 unread", Eq{"is_read", SqlValue::Int(0)}, 3,
                     [](const Article& a) { return !a.is_read; }});
    lists.push_back({"feed 1", Eq{"feed", SqlValue::Int(1)}, std::nullopt,
                     [](const Article& a) { return a.feed.key == 1u; }});
    lists.push_back({"the newest 4", MatchAll{}, 4, [](const Article&) { return true; }});
    std::vector<LiveQuery> shown;
    for (List& list : lists) {
        // The filter is cloned because the query takes it over while the list entry keeps its own.
        Query query = query_filter(Query{}, filter_clone(list.filter));
        query.order = {OrderTerm{"published_at", false}};
        query.limit = list.limit;
        shown.push_back(live_query<Article>(c, std::move(query)));
    }
    const auto count = [&](Predicate predicate) {
        return live_query<Article>(c, query_filter(Query{}, std::move(predicate)), std::nullopt, LiveMode::Count);
    };
    auto unread_count = count(Eq{"is_read", SqlValue::Int(0)});
    auto starred_count = count(Eq{"is_starred", SqlValue::Int(1)});
    auto by_feed =
        live_query_grouped_count<Article>(c, query_filter(Query{}, Eq{"is_read", SqlValue::Int(0)}), "feed");
    // Works out the expected answers from the rows in memory, without the database, and compares
    // every list and count with them. Going from id 12 down to 1 gives the newest first, and a
    // list stops taking keys at its limit. Deleted articles have no row and are skipped.
    const auto expect_shown_as_held = [&] {
        std::uint64_t unread = 0, starred = 0, unread_in_feed_1 = 0, unread_in_feed_2 = 0;
        std::vector<std::vector<InternedKey>> held(lists.size());
        for (InternedKey id = kArticles; id >= 1; --id) {  // newest first
            const auto row = zezi_model::row_copy(articles, id);
            if (!row) continue;
            unread += row->is_read ? 0 : 1;
            starred += row->is_starred ? 1 : 0;
            (in_feed_1(id) ? unread_in_feed_1 : unread_in_feed_2) += row->is_read ? 0 : 1;
            for (std::size_t i = 0; i < lists.size(); ++i)
                if (lists[i].holds(*row) && held[i].size() < lists[i].limit.value_or(kArticles)) held[i].push_back(id);
        }
        for (std::size_t i = 0; i < lists.size(); ++i) EXPECT_EQ(live_query_rows(shown[i]), held[i]) << lists[i].name;
        EXPECT_EQ(live_query_read_count(unread_count), unread);
        EXPECT_EQ(live_query_read_count(starred_count), starred);
        EXPECT_EQ(live_query_group_count(by_feed, 1), unread_in_feed_1);
        EXPECT_EQ(live_query_group_count(by_feed, 2), unread_in_feed_2);
    };

    auto other = sqlite_open(store_options(dir / "store.db"));
    ASSERT_TRUE(other);
    ASSERT_TRUE((*other)->execute("BEGIN IMMEDIATE", {}));
    // The stars go to feed 1 alone, so removing that feed's articles must empty the starred lists.
    // Article 12 is both starred and read, so one row changes in two ways.
    for (InternedKey id : {6, 7, 9, 10, 12})
        zezi_model::table_update_row(zezi_model::field_handle(articles, id, "is_starred", &Article::is_starred), true);
    // Article 3 is in feed 2 and the other three are in feed 1, which leaves 5 unread in feed 1
    // and 3 in feed 2.
    for (InternedKey id : {3, 8, 11, 12})
        zezi_model::table_update_row(zezi_model::field_handle(articles, id, "is_read", &Article::is_read), true);
    duro_vereveza::drain_turn();  // the flush fails; the undo group closes
    {
        // The fifth list is created while the changes wait. Its limit of 2 applies to the changed
        // rows, so it should show 12 and 10.
        lists.push_back({"starred, listed from then on", Eq{"is_starred", SqlValue::Int(1)}, 2,
                         [](const Article& a) { return a.is_starred; }});
        Query query = query_filter(Query{}, Eq{"is_starred", SqlValue::Int(1)});
        query.order = {OrderTerm{"published_at", false}};
        query.limit = 2;
        shown.push_back(live_query<Article>(c, std::move(query)));
    }
    {
        SCOPED_TRACE("starred and read");
        EXPECT_EQ(live_query_rows(shown[0]), (std::vector<InternedKey>{12, 10, 9, 7, 6}));
        expect_shown_as_held();
    }
    std::vector<InternedKey> feed_1;
    // Gathers articles 5 to 12, which then go in one delete and so form one step for undo.
    for (InternedKey id = 1; id <= kArticles; ++id)
        if (in_feed_1(id)) feed_1.push_back(id);
    zezi_model::table_delete_rows(articles, "delete", feed_1);
    // Ends the turn, so the removal becomes an undo step of its own, apart from the stars and
    // reads before it.
    duro_vereveza::drain_turn();
    {
        SCOPED_TRACE("removed");
        EXPECT_TRUE(live_query_rows(shown[0]).empty());
        expect_shown_as_held();
    }
    for (const char* step : {"undo", "redo", "undo again"}) {
        SCOPED_TRACE(step);
        const bool redo = std::string_view(step) == "redo";
        // The versions from before the step. Each of the five lists differs between the state with
        // the feed's articles and the one without, so each version has to change.
        std::vector<std::uint64_t> versions;
        for (const LiveQuery& list : shown) versions.push_back(live_query_version(list));
        ASSERT_TRUE(redo ? zezi_model::model_redo(*store) : zezi_model::model_undo(*store));
        duro_vereveza::drain_turn();
        // The lock is still held, so the step has not reached the file and the answers must come
        // from the changes that wait.
        EXPECT_TRUE(writes_pending(*c));
        // Each list the step changes tells its readers by the turn's end, before
        // any of them reads it again: the rows put back are watched by none.
        for (std::size_t i = 0; i < shown.size(); ++i)
            EXPECT_NE(live_query_version(shown[i]), versions[i]) << lists[i].name;
        expect_shown_as_held();
    }
    EXPECT_EQ(live_query_rows(shown[0]), (std::vector<InternedKey>{12, 10, 9, 7, 6}));
    // Reading 3, 8, 11 and 12 leaves 8 of the 12 articles unread.
    EXPECT_EQ(live_query_read_count(unread_count), 8u);
    // Asked of the file directly: it still has all 12 unread and none starred, which proves that
    // the answers above did not come from it.
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE is_read = 0"), 12);
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE is_starred = 1"), 0);

    ASSERT_TRUE((*other)->execute("ROLLBACK", {}));
    ASSERT_TRUE(container_flush(*c));
    {
        SCOPED_TRACE("written");
        expect_shown_as_held();
    }
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE is_read = 0"), 8);
    // The five stars and, in the line above, the four reads have arrived after a removal and three
    // undo or redo steps that were not written one by one.
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE is_starred = 1"), 5);
}

class RawLiveQueryTest : public LiveQueryTest {};

TEST_F(RawLiveQueryTest, RunsItsSqlAndGoesStaleWithItsTables)
{
    // The source gives the SQL, its parameters and the tables it depends on. The statement is not
    // what decides when the answer is stale, the list of tables is.
    auto rows = live_query_sql<Article>(
        c, RawSqlSource{"SELECT id FROM articles WHERE feed = ? ORDER BY id DESC", {SqlValue::Int(1)}, {"articles"}});
    auto count = live_query_sql<Article>(c, RawSqlSource{"SELECT id FROM articles", {}, {"articles"}}, LiveMode::Count);
    EXPECT_EQ(live_query_rows(rows), (std::vector<InternedKey>{3, 2, 1}));
    EXPECT_EQ(live_query_read_count(count), 3u);

    // Any change of a table it names concerns it, whatever the column; others do not.
    auto feeds = store_map_get<Feed>(*c);
    zezi_model::table_update_row(zezi_model::field_handle(feeds, 1, "title", &Feed::title), std::string("x"));
    // The feeds table is not named by either source, so its change leaves them clean.
    EXPECT_FALSE(rows.state->dirty);
    set_field<std::optional<std::string>>(2, "title", &Article::title, std::string("y"));
    EXPECT_TRUE(rows.state->dirty);
    EXPECT_TRUE(count.state->dirty);

    insert_row(*c, make_article(4, 1));
    // The new article comes first because the SQL itself orders by descending id.
    EXPECT_EQ(live_query_rows(rows), (std::vector<InternedKey>{4, 3, 2, 1}));
    EXPECT_EQ(live_query_read_count(count), 4u);
}

TEST_F(RawLiveQueryTest, AFlushRefreshesThoseWhoseTablesItWrites)
{
    auto rows = live_query_sql<Article>(c, RawSqlSource{"SELECT id FROM articles ORDER BY id", {}, {"articles"}});
    // Reads articles but names tags, so it serves as the counterexample: it must follow the table
    // it declares, not the one in its text.
    auto other = live_query_sql<Article>(c, RawSqlSource{"SELECT id FROM articles ORDER BY id", {}, {"tags"}});
    insert_row(*c, make_article(4, 1));
    // Written by a flush whose change records they did not see.
    rows.state->dirty = false;
    // Clearing both flags stands for changes that reached the queries through no record, which
    // leaves the flush as the one thing that can refresh them.
    other.state->dirty = false;
    ASSERT_TRUE(container_flush(*c));
    // The flush wrote to articles, and that alone made this query run and find article 4.
    EXPECT_EQ(live_query_version(rows), 1u);
    EXPECT_EQ(live_query_rows(rows), (std::vector<InternedKey>{1, 2, 3, 4}));
    EXPECT_EQ(live_query_version(other), 0u);
    // Article 4 is in the table by now, but nothing wrote to tags, so the old answer stands.
    EXPECT_EQ(live_query_rows(other), (std::vector<InternedKey>{1, 2, 3}));
}

TEST(LiveQueryStatements, TableOfAStatement)
{
    // The table name ends at a space, at an opening parenthesis or at the end of the text, and
    // words such as OR REPLACE are passed over. A SELECT writes nothing and gives an empty name.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"INSERT INTO articles (id) VALUES (?)", "articles"},
        {"INSERT INTO article_tags(article_id) VALUES (?)", "article_tags"},
        {"INSERT OR REPLACE INTO feeds (id) VALUES (?)", "feeds"},
        {"UPDATE articles SET is_read = ? WHERE id = ?", "articles"},
        {"DELETE FROM tags WHERE id IN (?)", "tags"},
        {"DELETE FROM tags", "tags"},
        {"SELECT id FROM articles", ""},
    };
    for (const auto& [sql, table] : cases) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(statement_table(sql), table);
    }
}

TEST_F(LiveQueryTest, AReferenceIsFollowedAndWatched)
{
    // Adds a relation called source to the catalog, which goes from the feed column of articles to
    // the id of feeds. The query below uses that name, for which articles has no column.
    c->references.borrow_mut()->push_back(CatalogReference{"articles", "source", "feed", "feeds", "id"});
    Query q;
    q.predicate = Related{RelationQuantifier::Any, 0, "articles", "source", "feeds",
                          box(Eq{"title", SqlValue::Text("Renamed")})};
    auto live = live_query<Article>(c, std::move(q));
    EXPECT_TRUE(live_query_rows(live).empty());
    // No error means the name source was found in the references; an empty list alone could also
    // come from a failed run.
    EXPECT_FALSE(duro_vereveza::signal_get_untracked(c->error).has_value());


    // The referenced row's column the query reads...
    auto feeds = store_map_get<Feed>(*c);
    zezi_model::table_update_row(zezi_model::field_handle(feeds, 1, "title", &Feed::title), std::string("Renamed"));
    EXPECT_TRUE(live.state->dirty);
    // All three articles hang on feed 1, so one renamed feed brings all of them in.
    EXPECT_EQ(live_query_rows(live), (std::vector<InternedKey>{1, 2, 3}));
    // ...and the own reference column concern it.
    set_field(2, "feed", &Article::feed, zezi_model::One<Feed>::to(2));
    EXPECT_TRUE(live.state->dirty);
    // Article 2 now belongs to feed 2, whose title does not match.
    EXPECT_EQ(live_query_rows(live), (std::vector<InternedKey>{1, 3}));
    // Other columns of the referenced table do not.
    zezi_model::table_update_row(zezi_model::field_handle(feeds, 1, "feed_url", &Feed::feed_url), std::string("u"));
    // The query reads title from feeds and not feed_url, so for the referenced table, too, the
    // rule goes by column.
    EXPECT_FALSE(live.state->dirty);
}

}  // namespace
}  // namespace zezi_persistence
