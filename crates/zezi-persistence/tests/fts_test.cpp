// Full-text indexes: created and rebuilt only when missing, kept in step by their
// triggers through every write the flush makes; the MATCH text of a search.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "container_support.hpp"

namespace zezi_persistence {
namespace {

using namespace test_support;
using testing::TempDir;
using vozidero::Article;

// The words go through fts_match_text, so the last one matches as a prefix. Ordering by rowid lets
// the tests compare with exact lists. Only what has been flushed to the database can be found.
std::vector<std::int64_t> search(ModelContainer& c, std::string_view words)
{
    std::vector<std::int64_t> ids;
    for (auto& row : rows_of(c, "SELECT rowid FROM articles_fts WHERE articles_fts MATCH ? ORDER BY rowid",
                             {value_text(fts_match_text(words))}))
        ids.push_back(*row[0].as_int());
    return ids;
}

TEST(FullText, IndexIsRebuiltWhenItWasMissing)
{
    // The directory outlives both opens. The inner block ends the first container, so the second
    // open starts from the file as the block left it.
    TempDir dir;
    {
        auto c = open_store(dir / "store.db");
        exec_ok(*c, "INSERT INTO feeds (id, feed_url, title, position) VALUES (1, 'u', 't', 0)");
        // The triggers stand on articles and write to articles_fts. If the table were dropped
        // without them, the insert below would fail inside a trigger.
        for (const char* sql : {"DROP TRIGGER articles_fts_ai", "DROP TRIGGER articles_fts_ad",
                                "DROP TRIGGER articles_fts_au", "DROP TABLE articles_fts"})
            exec_ok(*c, sql);
        // This row is written while no index exists, so a later hit for "zebra" can come only from
        // the rebuild.
        exec_ok(*c, "INSERT INTO articles (id, guid, feed, title, published_at, is_read, is_starred, first_seen_at) "
                    "VALUES (1, 'g', 1, 'Zebra crossing', 0, 0, 0, 0)");
        exec_ok(*c, "DELETE FROM _zezi_schema WHERE table_name = 'articles'");
    }
    auto trace = std::make_shared<std::vector<std::string>>();
    auto c = open_store(dir / "store.db", trace);
    // The trace is searched for the exact statement: one rebuild, neither skipped nor repeated.
    EXPECT_EQ(std::count(trace->begin(), trace->end(), "INSERT INTO articles_fts(articles_fts) VALUES ('rebuild')"),
              1);
    EXPECT_EQ(search(*c, "zebra"), std::vector<std::int64_t>{1});
}

TEST(FullText, TriggersFollowInsertUpsertUpdateAndDelete)
{
    TempDir dir;
    auto c = open_store(dir / "store.db");
    // insert_row changes the rows in memory and container_flush writes them, which is when the
    // triggers run. Each step below therefore flushes before it searches.
    insert_row(*c, make_feed(1));
    insert_row(*c, make_article(1, 1, "Crème brûlée recipe"));
    insert_row(*c, make_article(2, 1, "Weather report"));
    ASSERT_TRUE(container_flush(*c));
    EXPECT_EQ(search(*c, "creme"), std::vector<std::int64_t>{1});  // diacritics removed

    // A field update.
    auto handle = store_map_get<Article>(*c);
    zezi_model::table_update_row(zezi_model::field_handle(handle, 1, "title", &Article::title),
                                 std::optional<std::string>("Apple pie"));
    ASSERT_TRUE(container_flush(*c));
    // Both halves matter: the old words must leave the index and the new ones must enter it.
    EXPECT_TRUE(search(*c, "creme").empty());
    EXPECT_EQ(search(*c, "apple"), std::vector<std::int64_t>{1});

    // A whole-row upsert of a row the database holds takes the update path.
    insert_row(*c, make_article(2, 1, "Storm warning"));
    ASSERT_TRUE(container_flush(*c));
    EXPECT_TRUE(search(*c, "weather").empty());
    // The search text becomes "storm" "warn"*, so the prefix "warn" finds "warning".
    EXPECT_EQ(search(*c, "storm warn"), std::vector<std::int64_t>{2});

    zezi_model::table_delete_rows(handle, "delete", 2);
    ASSERT_TRUE(container_flush(*c));
    EXPECT_TRUE(search(*c, "storm").empty());
    // Article 2 was deleted, which leaves article 1 alone.
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles_fts"), 1);
    exec_ok(*c, "INSERT INTO articles_fts(articles_fts) VALUES ('integrity-check')");
}

// Updates that set no indexed column run with the connection's triggers off: the
// index is left byte for byte as it was, yet stays sound and follows later writes.
class FullTextSkip : public ::testing::Test {
protected:
    static constexpr int kRows = 2000;  // more rows than one statement binds

