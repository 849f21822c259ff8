// Loading rows on demand and trimming tables back towards the row cap.

#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_set>

#include "container_support.hpp"
#include "zezi_model/membership.hpp"
#include "zezi_persistence/relations.hpp"

namespace zezi_persistence {
namespace {

using namespace test_support;
using testing::TempDir;
using vozidero::Article;
using vozidero::Tag;
using zezi_model::InternedKey;

// Each test gets a fresh store on disk together with a trace of the SQL it runs, so a test can
// check both which rows are in memory and which queries put them there.
class LoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The store shares the trace with the fixture; tests clear it after their setup and then
        // read back what the call under test sent to the driver.
        c = open_store(dir / "store.db", trace);
        ASSERT_TRUE(c);
        // add_articles gives each article feed 1, so that feed has to exist before any test adds
        // articles.
        exec_ok(*c, "INSERT INTO feeds (id, feed_url, title, position) VALUES (1, 'u', 't', 0)");
    }
    // Writes articles 1..n straight through SQL, bypassing the in-memory table, so they start out
    // stored but not resident. Row i has title "title i" and published_at i, which later checks
    // rely on. The recursive seed yields 1 unconditionally, so n = 0 would still insert one row.
    void add_articles(int n)
    {
        exec_ok(*c,
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                "INSERT INTO articles (id, guid, feed, title, published_at, is_read, is_starred, first_seen_at) "
                "SELECT i, 'g' || i, 1, 'title ' || i, i, 0, 0, i FROM n",
                {SqlValue::Int(n)});
    }
    // Picks the article row loads out of the trace by their leading columns; tag loads, which
    // start "SELECT id, name", and plain "SELECT id FROM" queries are not counted. The strings are
    // copies, so the result survives a later trace->clear().
    std::vector<std::string> selects() const
    {
        std::vector<std::string> out;
        for (const auto& sql : *trace)
            if (sql.starts_with("SELECT id, guid")) out.push_back(sql);
        return out;
    }

    // Members are destroyed in reverse order, so c gives up its reference to the container before
    // the directory object holding the database path goes.
    TempDir dir;
    Trace trace = std::make_shared<std::vector<std::string>>();
    ContainerRef c;
};

TEST_F(LoadTest, MissingKeysAreSelectedInChunksOf450)
{
    add_articles(1000);
    trace->clear();
    std::vector<InternedKey> keys;
    for (InternedKey k = 1; k <= 1000; ++k) keys.push_back(k);
    auto handle = store_map_get<Article>(*c);
    ASSERT_TRUE(load_rows_by_keys(*c, handle.table_id, keys));
    auto statements = selects();
    ASSERT_EQ(statements.size(), 3u);
    // 1000 missing keys split as 450 + 450 + 100, so the last statement carries the remainder.
    const std::size_t sizes[] = {450, 450, 100};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(statements[i].starts_with("SELECT id, guid, feed, title, url, author, published_at, summary, "
                                              "is_read, is_starred, first_seen_at FROM articles WHERE id IN ("));
        // The key count is read from the commas. The eleven selected columns contribute 10, and a
        // list of n keys contributes n - 1, so a full chunk has 459 commas and 459 - 10 = 449.
        EXPECT_EQ(std::count(statements[i].begin(), statements[i].end(), ',') - 10,
                  static_cast<std::ptrdiff_t>(sizes[i] - 1));
    }
    EXPECT_EQ(zezi_model::row_count(handle), 1000u);
    EXPECT_EQ(zezi_model::row_copy(handle, 7)->title, std::optional<std::string>("title 7"));
    trace->clear();
    // The second call asks for the same keys; residency is checked before any SQL is built, so no
    // statement goes out.
    ASSERT_TRUE(load_rows_by_keys(*c, handle.table_id, keys));  // all resident
    EXPECT_TRUE(selects().empty());
}

TEST_F(LoadTest, GetOrLoad)
{
    add_articles(2);
    trace->clear();
    auto row = get_or_load<Article>(*c, 2);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->stored_key, 2u);
    EXPECT_EQ(selects().size(), 1u);
    EXPECT_TRUE(get_or_load<Article>(*c, 2));
    EXPECT_EQ(selects().size(), 1u);  // resident: no query
    // A key with no stored row gives an empty result but is not a failure, so the error signal
    // below stays unset.
    EXPECT_FALSE(get_or_load<Article>(*c, 99));
    EXPECT_EQ(c->error.get_untracked(), std::nullopt);
}

