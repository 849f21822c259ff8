// The query compiler: golden SQL texts and parameter lists.

#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "zezi_persistence/compile.hpp"
#include "zezi_persistence_testing/printers.hpp"

namespace zezi_persistence {
namespace {

// These column names do not show in the MATCH texts expected below: a Matches node searches its
// whole full-text table and binds only the search text.
constexpr std::array<std::string_view, 2> kArticleText{"title", "summary"};
constexpr std::array<std::string_view, 1> kBodyText{"content_html"};

// The article store's shape: articles with a body child and tags through article_tags.
QueryCatalog news_catalog() {
    QueryCatalog c;
    // Three rows are shaped for particular cases: "t" has the key column "k", so a fixed "id"
    // would show up in the texts; "places" is the one table with a spatial index; "q" names its
    // full-text table with a schema prefix.
    c.tables = {
        {"articles", "id", "articles_fts", std::nullopt, "", ""},
        {"article_bodies", "id", "article_bodies_fts", std::nullopt, "", ""},
        {"tags", "id", std::nullopt, std::nullopt, "", ""},
        {"feeds", "id", std::nullopt, std::nullopt, "", ""},
        {"places", "id", std::nullopt, "lat", "lon", "places_rtree"},
        {"t", "k", std::nullopt, std::nullopt, "", ""},
        {"q", "id", "main.q_fts", std::nullopt, "", ""},
    };
    // One entry serves both directions. "feeds" to "articles" finds children whose "feed" column
    // holds the parent's key, and "articles" to "feed" follows the same column back to the parent.
    c.child_relations = {
        {"articles", "body", "id", "article_bodies", "id", "article", "article"},
        {"feeds", "articles", "id", "articles", "id", "feed", "feed"},
    };
    // The last value names the relation as seen from the second table. It is what lets "tags"
    // reach "articles" through the same link table, with the two link columns swapped.
    c.join_relations = {
        {"article_tags", "articles", "tags", "id", "tags", "id", "article_id", "tag_id", std::string("articles")},
    };
    // Folding is on by default here; tests of the refusal turn it off in their own copy of the
    // catalog.
    c.has_fold = true;
    return c;
}

// A failed compile is recorded with its message and yields an empty query, so the test goes on to
// a plain text mismatch instead of reading a value that is not there.
CompiledQuery compiled(const CompileResult& r) {
    EXPECT_TRUE(r.has_value()) << (r ? "" : query_error_message(r.error()));
    return r ? *r : CompiledQuery{};
}

// The false in the order term means descending, which gives "published_at DESC" in the expected
// texts.
Query timeline_base() {
    Query q = query_filter(Query{}, Eq{"is_read", SqlValue::Int(0)});
    q = query_order_by(std::move(q), OrderTerm{"published_at", false});
    q.limit = 500;
    return q;
}

// The second query_filter call joins its predicate to the first with AND, and the OR keeps its own
// parentheses inside. Values follow the placeholders from left to right: 0 for is_read, then "s"
// for the article search and "s" again for the body search. The key is added as a last order term,
// so rows with equal dates keep a fixed order.
TEST(CompileQuery, UnreadSearchTimelineMatchesTheWorkedExample) {
    Query q = timeline_base();
    q = query_filter(std::move(q),
                     filter_or(Matches{"s", kArticleText},
                               Related{RelationQuantifier::Any, 0, "articles", "body", "article_bodies",
                                       box(Matches{"s", kBodyText})}));
    auto out = compiled(build_key_select("articles", q, news_catalog()));
    EXPECT_EQ(out.sql,
              "SELECT articles.id FROM articles WHERE (articles.is_read = ? AND (articles.id IN (SELECT rowid FROM "
              "articles_fts WHERE articles_fts MATCH ?) OR EXISTS (SELECT 1 FROM article_bodies AS zezi_r0 WHERE "
              "zezi_r0.article = articles.id AND (zezi_r0.id IN (SELECT rowid FROM article_bodies_fts WHERE "
              "article_bodies_fts MATCH ?))))) ORDER BY articles.published_at DESC, articles.id ASC LIMIT 500");
    EXPECT_EQ(out.params, (std::vector<SqlValue>{SqlValue::Int(0), value_text("s"), value_text("s")}));
}

// A many-to-many relation joins the link table to the member table inside EXISTS. KeyIn then tests
// the member's key, zezi_r0.id, not the article's, and 42 is bound as an integer.
TEST(CompileQuery, TagScopeMatchesTheWorkedExample) {
    Query q{500, Related{RelationQuantifier::Any, 0, "articles", "tags", "tags", box(KeyIn{{42}})}, {}};
    q = query_order_by(std::move(q), OrderTerm{"published_at", false});
    auto out = compiled(build_key_select("articles", q, news_catalog()));
    EXPECT_EQ(out.sql,
              "SELECT articles.id FROM articles WHERE EXISTS (SELECT 1 FROM article_tags AS zezi_j1 JOIN tags AS "
              "zezi_r0 ON zezi_r0.id = zezi_j1.tag_id WHERE zezi_j1.article_id = articles.id AND (zezi_r0.id IN "
              "(?))) ORDER BY articles.published_at DESC, articles.id ASC LIMIT 500");
    EXPECT_EQ(out.params, std::vector<SqlValue>{SqlValue::Int(42)});
}

// Shows that MatchAll at the top gives no WHERE at all, and that the key select still orders by
// the key when the query asks for no order.
TEST(CompileQuery, MatchAllKeyAndCountSelects) {
    auto catalog = news_catalog();
    EXPECT_EQ(compiled(build_key_select("t", Query{}, catalog)).sql, "SELECT t.k FROM t ORDER BY t.k ASC");
    EXPECT_EQ(compiled(build_count_select("t", Query{}, catalog)).sql, "SELECT COUNT(*) FROM t");
    Query q = timeline_base();
    auto count = compiled(build_count_select("articles", q, catalog));
    EXPECT_EQ(count.sql, "SELECT COUNT(*) FROM articles WHERE articles.is_read = ?") << "no order, no limit";
    EXPECT_EQ(count.params, std::vector<SqlValue>{SqlValue::Int(0)});
}

struct NodeCase {
    std::string name;
    Predicate predicate;
    std::string where;  // the key select's text after "WHERE ", or "" for none
    std::vector<SqlValue> params;
};

// The cases run against table "t", so columns read "t.a" and KeyIn reads "t.k". The values must be
// listed in placeholder order.
std::vector<NodeCase> node_cases() {
    std::vector<NodeCase> c;
    auto add = [&](std::string name, Predicate p, std::string where, std::vector<SqlValue> params) {
        c.push_back({std::move(name), std::move(p), std::move(where), std::move(params)});
    };
    add("MatchAll", MatchAll{}, "", {});
    // Equality with NULL changes the operator and binds nothing, because "= NULL" is not true for
    // any row in SQL.
    add("Eq NULL", Eq{"a", SqlValue::Null()}, "t.a IS NULL", {});
    add("Eq", Eq{"a", SqlValue::Int(1)}, "t.a = ?", {SqlValue::Int(1)});
    add("Ne NULL", Ne{"a", SqlValue::Null()}, "t.a IS NOT NULL", {});
    add("Ne", Ne{"a", value_text("x")}, "t.a <> ?", {value_text("x")});
    // Unlike Eq and Ne, an ordering comparison keeps its placeholder for NULL. The comparison then
    // yields NULL, so no row matches.
    add("Lt NULL binds NULL", Lt{"a", SqlValue::Null()}, "t.a < ?", {SqlValue::Null()});
    add("Le", Le{"a", SqlValue::Real(1.5)}, "t.a <= ?", {SqlValue::Real(1.5)});
    add("Gt", Gt{"a", SqlValue::Int(2)}, "t.a > ?", {SqlValue::Int(2)});
    add("Ge", Ge{"a", SqlValue::Int(3)}, "t.a >= ?", {SqlValue::Int(3)});
    // instr has no wildcards, so "%" and "_" are bound unescaped and match only themselves.
    add("Contains", Contains{"a", "50%_x"}, "instr(t.a, ?) > 0", {value_text("50%_x")});
    // Both sides are folded, but in different places: the column by zezi_fold inside the
    // statement, the search text before it is bound, so "ÀB" arrives as "àb".
    add("ContainsFolded", ContainsFolded{"a", "ÀB"}, "instr(zezi_fold(t.a), ?) > 0", {value_text("àb")});
    // SQLite's substr counts characters in text. "née" is three characters but four bytes in
    // UTF-8, so a byte length of 4 would cut a longer prefix from the column and miss real
    // matches.
    add("StartsWith counts characters", StartsWith{"a", "née"}, "substr(t.a, 1, ?) = ?",
        {SqlValue::Int(3), value_text("née")});
    // Folding can change the length: "İ" becomes "i" plus a combining dot, so the two characters
    // of "İX" turn into three. The length has to be counted after folding, hence 3.
    add("StartsWithFolded", StartsWithFolded{"a", "İX"}, "substr(zezi_fold(t.a), 1, ?) = ?",
        {SqlValue::Int(3), value_text("i\u0307x")});
    add("Between", Between{"a", SqlValue::Int(1), SqlValue::Int(9)}, "t.a BETWEEN ? AND ?",
        {SqlValue::Int(1), SqlValue::Int(9)});
    add("In", In{"a", {SqlValue::Int(1), SqlValue::Int(2), SqlValue::Int(3)}}, "t.a IN (?, ?, ?)",
        {SqlValue::Int(1), SqlValue::Int(2), SqlValue::Int(3)});
    // An empty list matches nothing, so the node becomes the constant 0 and binds no value.
    add("In empty", In{"a", {}}, "0", {});
    add("NotIn", NotIn{"a", {value_text("x")}}, "t.a NOT IN (?)", {value_text("x")});
    // An empty exclusion list still drops rows where the column is NULL. That agrees with NOT IN
    // over a list with values, which gives NULL for such rows.
    add("NotIn empty", NotIn{"a", {}}, "t.a IS NOT NULL", {});
    add("KeyIn", KeyIn{{2, 5}}, "t.k IN (?, ?)", {SqlValue::Int(2), SqlValue::Int(5)});
    // 2^63 is one above the largest signed 64-bit integer, so it has no SQL integer to stand for
    // it. Binding NULL keeps one placeholder per key, and the key matches no row.
    add("KeyIn unresolvable key binds NULL", KeyIn{{1ULL << 63}}, "t.k IN (?)", {SqlValue::Null()});
    add("KeyIn empty", KeyIn{{}}, "0", {});
    add("And", filter_and(Eq{"a", SqlValue::Int(1)}, Eq{"b", SqlValue::Int(2)}), "(t.a = ? AND t.b = ?)",
        {SqlValue::Int(1), SqlValue::Int(2)});
    // Inside another node MatchAll needs a text of its own and becomes 1; only at the top does it
    // vanish along with the WHERE.
    add("Or", filter_or(Eq{"a", SqlValue::Int(1)}, MatchAll{}), "(t.a = ? OR 1)", {SqlValue::Int(1)});
    add("Not", filter_not(Eq{"a", SqlValue::Int(1)}), "NOT (t.a = ?)", {SqlValue::Int(1)});
    // The raw text gets its own parentheses, so an OR inside it could not regroup the conditions
    // around it. Its values 2 and 3 follow the 1 bound before it.
    add("Sql", filter_and(Eq{"a", SqlValue::Int(1)}, Sql{"t.b > ? AND t.c < ?", {SqlValue::Int(2), SqlValue::Int(3)}}),
        "(t.a = ? AND (t.b > ? AND t.c < ?))", {SqlValue::Int(1), SqlValue::Int(2), SqlValue::Int(3)});
    // The numbers are the low and high bounds of the first column, then those of the second: x
    // from 1 to 2, y from 3 to 4. Table "t" has no spatial index, so this is the plain form, and
    // whole numbers are bound as reals.
    add("WithinBox", WithinBox{"x", "y", 1, 2, 3, 4}, "(t.x BETWEEN ? AND ? AND t.y BETWEEN ? AND ?)",
        {SqlValue::Real(1), SqlValue::Real(2), SqlValue::Real(3), SqlValue::Real(4)});
    return c;
}

TEST(CompileQuery, EveryNodeTextAndItsValues) {
    auto catalog = news_catalog();
    for (const auto& c : node_cases()) {
        // Every case fails on the same two checks below, so the trace is what tells which node was
        // wrong.
        SCOPED_TRACE(c.name);
        // The case is const, so the query gets its own copy of the tree.
        Query q{std::nullopt, filter_clone(c.predicate), {}};
        auto out = compiled(build_key_select("t", q, catalog));
        std::string expected = "SELECT t.k FROM t";
        if (!c.where.empty()) expected += " WHERE " + c.where;
        expected += " ORDER BY t.k ASC";
        EXPECT_EQ(out.sql, expected);
        EXPECT_EQ(out.params, c.params);
    }
}

// The index narrows the rows by overlap and the BETWEEN tests on the real columns still decide.
// The index needs the stored maximum against the low bound and the stored minimum against the high
// one, so max_lat meets 1 and min_lat meets 2. The values are therefore 1, 2, 3, 4 and then the
// same four again.
TEST(CompileQuery, WithinBoxWithSpatialIndexBindsTheBoxTwice) {
    Query q{std::nullopt, WithinBox{"lat", "lon", 1, 2, 3, 4}, {}};
    auto out = compiled(build_key_select("places", q, news_catalog()));
    EXPECT_EQ(out.sql,
              "SELECT places.id FROM places WHERE (places.id IN (SELECT id FROM places_rtree WHERE max_lat >= ? AND "
              "min_lat <= ? AND max_lon >= ? AND min_lon <= ?) AND (places.lat BETWEEN ? AND ? AND places.lon "
              "BETWEEN ? AND ?)) ORDER BY places.id ASC");
    std::vector<SqlValue> box{SqlValue::Real(1), SqlValue::Real(2), SqlValue::Real(3), SqlValue::Real(4)};
    std::vector<SqlValue> twice = box;
    twice.insert(twice.end(), box.begin(), box.end());
    EXPECT_EQ(out.params, twice);
    // The box names its columns in the reverse order of the index declaration. Using the index
    // here would compare longitudes with latitude bounds, so four values, not eight, are expected.
    Query swapped{std::nullopt, WithinBox{"lon", "lat", 1, 2, 3, 4}, {}};
    EXPECT_EQ(compiled(build_key_select("places", swapped, news_catalog())).params.size(), 4u)
        << "columns that do not match the index use the plain form";
}

TEST(CompileQuery, RelationAliasesNumberDepthFirst) {
    auto catalog = news_catalog();
    // Two siblings over the same table need separate aliases, zezi_r0 and zezi_r1. Any keeps its
    // child's text, even a bare 1, while Empty asks only whether a related row exists and has no
    // child text.
    Predicate siblings = filter_and(Related{RelationQuantifier::Any, 0, "feeds", "articles", "articles", box(MatchAll{})},
                                    Related{RelationQuantifier::Empty, 0, "feeds", "articles", "articles", box(MatchAll{})});
    auto out = compiled(build_key_select("feeds", Query{std::nullopt, std::move(siblings), {}}, catalog));
    EXPECT_EQ(out.sql,
              "SELECT feeds.id FROM feeds WHERE (EXISTS (SELECT 1 FROM articles AS zezi_r0 WHERE zezi_r0.feed = "
              "feeds.id AND (1)) AND NOT EXISTS (SELECT 1 FROM articles AS zezi_r1 WHERE zezi_r1.feed = feeds.id)) "
              "ORDER BY feeds.id ASC");

    // Aliases for related tables and link tables draw on one counter. The tags relation takes 0
    // for the member table and 1 for the link table, so the feed relation after it starts at 2.
    Predicate members_first = filter_and(
        Related{RelationQuantifier::Any, 0, "articles", "tags", "tags", box(Eq{"name", value_text("x")})},
        Related{RelationQuantifier::Any, 0, "articles", "feed", "feeds", box(MatchAll{})});
    out = compiled(build_key_select("articles", Query{std::nullopt, std::move(members_first), {}}, catalog));
    EXPECT_EQ(out.sql,
              "SELECT articles.id FROM articles WHERE (EXISTS (SELECT 1 FROM article_tags AS zezi_j1 JOIN tags AS "
              "zezi_r0 ON zezi_r0.id = zezi_j1.tag_id WHERE zezi_j1.article_id = articles.id AND (zezi_r0.name = ?)) "
              "AND EXISTS (SELECT 1 FROM feeds AS zezi_r2 WHERE zezi_r2.id = articles.feed AND (1))) ORDER BY "
              "articles.id ASC");

    // Nested: the inner relation is met after the outer one; the second side of a join.
    Predicate nested = Related{RelationQuantifier::All, 0, "tags", "articles", "articles",
                               box(Related{RelationQuantifier::NoneMatch, 0, "articles", "feed", "feeds",
                                           box(Eq{"title", value_text("f")})})};
    // All becomes "no related row for which the child is not true". IS NOT TRUE also catches NULL,
    // so a related row with an undecided child breaks All; a plain NOT would let it pass. The
    // inner relation refers to its outer row as zezi_r0, the alias, not by the table name.
    out = compiled(build_key_select("tags", Query{std::nullopt, std::move(nested), {}}, catalog));
    EXPECT_EQ(out.sql,
              "SELECT tags.id FROM tags WHERE NOT EXISTS (SELECT 1 FROM article_tags AS zezi_j1 JOIN articles AS "
              "zezi_r0 ON zezi_r0.id = zezi_j1.article_id WHERE zezi_j1.tag_id = tags.id AND (NOT EXISTS (SELECT 1 "
              "FROM feeds AS zezi_r2 WHERE zezi_r2.id = zezi_r0.feed AND (zezi_r2.title = ?))) IS NOT TRUE) ORDER "
              "BY tags.id ASC");
    EXPECT_EQ(out.params, std::vector<SqlValue>{value_text("f")});
}

TEST(CompileQuery, AtLeastBindsItsCountAndSkipsTheChild) {
    Predicate p = Related{RelationQuantifier::AtLeast, 3, "feeds", "articles", "articles", box(ContainsFolded{"x", "y"})};
    auto catalog = news_catalog();
    catalog.has_fold = false;  // the child is never compiled, so fold is never asked for
    auto out = compiled(build_count_select("feeds", Query{std::nullopt, std::move(p), {}}, catalog));
    EXPECT_EQ(out.sql,
              "SELECT COUNT(*) FROM feeds WHERE (SELECT COUNT(*) FROM articles AS zezi_r0 WHERE zezi_r0.feed = "
              "feeds.id) >= ?");
    // The 3 is the one value bound. The child's "y" would be a second value here if the child had
    // been compiled.
    EXPECT_EQ(out.params, std::vector<SqlValue>{SqlValue::Int(3)});
}

TEST(CompileQuery, RankJoinBindsTheFirstMatchAndTurnsMatchesIntoOne) {
    auto catalog = news_catalog();
    // Two searches under different parents, one inside NOT and one inside OR, show that the first
    // is found by walking the whole tree and not just its top level.
    Query q = query_filter(Query{}, filter_and(filter_not(Matches{"first", kArticleText}),
                                               filter_or(Eq{"a", SqlValue::Int(1)}, Matches{"second", kArticleText})));
    // The third flag marks the rank term, so its column name stays empty.
    q = query_order_by(std::move(q), OrderTerm{"", true, true});
    q = query_order_by(std::move(q), OrderTerm{"published_at", false});
    q.limit = 20;
    auto out = compiled(build_key_select("articles", q, catalog));
    EXPECT_EQ(out.sql,
              "SELECT articles.id FROM articles JOIN articles_fts AS zezi_rank ON zezi_rank.rowid = articles.id AND "
              "zezi_rank.articles_fts MATCH ? WHERE (NOT (1) AND (articles.a = ? OR 1)) ORDER BY zezi_rank.rank, "
              "articles.published_at DESC, articles.id ASC LIMIT 20");
    // The join stands before the WHERE, so its search text is bound ahead of the 1 for articles.a.
    // The text "second" is bound nowhere, because its node has become a plain 1.
    EXPECT_EQ(out.params, (std::vector<SqlValue>{value_text("first"), SqlValue::Int(1)}));

    // The same query compiled for counting keeps both MATCH subselects, since there is no joined
    // table to stand in for them.
    auto count = compiled(build_count_select("articles", q, catalog));
    EXPECT_EQ(count.sql,
              "SELECT COUNT(*) FROM articles WHERE (NOT (articles.id IN (SELECT rowid FROM articles_fts WHERE "
              "articles_fts MATCH ?)) AND (articles.a = ? OR articles.id IN (SELECT rowid FROM articles_fts WHERE "
              "articles_fts MATCH ?)))")
        << "count selects never join on rank";
}

TEST(CompileQuery, SchemaQualifiedFullTextTableUsesItsLastSegmentBeforeMatch) {
    Query q = query_filter(Query{}, Matches{"x", kArticleText});
    // SQLite wants the table's own name to the left of MATCH. The full "main.q_fts" is used after
    // FROM and only "q_fts" before MATCH.
    auto out = compiled(build_key_select("q", q, news_catalog()));
    EXPECT_EQ(out.sql,
              "SELECT q.id FROM q WHERE q.id IN (SELECT rowid FROM main.q_fts WHERE q_fts MATCH ?) ORDER BY q.id ASC");
    // With rank, the join takes over the only condition, so the WHERE goes away, and the short
    // name is qualified by the alias as zezi_rank.q_fts.
    q = query_order_by(std::move(q), OrderTerm{"", true, true});
    out = compiled(build_key_select("q", q, news_catalog()));
    EXPECT_EQ(out.sql,
              "SELECT q.id FROM q JOIN main.q_fts AS zezi_rank ON zezi_rank.rowid = q.id AND zezi_rank.q_fts MATCH ? "
              "ORDER BY zezi_rank.rank, q.id ASC");
}

TEST(CompileQuery, LimitAboveTheSignedRangeIsClamped) {
    Query q;
    // SQLite reads LIMIT as a signed 64-bit number, and a negative one means no limit. The largest
    // unsigned value, 2^64 - 1, must therefore come out as 2^63 - 1 and not wrap to -1.
    q.limit = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(compiled(build_key_select("t", q, news_catalog())).sql,
              "SELECT t.k FROM t ORDER BY t.k ASC LIMIT 9223372036854775807");
    // A limit of 0 is a real limit that returns no rows, unlike an unset one, which leaves the
    // LIMIT out.
    q.limit = 0;
    EXPECT_EQ(compiled(build_key_select("t", q, news_catalog())).sql, "SELECT t.k FROM t ORDER BY t.k ASC LIMIT 0");
}

// The row select drops the folded condition, so it can return rows the full filter would refuse. A
// LIMIT in this statement could then use up its count on such rows and lose true matches, which is
// why none is expected even though the query asks for 5.
TEST(CompileQuery, RowSelectLeavesOutFoldedConjunctsRankAndLimit) {
    auto catalog = news_catalog();
    catalog.has_fold = false;
    Query q = query_filter(Query{}, ContainsFolded{"title", "abc"});
    q = query_filter(std::move(q), Eq{"is_read", SqlValue::Int(0)});
    q = query_filter(std::move(q), In{"feed", {}});
    q = query_filter(std::move(q), MatchAll{});
    q = query_order_by(std::move(q), OrderTerm{"", true, true});
    q = query_order_by(std::move(q), OrderTerm{"published_at", false});
    q.limit = 5;
    // Rank without a Matches node is an error in its own right. Clearing the order leaves the
    // missing fold function as the only reason for the key select to fail.
    Query unranked = query_clone(q);
    unranked.order.clear();
    auto key = build_key_select("articles", unranked, catalog);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().kind, CompileErrorKind::FoldUnavailable);
    auto out = compiled(build_row_select("articles", q, catalog));
    EXPECT_EQ(out.sql,
              "SELECT articles.id, articles.title, articles.is_read, articles.feed, articles.published_at FROM "
              "articles WHERE articles.is_read = ? AND 0 ORDER BY articles.published_at DESC, articles.id ASC");
    // The empty list stays as a constant 0 and MatchAll disappears, so is_read supplies the only
    // value.
    EXPECT_EQ(out.params, std::vector<SqlValue>{SqlValue::Int(0)});
    // Columns are listed in order of first use, filter before order. "title" is among them
    // although its condition was dropped from the WHERE, and the key leads the SELECT without
    // being listed.
    EXPECT_EQ(out.columns, (std::vector<std::string>{"title", "is_read", "feed", "published_at"}));

