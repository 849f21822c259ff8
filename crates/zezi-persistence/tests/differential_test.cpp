// The SQL path and the in-memory path must agree. A generated table is stored in a
// real database; random predicates built from nodes whose SQL and in-memory meanings
// coincide (values of the column's own type, no NULL among compared values, text
// tests only on text) are decided both ways:
//   - per row, in three-valued logic: SQLite's value of the compiled expression
//     (1, 0 or NULL) against `filter_eval`;
//   - per query: the key select's keys against the row select filtered in memory and
//     cut to the limit, with and without `zezi_fold` on the connection.
// Nodes that agree only on which rows are selected (empty In/NotIn lists, the
// NULL tests) are checked at the top of a query only.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "zezi_persistence/compile.hpp"
#include "zezi_persistence/driver.hpp"
#include "zezi_persistence_testing/printers.hpp"

namespace zezi_persistence {
namespace {

// Draws random predicates from seeded generators and has both SQLite and the in-memory evaluator
// decide them over one table of 240 rows. The fixture fills the table once per test, small helpers
// draw values and patterns, and those feed leaves that are combined into trees. One test compares
// a truth value per row, which works by position because both sides read the rows in id order. The
// other builds whole queries with order and limit and compares the ordered key lists. The driver
// and the catalog are shared by these steps, and the catalog says whether folding may be used in
// SQL.
constexpr int kRows = 240;

// Mixes the empty string, shared prefixes, case pairs, accents, Greek final sigma and a capital
// dotted I, whose lower-case form is two code points. Patterns are drawn from a similar set, so
// that folded and unfolded tests give different answers on some rows.
const std::vector<std::string> kTexts = {"", "a", "ab", "Abc", "abc", "née", "NÉE x", "ΟΔΟΣ", "οδος σ", "zeta", "İx", "b"};

class Differential : public ::testing::Test {
protected:
    void SetUp() override {
        driver = std::move(*sqlite_open(SqliteOptions{}));
        // STRICT makes SQLite hold each column to its declared type. A stored value is then NULL
        // or of the type value_for draws for that column.
        ASSERT_TRUE(driver->execute("CREATE TABLE d (id INTEGER PRIMARY KEY, n INTEGER, r REAL, t TEXT) STRICT", {})
                        .has_value());
        std::mt19937 rng(20261216);
        ASSERT_TRUE(driver->begin().has_value());
        for (int id = 1; id <= kRows; ++id) {
            // A braced list is evaluated from left to right, so the random draws for a row come in
            // a fixed order.
            std::vector<SqlValue> row{SqlValue::Int(id), maybe(rng, int_value(rng)), maybe(rng, real_value(rng)),
                                      maybe(rng, text_value(rng))};
            ASSERT_TRUE(driver->execute("INSERT INTO d VALUES (?, ?, ?, ?)", row).has_value());
        }
        ASSERT_TRUE(driver->commit().has_value());
        catalog.tables = {{"d", "id", std::nullopt, std::nullopt, "", ""}};
        // The driver registers zezi_fold on its connection, so folded text tests may be compiled
        // into SQL here. The key test also works with a copy of the catalog that denies it.
        catalog.has_fold = true;
    }

    static SqlValue int_value(std::mt19937& rng) { return SqlValue::Int(std::uniform_int_distribution<int>(-3, 3)(rng)); }
    static SqlValue real_value(std::mt19937& rng) {
        // No -0.0 and no NaN: the in-memory order deliberately sets them apart, SQL does not.
        static const double reals[] = {-1.5, 0.0, 0.5, 1.0, 2.0, 2.5};
        return SqlValue::Real(reals[std::uniform_int_distribution<int>(0, 5)(rng)]);
    }
    static SqlValue text_value(std::mt19937& rng) {
        return value_text(kTexts[std::uniform_int_distribution<std::size_t>(0, kTexts.size() - 1)(rng)]);
    }
    // Turns one value in six into NULL, about 40 of the 240 per column, so that unknown truths
    // come up often.
    static SqlValue maybe(std::mt19937& rng, SqlValue v) {
        return std::uniform_int_distribution<int>(0, 5)(rng) == 0 ? SqlValue::Null() : std::move(v);
    }

    // A value of the column's own type; numbers may mix Int and Real for order tests.
    static SqlValue value_for(std::mt19937& rng, std::string_view column, bool mixed_numbers) {
        if (column == "t") return text_value(rng);
        bool use_int = column == "n";
        // Swaps the number type half the time: n may then be compared with 0.5, or r with the
        // integer 2. Equality and list leaves pass false and keep to the column's type.
        if (mixed_numbers && std::uniform_int_distribution<int>(0, 1)(rng) == 0) use_int = !use_int;
        return use_int ? int_value(rng) : real_value(rng);
    }

    static std::vector<SqlValue> sorted_list(std::mt19937& rng, std::string_view column) {
        std::vector<SqlValue> values;
        int n = std::uniform_int_distribution<int>(1, 4)(rng);
        for (int i = 0; i < n; ++i) values.push_back(value_for(rng, column, false));
        // Puts the list in value_order, the form in which In and NotIn receive it. Repeats stay:
        // draws of 2, -1, 2 become -1, 2, 2.
        std::sort(values.begin(), values.end(), [](const SqlValue& a, const SqlValue& b) { return value_order(a, b) < 0; });
        return values;
    }