    void SetUp() override
    {
        c = open_store(dir / "store.db");
        ASSERT_TRUE(c);
        insert_row(*c, make_feed(1));
        // Even ids get one title and odd ids the other, so each word starts with 1,000 matches and
        // the tests can work out the counts after a change.
        for (int i = 1; i <= kRows; ++i) insert_row(*c, make_article(i, 1, i % 2 == 0 ? "Apple pie" : "Pear tart"));
        ASSERT_TRUE(container_flush(*c));
    }

    // Both ends of the range are included. The rows change in memory and reach the database at the
    // next flush, as with the two helpers below.
    void set_read(int from, int to)
    {
        auto handle = store_map_get<Article>(*c);
        for (int i = from; i <= to; ++i)
            zezi_model::table_update_row(
                zezi_model::field_handle(handle, static_cast<InternedKey>(i), "is_read", &Article::is_read), true);
    }
    void set_starred(int from, int to)
    {
        auto handle = store_map_get<Article>(*c);
        for (int i = from; i <= to; ++i)
            zezi_model::table_update_row(
                zezi_model::field_handle(handle, static_cast<InternedKey>(i), "is_starred", &Article::is_starred),
                true);
    }
    // The title is an indexed column, so the statement that writes it must run with the triggers
    // on, unlike those of set_read and set_starred.
    void set_title(int id, std::string title)
    {
        auto handle = store_map_get<Article>(*c);
        zezi_model::table_update_row(
            zezi_model::field_handle(handle, static_cast<InternedKey>(id), "title", &Article::title),
            std::optional<std::string>(std::move(title)));
    }

    // articles_fts_data is the table where FTS5 keeps the index itself. Comparing its blocks shows
    // a rewrite that searches would miss, because deleting and adding the same words gives the
    // same hits.
    std::vector<std::vector<SqlValue>> index_blocks()
    {
        return rows_of(*c, "SELECT id, block FROM articles_fts_data ORDER BY id");
    }
    void expect_index_sound()
    {
        // With rank 1, FTS5 also compares an external-content index with its content table. A
        // mismatch makes the statement fail, and exec_ok with it.
        exec_ok(*c, "INSERT INTO articles_fts(articles_fts, rank) VALUES ('integrity-check', 1)");
    }
    // Each way of running a statement that writes fires the triggers again after
    // updates made without them: each inserts an article the index must find.
    void expect_writes_fire_triggers()
    {
        using Run = bool (*)(DbDriver&, const std::string&);
        // The lambdas capture nothing, so they convert to the plain function pointer Run. The two
        // query forms add RETURNING id, which makes the insert a statement that returns rows.
        const std::pair<const char*, Run> ways[] = {
            {"execute", [](DbDriver& d, const std::string& sql) { return d.execute(sql, {}).has_value(); }},
            {"query",
             [](DbDriver& d, const std::string& sql) {
                 return d.query(sql + " RETURNING id", {}, [](const SqlRow&) {}).has_value();
             }},
            {"execute_batch",
             [](DbDriver& d, const std::string& sql) { return d.execute_batch(sql).has_value(); }},
            {"query_named",
             [](DbDriver& d, const std::string& sql) {
                 return d
                     .query_named(sql + " RETURNING id", {},
                                  [](std::span<const std::string>, const SqlRow&) {})
                     .has_value();
             }},
        };
        for (const auto& [name, run] : ways) {
            SCOPED_TRACE(name);
            // Each way starts right after updates made without triggers.
            const int id = m_next_id++;
            // This picks a row the fixture made: id 3000 gives 3000 % 2000 + 1 = 1001. Starring it
            // sets no indexed column, so the flush leaves behind the state that the following
            // insert has to cope with.
            set_starred(id % kRows + 1, id % kRows + 1);
            ASSERT_TRUE(container_flush(*c));
            const std::string word = fmt::format("zebra{}", id);
            {
                // The mutable borrow of the driver ends with this block, before search() uses the
                // container again.
                auto driver = driver_borrow_mut(*c);
                ASSERT_TRUE(
                    run(**driver, fmt::format("INSERT INTO articles (id, guid, feed, title, published_at, "
                                              "is_read, is_starred, first_seen_at) "
                                              "VALUES ({0}, 'g{0}', 1, '{1}', 0, 0, 0, 0)",
                                              id, word)));
            }
            // The word contains the id, so a hit can come only from the insert just made.
            EXPECT_EQ(search(*c, word), std::vector<std::int64_t>{id});
        }
        expect_index_sound();
    }