    // With no filter and no order there are no columns to fetch beside the key, so the list is
    // empty while the statement still selects t.k.
    auto bare = compiled(build_row_select("t", Query{}, catalog));
    EXPECT_EQ(bare.sql, "SELECT t.k FROM t ORDER BY t.k ASC");
    EXPECT_TRUE(bare.columns.empty());
}

TEST(CompileQuery, ErrorsAndTheirMessages) {
    auto catalog = news_catalog();
    auto no_fold = catalog;
    no_fold.has_fold = false;
    // Each case holds a finished compile result, so the three kinds of select share one checking
    // loop.
    struct Case {
        std::string name;
        CompileResult result;
        CompileError error;
        std::string message;
    };
    std::vector<Case> cases;
    auto add = [&](std::string name, CompileResult r, CompileError e, std::string m) {
        cases.push_back({std::move(name), std::move(r), std::move(e), std::move(m)});
    };
    const std::string fold_message = "case-insensitive predicate needs the driver's zezi_fold function";
    add("folded node without zezi_fold",
        build_count_select("t", Query{std::nullopt, StartsWithFolded{"a", "x"}, {}}, no_fold),
        {CompileErrorKind::FoldUnavailable}, fold_message);
    // This catalog does have zezi_fold, and the row select still refuses. The clash is a folded
    // node together with a relation anywhere in the tree, here with the fold inside the relation's
    // child. The message is the same as for a missing function; only the error kind tells them
    // apart.
    add("fold inside a relation child in the row select",
        build_row_select("articles",
                         Query{std::nullopt,
                               filter_and(Eq{"a", SqlValue::Int(1)},
                                          Related{RelationQuantifier::Any, 0, "articles", "body", "article_bodies",
                                                  box(ContainsFolded{"content_html", "x"})}),
                               {}},
                         catalog),
        {CompileErrorKind::FoldWithRelation}, fold_message);
    // Here the folded node sits beside the relation instead of within it, and under OR, where it
    // is not a conjunct that could be left out on its own.
    add("relation and fold side by side in the row select",
        build_row_select("articles",
                         Query{std::nullopt,
                               filter_or(ContainsFolded{"title", "x"},
                                         Related{RelationQuantifier::Empty, 0, "articles", "body", "article_bodies", box(MatchAll{})}),
                               {}},
                         catalog),
        {CompileErrorKind::FoldWithRelation}, fold_message);
    // The error carries the table and the field, and the message joins them as "articles.nope".
    add("unwired relation",
        build_key_select("articles",
                         Query{std::nullopt, Related{RelationQuantifier::Any, 0, "articles", "nope", "x", box(MatchAll{})}, {}},
                         catalog),
        {CompileErrorKind::UnwiredRelation, "articles", "nope"},
        "`articles.nope` is not a wired relation of this container");
    // An unknown table shares the kind of an unknown relation but fills in neither name, so the
    // message shows just the dot between two empty names.
    add("unknown table", build_key_select("nowhere", Query{}, catalog), {CompileErrorKind::UnwiredRelation},
        "`.` is not a wired relation of this container");
    add("unknown table in the count select", build_count_select("nowhere", Query{}, catalog),
        {CompileErrorKind::UnwiredRelation}, "`.` is not a wired relation of this container");
    add("Matches without a full-text table",
        build_key_select("tags", Query{std::nullopt, Matches{"x", kArticleText}, {}}, catalog),
        {CompileErrorKind::FullTextUndeclared}, "matches()/rank() needs a ModelTraits::full_text declaration");
    // "articles" has a full-text table, but the tree holds no search text for the rank join to
    // bind. The next case is the reverse: a search text on a table without full text.
    add("rank without Matches",
        build_key_select("articles", Query{std::nullopt, MatchAll{}, {OrderTerm{"", true, true}}}, catalog),
        {CompileErrorKind::FullTextUndeclared}, "matches()/rank() needs a ModelTraits::full_text declaration");
    add("rank on a table without full text",
        build_key_select("tags", Query{std::nullopt, Matches{"x", kArticleText}, {OrderTerm{"", true, true}}}, catalog),
        {CompileErrorKind::FullTextUndeclared}, "matches()/rank() needs a ModelTraits::full_text declaration");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stops the test before error() is read on a result that has none. The streamed SQL is
        // reached only when this check fails, which is when the result does hold a query.
        ASSERT_FALSE(c.result.has_value()) << c.result->sql;
        EXPECT_EQ(c.result.error(), c.error);
        EXPECT_EQ(query_error_message(c.result.error()), c.message);
    }
}

