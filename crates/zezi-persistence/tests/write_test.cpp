// Pending writes and their flush against a real article store in a temp folder:
// statement texts, batching and order, the transaction and its failures, the
// error signal, the flush hook and the flush at release.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "container_support.hpp"
#include "zezi_persistence/live_query.hpp"
#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/owner.hpp"
#include "zezi_persistence_testing/temp_dir.hpp"
#include "zezi_model/field_id.hpp"
#include "zezi_model/membership.hpp"

namespace zezi_persistence {
namespace {

using namespace test_support;
using testing::TempDir;
using vozidero::Article;
using vozidero::Feed;
using zezi_model::InternedKey;

class FlushTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        c = open_store(dir / "store.db");
        ASSERT_TRUE(c);
        insert_row(*c, make_feed(1));
        ASSERT_TRUE(container_flush(*c));
    }

    void set_read(InternedKey key, bool value)
    {
        auto handle = store_map_get<Article>(*c);
        zezi_model::table_update_row(zezi_model::field_handle(handle, key, "is_read", &Article::is_read), value);
    }
    void set_title(InternedKey key, std::string title)
    {
        auto handle = store_map_get<Article>(*c);
        zezi_model::table_update_row(zezi_model::field_handle(handle, key, "title", &Article::title),
                                     std::optional<std::string>(std::move(title)));
    }
    void delete_article(InternedKey key)
    {
        zezi_model::table_delete_rows(store_map_get<Article>(*c), "delete", key);
    }
    std::vector<Statement> flush()
    {
        auto r = flush_changes(*c);
        EXPECT_TRUE(r.has_value()) << (r ? "" : error_display(r.error()));
        return r ? *r : std::vector<Statement>{};
    }
    std::uint64_t article_table() { return store_map_get<Article>(*c).table_id; }

    TempDir dir;
    ContainerRef c;
};

std::string in_list(std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
    return out;
}

TEST_F(FlushTest, SameFieldChangeOnManyRowsIsBatchedWithinNineHundredValues)
{
    for (int i = 1; i <= 2000; ++i) insert_row(*c, make_article(i, 1));
    flush();
    for (int i = 1; i <= 2000; ++i) set_read(static_cast<InternedKey>(i), true);
    auto statements = flush();
    ASSERT_EQ(statements.size(), 3u);
    const std::size_t sizes[] = {899, 899, 202};
    for (std::size_t s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(statements[s].sql, "UPDATE articles SET is_read = ? WHERE id IN (" + in_list(sizes[s]) + ")");
        ASSERT_EQ(statements[s].values.size(), sizes[s] + 1);
        EXPECT_EQ(statements[s].values[0], SqlValue::Int(1));
    }
    EXPECT_EQ(statements[2].values.back(), SqlValue::Int(2000));
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE is_read = 1"), 2000);
}

TEST_F(FlushTest, ManyDeletesAreBatchedFiveThousandKeysAtATime)
{
    for (int i = 1; i <= 5001; ++i) insert_row(*c, make_article(i, 1));
    flush();
    for (int i = 1; i <= 5001; ++i) delete_article(static_cast<InternedKey>(i));
    auto statements = flush();
    ASSERT_EQ(statements.size(), 2u);
    EXPECT_EQ(statements[0].sql, "DELETE FROM articles WHERE id IN (" + in_list(5000) + ")");
    EXPECT_EQ(statements[1].sql, "DELETE FROM articles WHERE id IN (?)");
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles"), 0);
}

TEST_F(FlushTest, FeedUpsertTextNamesEveryColumn)
{
    insert_row(*c, make_feed(2));
    auto statements = flush();
    ASSERT_EQ(statements.size(), 1u);
    EXPECT_EQ(statements[0].sql,
              "INSERT INTO feeds (id, feed_url, title, folder, site_url, description, icon_url, last_fetched_at, "
              "last_error, position) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET feed_url = "
              "excluded.feed_url, title = excluded.title, folder = excluded.folder, site_url = excluded.site_url, "
              "description = excluded.description, icon_url = excluded.icon_url, last_fetched_at = "
              "excluded.last_fetched_at, last_error = excluded.last_error, position = excluded.position");
    EXPECT_EQ(statements[0].values[0], SqlValue::Int(2));
    EXPECT_EQ(statements[0].values[3], SqlValue());
}

TEST_F(FlushTest, LaterInsertOrDeleteReplacesEarlierChangesOfTheRow)
{
    insert_row(*c, make_article(1, 1));
    set_title(1, "changed");
    set_read(1, true);
    auto inserted = flush();
    ASSERT_EQ(inserted.size(), 1u);
    EXPECT_TRUE(inserted[0].sql.starts_with("INSERT INTO articles (id, guid, feed"));

    set_title(1, "again");
    set_read(1, false);
    delete_article(1);
    auto deleted = flush();
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].sql, "DELETE FROM articles WHERE id = ?");
    EXPECT_EQ(deleted[0].values, (std::vector<SqlValue>{SqlValue::Int(1)}));
}

TEST_F(FlushTest, RowsWithDifferentValuesAreNotBatched)
{
    for (int i = 1; i <= 2; ++i) insert_row(*c, make_article(i, 1));
    flush();
    set_title(1, "one");
    set_title(2, "two");
    set_read(1, true);
    auto statements = flush();
    ASSERT_EQ(statements.size(), 2u);
    EXPECT_EQ(statements[0], (Statement{"UPDATE articles SET title = ?, is_read = ? WHERE id = ?",
                                        {value_text("one"), SqlValue::Int(1), SqlValue::Int(1)}}));
    EXPECT_EQ(statements[1],
              (Statement{"UPDATE articles SET title = ? WHERE id = ?", {value_text("two"), SqlValue::Int(2)}}));
}

// Field writes read only the columns they set, with the SET clause kept across runs
// of rows changing the same fields: whatever the mix, every row reads back as the
// model holds it.
TEST_F(FlushTest, FieldWritesOfMixedRowsWriteEveryChangedColumn)
{
    enum Change { Read, Unread, Starred, Title };
    const std::vector<std::vector<Change>> changes = {
        {Read}, {Read},         {Title}, {Read, Title},     {Starred, Read},
        {Read}, {Title, Title}, {},      {Unread, Starred}, {Read},
    };
    for (std::size_t i = 1; i <= changes.size(); ++i)
        insert_row(*c, make_article(static_cast<std::int64_t>(i), 1));
    flush();
    auto handle = store_map_get<Article>(*c);
    set_read(9, true);
    flush();
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const auto key = static_cast<InternedKey>(i + 1);
        for (Change change : changes[i]) {
            switch (change) {
                case Read:
                    set_read(key, true);
                    break;
                case Unread:
                    set_read(key, false);
                    break;
                case Starred:
                    zezi_model::table_update_row(
                        zezi_model::field_handle(handle, key, "is_starred", &Article::is_starred), true);
                    break;
                case Title:
                    set_title(key, "title " + std::to_string(key) + " " + std::to_string(i % 3));
                    break;
            }
        }
    }
    flush();
    const auto stored = rows_of(*c, "SELECT * FROM articles ORDER BY id");
    ASSERT_EQ(stored.size(), changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(std::optional(stored[i]), zezi_model::row_values(handle, static_cast<InternedKey>(i + 1)));
    }
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE is_read = 1"), 6);
}

// A field of one name on two models sits at different columns (a feed's title
// third, an article's fourth): each model's run of writes sets its own.
TEST_F(FlushTest, FieldOfOneNameOnTwoModelsWritesEachModelsColumn)
{
    insert_row(*c, make_article(1, 1, "old article"));
    insert_row(*c, make_article(2, 1, "old article"));
    flush();
    auto feeds = store_map_get<Feed>(*c);
    zezi_model::table_update_row(zezi_model::field_handle(feeds, 1, "title", &Feed::title), std::string("Feed title"));
    set_title(1, "Article title");
    set_title(2, "Article title");
    flush();
    EXPECT_EQ(rows_of(*c, "SELECT title FROM feeds"), (std::vector<std::vector<SqlValue>>{{value_text("Feed title")}}));
    EXPECT_EQ(rows_of(*c, "SELECT id, title FROM articles ORDER BY id"),
              (std::vector<std::vector<SqlValue>>{{SqlValue::Int(1), value_text("Article title")},
                                                  {SqlValue::Int(2), value_text("Article title")}}));
}

TEST_F(FlushTest, StatementOrderIsWholeTablesThenWritesThenDeletes)
{
    for (int i = 1; i <= 3; ++i) insert_row(*c, make_article(i, 1));
    flush();
    delete_article(3);
    set_read(2, true);
    insert_row(*c, make_article(4, 1));
    zezi_model::record_path_change({store_map_get<Feed>(*c).table_id}, "external", zezi_model::kind_other);
    auto statements = flush();
    ASSERT_EQ(statements.size(), 4u);
    EXPECT_TRUE(statements[0].sql.starts_with("INSERT INTO feeds"));
    EXPECT_EQ(statements[1].sql, "UPDATE articles SET is_read = ? WHERE id = ?");
    EXPECT_TRUE(statements[2].sql.starts_with("INSERT INTO articles"));
    EXPECT_EQ(statements[3].sql, "DELETE FROM articles WHERE id = ?");
}

// A whole-table write covers the table's upserts, but the rows deleted in the same
// flush period are still deleted, after the upserts.
TEST_F(FlushTest, WholeTableWriteKeepsTheTablesRowDeletions)
{
    for (int i = 1; i <= 3; ++i) insert_row(*c, make_article(i, 1));
    flush();
    set_read(1, true);
    delete_article(2);
    zezi_model::record_path_change({article_table()}, "external", zezi_model::kind_other);
    auto statements = flush();
    ASSERT_EQ(statements.size(), 3u);
    EXPECT_TRUE(statements[0].sql.starts_with("INSERT INTO articles"));
    EXPECT_TRUE(statements[1].sql.starts_with("INSERT INTO articles"));
    EXPECT_EQ(statements[2].sql, "DELETE FROM articles WHERE id = ?");
    EXPECT_EQ(rows_of(*c, "SELECT id, is_read FROM articles ORDER BY id"),
              (std::vector<std::vector<SqlValue>>{{SqlValue::Int(1), SqlValue::Int(1)},
                                                  {SqlValue::Int(3), SqlValue::Int(0)}}));
}

// A flush period that produces no statement still ends the flush: later flushes write.
TEST_F(FlushTest, FlushWithoutStatementsLeavesLaterFlushesWorking)
{
    insert_row(*c, make_article(1, 1));
    flush();
    zezi_model::notify_field_changed(article_table(), 1, zezi_model::field_id("tags"), "tags");
    EXPECT_TRUE(writes_pending(*c));
    EXPECT_TRUE(flush().empty());
    EXPECT_FALSE(c->flushing);
    EXPECT_FALSE(writes_pending(*c));
    set_read(1, true);
    EXPECT_EQ(flush().size(), 1u);
    EXPECT_EQ(count_of(*c, "SELECT is_read FROM articles WHERE id = 1"), 1);
}

TEST_F(FlushTest, FlushInsideAFlushDoesNothing)
{
    insert_row(*c, make_article(1, 1));
    c->flushing = true;
    EXPECT_TRUE(flush().empty());
    EXPECT_TRUE(writes_pending(*c));
    c->flushing = false;
    EXPECT_EQ(flush().size(), 1u);
}