    static std::string_view pick_column(std::mt19937& rng) {
        static const std::string_view columns[] = {"n", "r", "t"};
        return columns[std::uniform_int_distribution<int>(0, 2)(rng)];
    }

    static std::string pattern(std::mt19937& rng) {
        // "AB" occurs in no stored text as written but matches "ab" and "Abc" once folded. "ta"
        // lies inside "zeta" without starting it, which tells Contains from StartsWith. The empty
        // pattern covers the edge case.
        static const std::vector<std::string> patterns = {"", "a", "b", "AB", "né", "NÉ", "ΟΔ", "σ", "ta", "İ", "i", "x"};
        return patterns[std::uniform_int_distribution<std::size_t>(0, patterns.size() - 1)(rng)];
    }

    // A leaf whose SQL value is the same three-valued truth as `filter_eval`'s.
    static Predicate leaf(std::mt19937& rng) {
        std::string_view c = pick_column(rng);
        switch (std::uniform_int_distribution<int>(0, 13)(rng)) {
        case 0: return Eq{c, value_for(rng, c, false)};
        case 1: return Ne{c, value_for(rng, c, false)};
        case 2: return Lt{c, value_for(rng, c, true)};
        case 3: return Le{c, value_for(rng, c, true)};
        case 4: return Gt{c, value_for(rng, c, true)};
        case 5: return Ge{c, value_for(rng, c, true)};
        case 6: {
            SqlValue a = value_for(rng, c, true), b = value_for(rng, c, true);
            // Puts the smaller bound first, so 2.5 and -1 become -1 and 2.5. Unswapped bounds
            // would give ranges that no value can match.
            if (value_order(a, b) > 0) std::swap(a, b);
            return Between{c, std::move(a), std::move(b)};
        }
        case 7: return In{c, sorted_list(rng, c)};
        case 8: return NotIn{c, sorted_list(rng, c)};
        case 9: return Contains{"t", pattern(rng)};
        case 10: return ContainsFolded{"t", pattern(rng)};
        case 11: return StartsWith{"t", pattern(rng)};
        case 12: return StartsWithFolded{"t", pattern(rng)};
        default: {
            std::vector<std::uint64_t> keys;
            for (int i = 0; i < 30; ++i) keys.push_back(std::uniform_int_distribution<std::uint64_t>(1, kRows)(rng));
            // Sorting must precede unique, which removes equal neighbours only. Thirty draws from
            // 240 ids often contain repeats.
            std::sort(keys.begin(), keys.end());
            keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
            return KeyIn{std::move(keys)};
        }
        }
    }

    // Depth bounds the recursion, and a branch may end early in a leaf. Depth 3 gives at most 8
    // leaves.
    static Predicate tree(std::mt19937& rng, int depth) {
        if (depth == 0) return leaf(rng);
        switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
        // The order in which the two arguments draw from rng is up to the compiler, so one seed
        // may give swapped operands elsewhere. The comparison is unaffected, because both sides
        // decide the same finished predicate.
        case 0: return filter_and(tree(rng, depth - 1), tree(rng, depth - 1));
        case 1: return filter_or(tree(rng, depth - 1), tree(rng, depth - 1));
        case 2: return filter_not(tree(rng, depth - 1));
        default: return leaf(rng);
        }
    }

    // Nodes that agree on selection only: used at the top of a query.
    static Predicate selection_only(std::mt19937& rng) {
        std::string_view c = pick_column(rng);
        switch (std::uniform_int_distribution<int>(0, 4)(rng)) {
        case 0: return In{c, {}};
        case 1: return NotIn{c, {}};
        case 2: return Eq{c, SqlValue::Null()};
        case 3: return Ne{c, SqlValue::Null()};
        default: return KeyIn{{}};
        }
    }

    std::vector<Truth> sql_truths(const Predicate& p) {
        CompileContext context{catalog};
        std::vector<SqlValue> params;
        auto expr = compile_predicate(p, "d", "d", "id", context, params);
        EXPECT_TRUE(expr.has_value());
        std::vector<Truth> out;
        // The expression is selected as a column, not used in WHERE, because WHERE drops false and
        // NULL rows alike and would hide the difference under test. Ordering by id lets the
        // results be paired with those of memory_truths.
        auto ok = driver->query("SELECT (" + *expr + ") FROM d ORDER BY d.id", params, [&](const SqlRow& row) {
            SqlValue v = row.get(0);
            out.push_back(v.is_null() ? Truth::Unknown : *v.as_int() != 0 ? Truth::True : Truth::False);
        });
        EXPECT_TRUE(ok.has_value()) << (ok ? "" : error_display(ok.error()));
        return out;
    }