TEST(CompileQuery, CatalogRoutesInSearchOrder) {
    auto catalog = news_catalog();
    // From the parent side the route holds the parent's key, the child's column pointing at it and
    // the child's key. The line after it resolves the same declaration from the child's side.
    EXPECT_EQ(catalog_relation(catalog, "articles", "body"), RelationRoute(RouteChildren{"id", "article", "id"}));
    EXPECT_EQ(catalog_relation(catalog, "article_bodies", "article"), RelationRoute(RouteParent{"id", "id", "article"}));
    EXPECT_EQ(catalog_relation(catalog, "articles", "tags"),
              RelationRoute(RouteMembers{"article_tags", "article_id", "tag_id", "id", "id"}));
    // Same link table as above with its two columns exchanged, because the search now starts from
    // the second table of the declaration.
    EXPECT_EQ(catalog_relation(catalog, "tags", "articles"),
              RelationRoute(RouteMembers{"article_tags", "tag_id", "article_id", "id", "id"}));
    // Without a name for the second side the link table can be followed from "articles" only, so
    // the lookup from "tags" finds nothing.
    catalog.join_relations[0].second_field.reset();
    EXPECT_EQ(catalog_relation(catalog, "tags", "articles"), std::nullopt) << "second side not claimed yet";
    // This later "t" differs in both key column and full-text table. The two checks after it
    // expect "k" and no full-text table, so neither value is taken from the second entry.
    catalog.tables.push_back({"t", "other", "t_fts", std::nullopt, "", ""});
    EXPECT_EQ(catalog_key_column(catalog, "t"), "k") << "only the first table of a name counts";
    EXPECT_EQ(catalog_fulltext_table(catalog, "t"), std::nullopt);
    EXPECT_EQ(catalog_spatial_index(catalog, "places", "lat", "lon"), "places_rtree");
    // Both columns must match; "lat" alone does not select the index.
    EXPECT_EQ(catalog_spatial_index(catalog, "places", "lat", "x"), std::nullopt);
}