// Row upserts of several tables run as one multi-row statement per table; the
// database must end exactly as with one statement per row, which is how a store with
// a trigger of its own (one that could see the order) is written.
TEST(FlushedUpserts, SeveralTablesEndAsWithOneStatementPerRow)
{
    auto write = [](ModelContainer& c) {
        insert_row(c, make_feed(1));
        // Twice as many rows as one statement carries, interleaved across two tables
        // with full-text triggers, one row written twice and one body empty.
        for (int i = 1; i <= 180; ++i) {
            insert_row(c, make_article(i * 7919, 1, "Title " + std::to_string(i) + (i % 3 == 0 ? " gamma" : "")));
            insert_row(c, vozidero::ArticleBody{zezi_model::RowId{i * 7919}, zezi_model::One<Article>::to(i * 7919),
                                                i % 5 == 0 ? "" : "<p>body " + std::to_string(i) + " delta</p>"});
        }
        insert_row(c, make_article(7919, 1, "Replaced gamma"));
        auto r = flush_changes(c);
        EXPECT_TRUE(r) << (r ? "" : error_display(r.error()));
        return r ? *r : std::vector<Statement>{};
    };
    auto snapshot = [](ModelContainer& c) {
        std::vector<std::vector<std::vector<SqlValue>>> out;
        for (const char* sql :
             {"SELECT * FROM feeds ORDER BY id", "SELECT * FROM articles ORDER BY id",
              "SELECT * FROM article_bodies ORDER BY id",
              "SELECT rowid FROM articles_fts WHERE articles_fts MATCH 'gamma' ORDER BY rowid",
              "SELECT rowid FROM articles_fts WHERE articles_fts MATCH 'title' ORDER BY rowid",
              "SELECT rowid FROM article_bodies_fts WHERE article_bodies_fts MATCH 'delta' ORDER BY rowid"})
            out.push_back(rows_of(c, sql));
        return out;
    };
    TempDir fast_dir, plain_dir;
    auto fast = open_store(fast_dir / "store.db");
    auto plain = open_store(plain_dir / "store.db");
    ASSERT_TRUE(fast && plain);
    exec_ok(*plain, "CREATE TABLE write_log (seq INTEGER PRIMARY KEY, tbl TEXT, id INTEGER)");
    exec_ok(*plain, "CREATE TRIGGER log_articles AFTER INSERT ON articles BEGIN INSERT INTO write_log (tbl, id) "
                    "VALUES ('a', new.id); END");
    exec_ok(*plain, "CREATE TRIGGER log_bodies AFTER INSERT ON article_bodies BEGIN INSERT INTO write_log (tbl, id) "
                    "VALUES ('b', new.id); END");

    const auto fast_statements = write(*fast);
    const auto plain_statements = write(*plain);
    EXPECT_EQ(fast_statements, plain_statements);  // what a flush reports does not change
    EXPECT_EQ(fast_statements.size(), 1u + 180u + 180u);
    const auto rows = snapshot(*fast);
    EXPECT_EQ(rows, snapshot(*plain));
    EXPECT_EQ(rows[1].size(), 180u);
    EXPECT_EQ(rows[3].size(), 61u);  // 60 titles with gamma, and the replaced one
    EXPECT_EQ(rows[5].size(), 144u);
    // With a trigger of its own the store is written one row after the other.
    const auto log = rows_of(*plain, "SELECT tbl FROM write_log ORDER BY seq");
    ASSERT_EQ(log.size(), 360u);
    for (std::size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i][0], SqlValue::Text(i % 2 == 0 ? "a" : "b"));
    }
}

// Rows written together go in key order, except in a table with a UNIQUE index
// besides its key, where another order could pass where theirs fails.
TEST(FlushedUpserts, RowsGoInKeyOrderUnlessTheTableHasAnotherUniqueIndex)
{
    TempDir dir;
    Trace trace = std::make_shared<std::vector<std::string>>();
    auto c = open_store(dir / "store.db", trace);
    ASSERT_TRUE(c);
    for (std::int64_t id : {30, 10, 20}) insert_row(*c, make_feed(id));
    for (std::int64_t id : {3, 1, 2}) insert_row(*c, make_article(id, 10));
    trace->clear();
    ASSERT_TRUE(container_flush(*c));
    auto order_in = [&](std::string_view prefix, std::vector<std::string> rows) {
        auto it = std::find_if(trace->begin(), trace->end(),
                               [&](const std::string& sql) { return sql.starts_with(prefix); });
        if (it == trace->end()) return std::vector<std::size_t>{};
        std::vector<std::size_t> at;
        for (const auto& row : rows) at.push_back(it->find(row));
        return at;
    };
    const auto feeds = order_in("INSERT INTO feeds", {"(30, ", "(10, ", "(20, "});
    ASSERT_EQ(feeds.size(), 3u);
    EXPECT_TRUE(std::is_sorted(feeds.begin(), feeds.end())) << "feeds keep their order";
    EXPECT_EQ(std::count(feeds.begin(), feeds.end(), std::string::npos), 0);
    const auto articles = order_in("INSERT INTO articles", {"(1, ", "(2, ", "(3, "});
    ASSERT_EQ(articles.size(), 3u);
    EXPECT_TRUE(std::is_sorted(articles.begin(), articles.end())) << "articles go by key";
    EXPECT_EQ(std::count(articles.begin(), articles.end(), std::string::npos), 0);
}