    std::vector<Truth> memory_truths(const Predicate& p) {
        std::vector<Truth> out;
        // Every column, so each row is decided whole in memory.
        std::vector<std::string> names{"n", "r", "t"};
        auto ok = driver->query("SELECT id, n, r, t FROM d ORDER BY id", {}, [&](const SqlRow& row) {
            // The id is passed separately as the key, on which KeyIn is decided. The names list
            // covers only the three columns that follow it.
            RowView view{names, row.values()};
            out.push_back(filter_eval(p, static_cast<std::uint64_t>(*row.values()[0].as_int()), RowViewReader(view)));
        });
        EXPECT_TRUE(ok.has_value());
        return out;
    }

    std::vector<std::uint64_t> keys_by_sql(const Query& q) {
        auto select = build_key_select("d", q, catalog);
        EXPECT_TRUE(select.has_value()) << (select ? "" : query_error_message(select.error()));
        std::vector<std::uint64_t> keys;
        auto ok = driver->query(select->sql, select->params, [&](const SqlRow& row) {
            keys.push_back(static_cast<std::uint64_t>(*row.get(0).as_int()));
        });
        EXPECT_TRUE(ok.has_value()) << (ok ? "" : error_display(ok.error()));
        return keys;
    }

    // The fallback path: the row select, `filter_eval` of the whole predicate, the limit.
    std::vector<std::uint64_t> keys_in_memory(const Query& q, const QueryCatalog& with) {
        auto select = build_row_select("d", q, with);
        EXPECT_TRUE(select.has_value()) << (select ? "" : query_error_message(select.error()));
        std::vector<std::uint64_t> keys;
        auto ok = driver->query(select->sql, select->params, [&](const SqlRow& row) {
            RowView view{select->columns, row.values()};
            auto key = static_cast<std::uint64_t>(*row.get(0).as_int());
            // Keeps a row only when the predicate is true. Unknown counts as not selected, just as
            // in a SQL WHERE.
            if (filter_eval(q.predicate, key, RowViewReader(view)) == Truth::True) keys.push_back(key);
        });
        EXPECT_TRUE(ok.has_value()) << (ok ? "" : error_display(ok.error()));
        // The limit is applied after filtering. Cutting the row select first would let rejected
        // rows use up places and return too few keys.
        if (q.limit && keys.size() > *q.limit) keys.resize(*q.limit);
        return keys;
    }

    static std::string describe(const Predicate& p, const QueryCatalog& catalog) {
        // Clones the predicate because the query takes ownership of its own, while the caller goes
        // on to evaluate the original.
        Query q{std::nullopt, filter_clone(p), {}};
        auto c = build_key_select("d", q, catalog);
        if (!c) return "<no sql>";
        std::string out = c->sql + " with";
        for (const auto& v : c->params) out += " " + value_debug(v);
        return out;
    }

    std::unique_ptr<SqliteDriver> driver;
    QueryCatalog catalog;
};

TEST_F(Differential, EveryRowHasTheSameThreeValuedTruth) {
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        // Depth runs through 0 to 3, so plain leaves are tested as well as nested trees, 50 times
        // each.
        Predicate p = tree(rng, i % 4);
        SCOPED_TRACE(describe(p, catalog));
        auto sql = sql_truths(p);
        auto memory = memory_truths(p);
        // Checked before the loop, which reads both lists by the same index.
        ASSERT_EQ(sql.size(), static_cast<std::size_t>(kRows));
        ASSERT_EQ(memory.size(), sql.size());
        for (std::size_t row = 0; row < sql.size(); ++row)
            ASSERT_EQ(static_cast<int>(sql[row]), static_cast<int>(memory[row])) << "row id " << row + 1;
    }
}

TEST_F(Differential, KeySelectAndInMemoryFallbackSelectTheSameKeys) {
    std::mt19937 rng(11);
    QueryCatalog no_fold = catalog;
    // Only the catalog changes. The connection still has the function, but the row select must
    // leave folded tests to filter_eval.
    no_fold.has_fold = false;
    const std::string_view order_columns[] = {"n", "r", "t"};
    for (int i = 0; i < 200; ++i) {
        Query q;
        q.predicate = tree(rng, i % 3);
        // These nodes may be false on one side and unknown on the other. Joined by AND at the top,
        // either outcome rejects the row; below a NOT they would select different rows.
        if (i % 2 == 0) q.predicate = filter_and(std::move(q.predicate), selection_only(rng));
        if (i % 3 == 0) q = query_filter(std::move(q), tree(rng, 1));
        // The column changes with i % 3 and the flag with i % 4, so all six pairs occur. With few
        // distinct values there are many ties, and since the key lists are compared in order, ties
        // must fall the same way on both paths.
        q = query_order_by(std::move(q), OrderTerm{order_columns[i % 3], i % 4 < 2});
        // Every fifth query gets a limit between 0 and 16. At i = 0, 85 and 170 it is 0, which
        // must select nothing.
        if (i % 5 == 0) q.limit = static_cast<std::uint64_t>(i % 17);
        SCOPED_TRACE(describe(q.predicate, catalog));
        auto by_sql = keys_by_sql(q);
        EXPECT_EQ(keys_in_memory(q, catalog), by_sql);
        EXPECT_EQ(keys_in_memory(q, no_fold), by_sql) << "folded conjuncts decided in memory only";
    }
}

}  // namespace
}  // namespace zezi_persistence
