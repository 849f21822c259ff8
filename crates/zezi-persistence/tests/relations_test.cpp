// Relations over a real article store: the wiring and its validation messages,
// loading through the caches, upkeep announcements, delete rules end to end, and
// links through the model store's relation fields.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>

#include <fmt/format.h>

#include "container_support.hpp"
#include "duro_vereveza/effect.hpp"
#include "zezi_model/field_id.hpp"
#include "zezi_model/relations.hpp"
#include "zezi_model/store.hpp"
#include "zezi_persistence/live_query.hpp"
#include "zezi_persistence/relations.hpp"

namespace zezi_persistence {
namespace {

using namespace test_support;
using testing::TempDir;
using vozidero::Article;
using vozidero::ArticleBody;
using vozidero::Feed;
using vozidero::Folder;
using vozidero::Tag;
using zezi_model::InternedKey;
using zezi_model::RelationDecl;

// Finds a relation by the table that declares it and the name of its field, since several child
// relations can share a parent. The shared pointer is copied out, so the result outlives the
// borrow of the list. When nothing matches the result is null, and the callers here dereference it
// without a check, so a misspelt name crashes the test instead of failing an expectation.
std::shared_ptr<ChildRelation> child_relation(ModelContainer& c, std::string_view table, std::string_view field)
{
    for (const auto& r : *c.child_relations.borrow())
        if (r->parent_table == table && r->field == field) return r;
    return nullptr;
}

// Takes the first join relation in wiring order, which is the one the application schema declares.
// Tests that wire another, such as folder_labels, add it behind this one and must look it up by
// its join table name. An empty list would make front() undefined.
std::shared_ptr<JoinRelation> article_tags(ModelContainer& c) { return c.join_relations.borrow()->front(); }

// Counts statements equal to `sql` from first to last character. One differing space gives 0, so
// the expected texts in the tests fix the exact SQL and not just its meaning.
std::size_t count_sql(const Trace& trace, std::string_view sql)
{
    return static_cast<std::size_t>(std::count(trace->begin(), trace->end(), std::string(sql)));
}

// The relations are compared by index, so the order in which the schema wires them is part of the
// expectation, as is their number. The trace is handed to open_store and therefore already holds
// the statements of the opening when the DDL is counted.
TEST(RelationWiring, TheApplicationSchemaWiresThreeChildRelationsAndOneJoinRelation)
{
    TempDir dir;
    Trace trace = std::make_shared<std::vector<std::string>>();
    auto c = open_store(dir / "store.db", trace);
    ASSERT_TRUE(c);
    struct Expected {
        const char* parent;
        const char* field;
        const char* child;
        const char* foreign_key;
        std::optional<std::string> order;
        DeleteRule rule;
    };
    // One relation has an order, feeds within a folder by `position`; the other two expect
    // nullopt. `order` is checked against both order_field and order_column because here the field
    // and its column bear the same name.
    const Expected expected[] = {
        {"folders", "feeds", "feeds", "folder", "position", DeleteRule::Cascade},
        {"feeds", "articles", "articles", "feed", std::nullopt, DeleteRule::Cascade},
        {"articles", "body", "article_bodies", "article", std::nullopt, DeleteRule::Cascade},
    };
    auto children = *c->child_relations.borrow();
    ASSERT_EQ(children.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].field);
        EXPECT_EQ(children[i]->parent_table, expected[i].parent);
        EXPECT_EQ(children[i]->field, expected[i].field);
        EXPECT_EQ(children[i]->child_table, expected[i].child);
        EXPECT_EQ(children[i]->foreign_key_column, expected[i].foreign_key);
        EXPECT_EQ(children[i]->order_field, expected[i].order);
        EXPECT_EQ(children[i]->order_column, expected[i].order);
        EXPECT_EQ(children[i]->rule, expected[i].rule);
    }
    auto joins = *c->join_relations.borrow();
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0]->join_table, "article_tags");
    EXPECT_EQ(joins[0]->first_table, "articles");
    EXPECT_EQ(joins[0]->first_field, "tags");
    EXPECT_EQ(joins[0]->first_column, "article_id");
    EXPECT_EQ(joins[0]->second_table, "tags");
    EXPECT_EQ(joins[0]->second_field, std::optional<std::string>("articles"));
    EXPECT_EQ(joins[0]->second_column, "tag_id");
    EXPECT_FALSE(joins[0]->ordered);
    // On a join relation, nullify means that the membership row goes and the member stays. That is
    // why the DDL below says ON DELETE CASCADE on both columns of article_tags although both rules
    // are Nullify: the cascade removes join rows, not articles or tags.
    EXPECT_EQ(joins[0]->first_rule, DeleteRule::Nullify);
    EXPECT_EQ(joins[0]->second_rule, DeleteRule::Nullify);
    EXPECT_EQ(count_sql(trace, "CREATE TABLE IF NOT EXISTS article_tags (article_id INTEGER NOT NULL REFERENCES "
                               "articles(id) ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED, tag_id INTEGER NOT "
                               "NULL REFERENCES tags(id) ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED, PRIMARY "
                               "KEY (article_id, tag_id)) STRICT"),
              1u);
    // The primary key (article_id, tag_id) already serves lookups by article. A lookup by tag
    // cannot use it, as tag_id is its second column, hence a separate index on that column.
    EXPECT_EQ(count_sql(trace, "CREATE INDEX IF NOT EXISTS zezi_idx_article_tags_tag_id ON article_tags(tag_id)"), 1u);
}

TEST(RelationWiring, JoinTableDdlForOrderedAndDenyRelations)
{
    TempDir dir;
    Trace trace = std::make_shared<std::vector<std::string>>();
    auto c = open_store(dir / "store.db", trace);
    ASSERT_TRUE(c);
    // Drops the statements of the opening, so that the counts below cover just what
    // create_join_table issues.
    trace->clear();
    // SQLite resolves a reference only when a row is written: the table is made
    // although categories does not exist.
    ASSERT_TRUE(create_join_table(*c, "feed_categories", "feeds", "categories", true, DeleteRule::Deny));
    // The rule passed in shapes the first side's reference alone: Deny turns feed_id into ON
    // DELETE RESTRICT, while category_id keeps CASCADE. The `true` adds the NOT NULL position
    // column, which an unordered join table such as article_tags lacks. The column names come from
    // the singular of each table, so `categories` gives `category_id`.
    EXPECT_EQ(count_sql(trace, "CREATE TABLE IF NOT EXISTS feed_categories (feed_id INTEGER NOT NULL REFERENCES "
                               "feeds(id) ON DELETE RESTRICT DEFERRABLE INITIALLY DEFERRED, category_id INTEGER NOT "
                               "NULL REFERENCES categories(id) ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED, "
                               "position REAL NOT NULL, PRIMARY KEY (feed_id, category_id)) STRICT"),
              1u);
    EXPECT_EQ(count_sql(trace, "CREATE INDEX IF NOT EXISTS zezi_idx_feed_categories_category_id ON "
                               "feed_categories(category_id)"),
              1u);
}

