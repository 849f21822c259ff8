// Opening the article store: the exact objects of a fresh database, the fast path of
// later opens, fingerprint repair, column migration and numbered migration stages.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <set>

#include "container_support.hpp"
#include "zezi_model/codec.hpp"

namespace notes {
using zezi_model::RowId;
// One table, two declarations: the second adds three columns and drops one.
struct NoteV1 {
    RowId id;
    std::string title;
    // Being optional makes this column nullable, so the migration tests can leave it NULL in each
    // row, which lets a later open as `NoteV2` drop it.
    std::optional<std::int64_t> obsolete;
};
// The three added fields cover the cases a new column can meet: required text (`body`), nullable
// text (`extra`) and a required number (`weight`). On migration the required ones are backfilled
// with '' and 0.0, while `extra` stays NULL.
struct NoteV2 {
    RowId id;
    std::string title;
    std::string body;
    std::optional<std::string> extra;
    double weight = 0.0;
};
}  // namespace notes

// Both specializations name the table `notes`, so opening one file first as `NoteV1` and then as
// `NoteV2` looks to the store like a single model whose declaration changed.
template <>
struct zezi_model::ModelTraits<notes::NoteV1> {
    using R = notes::NoteV1;
    static constexpr std::string_view table = "notes";
    // The tuple must list the fields in the column order the tests expect, and each string is the
    // SQL column name used in their hand-written statements.
    static constexpr auto fields =
        std::tuple{field<&R::id>("id"), field<&R::title>("title"), field<&R::obsolete>("obsolete")};
    static InternedKey key(const R& row) { return id_key(row); }
    static constexpr std::span<const IndexDecl> indexes{};
    static constexpr std::span<const std::string_view> full_text{};
    static constexpr std::string_view tokenizer{};
    static constexpr std::span<const RelationDecl> relations{};
};

template <>
struct zezi_model::ModelTraits<notes::NoteV2> {
    using R = notes::NoteV2;
    static constexpr std::string_view table = "notes";
    // The order here is also the order in which columns are added to an existing table: `body`,
    // `extra`, then `weight`. The expected DDL of the column migration test depends on it.
    static constexpr auto fields = std::tuple{field<&R::id>("id"), field<&R::title>("title"), field<&R::body>("body"),
                                              field<&R::extra>("extra"), field<&R::weight>("weight")};
    static InternedKey key(const R& row) { return id_key(row); }
    // No indexes, full text or relations are declared, so the DDL traced for `notes` consists of
    // column work and the fingerprint row alone.
    static constexpr std::span<const IndexDecl> indexes{};
    static constexpr std::span<const std::string_view> full_text{};
    static constexpr std::string_view tokenizer{};
    static constexpr std::span<const RelationDecl> relations{};
};