    // Starts at 3000, clear of the fixture's rows 1 to 2000, and counts on, so that ids and guids
    // do not collide within a test.
    int m_next_id = kRows + 1000;
    TempDir dir;
    ContainerRef c;
};

TEST_F(FullTextSkip, OtherColumnUpdatesLeaveTheIndexUntouched)
{
    const auto apples = search(*c, "apple");
    const auto pears = search(*c, "pear");
    ASSERT_EQ(apples.size(), static_cast<std::size_t>(kRows / 2));
    // Taken after the fixture's flush, so a later difference comes from the updates below.
    const auto before = index_blocks();

    set_read(1, kRows);
    set_starred(10, 20);
    ASSERT_TRUE(container_flush(*c));
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE is_read = 1"), kRows);
    // Rows 10 to 20 with both ends are 11 rows.
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE is_starred = 1"), 11);
    EXPECT_TRUE(index_blocks() == before) << "the update trigger rewrote the index";
    expect_index_sound();
    EXPECT_EQ(search(*c, "apple"), apples);
    EXPECT_EQ(search(*c, "pear"), pears);
    // This comes after the block comparison, since its inserts do change the index.
    expect_writes_fire_triggers();

    // Later writes reach the index again, the cached statements included.
    set_title(2, "Quince jam");
    ASSERT_TRUE(container_flush(*c));
    EXPECT_EQ(search(*c, "quince"), std::vector<std::int64_t>{2});
    // Article 2 has an even id and so was an "Apple pie" before its new title.
    EXPECT_EQ(search(*c, "apple").size(), apples.size() - 1);
    expect_index_sound();
}

// Text changes between runs of other updates in one transaction: triggers fire for
// them alone, and the index follows the new titles.
TEST_F(FullTextSkip, TitleChangesInTheSameFlushReachTheIndex)
{
    // The flush has to deal with read flags on 1 to 1500, a title inside that range, a lone title
    // at 1600 and stars on 1601 to 1700. Leaving the triggers off for the whole transaction would
    // lose both titles.
    set_read(1, 1500);
    set_title(4, "Plum cake");  // one statement sets is_read and title
    set_title(1600, "Quince jam");
    set_starred(1601, 1700);
    ASSERT_TRUE(container_flush(*c));
    EXPECT_EQ(search(*c, "quince"), std::vector<std::int64_t>{1600});
    EXPECT_EQ(search(*c, "plum"), std::vector<std::int64_t>{4});
    const auto apples = search(*c, "apple");
    // Articles 4 and 1600 both had even ids and lost the word "apple", so 1,000 matches become
    // 998. The size alone could hide a wrong row, hence the two checks by id.
    EXPECT_EQ(apples.size(), static_cast<std::size_t>(kRows / 2 - 2));
    EXPECT_EQ(std::count(apples.begin(), apples.end(), 1600), 0);
    EXPECT_EQ(std::count(apples.begin(), apples.end(), 4), 0);
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE is_read = 1"), 1500);
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE is_starred = 1"), 100);
    expect_index_sound();
    expect_writes_fire_triggers();
}

// A table with a trigger of its own, in the database or temporary, keeps every
// trigger firing, also through a statement text run before without triggers.
TEST_F(FullTextSkip, OtherTriggersStillFire)
{
    // The round without an extra trigger comes first, so the update's text has already run with
    // triggers off when the later rounds need them on.
    const std::optional<std::string_view> user_triggers[] = {std::nullopt, "", "TEMP "};
    int first = 1;
    for (const auto& temp : user_triggers) {
        SCOPED_TRACE(temp ? *temp : "no trigger of its own");
        if (temp) {
            exec_ok(*c, fmt::format("CREATE {}TABLE read_log (id INTEGER)", *temp));
            // The name main.articles lets the temporary trigger stand on a table of the main
            // database.
            exec_ok(*c, fmt::format("CREATE {}TRIGGER articles_read_log AFTER UPDATE ON main.articles "
                                    "BEGIN INSERT INTO read_log (id) VALUES (new.id); END",
                                    *temp));
        }
        // Taken anew in each round, because the rounds with a trigger rewrite the index.
        const auto before = index_blocks();
        set_read(first, first + 599);  // the same statement text every time
        // The rounds cover 1 to 600, 601 to 1200 and 1201 to 1800, so each one changes unread rows
        // and stays within the 2,000.
        first += 600;
        ASSERT_TRUE(container_flush(*c));
        if (temp) {
            // The trigger fires once for each updated row, so a missing entry means an update that
            // ran without it.
            EXPECT_EQ(count_of(*c, "SELECT count(*) FROM read_log"), 600);
            EXPECT_FALSE(index_blocks() == before) << "the full-text trigger did not fire";
            // Both names are used again by the next round, so trigger and table have to go.
            exec_ok(*c, "DROP TRIGGER articles_read_log");
            exec_ok(*c, "DROP TABLE read_log");
        } else {
            EXPECT_TRUE(index_blocks() == before);
        }
        expect_index_sound();
    }
}

TEST(FullTextSkipFaults, TriggersAreOnAgainAfterAFailedStatement)
{
    TempDir dir;
    // open_store_faulty points this at the driver of the opened store, through which the test
    // injects its failure.
    testing::FaultyDriver* faulty = nullptr;
    auto c = open_store_faulty(dir / "store.db", faulty);
    ASSERT_TRUE(c);
    insert_row(*c, make_feed(1));
    for (int i = 1; i <= 3; ++i) insert_row(*c, make_article(i, 1, "Apple pie"));
    ASSERT_TRUE(container_flush(*c));
    auto handle = store_map_get<Article>(*c);
    for (InternedKey id : {1, 2, 3})
        zezi_model::table_update_row(zezi_model::field_handle(handle, id, "is_read", &Article::is_read), true);
    // The text must equal what the flush builds: the three rows take the same value, so one
    // statement names three ids. If the text drifted, nothing would fail and the ASSERT_FALSE
    // below would report it.
    faulty->fail_sql("UPDATE articles SET is_read = ? WHERE id IN (?, ?, ?)");
    ASSERT_FALSE(flush_changes(*c));
    faulty->clear_faults();
    // A row inserted directly reaches the index through the insert trigger.
    exec_ok(*c, "INSERT INTO articles (id, guid, feed, title, published_at, is_read, is_starred, first_seen_at) "
                "VALUES (9, 'g9', 1, 'Zebra crossing', 0, 0, 0, 0)");
    // The search finds the row only if the failed statement did not leave the connection's
    // triggers off.
    EXPECT_EQ(search(*c, "zebra"), std::vector<std::int64_t>{9});
    ASSERT_TRUE(container_flush(*c));  // the failed writes are retried
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE is_read = 1"), 3);
    exec_ok(*c, "INSERT INTO articles_fts(articles_fts, rank) VALUES ('integrity-check', 1)");
}

TEST(FullText, EngineWithoutFts5IsRefused)
{
    auto c = container_open(SqliteOptions{}, ModelSchema{}, {});
    ASSERT_TRUE(c);
    (*c)->fulltext_supported = false;
    // The flag alone decides here: with full text reported as missing, creating the index returns
    // an error that names the table.
    auto r = create_fts_index(**c, zezi_model::model_decl<Article>());
    ASSERT_FALSE(r);
    EXPECT_EQ(error_display(r.error()), "Unsupported: `articles` declares fts(…) but this driver's engine has no FTS5 "
                                        "— the bundled and cipher engines compile it in");
}

TEST(FullText, MatchText)
{
    // Words are split at white space, quote marks are dropped, each word is quoted and the last
    // gets a star; input with no word left gives an empty string in quotes. The em space's literal
    // is closed before "bar" because a hex escape would otherwise take in the b and the a.
    const std::pair<const char*, const char*> cases[] = {
        {"apple   pie", "\"apple\" \"pie\"*"},
        {"apple", "\"apple\"*"},
        {"  \t ", "\"\""},
        {"\" \"\" ", "\"\""},
        {"\"quoted\" wo\"rd", "\"quoted\" \"word\"*"},
        {"caf\xc3\xa9\xe2\x80\x83" "bar", "\"caf\xc3\xa9\" \"bar\"*"},  // an em space separates
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(fts_match_text(in), out);
    }
}

}  // namespace
}  // namespace zezi_persistence