TEST(LoadFaults, FailedLoadGoesToTheErrorSignal)
{
    TempDir dir;
    // A non-owning pointer that open_store_faulty fills in, through which the test injects faults
    // into the open store.
    testing::FaultyDriver* faulty = nullptr;
    auto c = open_store_faulty(dir / "store.db", faulty);
    ASSERT_TRUE(c);
    // The fault is matched on the statement text with its placeholder, so it must equal what a
    // load of exactly one tag prepares.
    faulty->fail_sql("SELECT id, name FROM tags WHERE id IN (?)");
    // The caller sees the same empty result as for a missing row; the error signal is what tells a
    // failed load from an absent key.
    EXPECT_FALSE(get_or_load<Tag>(*c, 3));
    EXPECT_EQ(c->error.get_untracked(),
              std::optional<std::string>("Driver: injected failure in `SELECT id, name FROM tags WHERE id IN (?)`"));
}

TEST_F(LoadTest, UndecodableRowFailsTheLoadWithoutTouchingTheTable)
{
    add_articles(1);
    auto handle = store_map_get<Tag>(*c);
    // A STRICT table refuses a bad value; the loader's decode check sits behind it.
    auto record = c->tables.borrow()->at(handle.table_id);
    // The row is handed to the loader directly, with an integer where the tag's name should be
    // text. Decoding has to fail before the merge, which is why the table is still empty
    // afterwards.
    auto merged = record->cache_loaded_rows({{SqlValue::Int(1), SqlValue::Int(5)}});
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().kind, PersistErrorKind::Decode);
    EXPECT_EQ(zezi_model::row_count(handle), 0u);
}