// Updates among row upserts run before them, so that the upserts of several
// feeds, each updated before its articles come, still go as one statement a table;
// a table's upserts and updates keep their order among themselves, so that the
// flush runs once, without a failed try.
TEST(FlushedUpserts, UpdatesAmongUpsertsGoFirstAndATablesStatementsKeepTheirOrder)
{
    struct Case {
        const char* name;
        std::function<void(ModelContainer&)> change;
        std::size_t article_inserts;
    };
    const auto set_url = [](ModelContainer& c, InternedKey feed, std::string url) {
        zezi_model::table_update_row(
            zezi_model::field_handle(store_map_get<Feed>(c), feed, "feed_url", &Feed::feed_url), std::move(url));
    };
    const auto set_title = [](ModelContainer& c, InternedKey feed, std::string title) {
        zezi_model::table_update_row(zezi_model::field_handle(store_map_get<Feed>(c), feed, "title", &Feed::title),
                                     std::move(title));
    };
    const std::vector<Case> cases = {
        {"each feed updated before its articles",
         [&](ModelContainer& c) {
             for (std::int64_t feed = 1; feed <= 3; ++feed) {
                 set_title(c, static_cast<InternedKey>(feed), "Fetched " + std::to_string(feed));
                 for (std::int64_t i = 0; i < 4; ++i) insert_row(c, make_article(feed * 100 + i, feed));
             }
         },
         1},
        // Feed 2 gives up its address in an upsert before feed 1 takes it.
        {"an update after an upsert of its table",
         [&](ModelContainer& c) {
             insert_row(c, make_article(500, 3));
             Feed moved = make_feed(2);
             moved.feed_url = "https://example.org/moved";
             insert_row(c, moved);
             insert_row(c, make_article(501, 3));
             set_url(c, 1, "https://example.org/feed/2");
             insert_row(c, make_article(502, 3));
         },
         2},
        // Feed 1 gives up its address in an update before a new feed takes it.
        {"an upsert after an update of its table",
         [&](ModelContainer& c) {
             set_url(c, 1, "https://example.org/elsewhere");
             insert_row(c, make_article(600, 2));
             Feed taking = make_feed(4);
             taking.feed_url = "https://example.org/feed/1";
             insert_row(c, taking);
             insert_row(c, make_article(601, 4));
         },
         1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TempDir dir;
        Trace trace = std::make_shared<std::vector<std::string>>();
        auto c = open_store(dir / "store.db", trace);
        ASSERT_TRUE(c);
        for (std::int64_t feed = 1; feed <= 3; ++feed) insert_row(*c, make_feed(feed));
        ASSERT_TRUE(container_flush(*c));
        test.change(*c);
        trace->clear();
        auto r = flush_changes(*c);
        ASSERT_TRUE(r) << error_display(r.error());
        const auto count = [&](std::string_view prefix) {
            return std::count_if(trace->begin(), trace->end(),
                                 [&](const std::string& sql) { return sql.starts_with(prefix); });
        };
        EXPECT_EQ(count("ROLLBACK"), 0) << "the flush ran once";
        EXPECT_EQ(count("COMMIT"), 1);
        // The trace names a statement again at each trigger it fires.
        const std::set<std::string> distinct(trace->begin(), trace->end());
        EXPECT_EQ(static_cast<std::size_t>(std::count_if(
                      distinct.begin(), distinct.end(),
                      [](const std::string& sql) { return sql.starts_with("INSERT INTO articles "); })),
                  test.article_inserts);
        // What the database holds is what the model store holds.
        for (const auto& row : rows_of(*c, "SELECT id, feed_url, title FROM feeds ORDER BY id")) {
            const auto* id = row[0].as_int();
            ASSERT_NE(id, nullptr);
            const auto feeds = store_map_get<Feed>(*c);
            const auto key = static_cast<InternedKey>(*id);
            const std::optional<Feed> held = zezi_model::row_copy(feeds, key);
            ASSERT_TRUE(held);
            EXPECT_EQ(row[1], SqlValue::Text(held->feed_url));
            EXPECT_EQ(row[2], SqlValue::Text(held->title));
        }
    }
}

// Rows written together are refused as the first refused row's own statement
// would be: the reason names that statement.
TEST_F(FlushTest, ARefusalAmongRowsWrittenTogetherNamesTheRowsOwnStatement)
{
    std::string reason;
    c->refusal_listeners.borrow_mut()->push_back(
        [&](ModelContainer&, std::span<const RefusedWrite> rows) { reason = rows.front().error.message; });
    for (std::int64_t id : {2, 3}) {
        Feed twin = make_feed(id);
        twin.feed_url = make_feed(1).feed_url;  // refused by UNIQUE
        insert_row(*c, twin);
        insert_row(*c, make_article(id, 1));
    }
    ASSERT_TRUE(flush_changes(*c));
    auto registry = c->tables.borrow();
    const Statement feed_upsert = build_upsert(*registry->at(store_map_get<Feed>(*c).table_id), {});
    EXPECT_NE(reason.find("UNIQUE constraint failed: feeds.feed_url"), std::string::npos) << reason;
    EXPECT_NE(reason.find("`" + feed_upsert.sql + "`"), std::string::npos) << reason;
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles"), 2);
}

// Runs `sql` over a connection of its own, as another program would.
void as_another_program(const std::filesystem::path& path, const std::string& sql)
{
    auto other = sqlite_open(store_options(path));
    ASSERT_TRUE(other);
    ASSERT_TRUE((*other)->execute(sql, {})) << sql;
}

// What another program may have done to the library before this one writes a new
// feed (id 2) with two articles, one with a body: stored a feed with the same
// address, or made a column of the feed refuse what this build writes. The feed is
// refused at once; its articles and the body go with it (their feed is not
// there), the model store lets them go, and the other writes are stored, then a
// later change too.
TEST(FlushRefusals, ARowRefusedAtOnceIsDroppedWithTheRowsReferringToItAndTheOthersAreStored)
{
    struct Case {
        const char* what;
        const char* insert;  // a row another program stored, or none
        const char* column;  // a column of feeds another program declared anew (from, to), or none
        const char* declared;
        const char* reason;
    };
    const Case cases[] = {
        {"its address stored by another program",
         "INSERT INTO feeds (id, feed_url, title, position) VALUES (99, 'https://example.org/feed/2', 'Theirs', 0)",
         nullptr, nullptr, "UNIQUE constraint failed: feeds.feed_url"},
        {"a column that may not be empty", nullptr, "site_url TEXT,", "site_url TEXT NOT NULL DEFAULT '',",
         "NOT NULL constraint failed: feeds.site_url"},
        {"a column that checks its value", nullptr, "title TEXT NOT NULL,",
         "title TEXT NOT NULL CHECK (title <> 'Feed 2'),", "CHECK constraint failed"},
        // Its message names no constraint: only the result code tells the refusal.
        {"a trigger another program made",
         "CREATE TRIGGER theirs BEFORE INSERT ON feeds WHEN NEW.id = 2 BEGIN SELECT RAISE(ABORT, 'not this feed'); "
         "END",
         nullptr, nullptr, "not this feed"},
        // The refusal ends the transaction: the search cannot go on in it.
        {"a trigger another program made that ends the transaction",
         "CREATE TRIGGER theirs BEFORE INSERT ON feeds WHEN NEW.id = 2 BEGIN SELECT RAISE(ROLLBACK, 'not this "
         "feed'); END",
         nullptr, nullptr, "not this feed"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TempDir dir;
        ContainerRef c = open_store(dir / "store.db");
        ASSERT_TRUE(c);
        Feed first = make_feed(1);
        first.site_url = "https://example.org/";
        insert_row(*c, first);
        insert_row(*c, make_article(1, 1));
        ASSERT_TRUE(container_flush(*c));
        {
            auto other = sqlite_open(store_options(dir / "store.db"));
            ASSERT_TRUE(other);
            if (k.insert != nullptr) {
                ASSERT_TRUE((*other)->execute(k.insert, {}));
            }
            if (k.column != nullptr) {
                // The table made again from its own text, that column declared anew.
                std::string ddl;
                ASSERT_TRUE((*other)->query("SELECT sql FROM sqlite_master WHERE name = 'feeds'", {},
                                            [&](const SqlRow& row) { ddl = *row.get(0).as_text(); }));
                const auto at = ddl.find(k.column);
                ASSERT_NE(at, std::string::npos) << ddl;
                ddl.replace(at, std::string_view(k.column).size(), k.declared);
                ddl.replace(ddl.find("feeds"), 5, "feeds_new");
                ASSERT_TRUE((*other)->execute_batch("PRAGMA foreign_keys = OFF; " + ddl +
                                                    "; INSERT INTO feeds_new SELECT * FROM feeds; DROP TABLE feeds; "
                                                    "ALTER TABLE feeds_new RENAME TO feeds;"))
                    << ddl;
            }
        }
        std::vector<RefusedWrite> refused;
        std::string reason;
        c->refusal_listeners.borrow_mut()->push_back(
            [&](ModelContainer&, std::span<const RefusedWrite> rows) {
                append_refused_rows(refused, rows);
                reason = rows.front().error.message;
            });
        auto articles = store_map_get<Article>(*c);
        zezi_model::table_update_row(zezi_model::field_handle(articles, 1, "is_read", &Article::is_read), true);
        insert_row(*c, make_feed(2));
        insert_row(*c, make_article(2, 2));
        insert_row(*c, make_article(3, 2));
        insert_row(*c, vozidero::ArticleBody{zezi_model::RowId{20}, zezi_model::One<Article>::to(2), "<p>2</p>"});
        insert_row(*c, make_article(4, 1));
        auto r = flush_changes(*c);
        ASSERT_TRUE(r) << error_display(r.error());
        EXPECT_NE(reason.find(k.reason), std::string::npos) << reason;
        const auto with = [](const char* table, InternedKey key) {
            return std::optional<std::pair<std::string, InternedKey>>(std::pair(std::string(table), key));
        };
        EXPECT_EQ(refused, (std::vector<RefusedWrite>{{"feeds", 2, std::nullopt},
                                                      {"articles", 2, with("feeds", 2)},
                                                      {"articles", 3, with("feeds", 2)},
                                                      {"article_bodies", 20, with("articles", 2)}}));
        EXPECT_EQ(rows_of(*c, "SELECT id, is_read FROM articles ORDER BY id"),
                  (std::vector<std::vector<SqlValue>>{{SqlValue::Int(1), SqlValue::Int(1)},
                                                      {SqlValue::Int(4), SqlValue::Int(0)}}));
        EXPECT_EQ(count_of(*c, "SELECT count(*) FROM feeds WHERE id = 2"), 0);
        EXPECT_FALSE(zezi_model::contains_row(store_map_get<Feed>(*c), 2));
        EXPECT_FALSE(zezi_model::contains_row(articles, 2));
        EXPECT_FALSE(writes_pending(*c));
        EXPECT_EQ(c->error.get_untracked(), std::nullopt);

        zezi_model::table_update_row(zezi_model::field_handle(articles, 4, "is_starred", &Article::is_starred), true);
        ASSERT_TRUE(flush_changes(*c));
        EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE id = 4 AND is_starred = 1"), 1);
        EXPECT_EQ(refused.size(), 4u);
    }
}

// Another program stored a feed (id 99) under an address; this one removes that
// feed and subscribes to the address anew (id 2) before the next flush. The
// flush writes rows before deletes, so the new feed is refused at once until the
// delete frees the address: it is no refusal, and the flush stores both, with
// the new feed's article, in one transaction.
TEST(FlushRefusals, ARowWhoseUniqueValueADeleteOfTheSameFlushFreesIsStored)
{
    TempDir dir;
    ContainerRef c = open_store(dir / "store.db");
    ASSERT_TRUE(c);
    insert_row(*c, make_feed(1));
    ASSERT_TRUE(container_flush(*c));
    as_another_program(dir / "store.db", "INSERT INTO feeds (id, feed_url, title, position) VALUES "
                                          "(99, 'https://example.org/feed/2', 'Theirs', 5)");
    std::vector<RefusedWrite> refused;
    c->refusal_listeners.borrow_mut()->push_back(
        [&](ModelContainer&, std::span<const RefusedWrite> rows) {
            append_refused_rows(refused, rows);
        });
    ASSERT_TRUE(get_or_load<Feed>(*c, 99));
    zezi_model::table_delete_rows(store_map_get<Feed>(*c), "delete", 99);
    insert_row(*c, make_feed(2));
    insert_row(*c, make_article(1, 2));
    auto r = flush_changes(*c);
    ASSERT_TRUE(r) << error_display(r.error());
    EXPECT_EQ(refused, std::vector<RefusedWrite>{});
    EXPECT_EQ(rows_of(*c, "SELECT id, feed_url FROM feeds ORDER BY id"),
              (std::vector<std::vector<SqlValue>>{{SqlValue::Int(1), SqlValue::Text("https://example.org/feed/1")},
                                                  {SqlValue::Int(2), SqlValue::Text("https://example.org/feed/2")}}));
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE feed = 2"), 1);
    EXPECT_TRUE(zezi_model::contains_row(store_map_get<Feed>(*c), 2));
    EXPECT_FALSE(writes_pending(*c));
    EXPECT_EQ(c->error.get_untracked(), std::nullopt);
}

// A row that a deferred foreign key refuses for good fails the COMMIT: here
// another program removed the feed, and its articles with it, while this one
// still holds it. The refused row is dropped (and the refusal told); the other
// writes of the flush are stored, the connection is left outside any
// transaction, and later flushes write.
TEST_F(FlushTest, ARowRefusedForGoodIsDroppedAndTheOthersAreStored)
{
    insert_row(*c, make_feed(2));
    insert_row(*c, make_article(1, 1));
    insert_row(*c, make_article(2, 2));
    flush();
    {
        auto other = sqlite_open(store_options(dir / "store.db"));
        ASSERT_TRUE(other);
        ASSERT_TRUE((*other)->execute("DELETE FROM feeds WHERE id = 2", {}));
    }
    std::vector<RefusedWrite> refused;
    std::string reason;
    c->refusal_listeners.borrow_mut()->push_back(
        [&](ModelContainer&, std::span<const RefusedWrite> rows) {
            append_refused_rows(refused, rows);
            reason = rows.front().error.message;
        });
    set_read(1, true);
    insert_row(*c, make_article(3, 2));  // its feed is gone
    insert_row(*c, make_article(4, 1));
    auto r = flush_changes(*c);
    ASSERT_TRUE(r) << error_display(r.error());
    EXPECT_EQ(refused, (std::vector<RefusedWrite>{{"articles", 3}}));
    EXPECT_EQ(reason, "FOREIGN KEY constraint failed");
    EXPECT_EQ(rows_of(*c, "SELECT id, is_read FROM articles ORDER BY id"),
              (std::vector<std::vector<SqlValue>>{{SqlValue::Int(1), SqlValue::Int(1)},
                                                  {SqlValue::Int(4), SqlValue::Int(0)}}));
    EXPECT_FALSE(writes_pending(*c));
    EXPECT_EQ(c->error.get_untracked(), std::nullopt);
    insert_row(*c, make_feed(99));
    insert_row(*c, make_article(5, 99));
    EXPECT_EQ(flush().size(), 2u);
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles"), 3);
    EXPECT_EQ(refused.size(), 1u);
}

// Rows that take the same change share one statement; when the database refuses
// it at once for one row (here another program's trigger), only that row's change
// is dropped and the others are stored.
TEST_F(FlushTest, OfAStatementSharedByRowsOnlyTheRowTheDatabaseRefusesIsDropped)
{
    for (int i = 1; i <= 4; ++i) insert_row(*c, make_article(i, 1));
    flush();
    {
        auto other = sqlite_open(store_options(dir / "store.db"));
        ASSERT_TRUE(other);
        ASSERT_TRUE((*other)->execute("CREATE TRIGGER theirs BEFORE UPDATE OF is_read ON articles WHEN NEW.id = 3 "
                                      "BEGIN SELECT RAISE(ABORT, 'keep it unread'); END",
                                      {}));
    }
    std::vector<RefusedWrite> refused;
    c->refusal_listeners.borrow_mut()->push_back(
        [&](ModelContainer&, std::span<const RefusedWrite> rows) {
            append_refused_rows(refused, rows);
        });
    for (int i = 1; i <= 4; ++i) set_read(static_cast<InternedKey>(i), true);
    auto r = flush_changes(*c);
    ASSERT_TRUE(r) << error_display(r.error());
    EXPECT_EQ(refused, (std::vector<RefusedWrite>{{"articles", 3}}));
    EXPECT_EQ(rows_of(*c, "SELECT id FROM articles WHERE is_read = 1 ORDER BY id"),
              (std::vector<std::vector<SqlValue>>{{SqlValue::Int(1)}, {SqlValue::Int(2)}, {SqlValue::Int(4)}}));
    EXPECT_FALSE(writes_pending(*c));
    EXPECT_EQ(c->error.get_untracked(), std::nullopt);
}

// Another program's trigger refuses the read marks of the 50 articles of feed 2,
// ending the whole transaction or only the statement, while this one marks them
// read and stars an article of feed 1 beside them. The one flush stores the star
// and tells all fifty refusals at once, each with its cause and the field refused;
// the model store holds the marks the file holds again. Each row is tried twice:
// in the flush of all 51 rows together, then in its own statement.
TEST(FlushRefusals, EveryRowATriggerRefusesIsFoundInOneFlushAndTheRowBesideThemIsStored)
{
    for (const char* how : {"ROLLBACK", "ABORT"}) {
        SCOPED_TRACE(how);
        TempDir dir;
        ContainerRef c = open_store(dir / "store.db");
        ASSERT_TRUE(c);
        insert_row(*c, make_feed(1));
        insert_row(*c, make_feed(2));
        insert_row(*c, make_article(100, 1));
        for (std::int64_t id = 1; id <= 50; ++id) insert_row(*c, make_article(id, 2));
        ASSERT_TRUE(container_flush(*c));
        {
            auto other = sqlite_open(store_options(dir / "store.db"));
            ASSERT_TRUE(other);
            ASSERT_TRUE((*other)->execute(fmt::format("CREATE TRIGGER theirs BEFORE UPDATE OF is_read ON articles "
                                                      "WHEN NEW.feed = 2 BEGIN SELECT RAISE({}, 'keep them unread'); "
                                                      "END",
                                                      how),
                                          {}));
        }
        std::vector<std::vector<RefusedWrite>> told;
        c->refusal_listeners.borrow_mut()->push_back(
            [&](ModelContainer&, std::span<const RefusedWrite> rows) { told.emplace_back(rows.begin(), rows.end()); });
        auto articles = store_map_get<Article>(*c);
        for (InternedKey id = 1; id <= 50; ++id)
            zezi_model::table_update_row(zezi_model::field_handle(articles, id, "is_read", &Article::is_read), true);
        zezi_model::table_update_row(zezi_model::field_handle(articles, 100, "is_starred", &Article::is_starred), true);
        const std::uint64_t tried = c->row_writes_tried;
        auto r = flush_changes(*c);
        ASSERT_TRUE(r) << error_display(r.error());
        EXPECT_EQ(c->row_writes_tried - tried, 102u);
        EXPECT_FALSE(writes_pending(*c));
        EXPECT_EQ(c->write_failure, std::nullopt);
        EXPECT_EQ(c->error.get_untracked(), std::nullopt);
        EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE id = 100 AND is_starred = 1"), 1);
        EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE is_read = 1"), 0);
        ASSERT_EQ(told.size(), 1u);
        ASSERT_EQ(told[0].size(), 50u);
        std::set<InternedKey> keys;
        for (const RefusedWrite& write : told[0]) {
            keys.insert(write.key);
            EXPECT_EQ(write.table, "articles");
            EXPECT_EQ(write.fields, std::vector<std::string>{"is_read"});
            EXPECT_TRUE(is_constraint_refusal(write.error));
            EXPECT_TRUE(write.error.message.starts_with("keep them unread")) << write.error.message;
        }
        EXPECT_EQ(keys.size(), 50u);
        for (InternedKey id = 1; id <= 50; ++id) {
            const auto row = zezi_model::row_copy(articles, id);
            ASSERT_TRUE(row) << id;
            EXPECT_FALSE(row->is_read) << id;
        }
        EXPECT_TRUE(zezi_model::row_copy(articles, 100)->is_starred);
    }
}

// Another program's trigger refuses the read mark of every second of 600 articles,
// ending the transaction or only the statement, while this one marks them all
// read. The flush writes the rows one by one, a piece at a time, and a refusal
// takes back only its piece: each row's statement runs a few times at most, not
// once for every refusal after it. With loop tasks to run in (here each as short
// as can be), a task commits a piece and leaves the rest to the next: the marks
// beside the refusals reach the file task after task, a mark taken back in
// between is kept, and the exit writes what is left in one go.
TEST(FlushRefusals, RowsATriggerRefusesAreWrittenAPieceATask)
{
    for (const char* how : {"ROLLBACK", "ABORT"}) {
        SCOPED_TRACE(how);
        TempDir dir;
        testing::FaultyDriver* faulty = nullptr;
        ContainerRef c = open_store_faulty(dir / "store.db", faulty);
        ASSERT_TRUE(c);
        constexpr InternedKey kArticles = 600;
        insert_row(*c, make_feed(1));
        for (InternedKey id = 1; id <= kArticles; ++id) insert_row(*c, make_article(static_cast<std::int64_t>(id), 1));
        ASSERT_TRUE(container_flush(*c));
        as_another_program(dir / "store.db",
                           fmt::format("CREATE TRIGGER theirs BEFORE UPDATE OF is_read ON articles WHEN NEW.id % 2 = 0 "
                                       "BEGIN SELECT RAISE({}, 'keep them unread'); END",
                                       how));
        std::vector<RefusedWrite> refused;
        c->refusal_listeners.borrow_mut()->push_back(
            [&](ModelContainer&, std::span<const RefusedWrite> rows) { append_refused_rows(refused, rows); });
        std::vector<std::function<void()>> tasks;
        c->later = [&](std::function<void()> task) { tasks.push_back(std::move(task)); };
        c->row_by_row_task = std::chrono::milliseconds(0);
        auto articles = store_map_get<Article>(*c);
        const auto set_read = [&](InternedKey id, bool read) {
            zezi_model::table_update_row(zezi_model::field_handle(articles, id, "is_read", &Article::is_read), read);
        };
        for (InternedKey id = 1; id <= kArticles; ++id) set_read(id, true);
        const std::size_t logged = faulty->log().size();

        ASSERT_TRUE(flush_changes(*c));
        std::vector<std::int64_t> stored{count_of(*c, "SELECT count(*) FROM articles WHERE is_read = 1")};
        for (int task = 0; task < 4; ++task) {
            ASSERT_EQ(tasks.size(), 1u);
            EXPECT_TRUE(writes_pending(*c));
            auto next = std::move(tasks.front());
            tasks.clear();
            next();
            stored.push_back(count_of(*c, "SELECT count(*) FROM articles WHERE is_read = 1"));
        }
        EXPECT_GT(stored.front(), 0);
        EXPECT_TRUE(std::is_sorted(stored.begin(), stored.end())) << ::testing::PrintToString(stored);
        EXPECT_LT(stored.front(), stored.back());
        EXPECT_LT(stored.back(), kArticles / 2);
        EXPECT_EQ(c->write_failure, std::nullopt);

        set_read(kArticles - 1, false);
        ASSERT_TRUE(container_flush_on_terminate(*c));
        EXPECT_FALSE(writes_pending(*c));
        EXPECT_FALSE(c->writing_row_by_row);
        for (auto& task : std::exchange(tasks, {})) task();
        EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE is_read = 1"), kArticles / 2 - 1);
        EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE is_read = 1 AND id % 2 = 0"), 0);
        std::set<InternedKey> keys;
        for (const RefusedWrite& write : refused) keys.insert(write.key);
        EXPECT_EQ(keys.size(), refused.size());
        EXPECT_EQ(keys.size(), kArticles / 2);
        for (InternedKey id = 2; id <= kArticles; id += 2)
            EXPECT_FALSE(zezi_model::row_copy(articles, id)->is_read) << id;
        const auto updates =
            std::count_if(faulty->log().begin() + static_cast<std::ptrdiff_t>(logged), faulty->log().end(),
                          [](const std::string& sql) { return sql.starts_with("UPDATE articles"); });
        EXPECT_LE(updates, static_cast<std::ptrdiff_t>(3 * kArticles));
    }
}

// A library of unread articles with a live count of the unread, and another
// program's trigger that refuses the read mark of every even one by ending the
// transaction; a flush written row by row keeps its loop tasks for the test to
// run, a row a task. The first `marked` articles (every one unless told) are
// then marked read.
struct MarksRefusedOverTasks {
    TempDir dir;
    testing::FaultyDriver* faulty = nullptr;
    ContainerRef c;
    std::shared_ptr<zezi_model::ModelStore> store;
    std::optional<LiveQuery> unread;
    std::optional<LiveQuery> unread_by_feed;  // the same count by feed
    std::vector<std::function<void()>> tasks;
    InternedKey articles = 0;

    void open(InternedKey n, std::optional<InternedKey> marked = std::nullopt)
    {
        articles = n;
        c = open_store_faulty(dir / "store.db", faulty);
        ASSERT_TRUE(c);
        store = create_model_store(*c, 10);  // change records then carry the rows
        insert_row(*c, make_feed(1));
        for (InternedKey id = 1; id <= n; ++id)
            insert_row(*c, make_article(static_cast<std::int64_t>(id), 1));
        ASSERT_TRUE(container_flush(*c));
        unread = live_query<Article>(c, query_filter(Query{}, Eq{"is_read", SqlValue::Int(0)}), std::nullopt,
                                     LiveMode::Count);
        ASSERT_EQ(live_query_read_count(*unread), n);
        unread_by_feed = live_query_grouped_count<Article>(c, query_filter(Query{}, Eq{"is_read", SqlValue::Int(0)}),
                                                           "feed");
        as_another_program(dir / "store.db",
                           "CREATE TRIGGER theirs BEFORE UPDATE OF is_read ON articles WHEN NEW.id % 2 = 0 "
                           "BEGIN SELECT RAISE(ROLLBACK, 'keep them unread'); END");
        c->later = [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
        c->row_by_row_task = std::chrono::milliseconds(0);
        for (InternedKey id = 1; id <= marked.value_or(n); ++id) mark(id, true);
    }

    // As the end of a loop turn does: a flush, then the counts follow what waits.
    void end_turn()
    {
        (void)flush_changes(*c);
        if (writes_pending(*c)) follow_unwritten_changes(*c);
    }

    void mark(InternedKey id, bool read)
    {
        zezi_model::table_update_row(
            zezi_model::field_handle(store_map_get<Article>(*c), id, "is_read", &Article::is_read), read);
    }

    // The live count, which the count by feed gives too.
    std::uint64_t counted()
    {
        const std::uint64_t n = live_query_read_count(*unread);
        EXPECT_EQ(live_query_group_count(*unread_by_feed, 1), n) << "by feed";
        return n;
    }

    std::uint64_t shown_unread() const
    {
        const auto table = store_map_get<Article>(*c);
        std::uint64_t n = 0;
        for (InternedKey id = 1; id <= articles; ++id) n += zezi_model::row_copy(table, id)->is_read ? 0 : 1;
        return n;
    }

    // The next loop task of the flush, then the counts following what waits, as
    // the end of a loop turn does.
    void run_task()
    {
        auto next = std::move(tasks.front());
        tasks.clear();
        next();
        if (writes_pending(*c)) follow_unwritten_changes(*c);
    }

    // The exit's flush writes the rest.
    void finish()
    {
        ASSERT_TRUE(container_flush_on_terminate(*c));
        for (auto& task : std::exchange(tasks, {})) task();
    }
};

// While a refused flush writes its rows over loop tasks, a live count of the unread
// never says fewer than the store shows: what a task wrote is in the file, what is
// left waits again, and neither is counted twice.
TEST(FlushRefusals, ACountFollowsARefusedFlushWrittenOverLoopTasks)
{
    MarksRefusedOverTasks m;
    constexpr InternedKey kArticles = 600;
    ASSERT_NO_FATAL_FAILURE(m.open(kArticles));
    // As the end of each loop turn does: a flush, then the counts follow what waits.
    (void)flush_changes(*m.c);
    follow_unwritten_changes(*m.c);
    for (int task = 0; task < 6 && !m.tasks.empty(); ++task) {
        SCOPED_TRACE(task);
        EXPECT_GE(m.counted(), m.shown_unread());
        m.run_task();
    }
    ASSERT_NO_FATAL_FAILURE(m.finish());
    EXPECT_EQ(m.counted(), static_cast<std::uint64_t>(kArticles / 2));
    EXPECT_EQ(m.shown_unread(), static_cast<std::uint64_t>(kArticles / 2));
}

// Mark All as Read in two batches, the second asked for while the library,
// which refuses some of the first's marks, has them written over loop tasks: the
// live count of the unread waits for what the file takes and falls with it. It
// never falls ahead for marks that may then be refused, so it never rises.
TEST(FlushRefusals, ACountNeverRisesWhileARefusedFlushIsWrittenOverLoopTasks)
{
    MarksRefusedOverTasks m;
    constexpr InternedKey kArticles = 60;
    ASSERT_NO_FATAL_FAILURE(m.open(kArticles, kArticles / 2));
    std::vector<std::uint64_t> seen;
    m.end_turn();
    seen.push_back(m.counted());
    for (int task = 0; task < 4 * static_cast<int>(kArticles) && !m.tasks.empty(); ++task) {
        if (task == 5) {
            for (InternedKey id = kArticles / 2 + 1; id <= kArticles; ++id) m.mark(id, true);
            m.end_turn();
            seen.push_back(m.counted());
        }
        m.run_task();
        seen.push_back(m.counted());
        m.end_turn();
        seen.push_back(m.counted());
    }
    EXPECT_TRUE(m.tasks.empty());
    EXPECT_FALSE(writes_pending(*m.c));
    EXPECT_TRUE(std::is_sorted(seen.rbegin(), seen.rend())) << ::testing::PrintToString(seen);
    EXPECT_EQ(seen.back(), static_cast<std::uint64_t>(kArticles / 2));
    EXPECT_EQ(count_of(*m.c, "SELECT count(*) FROM articles WHERE is_read = 0"),
              static_cast<std::int64_t>(kArticles / 2));
}

// While a refused flush writes its rows a row a loop task, the person marks unread
// again the article whose read mark the next task writes. Over the tasks the live
// count of the unread never says fewer than the store shows, nor more than the
// file holds with that article while its mark waits: once written, it is not
// counted twice, whether the turn had counted its change as waiting before the
// task or the task's flush came first (as the end of a turn that flushes does).
TEST(FlushRefusals, AChangeOfARowWaitingBehindARefusedFlushIsCountedOnce)
{
    for (const bool counted_as_waiting : {true, false}) {
        SCOPED_TRACE(counted_as_waiting ? "counted as waiting first" : "flushed first");
        MarksRefusedOverTasks m;
        constexpr InternedKey kArticles = 40;
        ASSERT_NO_FATAL_FAILURE(m.open(kArticles));
        const std::uint64_t table = store_map_get<Article>(*m.c).table_id;
        const auto waiting = [&](InternedKey id) {
            return m.c->pending.borrow()->rows.contains(RowAddress{table, id});
        };
        const auto stored_unread = [&] {
            return static_cast<std::uint64_t>(
                count_of(*m.c, "SELECT count(*) FROM articles WHERE is_read = 0"));
        };
        (void)flush_changes(*m.c);
        follow_unwritten_changes(*m.c);
        std::optional<InternedKey> unmarked;
        for (int task = 0; task < 12 && !m.tasks.empty(); ++task) {
            SCOPED_TRACE(task);
            // The first waiting row is the next one written: an odd one, the trigger lets it be.
            InternedKey next_row = 1;
            while (next_row < kArticles && !waiting(next_row)) ++next_row;
            if (!unmarked && next_row % 2 == 1) {
                unmarked = next_row;
                m.mark(next_row, false);
                if (counted_as_waiting) follow_unwritten_changes(*m.c);
            }
            m.run_task();
            const std::uint64_t counted = m.counted();
            EXPECT_GE(counted, m.shown_unread());
            EXPECT_LE(counted, stored_unread() + (unmarked && waiting(*unmarked) ? 1 : 0));
        }
        ASSERT_TRUE(unmarked);
        EXPECT_FALSE(waiting(*unmarked)) << "written over the tasks";
        ASSERT_NO_FATAL_FAILURE(m.finish());
        EXPECT_EQ(m.counted(), static_cast<std::uint64_t>(kArticles / 2 + 1));
        EXPECT_EQ(m.shown_unread(), static_cast<std::uint64_t>(kArticles / 2 + 1));
    }
}

// A refused flush writes its first piece and leaves the rest to the task it posts.
// No other flush of the same loop task writes the next piece: not the end of the
// turn, nor its next round that what the piece wrote wakes (a count in the window),
// nor a flush before a query.
TEST(FlushRefusals, ALoopTaskWritesOnePieceOfARefusedFlush)
{
    MarksRefusedOverTasks m;
    constexpr InternedKey kArticles = 600;
    ASSERT_NO_FATAL_FAILURE(m.open(kArticles));
    std::vector<std::uint64_t> seen;
    const duro_vereveza::OwnerKey watching = duro_vereveza::owner_new_root();
    // Its first read of the count flushes the marks: the first piece.
    duro_vereveza::with_owner(watching, [&] { duro_vereveza::effect_new([&] { seen.push_back(m.counted()); }, 1); });
    ASSERT_EQ(m.tasks.size(), 1u);
    const auto waiting = [&] { return m.c->pending.borrow()->rows.size(); };
    const auto no_piece_written = [&](std::string_view after) {
        SCOPED_TRACE(after);
        const std::uint64_t tried = m.c->row_writes_tried;
        const std::size_t left = waiting();
        if (after == "a query's flush")
            ASSERT_TRUE(container_flush(*m.c));
        else
            duro_vereveza::drain_turn();
        EXPECT_EQ(m.c->row_writes_tried, tried);
        EXPECT_EQ(waiting(), left);
        EXPECT_EQ(m.tasks.size(), 1u);
    };
    no_piece_written("the end of the turn");
    no_piece_written("a query's flush");
    // Tasks until one stores a mark, which wakes the count (a refused one leaves
    // the file's count as it was).
    const std::size_t woken = seen.size();
    for (int task = 0; task < 4 && seen.size() == woken; ++task) {
        SCOPED_TRACE(task);
        const std::size_t left = waiting();
        m.run_task();
        EXPECT_LT(waiting(), left);
        no_piece_written("the end of the task's turn");
    }
    EXPECT_GT(seen.size(), woken);

    ASSERT_NO_FATAL_FAILURE(m.finish());
    EXPECT_EQ(count_of(*m.c, "SELECT count(*) FROM articles WHERE is_read = 1"),
              static_cast<std::int64_t>(kArticles / 2));
    duro_vereveza::owner_dispose(watching);
}

// Rows go in chunks of the pending order; here an article waits before its new
// feed, more than a chunk of read marks (one refused by another program's
// trigger) between them. The article refers to a row a later chunk writes: it
// waits for it, and both are stored.
TEST(FlushRefusals, ARowBeforeTheRowItRefersToInALaterChunkWaitsForIt)
{
    TempDir dir;
    ContainerRef c = open_store(dir / "store.db");
    ASSERT_TRUE(c);
    constexpr InternedKey kMarks = 1100;
    insert_row(*c, make_feed(1));
    for (InternedKey id = 1; id <= kMarks; ++id) insert_row(*c, make_article(static_cast<std::int64_t>(id), 1));
    ASSERT_TRUE(container_flush(*c));
    ASSERT_TRUE(container_execute(*c, "CREATE TRIGGER theirs BEFORE UPDATE OF is_read ON articles WHEN NEW.id = 7 "
                                      "BEGIN SELECT RAISE(ROLLBACK, 'keep it unread'); END"));
    std::vector<RefusedWrite> refused;
    c->refusal_listeners.borrow_mut()->push_back(
        [&](ModelContainer&, std::span<const RefusedWrite> rows) { append_refused_rows(refused, rows); });
    insert_row(*c, make_article(5000, 9));
    auto articles = store_map_get<Article>(*c);
    for (InternedKey id = 1; id <= kMarks; ++id)
        zezi_model::table_update_row(zezi_model::field_handle(articles, id, "is_read", &Article::is_read), true);
    insert_row(*c, make_feed(9));
    {
        // The feed's relation to its articles queued it beside the article: here it
        // comes last, as it might after writes put back in their order.
        auto pending = c->pending.borrow_mut();
        const RowAddress feed{store_map_get<Feed>(*c).table_id, 9};
        ASSERT_EQ(std::erase(pending->order, feed), 1u);
        pending->order.push_back(feed);
    }
    auto r = flush_changes(*c);
    ASSERT_TRUE(r) << error_display(r.error());
    EXPECT_EQ(refused, (std::vector<RefusedWrite>{{"articles", 7}}));
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE id = 5000 AND feed = 9"), 1);
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM feeds WHERE id = 9"), 1);
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE is_read = 1"), static_cast<std::int64_t>(kMarks - 1));
    EXPECT_FALSE(writes_pending(*c));
}

// A new feed (9) and its new article (5000) wait among 1,100 read marks, in every
// order of the two, while another program refuses the feed at once (a trigger's
// RAISE(ABORT), its address already stored) or by ending the transaction, or lets
// it be; its trigger may also refuse every hundredth mark. The article
// waits for its feed wherever the feed is and whatever becomes of its first try:
// stored with it, or refused with it. Every other mark is stored, in one call
// and over loop tasks as short as can be, and a later change is written. A piece
// holding the article before its feed is written costs one failed COMMIT, not
// one for every statement after it, and a task goes on from where the last one
// stopped instead of building the waiting rows' statements again.
TEST(FlushRefusals, ARowWaitsForTheRowItRefersToInAnyOrderAndTheOthersAreStored)
{
    struct Case {
        const char* what;
        const char* theirs;  // what another program did to the feed, or nothing
        bool feed_first;     // else the article, 990 marks, the feed, the other marks
        const char* marks;   // how every hundredth mark is refused, or none
    };
    const char* const feed_abort =
        "CREATE TRIGGER theirs_feed BEFORE INSERT ON feeds WHEN NEW.id = 9 BEGIN SELECT RAISE(ABORT, 'not this "
        "feed'); END";
    const char* const feed_rollback =
        "CREATE TRIGGER theirs_feed BEFORE INSERT ON feeds WHEN NEW.id = 9 BEGIN SELECT RAISE(ROLLBACK, 'not this "
        "feed'); END";
    const char* const address_taken = "INSERT INTO feeds (id, feed_url, title, position) VALUES (99, "
                                      "'https://example.org/feed/9', 'Theirs', 0)";
    const Case cases[] = {
        {"the feed refused at once first", feed_abort, true, nullptr},
        {"the feed's address taken, first", address_taken, true, "ABORT"},
        {"the feed refused by ending the transaction, first", feed_rollback, true, "ROLLBACK"},
        {"the article 990 marks before its feed", nullptr, false, "ABORT"},
        {"the article 990 marks before its feed, refused at once", feed_abort, false, "ROLLBACK"},
        {"the article 990 marks before its feed, its address taken", address_taken, false, "ABORT"},
    };
    constexpr std::int64_t kMarks = 1100;
    for (const Case& k : cases) {
        for (const bool in_tasks : {false, true}) {
            SCOPED_TRACE(fmt::format("{}, {}", k.what, in_tasks ? "over loop tasks" : "in one call"));
            TempDir dir;
            testing::FaultyDriver* faulty = nullptr;
            ContainerRef c = open_store_faulty(dir / "store.db", faulty);
            ASSERT_TRUE(c);
            // A commit a task: not waiting for the disk keeps the test short.
            exec_ok(*c, "PRAGMA synchronous = OFF");
            insert_row(*c, make_feed(1));
            for (std::int64_t id = 1; id <= kMarks; ++id) insert_row(*c, make_article(id, 1));
            ASSERT_TRUE(container_flush(*c));
            if (k.theirs != nullptr) as_another_program(dir / "store.db", k.theirs);
            if (k.marks != nullptr)
                as_another_program(dir / "store.db",
                                   fmt::format("CREATE TRIGGER theirs_marks BEFORE UPDATE OF is_read ON articles "
                                               "WHEN NEW.id % 100 = 0 BEGIN SELECT RAISE({}, 'keep it unread'); END",
                                               k.marks));
            std::vector<RefusedWrite> refused;
            c->refusal_listeners.borrow_mut()->push_back(
                [&](ModelContainer&, std::span<const RefusedWrite> rows) { append_refused_rows(refused, rows); });
            std::vector<std::function<void()>> tasks;
            if (in_tasks) {
                c->later = [&](std::function<void()> task) { tasks.push_back(std::move(task)); };
                c->row_by_row_task = std::chrono::milliseconds(0);
            }
            insert_row(*c, make_feed(9));
            insert_row(*c, make_article(5000, 9));
            auto articles = store_map_get<Article>(*c);
            for (InternedKey id = 1; id <= kMarks; ++id)
                zezi_model::table_update_row(zezi_model::field_handle(articles, id, "is_read", &Article::is_read),
                                             true);
            {
                auto pending = c->pending.borrow_mut();
                const RowAddress feed{store_map_get<Feed>(*c).table_id, 9};
                const RowAddress article{articles.table_id, 5000};
                ASSERT_EQ(std::erase(pending->order, feed), 1u);
                ASSERT_EQ(std::erase(pending->order, article), 1u);
                if (k.feed_first) {
                    pending->order.insert(pending->order.begin(), {feed, article});
                } else {
                    pending->order.insert(pending->order.begin() + 990, feed);
                    pending->order.insert(pending->order.begin(), article);
                }
            }
            const std::size_t logged = faulty->log().size();
            const std::uint64_t tried = c->row_writes_tried;
            ASSERT_TRUE(flush_changes(*c)) << error_display(*c->write_failure);
            std::size_t ran = 0;
            while (!tasks.empty()) {
                auto next = std::move(tasks.front());
                tasks.clear();
                next();
                ++ran;
                ASSERT_EQ(c->write_failure, std::nullopt);
            }
            EXPECT_EQ(in_tasks, ran > 100u);
            EXPECT_FALSE(writes_pending(*c));
            EXPECT_FALSE(c->writing_row_by_row);
            EXPECT_EQ(c->error.get_untracked(), std::nullopt);

            const bool feed_refused = k.theirs != nullptr;
            std::vector<RefusedWrite> expected;
            if (feed_refused) {
                expected.push_back({"feeds", 9});
                expected.push_back({"articles", 5000, std::pair(std::string("feeds"), InternedKey{9})});
            }
            if (k.marks != nullptr)
                for (InternedKey id = 100; id <= kMarks; id += 100) expected.push_back({"articles", id});
            const auto by_row = [](const RefusedWrite& a, const RefusedWrite& b) {
                return std::tie(a.table, a.key) < std::tie(b.table, b.key);
            };
            std::sort(refused.begin(), refused.end(), by_row);
            std::sort(expected.begin(), expected.end(), by_row);
            EXPECT_EQ(refused, expected);
            const std::int64_t marks_refused = k.marks != nullptr ? kMarks / 100 : 0;
            EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE is_read = 1"), kMarks - marks_refused);
            EXPECT_EQ(count_of(*c, "SELECT count(*) FROM feeds WHERE id = 9"), feed_refused ? 0 : 1);
            EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE id = 5000"), feed_refused ? 0 : 1);
            EXPECT_EQ(zezi_model::contains_row(articles, 5000), !feed_refused);

            // The work: the dangling searches follow failed COMMITs, and each row's
            // statement is built about twice (together, then alone).
            const auto searches = std::count_if(
                faulty->log().begin() + static_cast<std::ptrdiff_t>(logged), faulty->log().end(),
                [](const std::string& sql) { return sql.find("zezi_child") != std::string::npos; });
            EXPECT_LE(searches, 12);
            EXPECT_LE(c->row_writes_tried - tried, 2u * (kMarks + 2) + 8u);

            zezi_model::table_update_row(zezi_model::field_handle(articles, 1, "is_starred", &Article::is_starred),
                                         true);
            ASSERT_TRUE(flush_changes(*c));
            EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE id = 1 AND is_starred = 1"), 1);
        }
    }
}

// Another program made the articles table again with its reference to the feeds
// naming no column (SQLite then takes the feeds' key), and removed feed 2 with
// its articles while this one still holds it. An article of feed 2 written now is
// refused at COMMIT; the reference still names its feed, so it alone is refused
// and the other writes of the flush are stored.
TEST(FlushRefusals, AReferenceThatNamesNoColumnStillTellsWhichRowIsRefused)
{
    TempDir dir;
    ContainerRef c = open_store(dir / "store.db");
    ASSERT_TRUE(c);
    insert_row(*c, make_feed(1));
    insert_row(*c, make_feed(2));
    insert_row(*c, make_article(1, 1));
    insert_row(*c, make_article(2, 2));
    ASSERT_TRUE(container_flush(*c));
    {
        auto other = sqlite_open(store_options(dir / "store.db"));
        ASSERT_TRUE(other);
        std::string ddl;
        ASSERT_TRUE((*other)->query("SELECT sql FROM sqlite_master WHERE name = 'articles'", {},
                                    [&](const SqlRow& row) { ddl = *row.get(0).as_text(); }));
        const std::string named = "REFERENCES feeds(id)";
        const auto at = ddl.find(named);
        ASSERT_NE(at, std::string::npos) << ddl;
        ddl.replace(at, named.size(), "REFERENCES feeds");
        ddl.replace(ddl.find("articles"), 8, "articles_new");
        ASSERT_TRUE((*other)->execute_batch("PRAGMA foreign_keys = OFF; " + ddl +
                                            "; INSERT INTO articles_new SELECT * FROM articles; DROP TABLE articles; "
                                            "ALTER TABLE articles_new RENAME TO articles; "
                                            "DELETE FROM articles WHERE feed = 2; DELETE FROM feeds WHERE id = 2;"))
            << ddl;
    }
    std::vector<RefusedWrite> refused;
    c->refusal_listeners.borrow_mut()->push_back(
        [&](ModelContainer&, std::span<const RefusedWrite> rows) { append_refused_rows(refused, rows); });
    auto articles = store_map_get<Article>(*c);
    zezi_model::table_update_row(zezi_model::field_handle(articles, 1, "is_read", &Article::is_read), true);
    insert_row(*c, make_article(3, 2));  // its feed is gone
    insert_row(*c, make_article(4, 1));
    auto r = flush_changes(*c);
    ASSERT_TRUE(r) << error_display(r.error());
    EXPECT_EQ(refused, (std::vector<RefusedWrite>{{"articles", 3}}));
    EXPECT_EQ(rows_of(*c, "SELECT id, is_read FROM articles ORDER BY id"),
              (std::vector<std::vector<SqlValue>>{{SqlValue::Int(1), SqlValue::Int(1)},
                                                  {SqlValue::Int(4), SqlValue::Int(0)}}));
    EXPECT_FALSE(writes_pending(*c));
    EXPECT_EQ(c->error.get_untracked(), std::nullopt);
}

// A new feed and its articles wait beside a read mark of a stored article that
// another program's trigger refuses by ending the transaction, after them in the
// flush: the refusal takes the feed and its articles back along with the mark,
// so they run again before the search goes on, and are stored; only the mark is
// refused.
TEST(FlushRefusals, RowsBeforeARefusalThatEndsTheTransactionAreStoredWithTheirChildren)
{
    TempDir dir;
    ContainerRef c = open_store(dir / "store.db");
    ASSERT_TRUE(c);
    insert_row(*c, make_feed(1));
    insert_row(*c, make_article(1, 1));
    ASSERT_TRUE(container_flush(*c));
    as_another_program(dir / "store.db", "CREATE TRIGGER theirs BEFORE UPDATE OF is_read ON articles WHEN NEW.id = 1 "
                                          "BEGIN SELECT RAISE(ROLLBACK, 'keep it unread'); END");
    std::vector<RefusedWrite> refused;
    c->refusal_listeners.borrow_mut()->push_back(
        [&](ModelContainer&, std::span<const RefusedWrite> rows) { append_refused_rows(refused, rows); });
    insert_row(*c, make_feed(2));
    insert_row(*c, make_article(2, 2));
    insert_row(*c, make_article(3, 2));
    auto articles = store_map_get<Article>(*c);
    zezi_model::table_update_row(zezi_model::field_handle(articles, 1, "is_read", &Article::is_read), true);
    auto r = flush_changes(*c);
    ASSERT_TRUE(r) << error_display(r.error());
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].table, "articles");
    EXPECT_EQ(refused[0].key, 1u);
    EXPECT_EQ(rows_of(*c, "SELECT id, feed FROM articles ORDER BY id"),
              (std::vector<std::vector<SqlValue>>{{SqlValue::Int(1), SqlValue::Int(1)},
                                                  {SqlValue::Int(2), SqlValue::Int(2)},
                                                  {SqlValue::Int(3), SqlValue::Int(2)}}));
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM feeds WHERE id = 2"), 1);
    EXPECT_TRUE(zezi_model::contains_row(articles, 2));
    EXPECT_FALSE(zezi_model::row_copy(articles, 1)->is_read);
    EXPECT_FALSE(writes_pending(*c));
}

// A flush that begins while the library can only be read (it was read-only at
// the open) and finds it writable after its BEGIN stays whole: its transaction
// goes on over the connection it began on, which refuses the writes, so none of
// them is in the file, not even those before a statement that fails otherwise
// (here an injected failure of the article's write); the next flush, outside any
// transaction, runs on a connection opened again for writing and stores all.
TEST(FlushFaults, AFlushBegunWhileTheFileCouldOnlyBeReadStaysWholeWhenItBecomesWritable)
{
    TempDir dir;
    const auto path = dir / "store.db";
    {
        ContainerRef made = open_store(path);
        ASSERT_TRUE(made);
        insert_row(*made, make_feed(1));
        ASSERT_TRUE(container_flush(*made));
    }
    testing::ImmutableFile locked(path);
    if (!locked.made()) GTEST_SKIP() << "no immutable files here";
    bool armed = false;
    SqliteOptions options = store_options(path);
    options.trace = std::make_shared<std::function<void(std::string_view)>>([&](std::string_view sql) {
        if (armed && sql == "BEGIN") {
            armed = false;
            EXPECT_TRUE(locked.release());
        }
    });
    auto driver = sqlite_open(std::move(options));
    ASSERT_TRUE(driver) << error_display(driver.error());
    auto wrapper = std::make_unique<testing::FaultyDriver>(std::move(*driver));
    testing::FaultyDriver* faulty = wrapper.get();
    auto opened = container_open_driver(std::move(wrapper), true, news_schema(), {});
    ASSERT_TRUE(opened) << error_display(opened.error());
    ContainerRef c = *opened;
    insert_row(*c, make_feed(2));
    insert_row(*c, make_article(1, 2));
    {
        auto registry = c->tables.borrow();
        faulty->fail_sql(build_upsert(*registry->at(store_map_get<Article>(*c).table_id), {}).sql);
    }
    armed = true;
    auto failed = flush_changes(*c);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(armed);
    EXPECT_NE(failed.error().message.find("readonly"), std::string::npos) << failed.error().message;
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM feeds"), 1);
    faulty->clear_faults();
    auto r = flush_changes(*c);
    ASSERT_TRUE(r) << error_display(r.error());
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM feeds"), 2);
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles"), 1);
}

// Another program stored a feed (99) under an address; this one removes that
// feed and subscribes to the address anew (feed 2, with an article) among read
// marks, written a statement a loop task after a refused one. The new feed is
// refused at once until the removal frees its address, and its second try
// succeeds; the COMMIT right after it fails otherwise (here an injected failure).
// That ends the writing: nothing is told refused, the feed and its article wait
// with the error told, and the next flush stores them.
TEST(FlushFaults, ACommitThatFailsAfterTheSecondTryOfARowKeepsItWaiting)
{
    TempDir dir;
    testing::FaultyDriver* faulty = nullptr;
    ContainerRef c = open_store_faulty(dir / "store.db", faulty);
    ASSERT_TRUE(c);
    insert_row(*c, make_feed(1));
    for (std::int64_t id = 1; id <= 20; ++id) insert_row(*c, make_article(id, 1));
    ASSERT_TRUE(container_flush(*c));
    as_another_program(dir / "store.db", "INSERT INTO feeds (id, feed_url, title, position) VALUES "
                                          "(99, 'https://example.org/feed/2', 'Theirs', 5)");
    as_another_program(dir / "store.db", "CREATE TRIGGER theirs BEFORE UPDATE OF is_read ON articles WHEN NEW.id = 7 "
                                          "BEGIN SELECT RAISE(ABORT, 'keep it unread'); END");
    std::vector<RefusedWrite> refused;
    c->refusal_listeners.borrow_mut()->push_back(
        [&](ModelContainer&, std::span<const RefusedWrite> rows) { append_refused_rows(refused, rows); });
    std::vector<std::function<void()>> tasks;
    c->later = [&](std::function<void()> task) { tasks.push_back(std::move(task)); };
    c->row_by_row_task = std::chrono::milliseconds(0);
    ASSERT_TRUE(get_or_load<Feed>(*c, 99));
    insert_row(*c, make_feed(2));
    insert_row(*c, make_article(100, 2));
    auto articles = store_map_get<Article>(*c);
    for (InternedKey id = 1; id <= 20; ++id)
        zezi_model::table_update_row(zezi_model::field_handle(articles, id, "is_read", &Article::is_read), true);
    zezi_model::table_delete_rows(store_map_get<Feed>(*c), "delete", 99);
    ASSERT_TRUE(flush_changes(*c));
    // Up to the second tries: every row was tried once.
    const RowByRowWriting& writing = c->row_by_row;
    const auto second_tries_next = [&] {
        return writing.next == writing.order.size() && writing.at == writing.statements.size() &&
               writing.first.empty() && !writing.again.empty();
    };
    for (int task = 0; task < 100 && !second_tries_next(); ++task) {
        ASSERT_EQ(tasks.size(), 1u);
        auto next = std::move(tasks.front());
        tasks.clear();
        next();
    }
    ASSERT_TRUE(second_tries_next());
    EXPECT_EQ(writing.again.front(), (RowAddress{store_map_get<Feed>(*c).table_id, 2}));
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM feeds WHERE id = 99"), 0);
    faulty->fail_sql("COMMIT");
    ASSERT_EQ(tasks.size(), 1u);
    auto next = std::move(tasks.front());
    tasks.clear();
    next();
    faulty->clear_faults();
    EXPECT_TRUE(tasks.empty());
    ASSERT_TRUE(c->write_failure);
    EXPECT_TRUE(c->write_failure->message.starts_with(testing::FaultyDriver::kInjectedMessage));
    EXPECT_NE(c->error.get_untracked(), std::nullopt);
    EXPECT_FALSE(c->writing_row_by_row);
    EXPECT_EQ(refused, std::vector<RefusedWrite>{});
    EXPECT_TRUE(writes_pending(*c));
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM feeds WHERE id = 2"), 0);
    EXPECT_TRUE(zezi_model::contains_row(store_map_get<Feed>(*c), 2));

    ASSERT_TRUE(flush_changes(*c)) << error_display(*c->write_failure);
    for (int task = 0; task < 100 && !tasks.empty(); ++task) {
        auto again = std::move(tasks.front());
        tasks.clear();
        again();
    }
    EXPECT_FALSE(writes_pending(*c));
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM feeds WHERE id = 2"), 1);
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE id = 100 AND feed = 2"), 1);
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE is_read = 1"), 19);
    EXPECT_EQ(refused, (std::vector<RefusedWrite>{{"articles", 7}}));
}

TEST(FlushFaults, FailedBeginOrCommitLeavesTheConnectionUsable)
{
    for (const char* failing : {"BEGIN", "COMMIT"}) {
        SCOPED_TRACE(failing);
        TempDir dir;
        testing::FaultyDriver* faulty = nullptr;
        auto c = open_store_faulty(dir / "store.db", faulty);
        ASSERT_TRUE(c);
        insert_row(*c, make_feed(1));
        faulty->fail_sql(failing);
        EXPECT_FALSE(flush_changes(*c));
        EXPECT_EQ(faulty->log().back(), std::string(failing) == "BEGIN" ? "BEGIN" : "ROLLBACK");
        faulty->clear_faults();
        insert_row(*c, make_feed(2));
        ASSERT_TRUE(flush_changes(*c));
        EXPECT_EQ(count_of(*c, "SELECT count(*) FROM feeds"), 2);  // the failed flush's row is retried
    }
}

class FailedFlushTest : public FlushTest {
protected:
    void SetUp() override
    {
        c = open_store_faulty(dir / "store.db", faulty);
        ASSERT_TRUE(c);
        insert_row(*c, make_feed(1));
        for (int i = 1; i <= 3; ++i) insert_row(*c, make_article(i, 1));
        ASSERT_TRUE(container_flush(*c));
    }
    testing::FaultyDriver* faulty = nullptr;
};

// The search for refused rows runs each row's own statement; one that fails for
// a reason that may pass (here an injected failure, as from a full disk) ends the
// search, and its transaction with it: nothing is refused, the flush fails and
// keeps its writes, and once the fault is gone the next flush stores them all
// (and drops the row refused for good).
TEST_F(FailedFlushTest, ASearchForRefusedRowsThatFailsOtherwiseEndsItsTransaction)
{
    Feed twin = make_feed(2);
    twin.feed_url = make_feed(1).feed_url;  // refused by UNIQUE
    set_read(1, true);
    set_read(2, true);  // with the one above, one statement in the flush, one each in the search
    insert_row(*c, twin);
    faulty->fail_sql("UPDATE articles SET is_read = ? WHERE id = ?");
    std::vector<RefusedWrite> refused;
    c->refusal_listeners.borrow_mut()->push_back(
        [&](ModelContainer&, std::span<const RefusedWrite> rows) {
            append_refused_rows(refused, rows);
        });
    auto failed = flush_changes(*c);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(is_constraint_refusal(failed.error())) << error_display(failed.error());
    EXPECT_EQ(refused, std::vector<RefusedWrite>{});
    EXPECT_EQ(faulty->log().back(), "ROLLBACK");
    EXPECT_TRUE(writes_pending(*c));
    faulty->clear_faults();
    set_read(3, true);
    auto r = flush_changes(*c);
    ASSERT_TRUE(r) << error_display(r.error());
    EXPECT_EQ(refused, (std::vector<RefusedWrite>{{"feeds", 2}}));
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE is_read = 1"), 3);
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM feeds"), 1);
    EXPECT_FALSE(writes_pending(*c));
}

// The writes of a failed flush stay pending in their order; newer changes of the
// same rows merge over them and new rows queue behind them.
TEST_F(FailedFlushTest, FailedWritesStayPendingUnderNewerOnes)
{
    set_title(1, "one");
    delete_article(2);
    set_read(3, true);
    faulty->fail_sql("COMMIT");
    auto failed = flush_changes(*c);
    ASSERT_FALSE(failed);
    EXPECT_EQ(c->error.get_untracked(), std::optional<std::string>(error_display(failed.error())));
    faulty->clear_faults();

    set_read(1, true);
    insert_row(*c, make_article(2, 1, "back"));
    insert_row(*c, make_article(4, 1));
    EXPECT_EQ(pending_row_change(*c, article_table(), 1), (RowWrite{RowWrite::Kind::Fields, {"title", "is_read"}}));
    EXPECT_EQ(pending_row_change(*c, article_table(), 2), (RowWrite{RowWrite::Kind::Upsert, {}}));
    EXPECT_EQ(pending_row_change(*c, article_table(), 3), (RowWrite{RowWrite::Kind::Fields, {"is_read"}}));
    auto statements = flush();
    ASSERT_EQ(statements.size(), 4u);
    EXPECT_EQ(statements[0].sql, "UPDATE articles SET title = ?, is_read = ? WHERE id = ?");
    EXPECT_EQ(statements[1].values[0], SqlValue::Int(2));
    EXPECT_EQ(statements[2].sql, "UPDATE articles SET is_read = ? WHERE id = ?");
    EXPECT_EQ(statements[3].values[0], SqlValue::Int(4));
    EXPECT_EQ(rows_of(*c, "SELECT id, title, is_read FROM articles ORDER BY id"),
              (std::vector<std::vector<SqlValue>>{{SqlValue::Int(1), value_text("one"), SqlValue::Int(1)},
                                                  {SqlValue::Int(2), value_text("back"), SqlValue::Int(0)},
                                                  {SqlValue::Int(3), value_text("Title"), SqlValue::Int(1)},
                                                  {SqlValue::Int(4), value_text("Title"), SqlValue::Int(0)}}));
    EXPECT_EQ(c->error.get_untracked(), std::nullopt);
}

// A statement that fails for a reason that may pass (here an injected failure, as
// from a full disk) ends the flush: it is rolled back, every write is kept and the
// error reported; once the fault is gone the next flush writes them with the change
// made since.
TEST_F(FailedFlushTest, AFailingStatementRollsBackTheFlushAndKeepsItsWrites)
{
    insert_row(*c, make_article(4, 1));
    insert_row(*c, make_feed(2));
    {
        auto registry = c->tables.borrow();
        faulty->fail_sql(build_upsert(*registry->at(store_map_get<Feed>(*c).table_id), {}).sql);
    }
    auto r = flush_changes(*c);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(testing::FaultyDriver::kInjectedMessage), std::string::npos);
    EXPECT_EQ(c->error.get_untracked(), std::optional<std::string>(error_display(r.error())));
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles"), 3);
    EXPECT_TRUE(writes_pending(*c));
    faulty->clear_faults();
    set_read(4, true);
    ASSERT_TRUE(flush_changes(*c));
    EXPECT_EQ(rows_of(*c, "SELECT id, is_read FROM articles WHERE id = 4"),
              (std::vector<std::vector<SqlValue>>{{SqlValue::Int(4), SqlValue::Int(1)}}));
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM feeds"), 2);
    EXPECT_EQ(c->error.get_untracked(), std::nullopt);
}