namespace zezi_persistence {
namespace {

using namespace test_support;
using testing::TempDir;

// Returns the names in `sqlite_master` in rowid order, which for a freshly built database is
// creation order, so callers can compare against an ordered list. In `like` an underscore is
// itself a wildcard for one character, so `zezi_idx_%` is slightly looser than it looks.
std::vector<std::string> names_of(ModelContainer& c, std::string_view type, std::string_view like)
{
    std::vector<std::string> out;
    for (auto& row : rows_of(c, "SELECT name FROM sqlite_master WHERE type = ? AND name LIKE ? ORDER BY rowid",
                             {value_text(type), value_text(like)}))
        out.push_back(*row[0].as_text());
    return out;
}

std::vector<std::string> ddl_of(const std::vector<std::string>& trace)
{
    std::vector<std::string> out;
    for (const auto& sql : trace)
        if (is_ddl(sql)) out.push_back(sql);
    return out;
}

// Builds the exact text of the statement that records a table's fingerprint, with the values
// inlined because the trace is compared as strings. On conflict it sets the fingerprint alone, so
// a version already stored in the row survives.
std::string fingerprint_row(std::string_view table, std::string_view fingerprint)
{
    return fmt::format("INSERT INTO _zezi_schema (table_name, fingerprint, version) VALUES ('{}', '{}', 0) ON "
                       "CONFLICT(table_name) DO UPDATE SET fingerprint = excluded.fingerprint",
                       table, fingerprint);
}

TEST(ArticleStoreSchema, FreshOpenRunsExactlyTheSchemaStatementsInOrder)
{
    TempDir dir;
    auto trace = std::make_shared<std::vector<std::string>>();
    auto c = open_store(dir / "store.db", trace);
    ASSERT_TRUE(c);
    // Deferred foreign keys are checked at COMMIT rather than per statement, so a child row may be
    // written before its parent within one transaction.
    const std::string fk = " DEFERRABLE INITIALLY DEFERRED";
    // Order is part of the contract. Tables come parents first, and within a model the sequence is
    // table, indexes, full-text table, triggers, rebuild, then the fingerprint, which is written
    // last so that its presence stands for finished work. The join table follows all the models
    // because it references two of them, and it gets no fingerprint row.
    const std::vector<std::string> expected = {
        "CREATE TABLE IF NOT EXISTS _zezi_schema (table_name TEXT PRIMARY KEY, fingerprint TEXT NOT NULL, version "
        "INTEGER NOT NULL)",
        "CREATE TABLE folders (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, position REAL NOT NULL) STRICT",
        fingerprint_row("folders", "dcadf32dcc6264b3"),
        "CREATE TABLE feeds (id INTEGER PRIMARY KEY, feed_url TEXT NOT NULL UNIQUE, title TEXT NOT NULL, folder "
        "INTEGER REFERENCES folders(id) ON DELETE CASCADE" + fk +
            ", site_url TEXT, description TEXT, icon_url TEXT, last_fetched_at INTEGER, last_error TEXT, position "
            "REAL NOT NULL) STRICT",
        "CREATE INDEX IF NOT EXISTS zezi_idx_feeds_title ON feeds(title)",
        "CREATE INDEX IF NOT EXISTS zezi_idx_feeds_folder ON feeds(folder)",
        fingerprint_row("feeds", "95a240aa16b5490b"),
        "CREATE TABLE articles (id INTEGER PRIMARY KEY, guid TEXT NOT NULL, feed INTEGER NOT NULL REFERENCES "
        "feeds(id) ON DELETE CASCADE" + fk +
            ", title TEXT, url TEXT, author TEXT, published_at INTEGER NOT NULL, summary TEXT, is_read INTEGER NOT "
            "NULL, is_starred INTEGER NOT NULL, first_seen_at INTEGER NOT NULL) STRICT",
        "CREATE INDEX IF NOT EXISTS zezi_idx_articles_feed ON articles(feed)",
        "CREATE INDEX IF NOT EXISTS zezi_idx_articles_published_at ON articles(published_at)",
        "CREATE INDEX IF NOT EXISTS zezi_idx_articles_is_read ON articles(is_read)",
        "CREATE INDEX IF NOT EXISTS zezi_idx_articles_is_starred ON articles(is_starred)",
        "CREATE INDEX IF NOT EXISTS zezi_idx_articles_feed_published_at ON articles(feed, published_at)",
        "CREATE INDEX IF NOT EXISTS zezi_idx_articles_is_read_published_at ON articles(is_read, published_at)",
        "CREATE VIRTUAL TABLE IF NOT EXISTS articles_fts USING fts5(title, author, summary, content=articles, "
        "content_rowid=id, tokenize='unicode61 remove_diacritics 2')",
        "CREATE TRIGGER IF NOT EXISTS articles_fts_ai AFTER INSERT ON articles BEGIN INSERT INTO articles_fts(rowid, "
        "title, author, summary) VALUES (new.id, new.title, new.author, new.summary); END",
        "CREATE TRIGGER IF NOT EXISTS articles_fts_ad AFTER DELETE ON articles BEGIN INSERT INTO "
        "articles_fts(articles_fts, rowid, title, author, summary) VALUES ('delete', old.id, old.title, old.author, "
        "old.summary); END",
        "CREATE TRIGGER IF NOT EXISTS articles_fts_au AFTER UPDATE ON articles BEGIN INSERT INTO "
        "articles_fts(articles_fts, rowid, title, author, summary) VALUES ('delete', old.id, old.title, old.author, "
        "old.summary); INSERT INTO articles_fts(rowid, title, author, summary) VALUES (new.id, new.title, "
        "new.author, new.summary); END",
        "INSERT INTO articles_fts(articles_fts) VALUES ('rebuild')",
        fingerprint_row("articles", "242b0ace48a922b1"),
        "CREATE TABLE article_bodies (id INTEGER PRIMARY KEY, article INTEGER NOT NULL REFERENCES articles(id) ON "
        "DELETE CASCADE" + fk + ", content_html TEXT NOT NULL) STRICT",
        "CREATE INDEX IF NOT EXISTS zezi_idx_article_bodies_article ON article_bodies(article)",
        "CREATE VIRTUAL TABLE IF NOT EXISTS article_bodies_fts USING fts5(content_html, content=article_bodies, "
        "content_rowid=id, tokenize='unicode61 remove_diacritics 2')",
        "CREATE TRIGGER IF NOT EXISTS article_bodies_fts_ai AFTER INSERT ON article_bodies BEGIN INSERT INTO "
        "article_bodies_fts(rowid, content_html) VALUES (new.id, new.content_html); END",
        "CREATE TRIGGER IF NOT EXISTS article_bodies_fts_ad AFTER DELETE ON article_bodies BEGIN INSERT INTO "
        "article_bodies_fts(article_bodies_fts, rowid, content_html) VALUES ('delete', old.id, old.content_html); "
        "END",
        "CREATE TRIGGER IF NOT EXISTS article_bodies_fts_au AFTER UPDATE ON article_bodies BEGIN INSERT INTO "
        "article_bodies_fts(article_bodies_fts, rowid, content_html) VALUES ('delete', old.id, old.content_html); "
        "INSERT INTO article_bodies_fts(rowid, content_html) VALUES (new.id, new.content_html); END",
        "INSERT INTO article_bodies_fts(article_bodies_fts) VALUES ('rebuild')",
        fingerprint_row("article_bodies", "c1fd547c0ef48664"),
        "CREATE TABLE tags (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE) STRICT",
        fingerprint_row("tags", "88908f6158f85069"),
        "CREATE TABLE IF NOT EXISTS article_tags (article_id INTEGER NOT NULL REFERENCES articles(id) ON DELETE "
        "CASCADE" + fk + ", tag_id INTEGER NOT NULL REFERENCES tags(id) ON DELETE CASCADE" + fk +
            ", PRIMARY KEY (article_id, tag_id)) STRICT",
        "CREATE INDEX IF NOT EXISTS zezi_idx_article_tags_tag_id ON article_tags(tag_id)",
    };
    EXPECT_EQ(ddl_of(*trace), expected);
    // The data version is read after all schema work. SQLite changes this number when another
    // connection commits, so the container keeps it as a baseline taken once its own setup is
    // done.
    EXPECT_EQ(trace->back(), "PRAGMA data_version");
    EXPECT_TRUE(c->data_version.has_value());
}

TEST(ArticleStoreSchema, FreshDatabaseHoldsExactlyTheDeclaredObjects)
{
    TempDir dir;
    auto c = open_store(dir / "store.db");
    ASSERT_TRUE(c);
    std::vector<std::string> tables;
    // Each FTS5 table brings shadow tables such as `articles_fts_data` and `articles_fts_config`,
    // which SQLite creates by itself; they are filtered by suffix, and `articles_fts` stays. There
    // is no `_content` suffix in the filter because a table with external content has no such
    // shadow table, so one appearing would fail the comparison.
    for (const auto& name : names_of(*c, "table", "%"))
        if (!name.starts_with("sqlite_") && !name.ends_with("_data") && !name.ends_with("_idx") &&
            !name.ends_with("_docsize") && !name.ends_with("_config"))
            tables.push_back(name);
    EXPECT_EQ(tables, (std::vector<std::string>{"_zezi_schema", "folders", "feeds", "articles", "articles_fts",
                                                "article_bodies", "article_bodies_fts", "tags", "article_tags"}));
    // The name pattern leaves out the `sqlite_autoindex_` entries that SQLite makes for UNIQUE
    // columns and for non-integer or composite primary keys.
    EXPECT_EQ(names_of(*c, "index", "zezi_idx_%"),
              (std::vector<std::string>{"zezi_idx_feeds_title", "zezi_idx_feeds_folder", "zezi_idx_articles_feed",
                                        "zezi_idx_articles_published_at", "zezi_idx_articles_is_read",
                                        "zezi_idx_articles_is_starred", "zezi_idx_articles_feed_published_at",
                                        "zezi_idx_articles_is_read_published_at",
                                        "zezi_idx_article_bodies_article", "zezi_idx_article_tags_tag_id"}));
    // Each full-text table needs all three triggers, since FTS5 does not follow changes to an
    // external content table. The delete and update triggers pass the old column values because
    // the index keeps no copy of the text from which to find the terms to remove.
    EXPECT_EQ(names_of(*c, "trigger", "%"),
              (std::vector<std::string>{"articles_fts_ai", "articles_fts_ad", "articles_fts_au",
                                        "article_bodies_fts_ai", "article_bodies_fts_ad", "article_bodies_fts_au"}));
    // Rowid order is insertion order here, so this also checks that models register parents first.
    // `article_tags` has no row, and the version is 0 for model tables; migration stages keep
    // their number in a separate `_db` row.
    auto rows = rows_of(*c, "SELECT table_name, fingerprint, version FROM _zezi_schema ORDER BY rowid");
    const std::vector<std::vector<SqlValue>> expected = {
        {value_text("folders"), value_text("dcadf32dcc6264b3"), SqlValue::Int(0)},
        {value_text("feeds"), value_text("95a240aa16b5490b"), SqlValue::Int(0)},
        {value_text("articles"), value_text("242b0ace48a922b1"), SqlValue::Int(0)},
        {value_text("article_bodies"), value_text("c1fd547c0ef48664"), SqlValue::Int(0)},
        {value_text("tags"), value_text("88908f6158f85069"), SqlValue::Int(0)},
    };
    EXPECT_EQ(rows, expected);
}

// Pins the fingerprint function against literal values, without opening a database. A change to a
// declaration or to the hashing shows up here as a changed literal, and the same literals are used
// by the store tests above and below.
TEST(ArticleStoreSchema, FingerprintsAreRecomputedFromTheDeclarations)
{
    ModelSchema schema = news_schema();
    const std::vector<ForeignKeyColumn> fks = schema.foreign_keys;
    // Must stop the test on a mismatch, because the next lines index the vector directly. The join
    // table's two references are not in this list, which is why there are three entries and not
    // five.
    ASSERT_EQ(fks.size(), 3u);
    // The last member selects the delete action: 1 goes with the ON DELETE CASCADE clauses in the
    // expected DDL, and 2 gives RESTRICT in the `ColumnDefinitions` test.
    EXPECT_EQ(fks[0], (ForeignKeyColumn{"feeds", "folder", "folders", "id", 1}));
    EXPECT_EQ(fks[1], (ForeignKeyColumn{"articles", "feed", "feeds", "id", 1}));
    EXPECT_EQ(fks[2], (ForeignKeyColumn{"article_bodies", "article", "articles", "id", 1}));
    const auto models = vozidero::news_models();
    // One literal per model, in the order of `news_models()`. The loop indexes this array by model
    // position, so a model added there needs its entry here as well.
    const char* expected[] = {"dcadf32dcc6264b3", "95a240aa16b5490b", "242b0ace48a922b1", "c1fd547c0ef48664",
                              "88908f6158f85069"};
    for (std::size_t i = 0; i < models.size(); ++i) {
        SCOPED_TRACE(std::string(models[i].table));
        EXPECT_EQ(schema_fingerprint(models[i], fks), expected[i]);
    }
}

TEST(ArticleStoreSchema, SecondOpenChangesNoSchemaAndRegistersEveryModel)
{
    TempDir dir;
    std::int64_t cookie = 0;
    {
        auto c = open_store(dir / "store.db");
        ASSERT_TRUE(c);
        // `schema_version` is a counter in the database file that SQLite raises on each schema
        // change. Saving it lets the second open prove that its IF NOT EXISTS statements altered
        // nothing, which the trace alone cannot show. The container closes at the end of this
        // scope, so the next open starts from the file.
        cookie = count_of(*c, "PRAGMA schema_version");
    }
    auto trace = std::make_shared<std::vector<std::string>>();
    auto c = open_store(dir / "store.db", trace);
    ASSERT_TRUE(c);
    // Only the join table's two idempotent statements run on every open; model
    // tables cost one fingerprint SELECT each.
    EXPECT_EQ(ddl_of(*trace),
              (std::vector<std::string>{
                  "CREATE TABLE IF NOT EXISTS _zezi_schema (table_name TEXT PRIMARY KEY, fingerprint TEXT NOT NULL, "
                  "version INTEGER NOT NULL)",
                  "CREATE TABLE IF NOT EXISTS article_tags (article_id INTEGER NOT NULL REFERENCES articles(id) ON "
                  "DELETE CASCADE DEFERRABLE INITIALLY DEFERRED, tag_id INTEGER NOT NULL REFERENCES tags(id) ON "
                  "DELETE CASCADE DEFERRABLE INITIALLY DEFERRED, PRIMARY KEY (article_id, tag_id)) STRICT",
                  "CREATE INDEX IF NOT EXISTS zezi_idx_article_tags_tag_id ON article_tags(tag_id)"}));
    // Matching on a prefix keeps the count independent of how the WHERE clause is written. One
    // read per model gives 5; the join table is not looked up.
    const auto fingerprint_reads = std::count_if(trace->begin(), trace->end(), [](const std::string& s) {
        return s.starts_with("SELECT fingerprint FROM _zezi_schema");
    });
    EXPECT_EQ(fingerprint_reads, 5);
    EXPECT_EQ(count_of(*c, "PRAGMA schema_version"), cookie);
    EXPECT_EQ(c->tables.borrow()->size(), 6u);  // the five models and article_tags' memberships
    // Asking twice for the same model must give the same table id, so a lookup does not register
    // the table a second time.
    EXPECT_EQ(store_map_get<vozidero::Tag>(*c).table_id, store_map_get<vozidero::Tag>(*c).table_id);
    // One store per model. The join table's memberships count in `tables` (6) but have no typed
    // store, hence 5.
    EXPECT_EQ(c->store_map.borrow()->size(), 5u);
}

// A wrong fingerprint sends the open down the slow path, where it compares the real columns with
// the declaration. Since the table itself is intact, the repair must end in rewriting the
// fingerprint without altering the table or reindexing its text.
TEST(ArticleStoreSchema, AlteredOrMissingFingerprintIsRepairedWithoutRebuild)
{
    struct Case {
        const char* name;
        const char* damage;
    };
    // Both ways of losing the match must lead to the same repair: a value that differs, and no row
    // at all, where the upsert inserts instead of updating.
    const Case cases[] = {
        {"altered", "UPDATE _zezi_schema SET fingerprint = '0000000000000000' WHERE table_name = 'articles'"},
        {"deleted", "DELETE FROM _zezi_schema WHERE table_name = 'articles'"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        TempDir dir;
        {
            auto c = open_store(dir / "store.db");
            ASSERT_TRUE(c);
            exec_ok(*c, tc.damage);
        }
        auto trace = std::make_shared<std::vector<std::string>>();
        auto c = open_store(dir / "store.db", trace);
        ASSERT_TRUE(c);
        auto ddl = ddl_of(*trace);
        // Reading the table's columns is the mark of the slow path; a matching fingerprint skips
        // it.
        EXPECT_TRUE(std::find(ddl.begin(), ddl.end(), "PRAGMA table_info(articles)") != ddl.end());
        // A rebuild would reindex every article, so it must not happen merely because the
        // fingerprint was off. Index and trigger statements may still appear, as they carry IF NOT
        // EXISTS.
        EXPECT_TRUE(std::none_of(ddl.begin(), ddl.end(), [](const std::string& s) {
            return s.starts_with("ALTER") || s.find("'rebuild'") != std::string::npos ||
                   s.starts_with("CREATE TABLE articles");
        }));
        // The last two entries are the join table's CREATE TABLE and CREATE INDEX, which run on
        // each open, and the models after `articles` still match and add nothing. So the third
        // from the end is the last step of the repair.
        EXPECT_EQ(ddl[ddl.size() - 3], fingerprint_row("articles", "242b0ace48a922b1"));
        EXPECT_EQ(rows_of(*c, "SELECT fingerprint FROM _zezi_schema WHERE table_name = 'articles'"),
                  (std::vector<std::vector<SqlValue>>{{value_text("242b0ace48a922b1")}}));
    }
}

// The fingerprint describes the declaration, not the objects actually in the file. While it
// matches, the open does not look at indexes, so one dropped by hand stays gone until the
// declaration or the stored fingerprint changes.
TEST(ArticleStoreSchema, DroppedIndexIsNotRecreatedWhileTheFingerprintMatches)
{
    TempDir dir;
    {
        auto c = open_store(dir / "store.db");
        exec_ok(*c, "DROP INDEX zezi_idx_feeds_title");
    }
    auto c = open_store(dir / "store.db");
    EXPECT_TRUE(names_of(*c, "index", "zezi_idx_feeds_title").empty());
}

TEST(ColumnMigration, AddsMissingColumnsWithDefaultsAndDropsEmptyExtraOnes)
{
    TempDir dir;
    {
        ModelSchema schema = schema_add_model<notes::NoteV1>({});
        auto c = container_open(store_options(dir / "notes.db"), std::move(schema), {});
        ASSERT_TRUE(c) << error_display(c.error());
        // Leaving `obsolete` NULL in both rows is what allows the later open to drop the column; a
        // single value in it would make it stay.
        exec_ok(**c, "INSERT INTO notes (id, title, obsolete) VALUES (1, 'one', NULL), (2, 'two', NULL)");
    }
    auto trace = std::make_shared<std::vector<std::string>>();
    ModelSchema schema = schema_add_model<notes::NoteV2>({});
    auto opened = container_open(store_options(dir / "notes.db", trace), std::move(schema), {});
    ASSERT_TRUE(opened) << error_display(opened.error());
    ModelContainer& c = **opened;
    // The fingerprint is computed from the declaration instead of being a literal, as this test is
    // about the migration steps and not about the hash.
    const zezi_model::ModelDecl decl = zezi_model::model_decl<notes::NoteV2>();
    // Added columns carry no NOT NULL, because SQLite refuses to add such a column without a
    // non-null default. Required fields get an UPDATE right after their ALTER so that no old row
    // reads as NULL, while `extra` needs none. The drop comes after the additions, and the
    // fingerprint is written once the columns are in place.
    EXPECT_EQ(ddl_of(*trace), (std::vector<std::string>{
                                  "CREATE TABLE IF NOT EXISTS _zezi_schema (table_name TEXT PRIMARY KEY, fingerprint "
                                  "TEXT NOT NULL, version INTEGER NOT NULL)",
                                  "PRAGMA table_info(notes)",
                                  "ALTER TABLE notes ADD COLUMN body TEXT",
                                  "UPDATE notes SET body = ''",
                                  "ALTER TABLE notes ADD COLUMN extra TEXT",
                                  "ALTER TABLE notes ADD COLUMN weight REAL",
                                  "UPDATE notes SET weight = 0.0",
                                  "ALTER TABLE notes DROP COLUMN obsolete",
                                  fingerprint_row("notes", schema_fingerprint(decl, {})),
                              }));
    // `SELECT *` also checks the final column order: with `obsolete` gone, the added columns
    // follow `title` in declaration order.
    EXPECT_EQ(rows_of(c, "SELECT * FROM notes ORDER BY id"),
              (std::vector<std::vector<SqlValue>>{
                  {SqlValue::Int(1), value_text("one"), value_text(""), SqlValue(), SqlValue::Real(0.0)},
                  {SqlValue::Int(2), value_text("two"), value_text(""), SqlValue(), SqlValue::Real(0.0)}}));
    // Loading through the model shows that a migrated row can be decoded as `NoteV2`, which needs
    // the backfilled values in the required columns.
    auto row = get_or_load<notes::NoteV2>(c, 2);
    ASSERT_TRUE(row);
    EXPECT_EQ(zezi_model::row_copy(row->handle, 2)->title, "two");
}

// Lists the columns actually in the file, in table order. It asks SQLite and not the container's
// schema, so it also works on a container opened with an empty schema.
std::vector<std::string> column_names(ModelContainer& c, std::string_view table)
{
    std::vector<std::string> out;
    for (auto& row : rows_of(c, fmt::format("SELECT name FROM pragma_table_info('{}') ORDER BY cid", table)))
        out.push_back(*row[0].as_text());
    return out;
}

// Reads the main database file alone; committed pages still in a `-wal` file are not part of it.
// Comparisons therefore take the bytes after the last connection has closed, and check that no log
// is left beside the file. A file that cannot be opened gives an empty string.
std::string file_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A column the declaration lacks came from another version of the program: it goes
// only while it holds nothing. One holding data stays, and this build's rows leave it
// NULL or at its default, unless it can hold neither: then the open is refused and
// the file is as it was.
TEST(ColumnMigration, ExtraColumnsHoldingDataStayOrRefuseTheOpen)
{
    struct Case {
        const char* name;
        std::vector<const char*> setup;  // on the notes table as NoteV1 left it, with rows 1 and 2
        std::vector<std::string> columns;  // after the open as NoteV2
        std::vector<std::vector<SqlValue>> kept;  // the extra columns' values, by id
        // Without a value the open must succeed; with one it must fail with exactly this text, and
        // `columns` then describes the untouched table.
        std::optional<std::string> refusal;
    };
    const std::vector<std::string> v2 = {"id", "title", "body", "extra", "weight"};
    // Builds the expected column list when extra columns stay. They keep their place after
    // `title`, and the ones added by the migration go to the end: `with({"obsolete"})` gives id,
    // title, obsolete, body, extra, weight.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> out = {"id", "title"};
        out.insert(out.end(), extra.begin(), extra.end());
        out.insert(out.end(), {"body", "extra", "weight"});
        return out;
    };
    // `kept` has a line for each of rows 1 to 3, since the test later rewrites row 1 and adds row
    // 3. In the first case row 1 keeps its 5 through the rewrite and row 3 gets NULL; in the
    // second, row 3 gets the default 'en'. Where the column is dropped or the open is refused,
    // `kept` is empty and unused.
    const Case cases[] = {
        {"a nullable column holding data stays", {"UPDATE notes SET obsolete = 5 WHERE id = 1"}, with({"obsolete"}),
         {{SqlValue::Int(5)}, {SqlValue()}, {SqlValue()}}, std::nullopt},
        {"a NOT NULL column with a default stays",
         {"ALTER TABLE notes ADD COLUMN lang TEXT NOT NULL DEFAULT 'en'", "UPDATE notes SET lang = 'fr' WHERE id = 2"},
         with({"lang"}), {{value_text("en")}, {value_text("fr")}, {value_text("en")}}, std::nullopt},
        {"an empty column SQLite will not drop stays", {"CREATE INDEX newer_idx ON notes(obsolete)"},
         with({"obsolete"}), {{SqlValue()}, {SqlValue()}, {SqlValue()}}, std::nullopt},
        {"a NOT NULL column without a default in an empty table goes",
         {"DROP TABLE notes", "CREATE TABLE notes (id INTEGER PRIMARY KEY, title TEXT NOT NULL, rank INTEGER NOT NULL)"},
         v2, {}, std::nullopt},
        {"after a column holding data that stays, a NOT NULL column without a default holding data refuses the open",
         {"DROP TABLE notes",
          "CREATE TABLE notes (id INTEGER PRIMARY KEY, title TEXT NOT NULL, note TEXT, rank INTEGER NOT NULL)",
          "INSERT INTO notes VALUES (1, 'one', 'kept', 7)"},
         {"id", "title", "note", "rank"}, {},
         "Schema: database was written by a newer version: column `rank` of `notes` holds data this build does not "
         "know — refusing to open, so that none of it is lost"},
        {"a NOT NULL column without a default holding data refuses the open",
         {"DROP TABLE notes", "CREATE TABLE notes (id INTEGER PRIMARY KEY, title TEXT NOT NULL, rank INTEGER NOT NULL)",
          "INSERT INTO notes VALUES (1, 'one', 7)"},
         {"id", "title", "rank"}, {},
         "Schema: database was written by a newer version: column `rank` of `notes` holds data this build does not "
         "know — refusing to open, so that none of it is lost"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        TempDir dir;
        {
            auto c = container_open(store_options(dir / "notes.db"), schema_add_model<notes::NoteV1>({}), {});
            ASSERT_TRUE(c) << error_display(c.error());
            exec_ok(**c, "INSERT INTO notes (id, title) VALUES (1, 'one'), (2, 'two')");
            for (const char* sql : tc.setup) exec_ok(**c, sql);
        }
        // Taken after the first container has closed, so the setup statements are already in the
        // main file and not in its log.
        const std::string before = file_bytes(dir / "notes.db");
        auto opened = container_open(store_options(dir / "notes.db"), schema_add_model<notes::NoteV2>({}), {});
        // The extra columns are derived from the expected list as those `NoteV2` does not declare,
        // so a case needs to state its columns once.
        std::vector<std::string> extra;
        for (const auto& name : tc.columns)
            if (name != "id" && std::find(v2.begin(), v2.end(), name) == v2.end()) extra.push_back(name);
        // `id` closes the list so that the text stays valid SQL after the trailing commas, for
        // example `SELECT obsolete, id FROM notes ORDER BY id`, and also when there are no extra
        // columns.
        std::string select = "SELECT ";
        for (const auto& name : extra) select += name + ", ";
        select += "id FROM notes ORDER BY id";
        if (tc.refusal) {
            ASSERT_FALSE(opened);
            EXPECT_EQ(error_display(opened.error()), *tc.refusal);
            // Callers can tell this refusal from other schema errors without comparing the
            // message.
            EXPECT_TRUE(written_by_newer_version(opened.error()));
            EXPECT_EQ(file_bytes(dir / "notes.db"), before);
            // A log left behind could hold changes that the byte comparison does not see, so both
            // checks are needed to show that nothing was written.
            EXPECT_FALSE(std::filesystem::exists(dir / "notes.db-wal"));
            // An empty schema declares no `notes` model, so this open leaves the table as it is
            // and its real columns can be read.
            auto raw = container_open(store_options(dir / "notes.db"), ModelSchema{}, {});
            ASSERT_TRUE(raw);
            EXPECT_EQ(column_names(**raw, "notes"), tc.columns);
            continue;
        }
        ASSERT_TRUE(opened) << error_display(opened.error());
        ModelContainer& c = **opened;
        EXPECT_EQ(column_names(c, "notes"), tc.columns);
        // This build writes rows beside the columns it keeps.
        insert_row(c, notes::NoteV2{zezi_model::RowId{3}, "three", "", std::nullopt, 1.5});
        // Row 1 already exists, so this write must update it in place. Replacing the whole row
        // would reset the columns this build does not know, and the comparison with `kept` would
        // fail.
        insert_row(c, notes::NoteV2{zezi_model::RowId{1}, "one again", "", std::nullopt, 2.5});
        // Inserted rows are visible to the SQL queries below once they have been flushed to the
        // database.
        ASSERT_TRUE(container_flush(c));
        EXPECT_EQ(count_of(c, "SELECT count(*) FROM notes WHERE id IN (1, 3)"), 2);
        if (!extra.empty()) {
            std::vector<std::vector<SqlValue>> got;
            // Each row is taken by value so that the trailing `id` can be removed and the rest
            // moved into the result.
            for (auto row : rows_of(c, select)) {
                row.pop_back();
                got.push_back(std::move(row));
            }
            EXPECT_EQ(got, tc.kept);
        }
    }
}

// What a newer version leaves in the article store: columns of its own holding data
// (one indexed, which SQLite will not drop), and its own fingerprints.
TEST(NewerLibrary, ColumnsHoldingDataSurviveTheOpen)
{
    TempDir dir;
    {
        auto c = open_store(dir / "store.db");
        ASSERT_TRUE(c);
        insert_row(*c, make_feed(1));
        insert_row(*c, make_feed(2));
        // The second argument alternates 2, 1, 2, 1, so the articles refer to the two feeds
        // inserted above and the foreign keys hold at commit.
        for (std::int64_t i = 1; i <= 4; ++i) insert_row(*c, make_article(i, 1 + i % 2));
        ASSERT_TRUE(container_flush(*c));
        exec_ok(*c, "ALTER TABLE feeds ADD COLUMN etag TEXT");
        exec_ok(*c, "UPDATE feeds SET etag = 'e' || id");
        exec_ok(*c, "ALTER TABLE articles ADD COLUMN reading_time INTEGER");
        exec_ok(*c, "UPDATE articles SET reading_time = id * 60");
        // SQLite refuses to drop an indexed column. Here the column also holds data, so there are
        // two separate reasons for it to stay.
        exec_ok(*c, "CREATE INDEX newer_idx_articles_reading_time ON articles(reading_time)");
        // Without a differing fingerprint the open would take the fast path and not look at the
        // columns, and the test would pass without testing anything.
        exec_ok(*c, "UPDATE _zezi_schema SET fingerprint = 'ffffffffffffffff' WHERE table_name IN ('feeds', "
                    "'articles')");
    }
    auto c = open_store(dir / "store.db");
    ASSERT_TRUE(c);
    EXPECT_EQ(rows_of(*c, "SELECT id, etag FROM feeds ORDER BY id"),
              (std::vector<std::vector<SqlValue>>{{SqlValue::Int(1), value_text("e1")},
                                                  {SqlValue::Int(2), value_text("e2")}}));
    // The values are id * 60, so 60 + 120 + 180 + 240 = 600; any value lost or reset changes the
    // sum.
    EXPECT_EQ(count_of(*c, "SELECT sum(reading_time) FROM articles"), 600);
    // The open replaces the foreign fingerprints with its own although the extra columns stay, so
    // the next open by this build is fast again. Sorting by name puts `articles` before `feeds`.
    EXPECT_EQ(rows_of(*c, "SELECT fingerprint FROM _zezi_schema WHERE table_name IN ('feeds', 'articles') ORDER BY "
                          "table_name"),
              (std::vector<std::vector<SqlValue>>{{value_text("242b0ace48a922b1")}, {value_text("95a240aa16b5490b")}}));
    // This build's writes leave the newer values alone.
    insert_row(*c, make_article(5, 1));
    // An update of an existing article must name the known columns alone: row 1 takes the new
    // title but keeps its reading time of 60, while the new row 5 has NULL there.
    insert_row(*c, make_article(1, 2, "Retitled"));
    ASSERT_TRUE(container_flush(*c));
    EXPECT_EQ(rows_of(*c, "SELECT id, title, reading_time FROM articles WHERE id IN (1, 5) ORDER BY id"),
              (std::vector<std::vector<SqlValue>>{{SqlValue::Int(1), value_text("Retitled"), SqlValue::Int(60)},
                                                  {SqlValue::Int(5), value_text("Title"), SqlValue()}}));
}

// An open that fails part-way, after an earlier table was changed, leaves the file
// byte for byte as it was: the changes of one open commit together or not at all.
TEST(NewerLibrary, AFailedOpenLeavesTheFileAsItWas)
{
    // Before the failure, the feeds table would lose an empty column of a newer version.
    const std::vector<const char*> newer_feeds = {
        "ALTER TABLE feeds ADD COLUMN etag TEXT",
        "UPDATE _zezi_schema SET fingerprint = 'ffffffffffffffff' WHERE table_name = 'feeds'",
    };
    struct Case {
        const char* name;
        std::vector<const char*> setup;
        // Empty when the data itself makes the open fail; otherwise the statement the wrapped
        // driver is told to fail.
        std::optional<std::string> failing_sql;
        std::string error;
    };
    // Each failure comes after the `feeds` table has been changed: `articles` and `tags` are
    // handled later, and COMMIT comes last of all. Foreign keys are switched off for the first
    // case because SQLite, with them on, performs an implicit DELETE before dropping a table.
    const Case cases[] = {
        {"a newer table that cannot be written",
         {"PRAGMA foreign_keys = OFF", "DROP TABLE tags",
          "CREATE TABLE tags (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, colour TEXT NOT NULL) STRICT",
          "INSERT INTO tags VALUES (1, 'Keep', 'red')",
          "UPDATE _zezi_schema SET fingerprint = 'ffffffffffffffff' WHERE table_name = 'tags'"},
         std::nullopt,
         "Schema: database was written by a newer version: column `colour` of `tags` holds data this build does not "
         "know — refusing to open, so that none of it is lost"},
        {"a later table's statement fails",
         {"UPDATE _zezi_schema SET fingerprint = 'ffffffffffffffff' WHERE table_name = 'articles'"},
         "CREATE INDEX IF NOT EXISTS zezi_idx_articles_feed ON articles(feed)",
         "Driver: injected failure in `CREATE INDEX IF NOT EXISTS zezi_idx_articles_feed ON articles(feed)`"},
        {"the commit fails", {}, "COMMIT", "Driver: injected failure in `COMMIT`"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        TempDir dir;
        {
            auto c = open_store(dir / "store.db");
            ASSERT_TRUE(c);
            insert_row(*c, make_feed(1));
            insert_row(*c, make_article(1, 1));
            ASSERT_TRUE(container_flush(*c));
            for (const char* sql : newer_feeds) exec_ok(*c, sql);
            for (const char* sql : tc.setup) exec_ok(*c, sql);
        }
        // Confirms that the closing connection folded its log into the main file; otherwise
        // `before` would not hold the full starting state.
        ASSERT_FALSE(std::filesystem::exists(dir / "store.db-wal"));
        const std::string before = file_bytes(dir / "store.db");
        auto driver = sqlite_open(store_options(dir / "store.db"));
        ASSERT_TRUE(driver);
        // The driver is opened first and then wrapped, so the failure can be injected into one
        // exact statement while the others run against the real file.
        auto faulty = std::make_unique<testing::FaultyDriver>(std::move(*driver));
        if (tc.failing_sql) faulty->fail_sql(*tc.failing_sql);
        auto opened = container_open_driver(std::move(faulty), true, news_schema(), {});
        ASSERT_FALSE(opened);
        EXPECT_EQ(error_display(opened.error()), tc.error);
        opened = {};
        // The empty `etag` column would have been dropped from `feeds` before the failure, so
        // equal bytes show that this earlier change was undone as well.
        EXPECT_EQ(file_bytes(dir / "store.db"), before);
        EXPECT_FALSE(std::filesystem::exists(dir / "store.db-wal"));
    }
}

// Writes past `bytes` into any file fail (EFBIG) while it lives: a disk that fills
// under the program, with SQLite's own error paths.
class FileSizeLimit {
public:
    // The limit applies to the whole process, not to one file, so an instance should live just
    // around the code meant to hit it.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        // By default SIGXFSZ ends the process. Ignoring it makes the write return EFBIG instead,
        // and this has to be in place before the limit is lowered.
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        // Lowers the soft limit and keeps the hard one, since an unprivileged process could not
        // raise a lowered hard limit again in the destructor.
        const rlimit limit{bytes, m_before.rlim_max};
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    // Undoes the constructor in reverse: the limit goes back first, so there is no moment when the
    // low limit is active while the signal could end the process.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_signal);
    }
    // A copy would restore the old limit and signal handler a second time, possibly while the
    // other instance still relies on the low limit.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_before{};
    void (*m_signal)(int) = SIG_DFL;
};

// A statement of the open whose refusal the open lives with (the drop of an empty
// column) fails so that SQLite ends the open's transaction itself: here the drop
// rewrites every row, spills them into the log, and the log cannot grow (an I/O
// error). The open ends there: nothing after it commits on its own, and the file
// is as it was.
TEST(NewerLibrary, AFailureThatEndsTheOpensTransactionEndsTheOpen)
{
    TempDir dir;
    const auto path = dir / "notes.db";
    {
        auto c = container_open(store_options(path), schema_add_model<notes::NoteV1>({}), {});
        ASSERT_TRUE(c) << error_display(c.error());
        // Makes 30,000 rows with titles zero-padded to 120 characters, at least 3.6 million bytes,
        // far more than the log is allowed to take later.
        exec_ok(**c, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
                     "INSERT INTO notes (id, title) SELECT i, printf('%0120d', i) FROM n");
        // A newer version's column, empty but written into every row.
        exec_ok(**c, "ALTER TABLE notes ADD COLUMN newer TEXT");
        // ADD COLUMN changes the table's definition and leaves the stored rows alone. This UPDATE
        // makes each row really store the NULL.
        exec_ok(**c, "UPDATE notes SET newer = NULL");
        exec_ok(**c, "UPDATE _zezi_schema SET fingerprint = 'ffffffffffffffff' WHERE table_name = 'notes'");
    }
    ASSERT_FALSE(std::filesystem::exists(dir / "notes.db-wal"));
    const std::string before = file_bytes(path);
    SqliteOptions options = store_options(path);
    // A cache of 20 pages cannot hold the rewritten rows, so SQLite has to spill them into the log
    // during the statement rather than at commit, and the error strikes inside the DROP COLUMN.
    options.pragmas = {"PRAGMA cache_size = 20"};
    // Declared outside the block so that the result outlives the size limit, which must be lifted
    // before the checks below touch the file again.
    std::optional<PersistResult<ContainerRef>> opened;
    {
        // 256 * 1024 is 262,144 bytes, while the titles to be rewritten take more than ten times
        // that.
        FileSizeLimit limit(256 * 1024);
        // Opened with the declaration that created the table, so `newer` is the one column to deal
        // with and its drop is the one change to the table.
        opened = container_open(std::move(options), schema_add_model<notes::NoteV1>({}), {});
    }
    ASSERT_FALSE(*opened);
    // When SQLite merely refuses a drop, as for an indexed column, the column stays and the open
    // goes on. Here the transaction itself is gone, so the error has to surface; carrying on would
    // let later statements commit one by one.
    EXPECT_EQ(error_display(opened->error()), "Driver: disk I/O error in `ALTER TABLE notes DROP COLUMN newer`");
    opened.reset();
    // Whatever the log holds goes into the file as the last connection closes.
    {
        auto again = sqlite_open(store_options(path));
        ASSERT_TRUE(again);
        // SQLite reads the database and its log at the first query, not when the connection is
        // made, so one query is needed before the close can fold the log in. The row count itself
        // does not matter.
        EXPECT_TRUE((*again)->query("SELECT count(*) FROM notes", {}, [](const SqlRow&) {}));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "notes.db-wal"));
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of several
    // megabytes.
    EXPECT_TRUE(file_bytes(path) == before);
}

// `column_definitions` returns one SQL fragment per column. The id is written as the primary key
// without NOT NULL, and a column listed in two foreign keys gets the clause of the first: `owner`
// references `people`, and the entry for `others` is ignored.
TEST(ColumnDefinitions, IdIsOnlyPrimaryKeyAndForeignKeysGetOneClause)
{
    static constexpr zezi_model::ColumnDecl columns[] = {
        {"id", "id", zezi_model::ColumnType::Integer, true, true, false, true, {}},
        {"owner", "owner", zezi_model::ColumnType::Integer, true, false, false, false, {}},
    };
    const zezi_model::ModelDecl decl{"things", columns, {}, {}, {}, {}};
    const std::vector<ForeignKeyColumn> fks = {{"things", "owner", "people", "id", 2},
                                               {"things", "owner", "others", "id", 0}};
    EXPECT_EQ(column_definitions(decl, fks),
              (std::vector<std::string>{"id INTEGER PRIMARY KEY",
                                        "owner INTEGER NOT NULL REFERENCES people(id) ON DELETE RESTRICT DEFERRABLE "
                                        "INITIALLY DEFERRED"}));
}

// The rules work on suffixes and know no words, so `news` becomes `new` and `bus` becomes `bu`. An
// `ies` ending turns into `y`; `boxes`, `statuses` and `churches` lose `es`, whereas `articles`
// loses just the `s`. Input without a final `s`, including the empty string, comes back unchanged,
// and a lone `s` gives an empty result.
TEST(TableSingular, FollowsTheSuffixRules)
{
    const std::pair<const char*, const char*> cases[] = {
        {"tags", "tag"},       {"articles", "article"}, {"categories", "category"}, {"boxes", "box"},
        {"statuses", "status"}, {"churches", "church"},  {"news", "new"},           {"data", "data"},
        {"ies", "y"},          {"s", ""},               {"bus", "bu"},             {"", ""},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(table_singular(in), out);
    }
}

// ---- Migration stages ----------------------------------------------------------------------

struct StageLog {
    // Held through a shared pointer by the test and by each stage, so the test can still read it
    // after the stages have been moved into the open.
    std::vector<std::string> ran;
};

// Makes a stage that leaves two traces: a log entry, which survives a rollback, and a table such
// as `stage_0_1`, which does not. Comparing the two tells a stage that never ran from one that ran
// and was undone.
Migration stage(std::shared_ptr<StageLog> log, std::uint32_t from, std::uint32_t to, bool fail = false)
{
    return Migration{[log, from, to, fail](DbDriver& driver) -> PersistResult<void> {
                         log->ran.push_back(fmt::format("{}→{}", from, to));
                         auto r = driver.execute(fmt::format("CREATE TABLE stage_{}_{} (x)", from, to), {});
                         if (!r) return std::unexpected(r.error());
                         // Fails after the table has been created, so there is real work for the
                         // rollback to take back.
                         if (fail) return persist_error(PersistErrorKind::Schema, "stage failed");
                         return {};
                     },
                     from, to};
}

// Reads the version that the migration code keeps in the `_db` row. No value means the row does
// not exist, which differs from a stored 0. The row must hold an integer, as the result is
// dereferenced without a check.
std::optional<std::int64_t> stored_version(ModelContainer& c)
{
    auto rows = rows_of(c, "SELECT version FROM _zezi_schema WHERE table_name = '_db'");
    if (rows.empty()) return std::nullopt;
    return *rows[0][0].as_int();
}

// Opens without models, so the schema table and the migration stages are all that such an open
// works on.
PersistResult<ContainerRef> open_with(const std::filesystem::path& path, std::vector<Migration> stages)
{
    return container_open(store_options(path), ModelSchema{}, std::move(stages));
}

TEST(Migrations, StagesRunFromTheStoredVersion)
{
    struct Case {
        const char* name;
        // Without a value no `_db` row is written, and the stages then start from version 0.
        std::optional<std::int64_t> stored;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> stages;
        std::vector<std::string> ran;
        std::optional<std::int64_t> final_version;
        std::optional<std::string> error;
    };
    // Stages are sorted by start, those ending at or below the current version are skipped, and
    // the next must start exactly at it. From {1,2}, {0,2}, {0,1} at version 0, 0→2 runs and the
    // other two are then behind. From {0,1}, {0,2}, 0→1 runs, but 0→2 still leads beyond version 1
    // and does not start there, so the open fails. A stored version above the highest target, such
    // as 5 against 4, is refused before a stage runs.
    const Case cases[] = {
        {"no stages on a fresh database", std::nullopt, {}, {}, std::nullopt, std::nullopt},
        {"no stages never refuse", 7, {}, {}, 7, std::nullopt},
        {"stages sorted by start", std::nullopt, {{1, 2}, {0, 1}}, {"0→1", "1→2"}, 2, std::nullopt},
        {"stages behind are skipped", 3, {{0, 1}, {1, 2}, {2, 3}}, {}, 3, std::nullopt},
        {"only the later stage runs", 3, {{2, 3}, {3, 5}}, {"3→5"}, 5, std::nullopt},
        {"newer database refused", 5, {{0, 1}, {3, 4}}, {}, 5,
         "Schema: database is at version 5, newer than this build's 4 — refusing to open (an old app writing a new "
         "schema is how data rots)"},
        {"gap", 0, {{1, 2}}, {}, 0, "Schema: migration stage 1→2 does not start at the database's version 0"},
        // Of stages from one version, the first listed runs; the others are behind it or refused.
        {"the first of two stages from one version", std::nullopt, {{1, 2}, {0, 2}, {0, 1}}, {"0→2"}, 2,
         std::nullopt},
        {"the first of two stages from one version, the other refused", std::nullopt, {{0, 1}, {0, 2}}, {"0→1"},
         std::nullopt, "Schema: migration stage 0→2 does not start at the database's version 1"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        TempDir dir;
        if (tc.stored) {
            // The first open creates the `_zezi_schema` table, so that the version row can be
            // inserted by hand.
            auto c = open_with(dir / "m.db", {});
            ASSERT_TRUE(c);
            exec_ok(**c, "INSERT INTO _zezi_schema VALUES ('_db', '', ?)", {SqlValue::Int(*tc.stored)});
        }
        auto log = std::make_shared<StageLog>();
        std::vector<Migration> stages;
        for (auto [from, to] : tc.stages) stages.push_back(stage(log, from, to));
        auto c = open_with(dir / "m.db", std::move(stages));
        // Checked before the error, since a failing case may have run some stages first: the last
        // one logs 0→1 although its final version is empty.
        EXPECT_EQ(log->ran, tc.ran);
        if (tc.error) {
            ASSERT_FALSE(c);
            EXPECT_EQ(error_display(c.error()), *tc.error);
            // A refused open yields no container, so the file is opened again without stages,
            // which does not refuse any version, to read what was stored.
            c = open_with(dir / "m.db", {});
        }
        ASSERT_TRUE(c);
        EXPECT_EQ(stored_version(**c), tc.final_version);
    }
}

TEST(Migrations, VersionStoredAsTextReadsAsZero)
{
    TempDir dir;
    {
        auto c = open_with(dir / "m.db", {});
        // `_zezi_schema` is not a STRICT table, so its INTEGER column accepts text that is not a
        // number and stores it as text. The reader takes that as 0, and thus the stage 0→1 runs.
        exec_ok(**c, "INSERT INTO _zezi_schema VALUES ('_db', '', 'seven')");
    }
    auto log = std::make_shared<StageLog>();
    std::vector<Migration> stages;
    stages.push_back(stage(log, 0, 1));
    auto c = open_with(dir / "m.db", std::move(stages));
    ASSERT_TRUE(c);
    EXPECT_EQ(log->ran, std::vector<std::string>{"0→1"});
}

TEST(Migrations, FailingStageRollsBackAndStopsLaterStages)
{
    TempDir dir;
    auto log = std::make_shared<StageLog>();
    std::vector<Migration> stages;
    stages.push_back(stage(log, 0, 1, /*fail=*/true));
    stages.push_back(stage(log, 1, 2));
    auto c = open_with(dir / "m.db", std::move(stages));
    ASSERT_FALSE(c);
    EXPECT_EQ(error_display(c.error()), "Schema: stage failed");
    // The failing stage logged itself before it failed; the second stage never started, although
    // it would have followed on from version 1.
    EXPECT_EQ(log->ran, std::vector<std::string>{"0→1"});
    auto again = open_with(dir / "m.db", {});
    ASSERT_TRUE(again);
    // Neither the version row nor the stage's table is there afterwards, so a later open would
    // start again from 0.
    EXPECT_EQ(stored_version(**again), std::nullopt);
    EXPECT_FALSE(*table_exists(**again, "stage_0_1"));
}

// The stages of one open and its table changes are one step: a failing later
// stage takes the earlier ones back too, and the file is as it was.
TEST(Migrations, AFailingLaterStageTakesTheEarlierOnesBack)
{
    TempDir dir;
    {
        auto c = open_with(dir / "m.db", {});
        ASSERT_TRUE(c);
        exec_ok(**c, "INSERT INTO _zezi_schema VALUES ('_db', '', 1)");
    }
    const std::string before = file_bytes(dir / "m.db");
    auto log = std::make_shared<StageLog>();
    std::vector<Migration> stages;
    stages.push_back(stage(log, 1, 2));
    stages.push_back(stage(log, 2, 3, /*fail=*/true));
    // Passes the full set of article models along with the stages, so the byte comparison also
    // covers the tables that this open would have created.
    auto c = container_open(store_options(dir / "m.db"), news_schema(), std::move(stages));
    ASSERT_FALSE(c);
    // Both stages really ran, which makes the unchanged file below the result of a rollback and
    // not of an early refusal.
    EXPECT_EQ(log->ran, (std::vector<std::string>{"1→2", "2→3"}));
    EXPECT_EQ(file_bytes(dir / "m.db"), before);
    auto again = open_with(dir / "m.db", {});
    ASSERT_TRUE(again);
    EXPECT_EQ(stored_version(**again), 1);
    EXPECT_FALSE(*table_exists(**again, "stage_1_2"));
}

// The stage and its version row commit together: when the version row or the
// COMMIT fails, the stage is rolled back too and the connection is usable.
TEST(Migrations, StageAndVersionRowShareOneTransaction)
{
    // The second text is the statement that stores the version, with its placeholder unexpanded.
    // It has to stay in step with the SQL the migration code sends, or the injected failure would
    // not strike.
    for (const char* failing : {"COMMIT", "INSERT INTO _zezi_schema (table_name, fingerprint, version) VALUES ('_db', "
                                          "'', ?) ON CONFLICT(table_name) DO UPDATE SET version = excluded.version"}) {
        SCOPED_TRACE(failing);
        TempDir dir;
        auto trace = std::make_shared<std::vector<std::string>>();
        auto driver = sqlite_open(store_options(dir / "m.db", trace));
        ASSERT_TRUE(driver);
        auto faulty = std::make_unique<testing::FaultyDriver>(std::move(*driver));
        faulty->fail_sql(failing);
        auto log = std::make_shared<StageLog>();
        std::vector<Migration> stages;
        stages.push_back(stage(log, 0, 1));
        auto c = container_open_driver(std::move(faulty), true, ModelSchema{}, std::move(stages));
        ASSERT_FALSE(c);
        // A failed COMMIT can leave the transaction open, so the rollback must be sent explicitly
        // in both cases.
        EXPECT_EQ(trace->back(), "ROLLBACK");
        auto again = open_with(dir / "m.db", {});
        ASSERT_TRUE(again);
        EXPECT_EQ(stored_version(**again), std::nullopt);
        EXPECT_FALSE(*table_exists(**again, "stage_0_1"));
    }
}

TEST(SchemaRegistry, SmallStatements)
{
    TempDir dir;
    auto c = open_with(dir / "m.db", {});
    ASSERT_TRUE(c);
    // The blob is not converted by the TEXT column, so the `blobs` row holds a fingerprint that is
    // not text.
    exec_ok(**c, "INSERT INTO _zezi_schema VALUES ('things', 'abc', 4), ('blobs', X'3132', 0)");
    ASSERT_TRUE(write_fingerprint(**c, "things", "def"));
    // The fingerprint changes from 'abc' to 'def' while the version stays 4, as the upsert leaves
    // that column alone.
    EXPECT_EQ(rows_of(**c, "SELECT fingerprint, version FROM _zezi_schema WHERE table_name = 'things'"),
              (std::vector<std::vector<SqlValue>>{{value_text("def"), SqlValue::Int(4)}}));
    // A fingerprint of the wrong type reads like an absent one, without an error, so such a table
    // would take the repair path.
    EXPECT_EQ(*read_fingerprint(**c, "blobs"), std::nullopt);
    EXPECT_EQ(*read_fingerprint(**c, "missing"), std::nullopt);
    exec_ok(**c, "CREATE VIEW a_view AS SELECT 1");
    exec_ok(**c, "CREATE INDEX an_index ON _zezi_schema(version)");
    // `table_exists` must count tables alone: a view or an index of the same name also has a row
    // in `sqlite_master`.
    EXPECT_FALSE(*table_exists(**c, "a_view"));
    EXPECT_FALSE(*table_exists(**c, "an_index"));
    EXPECT_TRUE(*table_exists(**c, "_zezi_schema"));
}

TEST(ContainerOpen, InMemoryOpenSkipsTheDataVersion)
{
    auto trace = std::make_shared<std::vector<std::string>>();
    // No path is set, which makes this an in-memory database. It has no other connection that
    // could change it, so there is no data version to watch.
    SqliteOptions options;
    options.trace = std::make_shared<std::function<void(std::string_view)>>(
        [trace](std::string_view sql) { trace->emplace_back(sql); });
    // The container keeps its own hold on the trace callback through the options, and the callback
    // shares the vector, so the statements can be read here after the open.
    auto c = container_open(std::move(options), news_schema(), {});
    ASSERT_TRUE(c) << error_display(c.error());
    EXPECT_FALSE((*c)->data_version.has_value());
    EXPECT_TRUE(std::none_of(trace->begin(), trace->end(),
                             [](const std::string& s) { return s == "PRAGMA data_version"; }));
}

TEST(ContainerOpen, FailingRegistrationEndsTheOpen)
{
    TempDir dir;
    testing::FaultyDriver* faulty = nullptr;
    auto driver = sqlite_open(store_options(dir / "store.db"));
    auto wrapper = std::make_unique<testing::FaultyDriver>(std::move(*driver));
    faulty = wrapper.get();
    // Fails the first index of `articles`, after the table itself has been created, so the open
    // stops in the middle of one model.
    faulty->fail_sql("CREATE INDEX IF NOT EXISTS zezi_idx_articles_feed ON articles(feed)");
    auto c = container_open_driver(std::move(wrapper), true, news_schema(), {});
    ASSERT_FALSE(c);
    EXPECT_NE(c.error().message.find("injected failure"), std::string::npos);
    // The half-built articles table has no fingerprint: the next open finishes it.
    auto again = open_store(dir / "store.db");
    ASSERT_TRUE(again);
    // All six indexes of `articles` exist after the second open. The `s` in the pattern keeps out
    // the indexes of `article_bodies` and `article_tags`.
    EXPECT_EQ(names_of(*again, "index", "zezi_idx_articles_%").size(), 6u);
}

// Asking for a model that was not declared at the open compiles, so the mistake can surface only
// at run time; it raises a panic that names the table rather than returning an error.
TEST(ContainerOpen, ModelOutsideTheSchemaStops)
{
    auto c = container_open(SqliteOptions{}, schema_add_model<test_support::LoneTag>({}), {});
    ASSERT_TRUE(c);
    try {
        (void)store_map_get<vozidero::Feed>(**c);
        FAIL() << "no panic";
    } catch (const zezi::Panic& p) {
        EXPECT_STREQ(p.what(), "model `feeds` is not in this container's schema!");
    }
}

}  // namespace
}  // namespace zezi_persistence