// A join table's rows read by a query come into its membership table; an undecodable
// one fails the batch before any row of it goes in.
TEST_F(LoadTest, LoadedMembershipRowsAreMergedOrRefusedWhole)
{
    const auto join = c->join_relations.borrow()->front();
    // The test relies on the first join relation being article_tags; this stops it early if the
    // order of relations changes.
    ASSERT_EQ(join->join_table, "article_tags");
    const auto record = c->tables.borrow()->at(join->membership_table_id);

    // A membership row has no id of its own: its key is the interned pair of the two ids, and the
    // keys come back in the order of the rows.
    auto merged = record->cache_loaded_rows({{SqlValue::Int(1), SqlValue::Int(2)}, {SqlValue::Int(1), SqlValue::Int(3)}});
    ASSERT_TRUE(merged) << merged.error().message;
    EXPECT_EQ(*merged, (std::vector{zezi_model::intern_pair(1, 2), zezi_model::intern_pair(1, 3)}));
    EXPECT_TRUE(zezi_model::contains_row(join->membership, zezi_model::intern_pair(1, 3)));

    // The first row is valid and the second is not, since -1 cannot be a key. Pair (4, 5) must
    // stay out although it was decoded first, leaving the two rows of the earlier batch.
    auto refused = record->cache_loaded_rows({{SqlValue::Int(4), SqlValue::Int(5)}, {SqlValue::Int(-1), SqlValue::Int(2)}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, PersistErrorKind::Decode);
    EXPECT_FALSE(zezi_model::contains_row(join->membership, zezi_model::intern_pair(4, 5)));
    EXPECT_EQ(zezi_model::row_count(join->membership), 2u);
}

TEST_F(LoadTest, KeyPendingDeletionIsNotLoaded)
{
    add_articles(2);
    auto handle = store_map_get<Article>(*c);
    ASSERT_TRUE(get_or_load<Article>(*c, 1));
    // The delete has happened in memory but has not been flushed, so the database still holds row
    // 1. Loading it again would bring a deleted row back, so the loader must drop key 1 from its
    // list.
    zezi_model::table_delete_rows(handle, "delete", 1);
    trace->clear();
    const InternedKey keys[] = {1, 2};
    ASSERT_TRUE(load_rows_by_keys(*c, handle.table_id, keys));
    auto statements = selects();
    ASSERT_EQ(statements.size(), 1u);
    // The trace shows bound values in place of the placeholders, so the one key asked for can be
    // read from the statement's end.
    EXPECT_TRUE(statements[0].ends_with("WHERE id IN (2)"));
    EXPECT_FALSE(zezi_model::contains_row(handle, 1));
}

// Fills the in-memory tags table silently with tags 1..n.
void fill_tags(const zezi_model::TableHandle<Tag>& handle, int n)
{
    std::vector<Tag> rows;
    for (int i = 1; i <= n; ++i) rows.push_back(Tag{zezi_model::RowId{i}, "t" + std::to_string(i)});
    // Merging as loaded data leaves no pending write on the rows, so they count as evictable;
    // adding them as ordinary edits would keep them all in memory.
    zezi_model::merge_loaded(handle, std::move(rows));
}

TEST_F(LoadTest, EvictionKeepsProtectedPendingAndUsedRows)
{
    struct Case {
        int rows;
        std::uint64_t left;
    };
    // The cap is 8192 rows with a slack of 1024. At 9216 rows the table is exactly at the limit
    // and is left alone; one more row trims it all the way back to 8192, not just to 9216.
    for (const Case tc : {Case{9216, 9216}, Case{9217, 8192}}) {
        SCOPED_TRACE(tc.rows);
        auto handle = store_map_get<Tag>(*c);
        // Both cases use the same store, so the rows of the previous case are removed before the
        // table is filled again.
        zezi_model::evict_keys(handle, zezi_model::row_keys(handle));
        fill_tags(handle, tc.rows);
        // Three groups must survive for different reasons: keys 1 to 50 are passed as protected,
        // 51 to 100 get an unwritten field change, and 101 has a reader. In the second case the
        // 1025 evicted rows therefore all come from key 102 upwards.
        std::vector<InternedKey> protected_keys;
        for (InternedKey k = 1; k <= 50; ++k) protected_keys.push_back(k);
        for (InternedKey k = 51; k <= 100; ++k)
            zezi_model::table_set_field_by_name(handle, k, "name", "n" + std::to_string(k));
        // A row with a live child node (a field a reader uses) is in use.
        const auto row_node = handle.row_node(101);
        (void)zezi_model::intern_row_ref(zezi_model::ChildRef{row_node, zezi_model::field_id("name")});
        evict_over_cap(*c, handle.table_id, protected_keys);
        EXPECT_EQ(zezi_model::row_count(handle), tc.left);
        for (InternedKey k = 1; k <= 101; ++k) EXPECT_TRUE(zezi_model::contains_row(handle, k)) << k;
        *c->pending.borrow_mut() = PendingWrites{};
    }
}

TEST_F(LoadTest, WholeTableWritePendingStopsEviction)
{
    auto handle = store_map_get<Tag>(*c);
    fill_tags(handle, 9300);
    // The path names the table and no row, so there is no telling which rows are still unwritten.
    // Eviction then has to leave all 9300 alone, although that is past the 9216 limit.
    zezi_model::record_path_change({handle.table_id}, "external", zezi_model::kind_other);
    evict_over_cap(*c, handle.table_id, {});
    EXPECT_EQ(zezi_model::row_count(handle), 9300u);
}

// At the end of a long work every row nothing needs leaves, however far below the
// cap: rows with a pending write and rows a reader uses stay, the pending write
// still reaches the database, and the others read back as they are stored.
TEST_F(LoadTest, UnusedRowsLeaveAtTheEndOfAWork)
{
    add_articles(300);
    auto articles = store_map_get<Article>(*c);
    std::vector<InternedKey> keys;
    for (InternedKey k = 1; k <= 300; ++k) keys.push_back(k);
    ASSERT_TRUE(load_rows_by_keys(*c, articles.table_id, keys));
    ASSERT_EQ(zezi_model::row_count(articles), 300u);
    // Row 5 now has a change that exists only in memory; evicting it before the flush would lose
    // the new title.
    ASSERT_TRUE(zezi_model::table_set_field_by_name(articles, 5, "title", std::optional<std::string>("changed")));
    const auto row_node = articles.row_node(9);
    (void)zezi_model::intern_row_ref(zezi_model::ChildRef{row_node, zezi_model::field_id("title")});

    evict_unused_rows(*c, articles.table_id);
    // 300 rows are far below the cap, so this shows that evict_unused_rows ignores it: only the
    // pending row 5 and the used row 9 remain.
    EXPECT_EQ(zezi_model::row_keys(articles), (std::vector<InternedKey>{5, 9}));
    EXPECT_EQ(zezi_model::row_copy(articles, 5)->title, std::optional<std::string>("changed"));
    ASSERT_TRUE(container_flush(*c));
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE title = 'changed'"), 1);
    // These rows were evicted above, so each get_or_load has to read the database again; their
    // titles must be the stored ones, untouched by the change to row 5.
    for (InternedKey k : {1, 6, 300}) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(get_or_load<Article>(*c, k));
        EXPECT_EQ(zezi_model::row_copy(articles, k)->title, std::optional<std::string>("title " + std::to_string(k)));
    }
    EXPECT_EQ(c->error.get_untracked(), std::nullopt);
}

