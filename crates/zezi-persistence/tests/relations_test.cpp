// Relations over a real article store: the wiring and its validation messages,
// loading through the caches, upkeep announcements, delete rules end to end, and
// links through the model store's relation fields.

#include <gtest/gtest.h>

#include <algorithm>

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

std::shared_ptr<ChildRelation> child_relation(ModelContainer& c, std::string_view table, std::string_view field)
{
    for (const auto& r : *c.child_relations.borrow())
        if (r->parent_table == table && r->field == field) return r;
    return nullptr;
}

std::shared_ptr<JoinRelation> article_tags(ModelContainer& c) { return c.join_relations.borrow()->front(); }

std::size_t count_sql(const Trace& trace, std::string_view sql)
{
    return static_cast<std::size_t>(std::count(trace->begin(), trace->end(), std::string(sql)));
}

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
    EXPECT_EQ(joins[0]->first_rule, DeleteRule::Nullify);
    EXPECT_EQ(joins[0]->second_rule, DeleteRule::Nullify);
    EXPECT_EQ(count_sql(trace, "CREATE TABLE IF NOT EXISTS article_tags (article_id INTEGER NOT NULL REFERENCES "
                               "articles(id) ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED, tag_id INTEGER NOT "
                               "NULL REFERENCES tags(id) ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED, PRIMARY "
                               "KEY (article_id, tag_id)) STRICT"),
              1u);
    EXPECT_EQ(count_sql(trace, "CREATE INDEX IF NOT EXISTS zezi_idx_article_tags_tag_id ON article_tags(tag_id)"), 1u);
}

TEST(RelationWiring, JoinTableDdlForOrderedAndDenyRelations)
{
    TempDir dir;
    Trace trace = std::make_shared<std::vector<std::string>>();
    auto c = open_store(dir / "store.db", trace);
    ASSERT_TRUE(c);
    trace->clear();
    ASSERT_TRUE(create_join_table(*c, "feed_categories", "feeds", "categories", true, DeleteRule::Deny)
                    .error()
                    .message.size());  // categories does not exist: the plain form fails too
    EXPECT_EQ(trace->front(),
              "CREATE TABLE IF NOT EXISTS feed_categories (feed_id INTEGER NOT NULL REFERENCES feeds(id) ON DELETE "
              "RESTRICT DEFERRABLE INITIALLY DEFERRED, category_id INTEGER NOT NULL REFERENCES categories(id) ON "
              "DELETE CASCADE DEFERRABLE INITIALLY DEFERRED, position REAL NOT NULL, PRIMARY KEY (feed_id, "
              "category_id)) STRICT");
}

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

TEST(RelationWiring, EveryValidationMessage)
{
    auto opened = container_open(SqliteOptions{}, news_schema(), {});
    ASSERT_TRUE(opened);
    ModelContainer& c = **opened;
    using R = DeleteRule;
    struct Case {
        const char* what;
        bool join;
        const char* table;
        RelationDecl decl;
        std::optional<std::string> error;
    };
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
        WiringSlot slot;
        if (k.join)
            validate_join_relation(slot, c, k.table, k.decl);
        else
            validate_relation(slot, c, k.table, k.decl);
        if (!k.error) {
            EXPECT_FALSE(slot) << slot->message;
            continue;
        }
        ASSERT_TRUE(slot);
        EXPECT_EQ(slot->kind, PersistErrorKind::Schema);
        EXPECT_EQ(slot->message, *k.error);
    }
    WiringSlot slot;
    validate_relation(slot, c, "nope", RelationDecl{"x", "articles", "feed", {}, {}, R::Cascade});
    validate_relation(slot, c, "feeds", RelationDecl{"things", "things", "feed", {}, {}, R::Cascade});
    EXPECT_EQ(slot->message, "relation `nope.x` wired before `nope` attached");  // the first one stays
}

class RelationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        c = open_store(dir / "store.db", trace);
        ASSERT_TRUE(c);
        store = create_model_store(*c, 200);
    }
    void reopen()
    {
        store.reset();
        c.reset();
        c = open_store(dir / "store.db", trace);
        ASSERT_TRUE(c);
        store = create_model_store(*c, 200);
    }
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
    EXPECT_EQ(zezi_model::row_count(memberships), 0u);
    EXPECT_EQ(pending_row_change(*c, memberships.table_id, zezi_model::intern_pair(1, 2)),
              (RowWrite{RowWrite::Kind::Delete, {}}));
    ASSERT_TRUE(container_flush(*c));
    EXPECT_EQ(count("SELECT count(*) FROM feeds"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM articles"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM article_bodies"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM article_tags"), 1);  // article 3's
    EXPECT_EQ(count("SELECT count(*) FROM tags"), 2);
    EXPECT_EQ(duro_vereveza::signal_get_untracked(c->error), std::nullopt);
}

TEST_F(RelationTest, DeletingAnArticleUnlinksItsTagsAndKeepsThem)
{
    seed_news();
    zezi_model::table_delete_rows(store_map_get<Article>(*c), "delete", 1);
    EXPECT_EQ(relation_members(*article_tags(*c), 1, JoinSide::Second), (KeyList{3}));
    ASSERT_TRUE(container_flush(*c));
    EXPECT_EQ(count("SELECT count(*) FROM article_tags WHERE article_id = 1"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM tags"), 2);
}

TEST_F(RelationTest, DenyRefusesWithTheExactTextAndChangesNothing)
{
    WiringSlot slot;
    validate_relation(slot, *c, "folders",
                      RelationDecl{"guarded", "feeds", "folder", std::nullopt, std::nullopt, DeleteRule::Deny});
    ASSERT_FALSE(slot);
    insert_row(*c, Folder{zezi_model::RowId{1}, "news", 1.0});
    insert_row(*c, Folder{zezi_model::RowId{2}, "empty", 2.0});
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
    EXPECT_FALSE(writes_pending(*c));
    EXPECT_TRUE(container_delete<Folder>(*c, 2));  // no children: deleted
    EXPECT_FALSE(zezi_model::contains_row(store_map_get<Folder>(*c), 2));

    // A delete reaching a deny relation through the upkeep only reports. (The
    // folder's own cascade would remove the feeds first, so the guard sits on tags.)
    validate_relation(slot, *c, "tags",
                      RelationDecl{"guarded", "feeds", "folder", std::nullopt, std::nullopt, DeleteRule::Deny});
    ASSERT_FALSE(slot);
    insert_row(*c, Tag{zezi_model::RowId{1}, "one"});
    zezi_model::table_delete_rows(store_map_get<Tag>(*c), "delete", 1);
    EXPECT_FALSE(zezi_model::contains_row(store_map_get<Tag>(*c), 1));
    EXPECT_EQ(duro_vereveza::signal_get_untracked(c->error),
              std::optional<std::string>("deny: `guarded` was deleted while `folder` rows still reference it — use "
                                         "container_delete for deny relations"));
}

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
    const std::string select = "SELECT id FROM feeds WHERE folder = 1 ORDER BY position, id";
    trace->clear();
    EXPECT_EQ(relation_children(*feeds, 1), (KeyList{1, 2}));
    EXPECT_EQ(relation_children(*feeds, 1), (KeyList{1, 2}));
    EXPECT_EQ(count_sql(trace, select), 1u);

    std::vector<InternedKey> announced;
    const std::uint64_t folders = store_map_get<Folder>(*c).table_id;
    c->change_reactions.borrow_mut()->push_back([&](ModelContainer&, const zezi_model::ChangeRecord& r) {
        if (r.path.size() == 3 && r.path[0] == folders && r.path[2] == zezi_model::field_id("feeds"))
            announced.push_back(r.path[1]);
    });
    ASSERT_TRUE(zezi_model::table_set_field_by_name(store_map_get<Feed>(*c), 1, "folder",
                                                    std::optional(zezi_model::One<Folder>::to(2))));
    EXPECT_EQ(announced, (std::vector<InternedKey>{1, 2}));
    EXPECT_EQ(relation_children(*feeds, 1), (KeyList{2}));
    EXPECT_EQ(relation_children(*feeds, 2), (KeyList{1}));  // pending, not yet flushed
    EXPECT_EQ(count_sql(trace, select), 2u);
}

TEST_F(RelationTest, PendingChildrenTakeTheirPlaceByPosition)
{
    insert_row(*c, Folder{zezi_model::RowId{1}, "a", 1.0});
    for (std::int64_t id : {1, 2, 3}) {
        Feed feed = make_feed(id);
        feed.folder = zezi_model::One<Folder>::to(1);
        feed.position = id == 3 ? 1.0 : static_cast<double>(id);
        insert_row(*c, feed);
        if (id == 2) {
            ASSERT_TRUE(container_flush(*c));
        }
    }
    // Feed 3 is pending with position 1.0: after feed 1 (equal), before feed 2.
    EXPECT_EQ(relation_children(*child_relation(*c, "folders", "feeds"), 1), (KeyList{1, 3, 2}));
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
    const zezi_model::RelationField tag_articles{tags, 1, "articles", zezi_model::field_id("articles")};
    EXPECT_EQ(relation_members(*article_tags(*c), 1, JoinSide::Second), (KeyList{1, 2, 3}));
    EXPECT_TRUE(zezi_model::unrelate(tag_articles, 3));
    EXPECT_FALSE(zezi_model::unrelate(tag_articles, 3));
    ASSERT_TRUE(container_flush(*c));
    EXPECT_EQ(count("SELECT count(*) FROM article_tags"), 3);
    reopen();
    EXPECT_FALSE(link_tag(1, 2));  // the database holds it
    EXPECT_EQ(relation_members(*article_tags(*c), 99, JoinSide::Second), KeyList{});
    EXPECT_TRUE(article_tags(*c)->members_by_second.borrow()->contains(99));  // cached as empty
}

TEST_F(RelationTest, ALiveQueryThroughARelationFollowsWritesOfTheRelatedTable)
{
    seed_news();
    Query q;
    q.predicate = Related{RelationQuantifier::Any, 0, "articles", "feed", "feeds",
                          box(Eq{"title", SqlValue::Text("Feed 1")})};
    auto live = live_query<Article>(c, std::move(q));
    EXPECT_EQ(live_query_rows(live), (KeyList{1, 2}));
    zezi_model::table_set_field_by_name(store_map_get<Feed>(*c), 1, "feed_url", std::string("https://x"));
    EXPECT_FALSE(live.state->dirty);
    zezi_model::table_set_field_by_name(store_map_get<Feed>(*c), 2, "title", std::string("Feed 1"));
    EXPECT_TRUE(live.state->dirty);
    EXPECT_EQ(live_query_rows(live), (KeyList{1, 2, 3}));
    EXPECT_EQ(live_query_version(live), 1u);
}

}  // namespace
}  // namespace zezi_persistence