// The singular is worked out from the ending alone, with no word list, so `news` becomes `new` and
// `bus` becomes `bu`. Such results are odd but harmless as long as they stay stable, since the
// join columns are named after them: a changed rule would no longer match the columns of existing
// join tables. The bare endings `ies` and `s` and the empty name check that short input is
// handled.
TEST(RelationWiring, TableSingular)
{
    const std::pair<const char*, const char*> cases[] = {
        {"tags", "tag"},       {"articles", "article"}, {"categories", "category"}, {"boxes", "box"},
        {"statuses", "status"}, {"churches", "church"},  {"news", "new"},           {"data", "data"},
        {"ies", "y"},          {"s", ""},               {"bus", "bu"},             {"", ""},
    };
    for (const auto& [name, singular] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(table_singular(name), singular);
    }
}

// Runs the declarations through the two validators against one shared container. A declaration
// that passes is also registered there, so later cases see the relations accepted before them,
// besides those of the application schema.
TEST(RelationWiring, EveryValidationMessage)
{
    auto opened = container_open(SqliteOptions{}, news_schema(), {});
    ASSERT_TRUE(opened);
    ModelContainer& c = **opened;
    using R = DeleteRule;
    // `table` is the model that declares the relation and `join` picks the validator. An `error`
    // of nullopt means that the declaration must be accepted.
    struct Case {
        const char* what;
        bool join;
        const char* table;
        RelationDecl decl;
        std::optional<std::string> error;
    };
    // The order of the cases matters. "a new unordered join table" registers feed_tags without
    // order, and the next case is refused because of that record. Likewise "an ordered join table"
    // registers folder_tags, which the last case then joins from the other side. The cases about
    // article_tags rest on the relation the schema wires itself. Moving or removing an accepted
    // case can therefore change the outcome of a later one.
    const Case cases[] = {
        {"own model missing", false, "nope", RelationDecl{"x", "articles", "feed", {}, {}, R::Cascade},
         "relation `nope.x` wired before `nope` attached"},
        {"target missing", false, "feeds", RelationDecl{"things", "things", "feed", {}, {}, R::Cascade},
         "relation `feeds.things` targets `things`, which is not in this container's schema!"},
        {"inverse of another case", false, "feeds", RelationDecl{"articles", "articles", "Feed", {}, {}, R::Cascade},
         "relation `feeds.articles` names inverse `Feed`, which is not a persisted field of `articles`"},
        {"the key column as inverse", false, "feeds", RelationDecl{"same", "articles", "id", {}, {}, R::Cascade},
         std::nullopt},
        {"nullify on a required reference", false, "feeds",
         RelationDecl{"articles", "articles", "feed", {}, {}, R::Nullify},
         "relation `feeds.articles` is delete = \"nullify\", but `articles.feed` is a required `One<…>` — make it "
         "`std::optional<One<…>>`, or use cascade/deny"},
        {"nullify on an optional reference", false, "folders",
         RelationDecl{"loose", "feeds", "folder", {}, {}, R::Nullify}, std::nullopt},
        {"order by a field that is no REAL", false, "feeds",
         RelationDecl{"ordered", "articles", "feed", "title", {}, R::Cascade},
         "relation `feeds.ordered` is ordered by `title`, which is not a REAL (`double`) field of `articles` — the "
         "order column is a real, visible field of the child"},
        {"join target missing", true, "tags", RelationDecl{"x", "things", "", {}, "tag_things", R::Nullify},
         "relation `tags.x` targets `things`, which is not in this container's schema!"},
        {"join table over another pair", true, "feeds", RelationDecl{"x", "tags", "", {}, "article_tags", R::Nullify},
         "join table `article_tags` is declared by `feeds.x` and by another relation over different models — a join "
         "table belongs to exactly one pair"},
        {"join table from its first model again", true, "articles",
         RelationDecl{"again", "tags", "", {}, "article_tags", R::Nullify},
         "join table `article_tags` is declared by `articles.again` and by another relation over different models — "
         "a join table belongs to exactly one pair"},
        {"join table twice on the second model", true, "tags",
         RelationDecl{"again", "articles", "", {}, "article_tags", R::Nullify},
         "join table `article_tags` is declared twice on `tags` — one field per side"},
        {"a new unordered join table", true, "feeds", RelationDecl{"tags", "tags", "", {}, "feed_tags", R::Nullify},
         std::nullopt},
        {"order asked by the second side only", true, "tags",
         RelationDecl{"feeds", "feeds", "", "position", "feed_tags", R::Nullify},
         "relation `tags.feeds` asks for order, but `feed_tags`'s other side declared it unordered — a membership "
         "has ONE position, so order is declared on one side only"},
        {"join order by another name", true, "feeds", RelationDecl{"labels", "tags", "", "rank", "labels", R::Nullify},
         "relation `feeds.labels` is a join relation: its order lives on the join row, so `ordered` takes no field "
         "name (a child can sit at different positions under different parents)"},
        {"self-join", true, "tags", RelationDecl{"related", "tags", "", {}, "tag_links", R::Nullify},
         "relation `tags.related`: a self-join needs distinct column names, which the derived `tag_id` pair cannot "
         "give"},
        {"an ordered join table", true, "folders",
         RelationDecl{"tags", "tags", "", "position", "folder_tags", R::Nullify}, std::nullopt},
        {"an unordered second side joins an ordered record", true, "tags",
         RelationDecl{"folders", "folders", "", {}, "folder_tags", R::Nullify}, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A fresh slot for each case, because a filled slot keeps its first error; a shared one
        // would show the message of the first failing case for all that follow.
        WiringSlot slot;
        if (k.join)
            validate_join_relation(slot, c, k.table, k.decl);
        else
            validate_relation(slot, c, k.table, k.decl);
        // The message is streamed only if the expectation fails, which is exactly when the slot
        // holds one, so the empty slot of an accepted case is not dereferenced.
        if (!k.error) {
            EXPECT_FALSE(slot) << slot->message;
            continue;
        }
        // ASSERT rather than EXPECT, because the next two lines dereference the slot.
        ASSERT_TRUE(slot);
        EXPECT_EQ(slot->kind, PersistErrorKind::Schema);
        EXPECT_EQ(slot->message, *k.error);
    }
    WiringSlot slot;
    validate_relation(slot, c, "nope", RelationDecl{"x", "articles", "feed", {}, {}, R::Cascade});
    validate_relation(slot, c, "feeds", RelationDecl{"things", "things", "feed", {}, {}, R::Cascade});
    EXPECT_EQ(slot->message, "relation `nope.x` wired before `nope` attached");  // the first one stays
}

// Opens the application schema in a temporary directory, with a model store over it. Members are
// destroyed in reverse order of declaration, so the store goes first, then the container, and the
// directory last, once the database in it is no longer held by the fixture. The trace is shared by
// successive openings and grows until a test clears it.
class RelationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        c = open_store(dir / "store.db", trace);
        ASSERT_TRUE(c);
        store = create_model_store(*c, 200);
    }
    // Simulates a new start of the program on the same file: the store is released before the
    // container it was made over, and both before the file is opened again. What comes back is
    // wired from the application schema alone, so a relation that a test added must be wired
    // again, and pointers to relations of the old container should be dropped first.
    void reopen()
    {
        store.reset();
        c.reset();
        c = open_store(dir / "store.db", trace);
        ASSERT_TRUE(c);
        store = create_model_store(*c, 200);
    }
    // Feed 1 holds articles 1 and 2, feed 2 holds article 3. Articles 1 and 2 have the bodies 10
    // and 20, article 3 has none. Article 1 carries tags 1 and 2, article 3 tag 1. The flush at
    // the end leaves no write pending, so what a test finds pending afterwards is its own doing.
    void seed_news()
    {
        insert_row(*c, make_feed(1));
        insert_row(*c, make_feed(2));
        for (std::int64_t id = 1; id <= 3; ++id) insert_row(*c, make_article(id, id == 3 ? 2 : 1));
        insert_row(*c, ArticleBody{zezi_model::RowId{10}, zezi_model::One<Article>::to(1), "<p>1</p>"});
        insert_row(*c, ArticleBody{zezi_model::RowId{20}, zezi_model::One<Article>::to(2), "<p>2</p>"});
        insert_row(*c, Tag{zezi_model::RowId{1}, "one"});
        insert_row(*c, Tag{zezi_model::RowId{2}, "two"});
        EXPECT_TRUE(link_tag(1, 1));
        EXPECT_TRUE(link_tag(1, 2));
        EXPECT_TRUE(link_tag(3, 1));
        ASSERT_TRUE(container_flush(*c));
    }
    // Links through the model store's relation field, as application code would, and returns false
    // if the link already exists. The table id is looked up on each call because a reopened store
    // is a different container.
    bool link_tag(InternedKey article, InternedKey tag)
    {
        const auto table = store_map_get<Article>(*c).table_id;
        return zezi_model::relate({table, article, "tags", zezi_model::field_id("tags")}, tag);
    }
    std::int64_t count(std::string_view sql) { return count_of(*c, sql); }

    TempDir dir;
    Trace trace = std::make_shared<std::vector<std::string>>();
    ContainerRef c;
    std::shared_ptr<zezi_model::ModelStore> store;
};