// The flush after a turn retries failed writes once something new is recorded,
// not turn after turn while the database keeps failing.
TEST_F(FailedFlushTest, TheFlushAfterATurnRetriesAfterTheNextChange)
{
    const auto commits = [&] { return std::count(faulty->log().begin(), faulty->log().end(), "COMMIT"); };
    const auto before = commits();
    faulty->fail_sql("COMMIT");
    set_read(1, true);
    duro_vereveza::drain_turn();
    EXPECT_EQ(commits(), before + 1);
    duro_vereveza::drain_turn();
    EXPECT_EQ(commits(), before + 1);
    faulty->clear_faults();
    set_read(2, true);
    duro_vereveza::drain_turn();
    EXPECT_EQ(commits(), before + 2);
    EXPECT_FALSE(writes_pending(*c));
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE is_read = 1"), 2);
}

// With retry pacing, the flushes asked for after a failure run nothing until the
// wait is over, however many come; the wait doubles with each failure in a row up
// to its bound, where it stays, and a success ends the pacing: the next failure waits the first wait again.
TEST_F(FailedFlushTest, PacedRetriesRunNothingUntilTheirWaitIsOver)
{
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1));
    c->retry_pacing = RetryPacing{std::chrono::milliseconds(1000), std::chrono::milliseconds(16000), 20,
                                  [now] { return *now; }};
    const auto commits = [&] { return std::count(faulty->log().begin(), faulty->log().end(), "COMMIT"); };
    faulty->fail_sql("COMMIT");
    set_read(1, true);
    EXPECT_FALSE(flush_changes(*c));
    const auto tried = commits();
    for (int i = 0; i < 50; ++i) {
        set_read(2, i % 2 == 0);
        EXPECT_FALSE(flush_changes(*c));
        duro_vereveza::drain_turn();
    }
    EXPECT_EQ(commits(), tried);
    EXPECT_TRUE(retry_waiting(*c));
    struct Step {
        std::chrono::milliseconds pass;
        bool runs;
    };
    // 1 s after the first failure, 2 s after the second, 4, 8, then 16 s after the
    // fifth and every later one.
    using std::chrono::milliseconds;
    const Step steps[] = {{milliseconds(999), false},   {milliseconds(1), true}, {milliseconds(1999), false},
                          {milliseconds(1), true},      {milliseconds(3999), false}, {milliseconds(1), true},
                          {milliseconds(7999), false},  {milliseconds(1), true}, {milliseconds(15999), false},
                          {milliseconds(1), true},      {milliseconds(15999), false}, {milliseconds(1), true},
                          {milliseconds(15999), false}, {milliseconds(1), true}, {milliseconds(15999), false}};
    auto before = commits();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.pass.count());
        *now += step.pass;
        EXPECT_FALSE(flush_changes(*c));
        EXPECT_EQ(commits(), before + (step.runs ? 1 : 0));
        before = commits();
    }
    EXPECT_EQ(c->retry_wait, milliseconds(16000));
    faulty->clear_faults();
    *now += std::chrono::milliseconds(1);
    ASSERT_TRUE(flush_changes(*c));
    EXPECT_FALSE(writes_pending(*c));
    EXPECT_EQ(c->error.get_untracked(), std::nullopt);
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE is_read = 1"), 1);
    faulty->fail_sql("COMMIT");
    set_read(3, true);
    EXPECT_FALSE(flush_changes(*c));
    *now += std::chrono::milliseconds(1000);
    faulty->clear_faults();
    EXPECT_TRUE(flush_changes(*c));
}

