// Full-text indexes: created and rebuilt only when missing, kept in step by their
// triggers through every write the flush makes; the MATCH text of a search.

#include <gtest/gtest.h>

#include "container_support.hpp"

namespace zezi_persistence {
namespace {

using namespace test_support;
using testing::TempDir;
using vozidero::Article;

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
    TempDir dir;
    {
        auto c = open_store(dir / "store.db");
        exec_ok(*c, "INSERT INTO feeds (id, feed_url, title, position) VALUES (1, 'u', 't', 0)");
        for (const char* sql : {"DROP TRIGGER articles_fts_ai", "DROP TRIGGER articles_fts_ad",
                                "DROP TRIGGER articles_fts_au", "DROP TABLE articles_fts"})
            exec_ok(*c, sql);
        exec_ok(*c, "INSERT INTO articles (id, guid, feed, title, published_at, is_read, is_starred, first_seen_at) "
                    "VALUES (1, 'g', 1, 'Zebra crossing', 0, 0, 0, 0)");
        exec_ok(*c, "DELETE FROM _zezi_schema WHERE table_name = 'articles'");
    }
    auto trace = std::make_shared<std::vector<std::string>>();
    auto c = open_store(dir / "store.db", trace);
    EXPECT_EQ(std::count(trace->begin(), trace->end(), "INSERT INTO articles_fts(articles_fts) VALUES ('rebuild')"),
              1);
    EXPECT_EQ(search(*c, "zebra"), std::vector<std::int64_t>{1});
}

TEST(FullText, TriggersFollowInsertUpsertUpdateAndDelete)
{
    TempDir dir;
    auto c = open_store(dir / "store.db");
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
    EXPECT_TRUE(search(*c, "creme").empty());
    EXPECT_EQ(search(*c, "apple"), std::vector<std::int64_t>{1});

    // A whole-row upsert of a row the database holds takes the update path.
    insert_row(*c, make_article(2, 1, "Storm warning"));
    ASSERT_TRUE(container_flush(*c));
    EXPECT_TRUE(search(*c, "weather").empty());
    EXPECT_EQ(search(*c, "storm warn"), std::vector<std::int64_t>{2});

    zezi_model::table_delete_rows(handle, "delete", 2);
    ASSERT_TRUE(container_flush(*c));
    EXPECT_TRUE(search(*c, "storm").empty());
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles_fts"), 1);
    exec_ok(*c, "INSERT INTO articles_fts(articles_fts) VALUES ('integrity-check')");
}

TEST(FullText, EngineWithoutFts5IsRefused)
{
    auto c = container_open(SqliteOptions{}, ModelSchema{}, {});
    ASSERT_TRUE(c);
    (*c)->fulltext_supported = false;
    auto r = create_fts_index(**c, zezi_model::model_decl<Article>());
    ASSERT_FALSE(r);
    EXPECT_EQ(error_display(r.error()), "Unsupported: `articles` declares fts(…) but this driver's engine has no FTS5 "
                                        "— the bundled and cipher engines compile it in");
}

TEST(FullText, MatchText)
{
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