// The tree is an AND of an OR and a second AND, with one search under NOT, one inside a relation
// and one at the end, so each walk shows which nodes it enters.
TEST(CompileQuery, TreeWalks) {
    Predicate p = filter_and(filter_or(Eq{"a", SqlValue::Int(1)}, filter_not(Matches{"m1", kArticleText})),
                             filter_and(Related{RelationQuantifier::Any, 0, "x", "y", "z",
                                                box(filter_and(Matches{"inside", kBodyText}, StartsWithFolded{"c", "d"}))},
                                        Matches{"m2", kArticleText}));
    EXPECT_TRUE(predicate_needs_fold(p)) << "the child of Related is entered";
    EXPECT_TRUE(predicate_has_relation(p));
    // The walk goes left to right through OR and NOT, so "m1" comes before "m2".
    EXPECT_EQ(find_fulltext_query(p), "m1");
    // Nested ANDs are opened and their parts kept in order, while an OR stays whole. And(Or,
    // And(Related, Matches)) therefore gives three parts, not two.
    auto parts = flatten_and(p);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_NE(parts[0]->get_if<Or>(), nullptr);
    EXPECT_NE(parts[1]->get_if<Related>(), nullptr);
    EXPECT_NE(parts[2]->get_if<Matches>(), nullptr);
    // A search inside a relation belongs to the related table, so it must not serve as the outer
    // table's search text. With no other search in the tree, the result is empty.
    Predicate hidden = Related{RelationQuantifier::Any, 0, "x", "y", "z", box(Matches{"inside", kBodyText})};
    EXPECT_EQ(find_fulltext_query(hidden), std::nullopt);
    EXPECT_FALSE(predicate_has_relation(filter_not(Eq{"a", SqlValue::Int(1)})));
}

}  // namespace
}  // namespace zezi_persistence