// A flush that fails slowly waits at least twenty times as long as it took before
// it runs again, so that retries take at most a twentieth of the loop's time.
TEST_F(FailedFlushTest, APacedRetryWaitsTwentyTimesWhatTheFailureTook)
{
    // Each reading of the test's clock is 2 s after the one before: the failing
    // flush reads it as it starts and as it fails.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1));
    c->retry_pacing = RetryPacing{std::chrono::milliseconds(1000), std::chrono::milliseconds(16000), 20, [now] {
                                      const auto read = *now;
                                      *now += std::chrono::seconds(2);
                                      return read;
                                  }};
    faulty->fail_sql("COMMIT");
    set_read(1, true);
    EXPECT_FALSE(flush_changes(*c));
    EXPECT_EQ(c->retry_wait, std::chrono::milliseconds(40000));
}

// Behind another connection's write lock, every retry asks for the lock a second
// after the last, without building a statement, however long the flushes that
// met it took (the first here, of much to write, reads the clock 2 s apart) and
// however many failed in a row, each with changes of its own: what waits is
// stored within a second of the lock going.
TEST(LockedFlush, WhatWaitsIsStoredWithinTheFirstWaitOfTheLockGoing)
{
    TempDir dir;
    const ContainerRef c = open_seeded_store(dir / "store.db", 10);
    ASSERT_TRUE(c);
    using std::chrono::milliseconds;
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1));
    auto slow = std::make_shared<bool>(true);
    c->retry_pacing = RetryPacing{milliseconds(1000), milliseconds(16000), 20, [now, slow] {
                                      const auto read = *now;
                                      if (*slow) *now += std::chrono::seconds(2);
                                      return read;
                                  }};
    auto other = sqlite_open(store_options(dir / "store.db"));
    ASSERT_TRUE(other);
    ASSERT_TRUE((*other)->execute("BEGIN IMMEDIATE", {}));
    auto handle = store_map_get<Article>(*c);
    zezi_model::table_update_row(zezi_model::field_handle(handle, 1, "is_read", &Article::is_read), true);
    EXPECT_FALSE(container_flush(*c));
    *slow = false;
    EXPECT_EQ(c->retry_wait, milliseconds(1000));
    // The retries only ask for the lock: none builds the statements of what waits.
    const std::uint64_t tried = c->row_writes_tried;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        zezi_model::table_update_row(zezi_model::field_handle(handle, 2, "is_read", &Article::is_read), i % 2 == 0);
        *now += milliseconds(1000);
        EXPECT_FALSE(container_flush(*c));
        EXPECT_EQ(c->retry_wait, milliseconds(1000));
        EXPECT_TRUE(retry_waiting(*c));
    }
    EXPECT_EQ(c->row_writes_tried, tried);
    ASSERT_TRUE((*other)->execute("ROLLBACK", {}));
    *now += milliseconds(999);
    EXPECT_FALSE(container_flush(*c));
    EXPECT_TRUE(writes_pending(*c));
    *now += milliseconds(1);
    ASSERT_TRUE(container_flush(*c));
    EXPECT_FALSE(writes_pending(*c));
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE is_read = 1"), 1);
    EXPECT_EQ(c->error.get_untracked(), std::nullopt);
}

