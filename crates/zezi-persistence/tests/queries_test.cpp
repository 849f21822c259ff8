// Predicates and queries: builders, the three-valued in-memory evaluator over every
// node variant, and the read-set walk.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "zezi_persistence/queries.hpp"
#include "zezi_persistence_testing/printers.hpp"

namespace zezi_persistence {
namespace {

// The column list that the Matches predicates below search; the read-set test expects both names
// back in this order.
constexpr std::array<std::string_view, 2> kTextColumns{"title", "summary"};

// Spells out a truth value so that a failed case says what was got and what was expected.
const char* truth_name(Truth t) { return t == Truth::True ? "true" : t == Truth::False ? "false" : "unknown"; }

// One fetched row: key 7 and a column of every kind.
struct Row {
    // The names leave out the key, so there are ten names for eleven values and names[n] belongs
    // to values[n + 1]: "i" is Int(1), not the key 7.
    std::vector<std::string> names{"i", "r", "t", "z", "b", "lat", "lon", "s", "u", "name"};
    std::vector<SqlValue> values{SqlValue::Int(7),     SqlValue::Int(1),      SqlValue::Real(1.5),
                                 value_text("Hello World"), SqlValue::Null(), SqlValue::Blob({1}),
                                 SqlValue::Real(10.0), SqlValue::Int(20),     value_text("xabcx"),
                                 value_text("XAbCx"),  value_text("ΟΔΟΣ née")};
    RowView view() const { return RowView{names, values}; }
};

// One row of the evaluator table; the name goes into the scoped trace, so a failure points at its
// case.
struct EvalCase {
    std::string name;
    Predicate predicate;
    Truth expected;
};

// The cases are grouped by predicate and all run against the one Row above. Unknown stands for
// SQL's NULL result and is kept apart from False, since the two behave differently under Not and
// Or.
std::vector<EvalCase> eval_cases() {
    std::vector<EvalCase> c;
    auto add = [&](std::string name, Predicate p, Truth t) { c.push_back({std::move(name), std::move(p), t}); };
    const auto T = Truth::True, F = Truth::False, U = Truth::Unknown;
    add("MatchAll", MatchAll{}, T);
    add("Eq Int match", Eq{"i", SqlValue::Int(1)}, T);
    add("Eq Int vs stored Real is strict", Eq{"r", SqlValue::Int(1)}, F);
    // Equality compares the kind as well as the number, so Int(1) and Real(1.0) differ. The
    // ordering predicates further down do compare across kinds.
    add("Eq Real 1.0 vs stored Int 1", Eq{"i", SqlValue::Real(1.0)}, F);
    // Comparing with NULL acts like IS NULL and gives a definite answer, and a column the row
    // lacks counts as NULL.
    add("Eq NULL on NULL column", Eq{"z", SqlValue::Null()}, T);
    add("Eq NULL on missing column", Eq{"missing", SqlValue::Null()}, T);
    add("Eq NULL on present column", Eq{"i", SqlValue::Null()}, F);
    // With a real value to compare, a NULL or missing column gives Unknown instead of False.
    add("Eq value on NULL column", Eq{"z", SqlValue::Int(5)}, U);
    add("Eq value on missing column", Eq{"missing", SqlValue::Int(5)}, U);
    // Ne with NULL is the mirror image, IS NOT NULL, so it too is True or False and not Unknown.
    add("Ne NULL on present", Ne{"i", SqlValue::Null()}, T);
    add("Ne NULL on NULL", Ne{"z", SqlValue::Null()}, F);
    add("Ne NULL on missing", Ne{"missing", SqlValue::Null()}, F);
    add("Ne different", Ne{"i", SqlValue::Int(2)}, T);
    add("Ne same", Ne{"t", value_text("Hello World")}, F);
    add("Ne Real vs Int is strict", Ne{"i", SqlValue::Real(1.0)}, T);
    add("Ne on NULL", Ne{"z", SqlValue::Int(1)}, U);
    // Ordering compares Int and Real by number: the stored 1 is below 1.5, and Le accepts 1
    // against 1.0 although Eq would not.
    add("Lt Real 1.5 vs stored Int 1", Lt{"i", SqlValue::Real(1.5)}, T);
    add("Lt equal", Lt{"i", SqlValue::Int(1)}, F);
    add("Le equal across Int and Real", Le{"i", SqlValue::Real(1.0)}, T);
    // As an ordering operand NULL sorts below every present value, so any present column is
    // greater; a NULL column is still Unknown.
    add("Gt NULL value is true for present values", Gt{"i", SqlValue::Null()}, T);
    // Values of different kinds have an order as well, with text above numbers whatever the number
    // is.
    add("Gt text vs number", Gt{"t", SqlValue::Int(1000)}, T);
    add("Gt on NULL column", Gt{"z", SqlValue::Int(0)}, U);
    add("Ge", Ge{"r", SqlValue::Real(1.5)}, T);
    add("Ge NaN orders above", Ge{"r", SqlValue::Real(std::numeric_limits<double>::quiet_NaN())}, F);
    add("Contains", Contains{"t", "lo W"}, T);
    add("Contains case-sensitive", Contains{"t", "hello"}, F);
    add("Contains empty pattern", Contains{"t", ""}, T);
    // A text predicate on a column that is not text is Unknown. The empty pattern, which matches
    // any text, shows that the kind is checked before the pattern.
    add("Contains on Int", Contains{"i", ""}, U);
    add("Contains on Blob", Contains{"b", ""}, U);
    add("Contains on NULL", Contains{"z", "x"}, U);
    add("ContainsFolded ABC in xabcx", ContainsFolded{"s", "ABC"}, T);
    add("ContainsFolded ABC in XAbCx", ContainsFolded{"u", "ABC"}, T);
    // The pattern ends in the final form of sigma and the stored word in a capital one, so folding
    // has to bring both to the same letter.
    add("ContainsFolded final sigma", ContainsFolded{"name", "οδος"}, T);
    add("ContainsFolded miss", ContainsFolded{"u", "abd"}, F);
    add("StartsWith", StartsWith{"t", "Hell"}, T);
    add("StartsWith longer than text", StartsWith{"s", "xabcxx"}, F);
    add("StartsWith case-sensitive", StartsWith{"t", "hell"}, F);
    add("StartsWithFolded", StartsWithFolded{"t", "HELLO w"}, T);
    add("StartsWithFolded on Int", StartsWithFolded{"i", "1"}, U);
    add("Between inclusive low", Between{"i", SqlValue::Int(1), SqlValue::Int(3)}, T);
    // Both ends are inclusive and may differ in kind: 0 <= 1.5 <= 1.5 with an Int and a Real
    // bound.
    add("Between inclusive high", Between{"r", SqlValue::Int(0), SqlValue::Real(1.5)}, T);
    add("Between outside", Between{"i", SqlValue::Int(2), SqlValue::Int(3)}, F);
    add("Between on NULL", Between{"z", SqlValue::Int(0), SqlValue::Int(3)}, U);
    add("In found", In{"t", {SqlValue::Int(1), value_text("Hello World"), value_text("z")}}, T);
    // List membership uses the same strict equality as Eq, so Real(1.0) does not find Int(1).
    add("In strict", In{"i", {SqlValue::Real(1.0)}}, F);
    add("In empty", In{"i", {}}, F);
    add("In on NULL", In{"z", {SqlValue::Int(1)}}, U);
    add("NotIn found", NotIn{"i", {SqlValue::Int(1)}}, F);
    add("NotIn empty on present", NotIn{"i", {}}, T);
    // The column is looked at before the list: NULL gives Unknown even though there is nothing in
    // the list to compare with.
    add("NotIn empty on NULL", NotIn{"z", {}}, U);
    // KeyIn looks at the key passed to filter_eval, which is 7 in every case, and not at a column.
    add("KeyIn found", KeyIn{{1, 7, 9}}, T);
    add("KeyIn missing", KeyIn{{1, 8, 9}}, F);
    add("KeyIn empty", KeyIn{{}}, F);
    // These three can be decided only by the database, so in memory they answer True and do not
    // rule a row out. The fragment "0" in the next case would be false in SQL and is True here as
    // well.
    add("Related is left to SQL", Related{RelationQuantifier::Empty, 0, "a", "b", "c", box(KeyIn{})}, T);
    add("Sql is left to SQL", Sql{"0", {}}, T);
    add("Matches is left to SQL", Matches{"x", kTextColumns}, T);
    add("And true true", filter_and(Eq{"i", SqlValue::Int(1)}, MatchAll{}), T);
    // False settles an And whatever the other side is, so Unknown survives only beside True. Or is
    // the opposite: True settles it, and Unknown survives beside False.
    add("And unknown false", filter_and(Eq{"z", SqlValue::Int(1)}, Eq{"i", SqlValue::Int(2)}), F);
    add("And unknown true", filter_and(Eq{"z", SqlValue::Int(1)}, MatchAll{}), U);
    add("Or unknown true", filter_or(Eq{"z", SqlValue::Int(1)}, MatchAll{}), T);
    add("Or unknown false", filter_or(Eq{"z", SqlValue::Int(1)}, KeyIn{}), U);
    add("Or false false", filter_or(KeyIn{}, In{"i", {}}), F);
    // The left side is False for "Hello World", so the result comes from Matches answering True in
    // memory.
    add("Or of ContainsFolded and Matches", filter_or(ContainsFolded{"t", "nothing"}, Matches{"q", kTextColumns}), T);
    // Negation swaps True and False but leaves Unknown as it is.
    add("Not unknown", filter_not(Eq{"z", SqlValue::Int(1)}), U);
    add("Not true", filter_not(MatchAll{}), F);
    add("Not false", filter_not(KeyIn{}), T);
    // The bounds are minimum and maximum latitude, then minimum and maximum longitude, all
    // inclusive: 10.0 lies on the upper edge of 0..10 and Int 20 on the lower edge of 20..30.
    add("WithinBox inside (Real and Int)", WithinBox{"lat", "lon", 0, 10, 20, 30}, T);
    add("WithinBox outside", WithinBox{"lat", "lon", 11, 12, 20, 30}, F);
    // Text latitude is a definite False, which outweighs the Unknown from the NULL longitude, as
    // in And.
    add("WithinBox Text latitude, NULL longitude", WithinBox{"t", "z", 0, 10, 0, 10}, F);
    // Longitude 20 is inside 0..30, so the NULL latitude decides and the result stays Unknown.
    add("WithinBox NULL latitude, inside longitude", WithinBox{"z", "lon", 0, 10, 0, 30}, U);
    return c;
}

TEST(FilterEval, EveryVariantInThreeValuedLogic) {
    Row row;
    RowViewReader reader(row.view());
    for (const auto& c : eval_cases()) {
        SCOPED_TRACE(c.name);
        // The key is passed beside the reader, which looks up columns by name; it must match the 7
        // that the KeyIn cases expect.
        Truth got = filter_eval(c.predicate, 7, reader);
        EXPECT_EQ(got, c.expected) << "got " << truth_name(got) << ", expected " << truth_name(c.expected);
    }
}

TEST(FilterEval, RowViewReadsByNameShiftedPastTheKey) {
    // The second "a" would map to values[3], which does not exist, so taking the last equal name
    // would read absent instead of "A".
    std::vector<std::string> names{"a", "b", "a"};
    std::vector<SqlValue> values{SqlValue::Int(1), value_text("A"), value_text("B")};
    RowView view{names, values};
    EXPECT_EQ(row_field_read(view, "a"), value_text("A")) << "the first equal name wins";
    EXPECT_EQ(row_field_read(view, "b"), value_text("B"));
    EXPECT_EQ(row_field_read(view, "c"), std::nullopt);
    // With the key alone in the row, "a" maps to values[1], past the end; the lookup has to check
    // the length and report the column absent.
    std::vector<SqlValue> short_values{SqlValue::Int(1)};
    EXPECT_EQ(row_field_read(RowView{names, short_values}, "a"), std::nullopt) << "past the end reads absent";
}

TEST(QueryBuilders, FilterReplacesMatchAllThenAndsOnTheRight) {
    // A new query holds MatchAll, and the first filter takes its place instead of being joined to
    // it, which keeps a needless And out of the tree.
    Query q = query_filter(Query{}, Eq{"a", SqlValue::Int(1)});
    EXPECT_EQ(q.predicate, Predicate(Eq{"a", SqlValue::Int(1)}));
    // Later filters wrap what is already there: the old predicate becomes the left side and the
    // new one the right.
    q = query_filter(std::move(q), Eq{"b", SqlValue::Int(2)});
    auto* both = q.predicate.get_if<And>();
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(*both->left, Predicate(Eq{"a", SqlValue::Int(1)}));
    EXPECT_EQ(*both->right, Predicate(Eq{"b", SqlValue::Int(2)}));
    // Set before the order terms are added, to show that query_order_by carries the other fields
    // along and appends its terms in call order.
    q.limit = 10;
    q = query_order_by(std::move(q), OrderTerm{"c", false});
    q = query_order_by(std::move(q), OrderTerm{"d", true});
    ASSERT_EQ(q.order.size(), 2u);
    EXPECT_EQ(q.order[1].column, "d");
    EXPECT_EQ(q.limit, 10u);
}

TEST(QueryBuilders, CloneIsDeepAndEqual) {
    Predicate original = filter_or(Related{RelationQuantifier::Any, 0, "articles", "tags", "tags", box(KeyIn{{3}})},
                                   filter_not(Sql{"x > ?", {SqlValue::Int(1)}}));
    Predicate copy = filter_clone(original);
    EXPECT_EQ(copy, original);
    // Changes a key list deep inside the copy, through the Or, the Related and its child. If the
    // clone shared any of those nodes, the original would change too and the two would still
    // compare equal.
    std::get<KeyIn>(std::get<Related>(std::get<Or>(copy.node).left->node).child->node).keys.push_back(4);
    EXPECT_FALSE(copy == original);
    Query q{5, filter_clone(original), {{"a", true, false}}};
    EXPECT_EQ(query_clone(q), q);
}

TEST(QueryReads, ListsOwnColumnsOnceAndRelationsOuterFirst) {
    Query q = query_filter(Query{}, Eq{"is_read", SqlValue::Int(0)});
    q = query_order_by(std::move(q), OrderTerm{"published_at", false});
    q = query_order_by(std::move(q), OrderTerm{"ignored", true, true});
    // The walk visits the filters from left to right, then the order terms. Lt reads is_read
    // again, which must not be listed twice, and the order term with its third field set adds no
    // column.
    q = query_filter(std::move(q), filter_or(Matches{"s", kTextColumns}, Lt{"is_read", SqlValue::Int(1)}));
    auto reads = query_reads(q);
    EXPECT_EQ(reads.columns, (std::vector<std::string_view>{"is_read", "title", "summary", "published_at"}));
    EXPECT_TRUE(reads.relations.empty());

    // A relation inside another relation: the outer one goes from articles to feeds, and its child
    // predicate holds this one from feeds to folders.
    Predicate inner = Related{RelationQuantifier::All, 0, "feeds", "folder", "folders", box(Eq{"name", value_text("x")})};
    Predicate outer = filter_and(WithinBox{"lat", "lon"},
                                 Related{RelationQuantifier::Any, 0, "articles", "feed", "feeds",
                                         box(filter_and(Eq{"title", value_text("t")}, std::move(inner)))});
    // The query is a temporary that is gone before the checks, so the names in the result, being
    // string views, must not point into it; here they refer to literals.
    auto nested = query_reads(Query{std::nullopt, std::move(outer), {}});
    // Columns tested on related rows do not count as the query's own: title and name appear under
    // their relations, and the outer relation is listed before the one nested in it.
    EXPECT_EQ(nested.columns, (std::vector<std::string_view>{"lat", "lon"}));
    ASSERT_EQ(nested.relations.size(), 2u);
    EXPECT_EQ(nested.relations[0], (RelationRead{{"title"}, "articles", "feed", "feeds"}));
    EXPECT_EQ(nested.relations[1], (RelationRead{{"name"}, "feeds", "folder", "folders"}));
}

TEST(QueryReads, RankOrderAddsNothing) {
    Query q = query_filter(Query{}, Eq{"is_read", SqlValue::Int(0)});
    q = query_order_by(std::move(q), OrderTerm{"published_at", false});
    // Ordering by rank reads no column of the row, so the set stays at the filter's column and
    // published_at.
    q = query_order_by(std::move(q), OrderTerm{"", true, true});
    EXPECT_EQ(query_reads(q).columns, (std::vector<std::string_view>{"is_read", "published_at"}));
}

TEST(LiveQuerySpec, KeepsTheQueryItsReadsAndReplacesResults) {
    Query q = query_filter(Query{}, Eq{"a", SqlValue::Int(1)});
    // The spec takes over the query it is given, so a clone goes in and q stays available for the
    // comparison. The read set is worked out at this point, before any result is stored.
    auto spec = live_query_spec(query_clone(q));
    EXPECT_EQ(spec.query, q);
    EXPECT_TRUE(spec.result_keys.empty());
    EXPECT_EQ(spec.reads.columns, (std::vector<std::string_view>{"a"}));
    live_query_store_result(spec, {3, 1});
    // Storing a result replaces the earlier keys; appending would leave 3, 1 and 5.
    live_query_store_result(spec, {5});
    EXPECT_EQ(spec.result_keys, (std::vector<std::uint64_t>{5}));
}

// Raw SQL fragments take only text fixed at compile time.
constexpr std::string_view kDeclaredFragment = "published_at > ?";
TEST(SqlFragment, AcceptsLiteralsAndDeclaredNames) {
    Sql literal{"x = ?", {SqlValue::Int(1)}};
    // A constexpr view is as fixed as a literal and is accepted in the same way. The fragment has
    // a placeholder and no value, so building an Sql does not compare the two counts.
    Sql declared{kDeclaredFragment, {}};
    EXPECT_EQ(literal.fragment.text(), "x = ?");
    EXPECT_EQ(declared.fragment.text(), kDeclaredFragment);
    // Run-time text is refused by the compiler: see probes/sql_fragment_runtime.cpp.
}

}  // namespace
}  // namespace zezi_persistence