// The cascade runs over two levels and a join table: feed 1 takes articles 1 and 2, these take
// bodies 10 and 20, and article 1's links to tags 1 and 2 go as well.
TEST_F(RelationTest, DeletingAFeedCascadesInTheModelStoreAndTheDatabase)
{
    seed_news();
    reopen();  // nothing resident: every step loads from the database
    ASSERT_TRUE(container_delete<Feed>(*c, 1));
    auto articles = store_map_get<Article>(*c);
    EXPECT_FALSE(zezi_model::contains_row(articles, 1));
    EXPECT_FALSE(zezi_model::contains_row(articles, 2));
    EXPECT_FALSE(zezi_model::contains_row(store_map_get<ArticleBody>(*c), 10));
    auto memberships = article_tags(*c)->membership;
    // Zero although article 3's link survives: that link was not loaded after the reopening, so it
    // is missing from the model store while the database keeps it, as the count after the flush
    // shows.
    EXPECT_EQ(zezi_model::row_count(memberships), 0u);
    // A membership is keyed by the interned pair of article and tag. Finding its delete pending
    // before the flush shows that the model side queued the removal itself; after the flush the
    // foreign key's own cascade would give the same count and hide the difference.
    EXPECT_EQ(pending_row_change(*c, memberships.table_id, zezi_model::intern_pair(1, 2)),
              (RowWrite{RowWrite::Kind::Delete, {}}));
    ASSERT_TRUE(container_flush(*c));
    EXPECT_EQ(count("SELECT count(*) FROM feeds"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM articles"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM article_bodies"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM article_tags"), 1);  // article 3's
    EXPECT_EQ(count("SELECT count(*) FROM tags"), 2);
    // The steps that run as reactions to a change have no caller to return an error to and report
    // through this signal, so it must be checked separately from the results above.
    EXPECT_EQ(duro_vereveza::signal_get_untracked(c->error), std::nullopt);
}

TEST_F(RelationTest, DeletingAnArticleUnlinksItsTagsAndKeepsThem)
{
    seed_news();
    // Deletes on the model store's table and not through container_delete, so the links must be
    // removed by the upkeep that reacts to the change.
    zezi_model::table_delete_rows(store_map_get<Article>(*c), "delete", 1);
    // Tag 1 was held by articles 1 and 3. Seen from the tag's side only 3 remains, and this before
    // the flush, so the answer already takes the pending delete into account.
    EXPECT_EQ(relation_members(*article_tags(*c), 1, JoinSide::Second), (KeyList{3}));
    ASSERT_TRUE(container_flush(*c));
    EXPECT_EQ(count("SELECT count(*) FROM article_tags WHERE article_id = 1"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM tags"), 2);
}

// The deny relation is checked before anything is removed. That matters here because the same
// folder column also carries the schema's cascading `feeds` relation, which would otherwise take
// both feeds along.
TEST_F(RelationTest, DenyRefusesWithTheExactTextAndChangesNothing)
{
    WiringSlot slot;
    validate_relation(slot, *c, "folders",
                      RelationDecl{"guarded", "feeds", "folder", std::nullopt, std::nullopt, DeleteRule::Deny});
    ASSERT_FALSE(slot);
    insert_row(*c, Folder{zezi_model::RowId{1}, "news", 1.0});
    insert_row(*c, Folder{zezi_model::RowId{2}, "empty", 2.0});
    // Both feeds go into folder 1 and none into folder 2, so the message must count 2 rows and
    // folder 2 must be free to go.
    for (std::int64_t id : {1, 2}) {
        Feed feed = make_feed(id);
        feed.folder = zezi_model::One<Folder>::to(1);
        insert_row(*c, feed);
    }
    ASSERT_TRUE(container_flush(*c));
    auto denied = container_delete<Folder>(*c, 1);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), (PersistError{"`folders` row still referenced by 2 `folder` row(s) through `guarded` — "
                                            "delete or reparent them first",
                                            PersistErrorKind::Deny}));
    EXPECT_TRUE(zezi_model::contains_row(store_map_get<Folder>(*c), 1));
    // The flush before the refused delete emptied the queue, so a single write queued by the
    // attempt would show here.
    EXPECT_FALSE(writes_pending(*c));
    EXPECT_TRUE(container_delete<Folder>(*c, 2));  // no children: deleted
    EXPECT_FALSE(zezi_model::contains_row(store_map_get<Folder>(*c), 2));

    // A delete reaching a deny relation through the upkeep only reports. (The
    // folder's own cascade would remove the feeds first, so the guard sits on tags.)
    validate_relation(slot, *c, "tags",
                      RelationDecl{"guarded", "feeds", "folder", std::nullopt, std::nullopt, DeleteRule::Deny});
    ASSERT_FALSE(slot);
    // The guard compares keys alone: tag 1 counts as referenced because feeds 1 and 2 hold the
    // value 1 in their `folder` column. The tag's key must therefore stay equal to the folder that
    // the feeds name.
    insert_row(*c, Tag{zezi_model::RowId{1}, "one"});
    // This path has no result through which to refuse. The row is gone by the time the upkeep sees
    // the change, so the tag is missing afterwards and the violation appears in the error signal,
    // unlike the refusal by container_delete above.
    zezi_model::table_delete_rows(store_map_get<Tag>(*c), "delete", 1);
    EXPECT_FALSE(zezi_model::contains_row(store_map_get<Tag>(*c), 1));
    EXPECT_EQ(duro_vereveza::signal_get_untracked(c->error),
              std::optional<std::string>("deny: `guarded` was deleted while `folder` rows still reference it — use "
                                         "container_delete for deny relations"));
}

// Folders holding tags through a join table, declared on the folders' side
// under `rule` (the article store declares no such relation; the framework's
// users will): folders 1 and 2, tags 1 to 3, folder 1 holding tags 1 and 2 and
// folder 2 tags 2 and 3, all written. The relation's record.
std::shared_ptr<JoinRelation> seed_folder_tags(ModelContainer& c, DeleteRule rule)
{
    WiringSlot slot;
    validate_join_relation(slot, c, "folders",
                           RelationDecl{"labels", "tags", "", std::nullopt, "folder_labels", rule});
    // A function that returns a value cannot use the ASSERT macros. A failed wiring is noted here,
    // the null result below ends the setup, and the callers assert on the pointer.
    EXPECT_FALSE(slot) << (slot ? slot->message : "");
    std::shared_ptr<JoinRelation> r;
    // Searches by join table name, since the schema's article_tags stands before it in the list.
    for (const auto& join : *c.join_relations.borrow())
        if (join->join_table == "folder_labels") r = join;
    if (!r) return nullptr;
    insert_row(c, Folder{zezi_model::RowId{1}, "news", 1.0});
    insert_row(c, Folder{zezi_model::RowId{2}, "blogs", 2.0});
    for (std::int64_t id = 1; id <= 3; ++id) insert_row(c, Tag{zezi_model::RowId{id}, fmt::format("tag {}", id)});
    // Tag 2 is the member shared by both folders, tag 1 belongs to folder 1 alone and tag 3 to
    // folder 2 alone. The cascade test depends on this overlap.
    const std::pair<InternedKey, InternedKey> links[] = {{1, 1}, {1, 2}, {2, 2}, {2, 3}};
    // The relation is declared without order, so the position passed carries no meaning and is 0.0
    // throughout.
    for (const auto& [folder, tag] : links) EXPECT_TRUE(relation_link(*r, folder, tag, 0.0));
    EXPECT_TRUE(container_flush(c));
    return r;
}

// The links of an ordered join relation are stored with their positions, and
// read back in position order: from the model store, and from the file once the
// library is opened again. Then one is moved and one unlinked.
TEST_F(RelationTest, AnOrderedJoinRelationsLinksAreStoredAndReadBackInOrder)
{
    // A lambda because the wiring is needed twice: reopening builds a new container that knows
    // nothing of folder_labels. The second run meets the join table already in the file, with its
    // rows.
    const auto wire = [](ModelContainer& container) -> std::shared_ptr<JoinRelation> {
        WiringSlot slot;
        validate_join_relation(slot, container, "folders",
                               RelationDecl{"labels", "tags", "", "position", "folder_labels", DeleteRule::Nullify});
        EXPECT_FALSE(slot) << (slot ? slot->message : "");
        for (const auto& join : *container.join_relations.borrow())
            if (join->join_table == "folder_labels") return join;
        return nullptr;
    };
    auto r = wire(*c);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->ordered);
    insert_row(*c, Folder{zezi_model::RowId{1}, "news", 1.0});
    for (std::int64_t id = 1; id <= 3; ++id) insert_row(*c, Tag{zezi_model::RowId{id}, fmt::format("tag {}", id)});
    // The positions give the tag order 3, 1, 2, which differs from the order of the keys, so a
    // result sorted by key would be noticed.
    const std::tuple<InternedKey, InternedKey, double> links[] = {{1, 3, 1.0}, {1, 1, 2.0}, {1, 2, 3.0}};
    for (const auto& [folder, tag, position] : links) EXPECT_TRUE(relation_link(*r, folder, tag, position));
    auto flushed = container_flush(*c);
    ASSERT_TRUE(flushed) << error_display(flushed.error());
    // Reads the file's rows directly, whereas relation_members answers through the relation;
    // comparing both tells a storing error from a reading error.
    const auto stored = [&] {
        return rows_of(*c, "SELECT folder_id, tag_id, position FROM folder_labels ORDER BY position");
    };
    const auto row = [](std::int64_t folder, std::int64_t tag, double position) {
        return std::vector<SqlValue>{SqlValue::Int(folder), SqlValue::Int(tag), SqlValue::Real(position)};
    };
    EXPECT_EQ(stored(), (std::vector<std::vector<SqlValue>>{row(1, 3, 1.0), row(1, 1, 2.0), row(1, 2, 3.0)}));
    EXPECT_EQ(relation_members(*r, 1, JoinSide::First), (KeyList{3, 1, 2}));

    // The record belongs to the container that is about to be closed, so it is released before the
    // reopening and fetched anew afterwards.
    r.reset();
    reopen();
    r = wire(*c);
    ASSERT_TRUE(r);
    EXPECT_EQ(relation_members(*r, 1, JoinSide::First), (KeyList{3, 1, 2}));
    EXPECT_DOUBLE_EQ(membership_position(*r, 1, 1), 2.0);
    // A move is an unlink followed by a link of the same pair with the new position. Both fall
    // into one flush, so the two changes to the key (1, 3) must end as a single row at 4.0 and
    // neither be lost nor clash with the stored row.
    EXPECT_TRUE(relation_unlink(*r, 1, 3));
    EXPECT_TRUE(relation_link(*r, 1, 3, 4.0));
    EXPECT_TRUE(relation_unlink(*r, 1, 2));
    flushed = container_flush(*c);
    ASSERT_TRUE(flushed) << error_display(flushed.error());
    // Tag 1 keeps its 2.0: removing and moving its neighbours does not renumber the others, and
    // only the relative order of the positions matters.
    EXPECT_EQ(stored(), (std::vector<std::vector<SqlValue>>{row(1, 1, 2.0), row(1, 3, 4.0)}));
    EXPECT_EQ(duro_vereveza::signal_get_untracked(c->error), std::nullopt);
}

// Deleting an owner of a join relation declared deny is refused while it holds
// a membership, with the exact text, and changes nothing: not the owner, not its
// memberships, not its members, in the model store or the database.
TEST_F(RelationTest, JoinRelationDeclaredDenyRefusesToDeleteAnOwnerWithMembers)
{
    const auto r = seed_folder_tags(*c, DeleteRule::Deny);
    ASSERT_TRUE(r);
    auto denied = container_delete<Folder>(*c, 1);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), (PersistError{"`folders` row still holds 2 membership(s) through `labels` — unlink them "
                                            "first",
                                            PersistErrorKind::Deny}));
    EXPECT_TRUE(zezi_model::contains_row(store_map_get<Folder>(*c), 1));
    // Asked from the folder's side, both memberships are still there; the counts in the database
    // below confirm that nothing reached the file either.
    EXPECT_EQ(relation_members(*r, 1, JoinSide::First), (KeyList{1, 2}));
    EXPECT_FALSE(writes_pending(*c));
    EXPECT_EQ(count("SELECT count(*) FROM folders"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM folder_labels WHERE folder_id = 1"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM tags"), 3);

    // Once its memberships are unlinked, the owner goes, in the same flush (the
    // unlinks' announcements put the owner's row ahead of the second unlink).
    for (InternedKey tag : {1, 2}) EXPECT_TRUE(relation_unlink(*r, 1, tag));
    EXPECT_TRUE(container_delete<Folder>(*c, 1));
    auto flushed = container_flush(*c);
    ASSERT_TRUE(flushed) << error_display(flushed.error());
    EXPECT_EQ(count("SELECT count(*) FROM folders"), 1);
    // The two that remain are folder 2's, with tags 2 and 3.
    EXPECT_EQ(count("SELECT count(*) FROM folder_labels"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM tags"), 3);
    EXPECT_EQ(duro_vereveza::signal_get_untracked(c->error), std::nullopt);
}

// Deleting an owner of a join relation declared cascade unlinks its memberships
// and deletes the members no other owner holds: tag 1 goes, tag 2 (held by
// folder 2 too) and tag 3 stay, in the model store and in the database.
TEST_F(RelationTest, JoinRelationDeclaredCascadeDeletesTheOwnersMembers)
{
    const auto r = seed_folder_tags(*c, DeleteRule::Cascade);
    ASSERT_TRUE(r);
    ASSERT_TRUE(container_delete<Folder>(*c, 1));
    auto tags = store_map_get<Tag>(*c);
    EXPECT_FALSE(zezi_model::contains_row(tags, 1));
    // Checked before the flush: tag 1 has a delete queued, while tag 2, which folder 2 still
    // holds, has no write queued at all. Dropping its link to folder 1 does not touch the tag's
    // own row.
    EXPECT_EQ(pending_row_change(*c, tags.table_id, 1), (RowWrite{RowWrite::Kind::Delete, {}}));
    EXPECT_EQ(pending_row_change(*c, tags.table_id, 2), std::nullopt);
    EXPECT_EQ(relation_members(*r, 2, JoinSide::First), (KeyList{2, 3}));
    ASSERT_TRUE(container_flush(*c));
    EXPECT_EQ(rows_of(*c, "SELECT id FROM folders"), (std::vector<std::vector<SqlValue>>{{SqlValue::Int(2)}}));
    EXPECT_EQ(rows_of(*c, "SELECT id FROM tags ORDER BY id"),
              (std::vector<std::vector<SqlValue>>{{SqlValue::Int(2)}, {SqlValue::Int(3)}}));
    // Folder 2's links are compared row by row, because a count of two would also be reached if
    // the wrong pair had been removed.
    EXPECT_EQ(rows_of(*c, "SELECT folder_id, tag_id FROM folder_labels ORDER BY tag_id"),
              (std::vector<std::vector<SqlValue>>{{SqlValue::Int(2), SqlValue::Int(2)},
                                                  {SqlValue::Int(2), SqlValue::Int(3)}}));
    EXPECT_EQ(duro_vereveza::signal_get_untracked(c->error), std::nullopt);
}

// Follows one child from folder 1 to folder 2 and checks three things together: who is told, what
// the cached child lists then answer, and how many reads that takes.
TEST_F(RelationTest, ReparentingAnnouncesBothParentsAndCachedReadsIssueOneSelect)
{
    insert_row(*c, Folder{zezi_model::RowId{1}, "a", 1.0});
    insert_row(*c, Folder{zezi_model::RowId{2}, "b", 2.0});
    for (std::int64_t id : {1, 2}) {
        Feed feed = make_feed(id);
        feed.folder = zezi_model::One<Folder>::to(1);
        feed.position = static_cast<double>(id);
        insert_row(*c, feed);
    }
    ASSERT_TRUE(container_flush(*c));
    auto feeds = child_relation(*c, "folders", "feeds");
    // The text names folder 1, so the counts below cover reads of that folder's children only; a
    // read for folder 2 is a different statement. Ties in position are settled by id.
    const std::string select = "SELECT id, folder FROM feeds WHERE folder = 1 ORDER BY position, id";
    trace->clear();
    EXPECT_EQ(relation_children(*feeds, 1), (KeyList{1, 2}));
    EXPECT_EQ(relation_children(*feeds, 1), (KeyList{1, 2}));
    // Two calls but one statement: the second answer comes from the cache.
    EXPECT_EQ(count_sql(trace, select), 1u);

    std::vector<InternedKey> announced;
    const std::uint64_t folders = store_map_get<Folder>(*c).table_id;
    // An announcement is a change record whose path is table, row key and field. The filter keeps
    // those for the `feeds` field of a folder and collects the folder's key. The reaction must be
    // registered after the setup, or the inserts above would be collected too.
    c->change_reactions.borrow_mut()->push_back([&](ModelContainer&, const zezi_model::ChangeRecord& r) {
        if (r.path.size() == 3 && r.path[0] == folders && r.path[2] == zezi_model::field_id("feeds"))
            announced.push_back(r.path[1]);
    });
    ASSERT_TRUE(zezi_model::table_set_field_by_name(store_map_get<Feed>(*c), 1, "folder",
                                                    std::optional(zezi_model::One<Folder>::to(2))));
    // The old parent comes first, then the new one. Telling only the new parent would leave the
    // old one's readers with a stale list.
    EXPECT_EQ(announced, (std::vector<InternedKey>{1, 2}));
    // The move is not flushed, so the database still places feed 1 in folder 1. The announcement
    // made the cached list invalid, the SELECT runs again, and the pending change then takes feed
    // 1 out of its result.
    EXPECT_EQ(relation_children(*feeds, 1), (KeyList{2}));
    EXPECT_EQ(relation_children(*feeds, 2), (KeyList{1}));  // pending, not yet flushed
    // One read before the move and one after it, both for folder 1.
    EXPECT_EQ(count_sql(trace, select), 2u);
}

// A child moved before anything read its old parent's children: the old parent
// is read from the database, and both parents are announced.
TEST_F(RelationTest, ReparentingAChildWhoseOldParentWasNeverReadAnnouncesBothParents)
{
    insert_row(*c, Folder{zezi_model::RowId{1}, "a", 1.0});
    insert_row(*c, Folder{zezi_model::RowId{2}, "b", 2.0});
    Feed feed = make_feed(1);
    feed.folder = zezi_model::One<Folder>::to(1);
    insert_row(*c, feed);
    // Writes the feed with its old parent to the database, which is where that parent has to be
    // found in this test.
    ASSERT_TRUE(container_flush(*c));
    std::vector<InternedKey> announced;
    const std::uint64_t folders = store_map_get<Folder>(*c).table_id;
    c->change_reactions.borrow_mut()->push_back([&](ModelContainer&, const zezi_model::ChangeRecord& r) {
        if (r.path.size() == 3 && r.path[0] == folders && r.path[2] == zezi_model::field_id("feeds"))
            announced.push_back(r.path[1]);
    });
    ASSERT_TRUE(zezi_model::table_set_field_by_name(store_map_get<Feed>(*c), 1, "folder",
                                                    std::optional(zezi_model::One<Folder>::to(2))));
    EXPECT_EQ(announced, (std::vector<InternedKey>{1, 2}));
}

// The undo of an insertion of many children (an import) takes each parent from
// the removed row: one in a folder announces it, one in none asks nothing.
TEST_F(RelationTest, ChildrenRemovedByAnUndoAnnounceTheParentsTheirRowsNameWithoutReadingThem)
{
    insert_row(*c, Folder{zezi_model::RowId{1}, "a", 1.0});
    ASSERT_TRUE(container_flush(*c));
    // Ends the undo group that holds the folder, so that the undo below takes back the feeds and
    // leaves the folder, as the last count of the test expects.
    zezi_model::close_group(*store);
    for (std::int64_t id = 1; id <= 4; ++id) {
        Feed feed = make_feed(id);
        // Feed 2 alone has a parent, so one announcement is expected from four removed rows.
        if (id == 2) feed.folder = zezi_model::One<Folder>::to(1);
        insert_row(*c, feed);
    }
    ASSERT_TRUE(container_flush(*c));
    zezi_model::close_group(*store);
    std::vector<InternedKey> announced;
    const std::uint64_t folders = store_map_get<Folder>(*c).table_id;
    c->change_reactions.borrow_mut()->push_back([&](ModelContainer&, const zezi_model::ChangeRecord& r) {
        if (r.path.size() == 3 && r.path[0] == folders && r.path[2] == zezi_model::field_id("feeds"))
            announced.push_back(r.path[1]);
    });
    trace->clear();
    ASSERT_TRUE(zezi_model::model_undo(*store));
    EXPECT_EQ(announced, (std::vector<InternedKey>{1}));
    // A query for the parent would begin with this text. None is needed because the removed row
    // still carries its folder; with a large import, one query per row would make the undo slow.
    EXPECT_EQ(std::count_if(trace->begin(), trace->end(),
                            [](const std::string& sql) { return sql.starts_with("SELECT folder FROM feeds"); }),
              0);
    // The inserts were flushed before the undo, so the undo has to queue deletes of its own for
    // the rows to leave the file.
    ASSERT_TRUE(container_flush(*c));
    EXPECT_EQ(count("SELECT count(*) FROM feeds"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM folders"), 1);
}

TEST_F(RelationTest, PendingChildrenTakeTheirPlaceByPosition)
{
    insert_row(*c, Folder{zezi_model::RowId{1}, "a", 1.0});
    for (std::int64_t id : {1, 2, 3}) {
        Feed feed = make_feed(id);
        feed.folder = zezi_model::One<Folder>::to(1);
        // Feeds 1 and 2 take their id as position and feed 3 the same 1.0 as feed 1. The flush
        // after the second insert leaves feed 3 as the pending one, which must be merged into the
        // list read from the database rather than appended to it.
        feed.position = id == 3 ? 1.0 : static_cast<double>(id);
        insert_row(*c, feed);
        if (id == 2) {
            ASSERT_TRUE(container_flush(*c));
        }
    }
    // Feed 3 is pending with position 1.0: after feed 1 (equal), before feed 2.
    EXPECT_EQ(relation_children(*child_relation(*c, "folders", "feeds"), 1), (KeyList{1, 3, 2}));
    // The reverse case: feed 1 is still in the database, but its pending delete must keep it out
    // of the list.
    zezi_model::table_delete_rows(store_map_get<Feed>(*c), "delete", 1);
    EXPECT_EQ(relation_children(*child_relation(*c, "folders", "feeds"), 1), (KeyList{3, 2}));
}

TEST_F(RelationTest, LinksThroughRelationFields)
{
    seed_news();
    const auto articles = store_map_get<Article>(*c).table_id;
    const auto tags = store_map_get<Tag>(*c).table_id;
    const zezi_model::RelationField article_tags_field{articles, 2, "tags", zezi_model::field_id("tags")};
    EXPECT_FALSE(relation_contains(article_tags_field, 1));
    EXPECT_TRUE(link_tag(2, 1));
    EXPECT_FALSE(link_tag(2, 1));  // linked already
    EXPECT_TRUE(relation_contains(article_tags_field, 1));
    // The same relation seen from the tag. Here the member passed is an article, so
    // unrelate(tag_articles, 3) removes the link that link_tag(3, 1) made from the other side.
    const zezi_model::RelationField tag_articles{tags, 1, "articles", zezi_model::field_id("articles")};
    EXPECT_EQ(relation_members(*article_tags(*c), 1, JoinSide::Second), (KeyList{1, 2, 3}));
    EXPECT_TRUE(zezi_model::unrelate(tag_articles, 3));
    EXPECT_FALSE(zezi_model::unrelate(tag_articles, 3));
    ASSERT_TRUE(container_flush(*c));
    // Three links from the seed, plus article 2 with tag 1, minus article 3 with tag 1: again
    // three.
    EXPECT_EQ(count("SELECT count(*) FROM article_tags"), 3);
    reopen();
    // After the reopening the pair is not in the model store, so recognising it as linked takes a
    // look into the database. Going by the resident links alone would report a new link for one
    // that exists.
    EXPECT_FALSE(link_tag(1, 2));  // the database holds it
    EXPECT_EQ(relation_members(*article_tags(*c), 99, JoinSide::Second), KeyList{});
    EXPECT_TRUE(article_tags(*c)->members_by_second.borrow()->contains(99));  // cached as empty
}

// ---- Deleting many rows at once ------------------------------------------------------------

// A library for bulk deletes: articles 1..n over feeds 1 and 2; article a has the
// body 100000 + a when `body(a)` and is linked to tag 1 when `tagged(a)`.
struct BulkCase {
    const char* what;
    std::int64_t articles;
    std::function<bool(std::int64_t)> body;
    std::function<bool(std::int64_t)> tagged;
    // The articles to delete, in this order; the one-by-one run deletes them in the same sequence,
    // so that the change records can be compared.
    std::vector<InternedKey> doomed;
    // Writes left pending before the delete (none when unset), and the bodies
    // (body, article) and tagged articles they leave after it.
    std::function<void(ModelContainer&)> pending;
    std::vector<std::pair<std::int64_t, std::int64_t>> pending_bodies_left;
    std::vector<std::int64_t> pending_tagged_left;
};

// The offset keeps body keys clear of the article keys, which reach 500 here, so a mix-up of the
// two shows in the results. It also leaves room for the body 200 inserted by hand in the pending
// case.
constexpr InternedKey body_of(InternedKey article)
{
    return 100000 + article;
}

// What a delete leaves: the database's rows, and each change record as table name,
// row key, field and kind.
struct BulkOutcome {
    std::vector<std::vector<SqlValue>> articles, bodies, links;
    std::vector<std::string> records;
    std::size_t body_selects = 0;       // reads of article_bodies
    std::size_t link_selects = 0;       // reads of article_tags
    std::size_t doomed_links_held = 0;  // links of deleted articles the model store still holds
};

// Sorted by id, as the outcomes are compared as whole vectors and SQLite promises no order without
// ORDER BY.
std::vector<std::vector<SqlValue>> bodies_of(ModelContainer& c)
{
    return rows_of(c, "SELECT id, article FROM article_bodies ORDER BY id");
}
std::vector<std::vector<SqlValue>> links_of(ModelContainer& c)
{
    return rows_of(c, "SELECT article_id, tag_id FROM article_tags ORDER BY article_id, tag_id");
}

// The space after the table name keeps a longer name with the same beginning from matching. A
// statement that ends directly after the table name would not be counted.
std::size_t selects_from(const Trace& trace, std::string_view table)
{
    return static_cast<std::size_t>(std::count_if(trace->begin(), trace->end(), [&](const std::string& sql) {
        return sql.starts_with("SELECT") && sql.find(fmt::format("FROM {} ", table)) != std::string::npos;
    }));
}

// Builds the case's library in a fresh store, then deletes its doomed articles one
// by one (`container_delete`) or at once (`container_delete_rows`), and flushes;
// with `undo` the delete is then undone and flushed again.
BulkOutcome run_bulk_delete(const BulkCase& bulk, bool at_once, bool undo = false)
{
    TempDir dir;
    Trace trace = std::make_shared<std::vector<std::string>>();
    BulkOutcome out;
    {
        // The library is built and written in a scope of its own, so container and store are gone
        // before the file is opened again and the delete starts with nothing loaded.
        auto c = open_store(dir / "store.db", trace);
        auto store = create_model_store(*c, 10);
        insert_row(*c, make_feed(1));
        insert_row(*c, make_feed(2));
        insert_row(*c, Tag{zezi_model::RowId{1}, "one"});
        const auto articles = store_map_get<Article>(*c).table_id;
        for (std::int64_t a = 1; a <= bulk.articles; ++a) {
            // Odd articles go to feed 2 and even ones to feed 1.
            insert_row(*c, make_article(a, 1 + a % 2));
            if (bulk.body(a))
                insert_row(*c, ArticleBody{zezi_model::RowId{static_cast<std::int64_t>(body_of(a))},
                                           zezi_model::One<Article>::to(a), "<p>body</p>"});
            if (bulk.tagged(a)) {
                EXPECT_TRUE(zezi_model::relate(
                    {articles, static_cast<InternedKey>(a), "tags", zezi_model::field_id("tags")}, 1));
            }
        }
        EXPECT_TRUE(container_flush(*c));
    }
    auto c = open_store(dir / "store.db", trace);  // nothing resident
    auto store = create_model_store(*c, 10);
    // Runs after the reopening and without a flush, so that the delete meets these writes while
    // they exist in the model store alone.
    if (bulk.pending) bulk.pending(*c);
    zezi_model::close_group(*store);
    c->change_reactions.borrow_mut()->push_back(
        [&](ModelContainer& container, const zezi_model::ChangeRecord& r) {
            if (r.path.size() < 2 || (r.origin && *r.origin == "database"))
                return;  // rows loaded, not changed
            std::string table = "?";
            {
                auto tables = container.tables.borrow();
                // Records name the table and not its id, since the two runs being compared use
                // separate containers. A path that starts with an unknown id shows as "?".
                if (auto it = tables->find(r.path[0]); it != tables->end()) table = it->second->table_name;
            }
            // A record about a whole row has no field in its path and gets 0 in that place.
            out.records.push_back(
                fmt::format("{} {} {} {}", table, r.path[1], r.path.size() > 2 ? r.path[2] : 0, r.kind));
        });
    // From here on the trace holds the reads made by the delete itself.
    trace->clear();
    if (at_once) {
        container_delete_rows<Article>(*c, "delete", bulk.doomed);
    } else {
        for (InternedKey a : bulk.doomed) EXPECT_TRUE(container_delete<Article>(*c, a));
    }
    // Counted before the flush and above all before bodies_of and links_of, whose own SELECTs
    // would match and be counted as reads of the delete.
    out.body_selects = selects_from(trace, "article_bodies");
    out.link_selects = selects_from(trace, "article_tags");
    // Tag 1 is the only tag in this library, so the pair (article, 1) covers each link an article
    // can have.
    for (InternedKey a : bulk.doomed)
        out.doomed_links_held +=
            zezi_model::table_contains_key(article_tags(*c)->membership, zezi_model::intern_pair(a, 1)) ? 1
                                                                                                        : 0;
    EXPECT_TRUE(container_flush(*c));
    if (undo) {
        // Removes the recorder, which was registered last, so the changes made by the undo do not
        // mix with the records of the delete.
        c->change_reactions.borrow_mut()->pop_back();
        // A single undo is enough in both modes: no group is closed between the deletions of the
        // one-by-one run, so they are taken back together.
        EXPECT_TRUE(zezi_model::model_undo(*store));
        EXPECT_TRUE(container_flush(*c));
    }
    EXPECT_EQ(duro_vereveza::signal_get_untracked(c->error), std::nullopt);
    out.articles = rows_of(*c, "SELECT id, feed FROM articles ORDER BY id");
    out.bodies = bodies_of(*c);
    out.links = links_of(*c);
    return out;
}

std::vector<BulkCase> bulk_cases()
{
    // Makes a predicate that holds for multiples of n; `every(1)` holds for each article.
    const auto every = [](std::int64_t n) { return [n](std::int64_t a) { return a % n == 0; }; };
    std::vector<InternedKey> all_of_500(500);
    std::iota(all_of_500.begin(), all_of_500.end(), InternedKey{1});
    // In the first case even articles have bodies and multiples of three are tagged. The doomed
    // ones cover each combination: 1 and 7 have neither, 2 and 4 a body, 3 and 9 a tag, 6 and 12
    // both. Of the kept 5, 8, 10 and 11, two have bodies and none is tagged.
    return {
        {"with and without bodies and tags", 12, every(2), every(3), {1, 2, 3, 4, 6, 7, 9, 12}, {}},
        // 500 keys take two reads of 450 keys at most; bodies and links on both
        // sides of the boundary.
        {"beyond one read", 500, every(3), every(7), all_of_500, {}},
        {"over pending writes",
         8,
         every(1),
         every(2),
         {2, 3, 4, 5, 6},
         [](ModelContainer& c) {
             // At the start articles 1 to 8 each have a body, and 2, 4, 6 and 8 are tagged.
             // Articles 2 to 6 will be deleted, so each change below sets the model store against
             // what the database still says.
             const auto articles = store_map_get<Article>(c).table_id;
             const zezi_model::RelationField tags_of_3{articles, 3, "tags", zezi_model::field_id("tags")};
             const zezi_model::RelationField tags_of_7{articles, 7, "tags", zezi_model::field_id("tags")};
             EXPECT_TRUE(zezi_model::relate(tags_of_3, 1));  // a link of a doomed article, not yet written
             // Article 4's link is in the file but already marked for removal; the delete reads it
             // from there and must not bring it back or report it as removed twice.
             EXPECT_TRUE(zezi_model::unrelate({articles, 4, "tags", zezi_model::field_id("tags")}, 1));
             EXPECT_TRUE(zezi_model::relate(tags_of_7, 1));  // a link of a kept one
             // Article 5's body moves to article 7 (kept), article 8's to article 2 (doomed).
             const auto bodies = store_map_get<ArticleBody>(c);
             // The store was just reopened, so the two bodies must be loaded before a field of
             // theirs can be set. A failing ASSERT leaves this lambda only, and run_bulk_delete
             // goes on.
             ASSERT_TRUE(
                 load_rows_by_keys(c, bodies.table_id, std::vector<InternedKey>{body_of(5), body_of(8)}));
             // The database still ties this body to the doomed article 5. The pending move must
             // win, so 100005 survives under article 7, next to that article's own 100007.
             ASSERT_TRUE(zezi_model::table_set_field_by_name(bodies, body_of(5), "article",
                                                             zezi_model::One<Article>::to(7)));
             // The opposite case: the database ties the body to the kept article 8, but it now
             // belongs to article 2 and goes with it. Article 8 is thus left without a body, which
             // is why it is absent from the expected list.
             ASSERT_TRUE(zezi_model::table_set_field_by_name(bodies, body_of(8), "article",
                                                             zezi_model::One<Article>::to(2)));
             // A new body for article 6, not yet written.
             insert_row(c,
                        ArticleBody{zezi_model::RowId{200}, zezi_model::One<Article>::to(6), "<p>new</p>"});
         },
         {{100001, 1}, {100005, 7}, {100007, 7}},
         {7, 8}},
    };
}

// Uses the one-by-one run as the reference for the bulk run, then checks the bulk run against
// results worked out from the case itself, so an error shared by both runs is also found.
TEST(BulkDelete, DeletingAtOnceDoesWhatDeletingOneByOneDoes)
{
    for (const BulkCase& bulk : bulk_cases()) {
        SCOPED_TRACE(bulk.what);
        const BulkOutcome one_by_one = run_bulk_delete(bulk, false);
        const BulkOutcome at_once = run_bulk_delete(bulk, true);
        EXPECT_EQ(at_once.articles, one_by_one.articles);
        EXPECT_EQ(at_once.bodies, one_by_one.bodies);
        EXPECT_EQ(at_once.links, one_by_one.links);
        // Compared as a sequence: the bulk delete must announce the same changes in the same
        // order, since code that reacts to them cannot tell which way was taken.
        EXPECT_EQ(at_once.records, one_by_one.records);
        EXPECT_EQ(at_once.doomed_links_held, 0u);
        EXPECT_EQ(at_once.articles.size(), static_cast<std::size_t>(bulk.articles) - bulk.doomed.size());
        std::vector<std::vector<SqlValue>> bodies, links;
        const auto doomed = [&](std::int64_t a) {
            return std::count(bulk.doomed.begin(), bulk.doomed.end(), static_cast<InternedKey>(a)) > 0;
        };
        // With pending writes the predicates no longer describe the library at the time of the
        // delete, so the case lists its survivors by hand. Otherwise they follow from the
        // predicates for each article that is not doomed.
        if (bulk.pending) {
            for (auto [body, article] : bulk.pending_bodies_left)
                bodies.push_back({SqlValue::Int(body), SqlValue::Int(article)});
            for (std::int64_t a : bulk.pending_tagged_left)
                links.push_back({SqlValue::Int(a), SqlValue::Int(1)});
        } else {
            for (std::int64_t a = 1; a <= bulk.articles; ++a) {
                if (doomed(a)) continue;
                if (bulk.body(a))
                    bodies.push_back(
                        {SqlValue::Int(static_cast<std::int64_t>(body_of(a))), SqlValue::Int(a)});
                if (bulk.tagged(a)) links.push_back({SqlValue::Int(a), SqlValue::Int(1)});
            }
        }
        EXPECT_EQ(at_once.bodies, bodies);
        EXPECT_EQ(at_once.links, links);
        // Each relation read once per 450 keys, then the bodies' rows once per 450.
        const std::size_t reads = (bulk.doomed.size() + 449) / 450;
        // For 500 doomed articles `reads` is (500 + 449) / 450 = 2, which allows four reads of
        // bodies and two of links; for 8 articles it is 1. Deleting one by one would take reads
        // for each article and has no such bound here.
        EXPECT_LE(at_once.body_selects, 2 * reads);
        EXPECT_LE(at_once.link_selects, reads);
    }
}

TEST(BulkDelete, UndoPutsBackTheRowsTheirBodiesAndTheirLinks)
{
    for (const BulkCase& bulk : bulk_cases()) {
        if (bulk.pending) continue;  // the undo would take back the pending writes too
        SCOPED_TRACE(bulk.what);
        const BulkOutcome undone = run_bulk_delete(bulk, true, true);
        EXPECT_EQ(undone.articles.size(), static_cast<std::size_t>(bulk.articles));
        std::size_t bodies = 0, links = 0;
        for (std::int64_t a = 1; a <= bulk.articles; ++a) {
            bodies += bulk.body(a) ? 1 : 0;
            links += bulk.tagged(a) ? 1 : 0;
        }
        // The expected numbers come from the predicates over the full library: 6 bodies and 4
        // links for the first case, 166 and 71 for the one with 500 articles.
        EXPECT_EQ(undone.bodies.size(), bodies);
        EXPECT_EQ(undone.links.size(), links);
        // Beyond the number, the very pairs must be back; the reference is a one-by-one delete
        // that was undone as well.
        EXPECT_EQ(undone.links, run_bulk_delete(bulk, false, true).links);
    }
}

TEST_F(RelationTest, ALiveQueryThroughARelationFollowsWritesOfTheRelatedTable)
{
    seed_news();
    Query q;
    // Selects the articles whose feed has the title "Feed 1". Articles 1 and 2 match through feed
    // 1, and article 3 does not, being in feed 2.
    q.predicate = Related{RelationQuantifier::Any, 0, "articles", "feed", "feeds",
                          box(Eq{"title", SqlValue::Text("Feed 1")})};
    auto live = live_query<Article>(c, std::move(q));
    EXPECT_EQ(live_query_rows(live), (KeyList{1, 2}));
    // The predicate reads the feed's title and not its address, so this write to the related table
    // must leave the query as it is.
    zezi_model::table_set_field_by_name(store_map_get<Feed>(*c), 1, "feed_url", std::string("https://x"));
    EXPECT_FALSE(live.state->dirty);
    // Gives feed 2 the title asked for. The write only marks the query dirty; the rows are worked
    // out again when they are next read, and article 3 joins them although no article was changed.
    zezi_model::table_set_field_by_name(store_map_get<Feed>(*c), 2, "title", std::string("Feed 1"));
    EXPECT_TRUE(live.state->dirty);
    EXPECT_EQ(live_query_rows(live), (KeyList{1, 2, 3}));
    // The rows were worked out twice, but the first result does not count as a change, so the
    // version stands at 1.
    EXPECT_EQ(live_query_version(live), 1u);
}

}  // namespace
}  // namespace zezi_persistence