// A write that a fault of the files refuses (the library file made immutable,
// a full disk: here the connection's page limit) is retried within the first
// wait of the fault's end, however long the wait of its paced retries has grown
// (the failing flush, of much to write, reads the clock 2 s apart: 40 s).
// Meanwhile a flush looks at the files once a second and writes nothing; while
// the library file cannot be written its log takes no commit either.
TEST(FaultedFlush, AWriteTheFilesRefusedIsRetriedWithinTheFirstWaitOfTheFaultsEnd)
{
    enum class Fault : std::uint8_t { Immutable, Full };
    for (const Fault fault : {Fault::Immutable, Fault::Full}) {
        SCOPED_TRACE(fault == Fault::Immutable ? "the library file immutable" : "no room left");
        TempDir dir;
        const auto path = dir / "store.db";
        const ContainerRef c = open_seeded_store(path, 10);
        ASSERT_TRUE(c);
        using std::chrono::milliseconds;
        auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1));
        auto slow = std::make_shared<bool>(true);
        c->retry_pacing = RetryPacing{milliseconds(1000), milliseconds(16000), 20, [now, slow] {
                                          const auto read = *now;
                                          if (*slow) *now += std::chrono::seconds(2);
                                          return read;
                                      }};
        const auto set_page_limit = [&](const char* sql) {
            auto driver = c->driver.borrow_mut();
            ASSERT_TRUE((*driver)->query(sql, {}, [](const SqlRow&) {}));
        };
        std::optional<testing::ImmutableFile> immutable;
        if (fault == Fault::Immutable) {
            immutable.emplace(path);
            if (!immutable->made()) GTEST_SKIP() << "no immutable files here";
            auto handle = store_map_get<Article>(*c);
            zezi_model::table_update_row(zezi_model::field_handle(handle, 1, "is_read", &Article::is_read), true);
        } else {
            // The limit at the file's size: the new articles need pages it has not.
            set_page_limit("PRAGMA max_page_count = 1");
            for (std::int64_t id = 10; id < 400; ++id) insert_row(*c, make_article(id, 1));
        }
        const auto log_size = [&] { return std::filesystem::file_size(dir / "store.db-wal"); };
        const auto logged = log_size();
        auto failed = flush_changes(*c);
        ASSERT_FALSE(failed);
        *slow = false;
        EXPECT_EQ(c->retry_wait, milliseconds(40000));
        const std::uint64_t tried = c->row_writes_tried;
        for (int i = 0; i < 10; ++i) {
            SCOPED_TRACE(i);
            *now += milliseconds(1000);
            EXPECT_FALSE(flush_changes(*c));
            EXPECT_TRUE(writes_pending(*c));
            EXPECT_EQ(retry_wait_left(*c), milliseconds(1000));
        }
        EXPECT_EQ(c->row_writes_tried, tried);
        EXPECT_EQ(log_size(), logged);
        if (immutable) {
            ASSERT_TRUE(immutable->release());
        } else {
            set_page_limit("PRAGMA max_page_count = 1000000");
        }
        *now += milliseconds(999);
        EXPECT_FALSE(flush_changes(*c));
        EXPECT_TRUE(writes_pending(*c));
        *now += milliseconds(1);
        auto r = flush_changes(*c);
        ASSERT_TRUE(r) << error_display(r.error());
        EXPECT_FALSE(writes_pending(*c));
        EXPECT_EQ(c->error.get_untracked(), std::nullopt);
        EXPECT_EQ(count_of(*c, fault == Fault::Immutable ? "SELECT count(*) FROM articles WHERE is_read = 1"
                                                         : "SELECT count(*) FROM articles WHERE id >= 10"),
                  fault == Fault::Immutable ? 1 : 390);
    }
}