// Rows a flush wrote leave memory, oldest first, once their table is past the row cap
// and its slack; rows whose write has not reached the database never do, and every
// row reads back from the database.
TEST(FlushEviction, WrittenRowsLeaveMemoryPastTheCapUnwrittenOnesStay)
{
    TempDir dir;
    testing::FaultyDriver* faulty = nullptr;
    auto c = open_store_faulty(dir / "store.db", faulty);
    ASSERT_TRUE(c);
    c->row_cap = 64;  // the slack is then 64 rows too
    insert_row(*c, make_feed(1));
    auto articles = store_map_get<Article>(*c);
    // The counter runs on across calls to insert, so the batches take keys 1 to 128, 129 to 200
    // and 201 to 400 without overlap.
    std::int64_t next = 1;
    auto insert = [&](int n) {
        for (int i = 0; i < n; ++i, ++next)
            insert_row(*c, make_article(next, 1, "title " + std::to_string(next)));
    };
    // Tells whether all keys from first to last, both included, are in memory.
    auto resident = [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t k = first; k <= last; ++k)
            if (!zezi_model::contains_row(articles, static_cast<InternedKey>(k))) return false;
        return true;
    };

    insert(128);
    ASSERT_TRUE(container_flush(*c));
    // 128 is the cap of 64 plus the slack of 64, and eviction starts only beyond that sum.
    EXPECT_EQ(zezi_model::row_count(articles), 128u);  // within the slack
    insert(72);
    ASSERT_TRUE(container_flush(*c));
    // 128 + 72 = 200 rows pass the limit, so the flush trims to the cap and keeps the newest 64,
    // keys 137 to 200.
    EXPECT_EQ(zezi_model::row_count(articles), 64u);
    EXPECT_TRUE(resident(137, 200));

    // Failing the commit means that none of the 200 new rows is stored, so all must stay: 64 + 200
    // = 264, even though that is well past the limit.
    faulty->fail_sql("COMMIT");
    insert(200);
    EXPECT_FALSE(container_flush(*c));
    EXPECT_EQ(zezi_model::row_count(articles), 264u);
    EXPECT_TRUE(resident(201, 400));
    faulty->clear_faults();
    // The retry writes the rows the failed flush left pending; now that they are stored, trimming
    // keeps the newest 64, keys 337 to 400.
    ASSERT_TRUE(container_flush(*c));
    EXPECT_EQ(zezi_model::row_count(articles), 64u);
    EXPECT_TRUE(resident(337, 400));

    // Every insert reached the database exactly once, including those that went through the failed
    // commit.
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles"), 400);
    auto first = get_or_load<Article>(*c, 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(zezi_model::row_copy(articles, 1)->title, std::optional<std::string>("title 1"));
}

TEST_F(LoadTest, QueryRowsAndPosition)
{
    add_articles(3);
    EXPECT_EQ(query_rows(*c, "SELECT id FROM articles WHERE id > ? ORDER BY id", std::vector{SqlValue::Int(1)}),
              (std::vector<InternedKey>{2, 3}));
    // The column value comes back as a double, so the stored integer 2 reads as 2.0.
    EXPECT_EQ(query_position(*c, "SELECT published_at FROM articles WHERE id = ?", std::vector{SqlValue::Int(2)}),
              std::optional<double>(2.0));
    // A text value cannot serve as a position and gives an empty result without raising an error,
    // as the check of the signal below confirms.
    EXPECT_EQ(query_position(*c, "SELECT title FROM articles WHERE id = ?", std::vector{SqlValue::Int(2)}),
              std::nullopt);
    EXPECT_EQ(c->error.get_untracked(), std::nullopt);
    // A failing query returns an empty list, the same as one that matches nothing, and reports
    // through the error signal. It comes last because the signal has to be unset for the check
    // above.
    EXPECT_TRUE(query_rows(*c, "SELECT id FROM nowhere", {}).empty());
    ASSERT_TRUE(c->error.get_untracked().has_value());
    EXPECT_TRUE(c->error.get_untracked()->starts_with("Driver: no such table: nowhere"));
}

TEST(MembershipRows, DecodeAndKeyPredicate)
{
    auto bad = decode_membership_row("article_tags", false, std::vector{SqlValue::Int(-1), SqlValue::Int(2)});
    ASSERT_FALSE(bad);
    EXPECT_EQ(error_display(bad.error()),
              "Decode: `article_tags` holds a membership whose ids will not read as keys");
    // The flag says that the row carries a position as a third value. An unreadable position falls
    // back to 0.0, while unreadable ids fail the row.
    auto ordered = decode_membership_row("j", true, std::vector{SqlValue::Int(1), SqlValue::Int(2), value_text("x")});
    ASSERT_TRUE(ordered);
    EXPECT_EQ(ordered->position, 0.0);
    // The interned pair is split back into its two ids, bound in the order of the column names.
    auto predicate = membership_key_predicate("article_id", "tag_id", zezi_model::intern_pair(1, 2));
    EXPECT_EQ(predicate.fragment, "article_id = ? AND tag_id = ?");
    EXPECT_EQ(predicate.values, (std::vector<SqlValue>{SqlValue::Int(1), SqlValue::Int(2)}));
    // 5 is not a key obtained from intern_pair here, and the predicate falls back to a NULL test
    // with no pair to name.
    EXPECT_EQ(membership_key_predicate("article_id", "tag_id", 5).fragment, "article_id IS NULL");
}

}  // namespace
}  // namespace zezi_persistence