// The last program on the library ended uncleanly and left its log (holding commits
// the file lacks) and shared-memory files beside it; the library, those files and
// their folder are immutable at the open. The store opens for reading and keeps a
// change waiting; once all of them can be written again the next retry, within
// the first second, writes it.
TEST(FaultedFlush, AChangeOnALibraryLeftImmutableWithItsLogIsWrittenWithinASecondOfTheEnd)
{
    TempDir dir;
    const auto path = dir / "store.db";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ends without closing, as a killed program does: nothing checkpoints the log.
        const ContainerRef made = open_seeded_store(path, 1000);
        ::_exit(made ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_GT(std::filesystem::file_size(dir / "store.db-wal"), 0u);
    std::vector<std::unique_ptr<testing::ImmutableFile>> locked;
    for (const auto& file : {path, dir / "store.db-wal", dir / "store.db-shm", dir.path()}) {
        locked.push_back(std::make_unique<testing::ImmutableFile>(file));
        if (!locked.back()->made()) GTEST_SKIP() << "no immutable files here";
    }
    auto opened = container_open(store_options(path), news_schema(), {});
    ASSERT_TRUE(opened) << error_display(opened.error());
    const ContainerRef c = *opened;
    using std::chrono::milliseconds;
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1));
    c->retry_pacing = RetryPacing{milliseconds(1000), milliseconds(16000), 20, [now] { return *now; }};
    ASSERT_TRUE(get_or_load<Article>(*c, 2));
    auto handle = store_map_get<Article>(*c);
    zezi_model::table_update_row(zezi_model::field_handle(handle, 2, "is_read", &Article::is_read), true);
    EXPECT_FALSE(container_flush(*c));
    EXPECT_TRUE(writes_pending(*c));

    for (auto& file : locked) ASSERT_TRUE(file->release());
    *now += milliseconds(1000);
    auto r = container_flush(*c);
    ASSERT_TRUE(r) << error_display(r.error());
    EXPECT_FALSE(writes_pending(*c));
    EXPECT_EQ(c->error.get_untracked(), std::nullopt);
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE is_read = 1"), 1);
}

TEST_F(FlushTest, UnknownFieldNamesWriteNothing)
{
    insert_row(*c, make_article(1, 1));
    flush();
    zezi_model::notify_field_changed(article_table(), 1, zezi_model::field_id("nope"), "nope");
    EXPECT_TRUE(flush().empty());
}

TEST_F(FlushTest, MembershipRowsUpsertWithDoNothingAndDeleteOneByOne)
{
    auto members = zezi_model::membership_table_new();
    install_table(*c, members.table_id, typeid(zezi_model::MembershipRow), std::any(members),
                  membership_table_record(members, "article_tags", "article_id", "tag_id", false));
    insert_row(*c, make_article(1, 1));
    insert_row(*c, vozidero::Tag{zezi_model::RowId{5}, "five"});
    insert_row(*c, vozidero::Tag{zezi_model::RowId{6}, "six"});
    flush();
    for (InternedKey tag : {5u, 6u}) {
        const InternedKey pair = zezi_model::intern_pair(1, tag);
        zezi_model::membership_update(members, "link", zezi_model::kind_insert, pair,
                                      zezi_model::MembershipInsert{{1, tag, 0.0}});
    }
    auto linked = flush();
    ASSERT_EQ(linked.size(), 2u);
    EXPECT_EQ(linked[0], (Statement{"INSERT INTO article_tags (article_id, tag_id) VALUES (?, ?) ON "
                                    "CONFLICT(article_id, tag_id) DO NOTHING",
                                    {SqlValue::Int(1), SqlValue::Int(5)}}));
    for (InternedKey tag : {5u, 6u})
        zezi_model::membership_update(members, "unlink", zezi_model::kind_remove, zezi_model::intern_pair(1, tag),
                                      zezi_model::MembershipRemove{});
    auto unlinked = flush();
    ASSERT_EQ(unlinked.size(), 2u);
    EXPECT_EQ(unlinked[1], (Statement{"DELETE FROM article_tags WHERE article_id = ? AND tag_id = ?",
                                      {SqlValue::Int(1), SqlValue::Int(6)}}));
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM article_tags"), 0);
}

TEST_F(FlushTest, RowsFromTheDatabaseAreNotWrittenBack)
{
    {
        zezi_model::OriginScope origin("database");
        insert_row(*c, make_article(1, 1));
    }
    EXPECT_FALSE(writes_pending(*c));
    for (const char* origin : {"undo", "redo"}) {
        zezi_model::OriginScope scope(origin);
        set_read(1, true);
    }
    EXPECT_EQ(pending_row_change(*c, article_table(), 1), (RowWrite{RowWrite::Kind::Fields, {"is_read"}}));
    EXPECT_EQ(pending_row_change(*c, article_table(), 2), std::nullopt);
}

TEST_F(FlushTest, ReactionsSeeEveryRecordAndListenersEveryFlush)
{
    std::vector<std::optional<std::string_view>> origins;
    std::vector<std::size_t> flushed;
    c->change_reactions.borrow_mut()->push_back(
        [&](ModelContainer&, const zezi_model::ChangeRecord& r) { origins.push_back(r.origin); });
    c->flush_listeners.borrow_mut()->push_back(
        [&](ModelContainer&, std::span<const Statement> s) { flushed.push_back(s.size()); });
    {
        zezi_model::OriginScope origin("database");
        insert_row(*c, make_article(1, 1));
    }
    set_read(1, true);
    flush();
    flush();
    // Row and row-set record of the insert, the feed's `articles` announcement, then the field.
    EXPECT_EQ(origins.size(), 4u);
    EXPECT_EQ(origins.front(), std::optional<std::string_view>("database"));
    EXPECT_EQ(flushed, (std::vector<std::size_t>{1, 0}));
}

TEST_F(FlushTest, FlushHookWritesAfterEveryDrainRound)
{
    insert_row(*c, make_article(1, 1));
    EXPECT_TRUE(writes_pending(*c));
    duro_vereveza::drain_turn();
    EXPECT_FALSE(writes_pending(*c));
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles"), 1);
}

TEST_F(FlushTest, ErrorSignalWakesOnEveryFailureAndClearsOnce)
{
    int runs = 0;
    duro_vereveza::effect_new(
        [&] {
            (void)c->error.get();
            ++runs;
        },
        1);
    const PersistError failure{"boom", PersistErrorKind::Driver};
    report_error(*c, failure);
    duro_vereveza::drain_turn();
    report_error(*c, failure);
    duro_vereveza::drain_turn();
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(c->error.get_untracked(), std::optional<std::string>("Driver: boom"));
    insert_row(*c, make_article(1, 1));
    flush();
    duro_vereveza::drain_turn();
    EXPECT_EQ(runs, 4);
    insert_row(*c, make_article(2, 1));
    flush();
    duro_vereveza::drain_turn();
    EXPECT_EQ(runs, 4);
    EXPECT_EQ(c->error.get_untracked(), std::nullopt);
}

// Nothing written through the model store is lost when the container goes or the
// program ends normally.
TEST(FlushAtExit, ReleaseAndTerminateWritePendingChanges)
{
    TempDir dir;
    {
        auto c = open_store(dir / "store.db");
        insert_row(*c, make_feed(1));
        c->auto_flush = false;
        insert_row(*c, make_feed(2));
        ASSERT_TRUE(container_flush_on_terminate(*c));
        EXPECT_FALSE(writes_pending(*c));
        insert_row(*c, make_feed(3));
    }  // released with feed 3 pending
    auto c = open_store(dir / "store.db");
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM feeds"), 3);
}

TEST(FlushAtExit, ReleasedContainerIgnoresChangesAndFlushRequests)
{
    TempDir dir;
    auto c = open_store(dir / "store.db");
    auto handle = store_map_get<Feed>(*c);
    std::weak_ptr<ModelContainer> weak = c;
    c.reset();
    EXPECT_TRUE(weak.expired());
    zezi_model::table_insert_row(handle, "create", 9, make_feed(9));
    duro_vereveza::drain_turn();
    on_flush_request(weak);
    auto again = open_store(dir / "store.db");
    EXPECT_EQ(count_of(*again, "SELECT count(*) FROM feeds"), 0);
}

TEST(RecordChange, FiltersUnknownTablesAndRowSets)
{
    auto record = std::make_shared<TableRecord>();
    std::map<std::uint64_t, std::shared_ptr<const TableRecord>> registry{{7, record}};
    PendingWrites pending;
    auto change = [](std::vector<std::uint64_t> path, std::uint8_t kind, std::string_view label = "f") {
        return zezi_model::ChangeRecord{std::move(path), label, {}, {}, std::nullopt, kind};
    };
    record_change(pending, change({}, 0), registry);
    record_change(pending, change({8, 1, 2}, 0), registry);
    record_change(pending, change({7, zezi_model::all_rows_marker}, 1), registry);
    EXPECT_TRUE(pending.empty());
    record_change(pending, change({7}, 3), registry);
    record_change(pending, change({7}, 3), registry);
    EXPECT_EQ(pending.tables, std::vector<std::uint64_t>{7});
    record_change(pending, change({7, 1}, 0), registry);        // whole row
    record_change(pending, change({7, 1, 3}, 0, "a"), registry);  // stays whole
    record_change(pending, change({7, 2, 3}, 0, "a"), registry);
    record_change(pending, change({7, 2, 4}, 0, "b"), registry);
    record_change(pending, change({7, 2, 3}, 0, "a"), registry);
    record_change(pending, change({7, 3}, 2), registry);
    record_change(pending, change({7, 3, 3}, 0, "a"), registry);  // never downgrades a delete
    EXPECT_EQ(pending.order, (std::vector<RowAddress>{{7, 1}, {7, 2}, {7, 3}}));
    EXPECT_EQ(pending.rows.at({7, 1}), (RowWrite{RowWrite::Kind::Fields, {}}));
    EXPECT_EQ(pending.rows.at({7, 2}), (RowWrite{RowWrite::Kind::Fields, {"a", "b"}}));
    EXPECT_EQ(pending.rows.at({7, 3}), (RowWrite{RowWrite::Kind::Delete, {}}));
}

}  // namespace
}  // namespace zezi_persistence
