/*
 * Turns a predicate tree and a query into SQLite text with `?` placeholders, plus the values to
 * bind to them. `compile_predicate` walks the tree recursively, and the `build_*` functions wrap
 * its result into key, count and row selects, taking table and column names from the catalog. One
 * rule binds it all: values are appended to the shared `params` in the order in which their
 * placeholders appear in the finished statement, so text and pushes must be moved together.
 * `CompileContext` carries the state of one statement, namely the alias counter and how full-text
 * matches are to be written.
 */
#include "zezi_persistence/compile.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "overloaded.hpp"
#include "statement_parts.hpp"
#include "text.hpp"

namespace zezi_persistence {

namespace {

using detail::Overloaded;

using ExprResult = std::expected<std::string, CompileError>;

// Linear search by exact name. The pointer aims into `catalog.tables`, so it is valid only while
// the catalog lives unchanged; an unknown table gives nullptr.
const CatalogTable* find_table(const QueryCatalog& catalog, std::string_view table) {
    for (const auto& t : catalog.tables)
        if (t.name == table) return &t;
    return nullptr;
}

// MATCH takes the bare name of the full-text table on its left side, so a schema prefix has to go:
// "main.notes_fts" becomes "notes_fts", and a name without a dot stays whole.
std::string_view last_segment(std::string_view name) {
    auto dot = name.rfind('.');
    return dot == name.npos ? name : name.substr(dot + 1);
}

using detail::placeholders;

std::unexpected<CompileError> error(CompileErrorKind kind, std::string table = {}, std::string field = {}) {
    return std::unexpected(CompileError{kind, std::move(table), std::move(field)});
}

// "q.c <op> ?" with the value appended.
std::string comparison(std::string_view q, std::string_view c, std::string_view op, const SqlValue& value,
                       std::vector<SqlValue>& params) {
    // The value travels as a parameter and never enters the text. A Null bound to an ordering
    // operator makes the test NULL, so no row passes; `Eq` and `Ne` handle Null before they get
    // here.
    params.push_back(value);
    return fmt::format("{}.{} {} ?", q, c, op);
}

// zezi_fts_match over the row's own full-text columns: the row's match, decided
// without the index (see fts_match.hpp).
std::string row_match_test(const CatalogTable& table, std::string_view q, const std::string& match,
                           std::vector<SqlValue>& params) {
    // Tokenizer first, then the query text, as the two placeholders below expect. The columns are
    // written as names and bind nothing.
    params.push_back(SqlValue::Text(table.fulltext_tokenizer));
    params.push_back(value_text(match));
    std::string out = "zezi_fts_match(?, ?";
    for (const auto& column : table.fulltext_columns) fmt::format_to(std::back_inserter(out), ", {}.{}", q, column);
    return out + ")";
}

std::string list_test(std::string_view q, std::string_view c, bool negated, const std::vector<SqlValue>& values,
                      std::vector<SqlValue>& params) {
    // An empty list needs its own answer. Nothing is in it, hence "0"; for the negated form each
    // non-NULL value passes, while a NULL column still fails, as it does with a filled NOT IN
    // list.
    if (values.empty()) return negated ? fmt::format("{}.{} IS NOT NULL", q, c) : "0";
    params.insert(params.end(), values.begin(), values.end());
    return fmt::format("{}.{} {}IN ({})", q, c, negated ? "NOT " : "", placeholders(values.size()));
}

// Compiles a test on related rows into a subquery that is correlated with the outer row through
// `link`. For a children route with Any and no child predicate the result reads like "EXISTS
// (SELECT 1 FROM notes AS zezi_r0 WHERE zezi_r0.article = articles.id AND (1))". The child
// predicate is compiled against the target table under the new alias, so relations can nest.
ExprResult compile_related(const Related& node, std::string_view qualifier, CompileContext& context,
                           std::vector<SqlValue>& params) {
    auto route = catalog_relation(context.catalog, node.table, node.field);
    if (!route) return error(CompileErrorKind::UnwiredRelation, std::string(node.table), std::string(node.field));
    // A fresh alias for each relation keeps nested subqueries apart, even when a table relates to
    // itself. Both alias families draw on the same counter: a first membership relation takes
    // zezi_r0 and zezi_j1.
    std::string alias = fmt::format("zezi_r{}", context.alias_counter++);
    std::string from, link, child_key;
    if (auto* members = std::get_if<RouteMembers>(&*route)) {
        std::string join_alias = fmt::format("zezi_j{}", context.alias_counter++);
        from = fmt::format("{0} AS {1} JOIN {2} AS {3} ON {3}.{4} = {1}.{5}", members->join_table, join_alias,
                           node.target_table, alias, members->target_key_column, members->join_to_target);
        // Only the join table is tied to the outer row here; the target rows come in through the
        // JOIN condition in `from`.
        link = fmt::format("{}.{} = {}.{}", join_alias, members->join_to_outer, qualifier, members->outer_key_column);
        child_key = members->target_key_column;
    } else {
        // Children and Parent routes have the same three columns.
        const auto* children = std::get_if<RouteChildren>(&*route);
        const auto* parent = std::get_if<RouteParent>(&*route);
        const std::string& target_key = children ? children->target_key_column : parent->target_key_column;
        const std::string& target_link = children ? children->target_link_column : parent->target_link_column;
        const std::string& outer_link = children ? children->outer_link_column : parent->outer_link_column;
        from = fmt::format("{} AS {}", node.target_table, alias);
        link = fmt::format("{}.{} = {}.{}", alias, target_link, qualifier, outer_link);
        child_key = target_key;
        // The outer key is never NULL and the list holds no NULL, so the test is
        // true or false exactly where EXISTS is, under NOT too.
        if (children && context.children_as_key_in && node.quantifier == RelationQuantifier::Any &&
            catalog_key_column(context.catalog, node.table) == outer_link) {
            // The IS NOT NULL in this form is essential: one NULL in the list would turn a failed
            // IN from false into NULL, and a surrounding NOT would then lose the row. The subquery
            // does not mention the outer row, so SQLite can evaluate it once and look up the outer
            // rows by key.
            std::string child = "1";
            if (node.child) {
                auto compiled = compile_predicate(*node.child, node.target_table, alias, child_key, context, params);
                if (!compiled) return compiled;
                child = std::move(*compiled);
            }
            return fmt::format("{}.{} IN (SELECT {}.{} FROM {} WHERE {}.{} IS NOT NULL AND ({}))", qualifier, outer_link,
                               alias, target_link, from, alias, target_link, child);
        }
    }
    // Empty and AtLeast look only at whether linked rows exist or how many there are; the child
    // predicate is compiled just for Any, All and NoneMatch.
    switch (node.quantifier) {
    case RelationQuantifier::Any:
    case RelationQuantifier::All:
    case RelationQuantifier::NoneMatch: {
        // Without a child predicate the constant stands in, so that each linked row counts as
        // matching.
        std::string child = "1";
        if (node.child) {
            auto compiled = compile_predicate(*node.child, node.target_table, alias, child_key, context, params);
            if (!compiled) return compiled;
            child = std::move(*compiled);
        }
        if (node.quantifier == RelationQuantifier::Any)
            return fmt::format("EXISTS (SELECT 1 FROM {} WHERE {} AND ({}))", from, link, child);
        // All is phrased as "no linked row fails". IS NOT TRUE catches NULL as well as false, so a
        // row whose test is unknown breaks All, and an outer row without linked rows satisfies it.
        if (node.quantifier == RelationQuantifier::All)
            return fmt::format("NOT EXISTS (SELECT 1 FROM {} WHERE {} AND ({}) IS NOT TRUE)", from, link, child);
        // Here a child test that yields NULL does not count as a match, so such a row does not
        // spoil NoneMatch.
        return fmt::format("NOT EXISTS (SELECT 1 FROM {} WHERE {} AND ({}))", from, link, child);
    }
    case RelationQuantifier::Empty: return fmt::format("NOT EXISTS (SELECT 1 FROM {} WHERE {})", from, link);
    default:  // AtLeast: every code from 4 up
        // The count is bound as a signed 64-bit integer, so larger values are clamped to 2^63-1
        // instead of wrapping to a negative number, which each row would satisfy.
        params.push_back(SqlValue::Int(static_cast<std::int64_t>(
            std::min<std::uint64_t>(node.count, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))));
        return fmt::format("(SELECT COUNT(*) FROM {} WHERE {}) >= ?", from, link);
    }
}

std::string limit_text(std::uint64_t limit) {
    // SQLite reads LIMIT as a signed 64-bit integer; a larger count means "all rows".
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return fmt::format(" LIMIT {}", std::min(limit, max));
}

}  // namespace

SqlValue integer_key_value(std::uint64_t key) {
    // SQLite integers are signed, so a key with bit 63 set has no Int form and becomes Null rather
    // than a negative number: 7 gives Int(7), 2^63 gives Null.
    if (key >> 63) return SqlValue::Null();
    return SqlValue::Int(static_cast<std::int64_t>(key));
}

std::optional<RelationRoute> catalog_relation(const QueryCatalog& catalog, std::string_view table,
                                              std::string_view field) {
    // The first hit wins, in the order child relations, references, join relations. A child
    // relation can be entered from both ends: by `field` from the parent, which leads to many
    // children, or by `inverse` from the child, which leads to its one parent with the link
    // columns swapped.
    for (const auto& r : catalog.child_relations) {
        if (r.parent_table == table && r.field == field)
            return RouteChildren{r.child_key_column, r.foreign_key_column, r.parent_key_column};
        if (r.child_table == table && r.inverse == field)
            return RouteParent{r.parent_key_column, r.parent_key_column, r.foreign_key_column};
    }
    for (const auto& r : catalog.references) {
        if (r.table != table || r.field != field) continue;
        // The link always uses the referenced column, which need not be the key of that table. The
        // key is looked up separately because `KeyIn` and full-text tests in the child predicate
        // are written against it; the referenced column serves when the catalog does not know the
        // table.
        const auto key = catalog_key_column(catalog, r.referenced_table);
        return RouteParent{key ? std::string(*key) : r.referenced_column, r.referenced_column, r.column};
    }
    for (const auto& r : catalog.join_relations) {
        // Both ends use the same join table with the column roles exchanged. The second end is
        // reachable only if it has a field name of its own.
        if (r.first_table == table && r.first_field == field)
            return RouteMembers{r.join_table, r.first_column, r.second_column, r.first_key_column, r.second_key_column};
        if (r.second_table == table && r.second_field && *r.second_field == field)
            return RouteMembers{r.join_table, r.second_column, r.first_column, r.second_key_column, r.first_key_column};
    }
    return std::nullopt;
}

std::optional<std::string_view> catalog_key_column(const QueryCatalog& catalog, std::string_view table) {
    // The view points into the catalog's own string, so it must not outlive the catalog.
    if (auto t = find_table(catalog, table)) return std::string_view(t->key_column);
    return std::nullopt;
}

std::optional<std::string_view> catalog_fulltext_table(const QueryCatalog& catalog, std::string_view table) {
    auto t = find_table(catalog, table);
    if (t == nullptr || !t->fulltext_table) return std::nullopt;
    return std::string_view(*t->fulltext_table);
}

std::optional<std::string_view> catalog_spatial_index(const QueryCatalog& catalog, std::string_view table,
                                                      std::string_view latitude_column,
                                                      std::string_view longitude_column) {
    auto t = find_table(catalog, table);
    // The index serves only the declared pair of columns, latitude and longitude each in its own
    // role. For another pair the caller falls back to a plain range test.
    if (t == nullptr || !t->spatial_latitude || *t->spatial_latitude != latitude_column ||
        t->spatial_longitude != longitude_column)
        return std::nullopt;
    return std::string_view(t->spatial_index);
}

std::string query_error_message(const CompileError& error) {
    switch (error.kind) {
    case CompileErrorKind::FoldUnavailable:
    case CompileErrorKind::FoldWithRelation: return "case-insensitive predicate needs the driver's zezi_fold function";
    case CompileErrorKind::UnwiredRelation:
        return fmt::format("`{}.{}` is not a wired relation of this container", error.table, error.field);
    case CompileErrorKind::FullTextUndeclared: return "matches()/rank() needs a ModelTraits::full_text declaration";
    }
    return {};
}

// `table` is the catalog name used for lookups, `q` the name or alias written before columns, and
// `k` the key column. The text "1" means "no restriction", and the builders drop it when it is the
// whole condition. After an error `params` may already hold values of the parts compiled before
// it, so the caller has to discard them.
ExprResult compile_predicate(const Predicate& predicate, std::string_view table, std::string_view q,
                             std::string_view k, CompileContext& context, std::vector<SqlValue>& params) {
    return std::visit(
        Overloaded{
            [&](const MatchAll&) -> ExprResult { return "1"; },
            [&](const Eq& n) -> ExprResult {
                // `= NULL` is never true in SQL, so a Null value needs IS NULL. With any other
                // value, `Eq` and `Ne` alike leave out rows whose column is NULL.
                if (n.value.is_null()) return fmt::format("{}.{} IS NULL", q, n.column);
                return comparison(q, n.column, "=", n.value, params);
            },
            [&](const Ne& n) -> ExprResult {
                if (n.value.is_null()) return fmt::format("{}.{} IS NOT NULL", q, n.column);
                return comparison(q, n.column, "<>", n.value, params);
            },
            [&](const Lt& n) -> ExprResult { return comparison(q, n.column, "<", n.value, params); },
            [&](const Le& n) -> ExprResult { return comparison(q, n.column, "<=", n.value, params); },
            [&](const Gt& n) -> ExprResult { return comparison(q, n.column, ">", n.value, params); },
            [&](const Ge& n) -> ExprResult { return comparison(q, n.column, ">=", n.value, params); },
            [&](const Contains& n) -> ExprResult {
                // instr compares literally, so "%" and "_" in the pattern have no special meaning
                // as they would with LIKE.
                params.push_back(value_text(n.pattern));
                return fmt::format("instr({}.{}, ?) > 0", q, n.column);
            },
            [&](const ContainsFolded& n) -> ExprResult {
                // The pattern is folded once here and the column by zezi_fold for each row, so the
                // two must fold alike. Without that function in the driver the statement could not
                // run, hence the error up front.
                if (!catalog_has_fold(context.catalog)) return error(CompileErrorKind::FoldUnavailable);
                params.push_back(SqlValue::Text(text::fold(n.pattern)));
                return fmt::format("instr(zezi_fold({}.{}), ?) > 0", q, n.column);
            },
            [&](const StartsWith& n) -> ExprResult {
                // substr counts the characters of a text and not its bytes, so the bound length
                // has to be a character count. A prefix of one plain letter and one two-byte
                // letter is three bytes long but needs 2 here.
                params.push_back(SqlValue::Int(static_cast<std::int64_t>(text::char_count(n.prefix))));
                params.push_back(value_text(n.prefix));
                return fmt::format("substr({}.{}, 1, ?) = ?", q, n.column);
            },
            [&](const StartsWithFolded& n) -> ExprResult {
                if (!catalog_has_fold(context.catalog)) return error(CompileErrorKind::FoldUnavailable);
                std::string folded = text::fold(n.prefix);
                // The length is that of the folded prefix, since it is compared with the folded
                // column. It must be read before the string is moved away on the next push.
                params.push_back(SqlValue::Int(static_cast<std::int64_t>(text::char_count(folded))));
                params.push_back(SqlValue::Text(std::move(folded)));
                return fmt::format("substr(zezi_fold({}.{}), 1, ?) = ?", q, n.column);
            },
            [&](const Between& n) -> ExprResult {
                // Both ends are included, and a low bound above the high one matches nothing.
                params.push_back(n.low);
                params.push_back(n.high);
                return fmt::format("{}.{} BETWEEN ? AND ?", q, n.column);
            },
            [&](const In& n) -> ExprResult { return list_test(q, n.column, false, n.values, params); },
            [&](const NotIn& n) -> ExprResult { return list_test(q, n.column, true, n.values, params); },
            [&](const KeyIn& n) -> ExprResult {
                // Keys are compared in their stored form, which the catalog's converter supplies.
                // No keys means no rows, so the test is constant and binds nothing.
                if (n.keys.empty()) return "0";
                for (auto key : n.keys) params.push_back(context.catalog.key_to_value(key));
                return fmt::format("{}.{} IN ({})", q, k, placeholders(n.keys.size()));
            },
            [&](const Related& n) -> ExprResult { return compile_related(n, q, context, params); },
            [&](const And& n) -> ExprResult {
                // The left side is compiled first because its placeholders come first in the text.
                // The parentheses keep the pair together inside any surrounding operator.
                auto left = compile_predicate(*n.left, table, q, k, context, params);
                if (!left) return left;
                auto right = compile_predicate(*n.right, table, q, k, context, params);
                if (!right) return right;
                return fmt::format("({} AND {})", *left, *right);
            },
            [&](const Or& n) -> ExprResult {
                auto left = compile_predicate(*n.left, table, q, k, context, params);
                if (!left) return left;
                auto right = compile_predicate(*n.right, table, q, k, context, params);
                if (!right) return right;
                return fmt::format("({} OR {})", *left, *right);
            },
            [&](const Not& n) -> ExprResult {
                auto inner = compile_predicate(*n.inner, table, q, k, context, params);
                if (!inner) return inner;
                return fmt::format("NOT ({})", *inner);
            },
            [&](const Sql& n) -> ExprResult {
                // The fragment's values join the list at the place where its text lands, so there
                // must be exactly one for each of its placeholders. The parentheses stop an OR
                // inside the fragment from splitting the conditions around it.
                params.insert(params.end(), n.params.begin(), n.params.end());
                return fmt::format("({})", n.fragment.text());
            },
            [&](const Matches& n) -> ExprResult {
                // With a rank join the FROM clause already carries the MATCH and its parameter, so
                // nothing is bound here.
                if (context.rank_joined) return "1";
                auto fts = catalog_fulltext_table(context.catalog, table);
                if (!fts) return error(CompileErrorKind::FullTextUndeclared);
                // The special modes are for matches on the outer table. Inside a relation `q` is a
                // zezi_r alias, so the match keeps its index form in each part of a windowed
                // select.
                const OuterMatch mode = q == context.outer_qualifier ? context.outer_match : OuterMatch::Plain;
                if (mode == OuterMatch::Always) return "1";
                std::string tested;
                // Each mode but Plain needs the row test. The table record certainly exists,
                // because `catalog_fulltext_table` has just found it.
                if (mode != OuterMatch::Plain)
                    tested = row_match_test(*find_table(context.catalog, table), q, n.query, params);
                if (mode == OuterMatch::Tested) return tested;
                params.push_back(value_text(n.query));
                // The index's rowid is the row's key, so a match becomes a lookup of the key among
                // the matching rowids.
                std::string plain =
                    fmt::format("{}.{} IN (SELECT rowid FROM {} WHERE {} MATCH ?)", q, k, *fts, last_segment(*fts));
                if (mode == OuterMatch::Plain) return plain;
                // This form works only in a statement that defines zezi_cut. Both branches stand
                // in the text, so the parameters of both are bound whichever one runs: tokenizer
                // and query for the row test, then the query again for the index.
                return fmt::format("CASE WHEN (SELECT ok FROM zezi_cut) THEN {} ELSE {} END", tested, plain);
            },
            [&](const WithinBox& n) -> ExprResult {
                // Each range test takes its minimum and then its maximum. A box whose minimum lies
                // above its maximum matches nothing.
                const SqlValue bounds[] = {SqlValue::Real(n.min_latitude), SqlValue::Real(n.max_latitude),
                                           SqlValue::Real(n.min_longitude), SqlValue::Real(n.max_longitude)};
                params.insert(params.end(), std::begin(bounds), std::end(bounds));
                std::string box = fmt::format("({0}.{1} BETWEEN ? AND ? AND {0}.{2} BETWEEN ? AND ?)", q,
                                              n.latitude_column, n.longitude_column);
                auto index = catalog_spatial_index(context.catalog, table, n.latitude_column, n.longitude_column);
                if (!index) return box;
                // The index test precedes the box in the text although it is bound second; that is
                // harmless because both take the same four values in the same order. The index
                // finds entries that overlap the box, and the exact column test then decides.
                params.insert(params.end(), std::begin(bounds), std::end(bounds));
                return fmt::format(
                    "({0}.{1} IN (SELECT {1} FROM {2} WHERE max_lat >= ? AND min_lat <= ? AND max_lon >= ? AND "
                    "min_lon <= ?) AND {3})",
                    q, k, *index, box);
            },
        },
        predicate.node);
}

namespace {

// The ORDER BY terms of a key select: the query's order, then the key ascending.
std::string order_text(std::string_view table, std::string_view key, const Query& query) {
    // Ending on the key makes the order total, so rows that tie elsewhere are cut the same way by
    // each LIMIT. Newest first on articles gives "articles.published_at DESC, articles.id ASC". A
    // rank term ignores its `ascending` flag.
    std::string out;
    for (const auto& term : query.order) {
        if (term.rank)
            out += "zezi_rank.rank, ";
        else
            fmt::format_to(std::back_inserter(out), "{}.{} {}, ", table, term.column, term.ascending ? "ASC" : "DESC");
    }
    fmt::format_to(std::back_inserter(out), "{}.{} ASC", table, key);
    return out;
}

// Full-text matches of the outer table itself (relations reach other tables); `negated`
// is set when one of them stands under a NOT, where dropping rows would add some.
void count_outer_matches(const Predicate& predicate, bool under_not, std::size_t& count, bool& negated) {
    // `negated` is only ever set, never cleared, so a match under two NOTs counts as negated too.
    std::visit(Overloaded{
                   [&](const Matches&) {
                       ++count;
                       negated = negated || under_not;
                   },
                   [&](const And& n) {
                       count_outer_matches(*n.left, under_not, count, negated);
                       count_outer_matches(*n.right, under_not, count, negated);
                   },
                   [&](const Or& n) {
                       count_outer_matches(*n.left, under_not, count, negated);
                       count_outer_matches(*n.right, under_not, count, negated);
                   },
                   [&](const Not& n) { count_outer_matches(*n.inner, true, count, negated); },
                   [](const auto&) {},
               },
               predicate.node);
}

// The sum of every full-text match's index rows, each counted up to `cap`: a bound
// of the rows a search can match when its matches reach the outer table only
// directly or through children, which is what the read from the matches needs.
void sum_match_rows(const Predicate& predicate, std::string_view table, const QueryCatalog& catalog,
                    std::uint64_t cap, std::string& sum, std::vector<SqlValue>& params) {
    std::visit(Overloaded{
                   [&](const Matches& n) {
                       // Each term starts with " + " so that the caller can put a 0 in front,
                       // which keeps the sum valid even if nothing is added. The LIMIT inside the
                       // count stops reading at `cap` rows, so a very common word costs no more
                       // than that. A table without a full-text index adds nothing.
                       const auto fts = catalog_fulltext_table(catalog, table);
                       if (!fts) return;
                       params.push_back(value_text(n.query));
                       fmt::format_to(std::back_inserter(sum),
                                      " + (SELECT count(*) FROM (SELECT rowid FROM {} WHERE {} MATCH ? LIMIT {}))",
                                      *fts, last_segment(*fts), cap);
                   },
                   [&](const Related& n) {
                       if (n.child) sum_match_rows(*n.child, n.target_table, catalog, cap, sum, params);
                   },
                   [&](const And& n) {
                       sum_match_rows(*n.left, table, catalog, cap, sum, params);
                       sum_match_rows(*n.right, table, catalog, cap, sum, params);
                   },
                   [&](const Or& n) {
                       sum_match_rows(*n.left, table, catalog, cap, sum, params);
                       sum_match_rows(*n.right, table, catalog, cap, sum, params);
                   },
                   [&](const Not& n) { sum_match_rows(*n.inner, table, catalog, cap, sum, params); },
                   [](const auto&) {},
               },
               predicate.node);
}

}  // namespace

// The plain form of the key select, and the fallback of the windowed one. It yields one column,
// the key, in the query's order.
CompileResult build_key_select(std::string_view table, const Query& query, const QueryCatalog& catalog) {
    auto key = catalog_key_column(catalog, table);
    if (!key) return error(CompileErrorKind::UnwiredRelation);
    CompileContext context{catalog};
    CompiledQuery out;
    std::string from(table);
    bool has_rank = std::any_of(query.order.begin(), query.order.end(), [](const OrderTerm& t) { return t.rank; });
    if (has_rank) {
        auto fts = catalog_fulltext_table(catalog, table);
        if (!fts) return error(CompileErrorKind::FullTextUndeclared);
        auto match = find_fulltext_query(query.predicate);
        if (!match) return error(CompileErrorKind::FullTextUndeclared);
        // This value must be the first one, since the join's MATCH stands in the FROM clause ahead
        // of the WHERE conditions.
        out.params.push_back(SqlValue::Text(std::move(*match)));
        from = fmt::format("{0} JOIN {1} AS zezi_rank ON zezi_rank.rowid = {0}.{2} AND zezi_rank.{3} MATCH ?", table,
                           *fts, *key, last_segment(*fts));
        context.rank_joined = true;
    }
    auto where = compile_predicate(query.predicate, table, table, *key, context, out.params);
    if (!where) return std::unexpected(std::move(where).error());
    out.sql = fmt::format("SELECT {}.{} FROM {}", table, *key, from);
    if (*where != "1") fmt::format_to(std::back_inserter(out.sql), " WHERE {}", *where);
    out.sql += " ORDER BY " + order_text(table, *key, query);
    if (query.limit) out.sql += limit_text(*query.limit);
    return out;
}

// Answers a limited search by testing a window of the first rows in order before turning to the
// index. With limit 500 the window is 2000 rows. If at least 500 of them match, the ordered walk
// with the row test will do. If only 30 match and the index holds 900 hits, 900 < 2000 selects the
// read by key. With 5000 hits the count stops at 2000, which is not below 2000, so the rows are
// walked in order and tested against the index.
CompileResult build_windowed_key_select(std::string_view table, const Query& query, const QueryCatalog& catalog) {
    // Candidates per row of the limit.
    constexpr std::uint64_t kWindowFactor = 4;
    constexpr std::uint64_t kLargestLimit = 10'000;
    std::size_t matches = 0;
    bool negated = false;
    count_outer_matches(query.predicate, false, matches, negated);
    const bool has_rank = std::any_of(query.order.begin(), query.order.end(), [](const OrderTerm& t) { return t.rank; });
    auto key = catalog_key_column(catalog, table);
    const CatalogTable* record = find_table(catalog, table);
    // The window replaces the match by "1", which may only widen the result; under a NOT it would
    // remove rows instead. Exactly one match is required because a single query text is checked
    // with the function below. The upper limit keeps the window at 40,000 rows or fewer, so the
    // multiplication cannot overflow.
    if (!query.limit || *query.limit == 0 || *query.limit > kLargestLimit || has_rank || matches != 1 || negated ||
        !key || record == nullptr || !record->fulltext_table || record->fulltext_columns.empty() ||
        record->fulltext_tokenizer.empty())
        return build_key_select(table, query, catalog);
    const std::uint64_t limit = *query.limit;
    const std::uint64_t window = limit * kWindowFactor;
    const std::string order = order_text(table, *key, query);

    CompileContext context{catalog};
    context.outer_qualifier = table;
    CompiledQuery out;
    // Compiles the same predicate again in another mode and appends its values to the common list.
    // The calls must therefore follow the order in which the parts stand in the statement; the
    // shared context also keeps aliases distinct across the parts.
    auto part = [&](OuterMatch mode) {
        context.outer_match = mode;
        return compile_predicate(query.predicate, table, table, *key, context, out.params);
    };
    auto candidates = part(OuterMatch::Always);
    if (!candidates) return std::unexpected(std::move(candidates).error());
    fmt::format_to(std::back_inserter(out.sql),
                   "WITH zezi_window AS (SELECT {0}.{1} AS k FROM {0} WHERE {2} ORDER BY {3} LIMIT {4}), ", table, *key,
                   *candidates, order, window);
    // A window short of its size holds every candidate, so it answers whatever it
    // matched. When it does not, few index matches (no more than the window holds)
    // are read by key and sorted; more are tested walking the rows in order.
    std::string match_rows;
    // These values come before the function's own, because the sum is spliced into the CASE that
    // precedes the inner SELECT.
    sum_match_rows(query.predicate, table, catalog, window, match_rows, out.params);
    // The function decides this query (it answers NULL for every row otherwise).
    out.params.push_back(SqlValue::Text(record->fulltext_tokenizer));
    // The dereference is covered by the check above: one match on the outer table was counted, and
    // the search for its text visits the same kinds of node.
    out.params.push_back(value_text(*find_fulltext_query(query.predicate)));
    auto tested = part(OuterMatch::Tested);
    if (!tested) return std::unexpected(std::move(tested).error());
    fmt::format_to(std::back_inserter(out.sql),
                   "zezi_cut AS (SELECT ok, CASE WHEN ok THEN 0 ELSE 0{5} < {4} END AS few FROM (SELECT "
                   "zezi_fts_match(?, ?) IS NOT NULL AND ((SELECT count(*) FROM zezi_window) < {4} OR (SELECT count(*) "
                   "FROM (SELECT 1 FROM {0} WHERE {0}.{1} IN (SELECT k FROM zezi_window) AND {2} LIMIT {3})) >= {3}) "
                   "AS ok)) ",
                   table, *key, *tested, limit, window, match_rows);

    // Two statements, one of which reads no row; each has its own plan. The read by
    // key sorts on expressions, so that no index order tempts the planner to walk.
    std::string columns = fmt::format("{}.{} AS zezi_k", table, *key);
    // UNION ALL promises no order, so each half also returns its sort columns and the outermost
    // ORDER BY sorts by them. They are numbered by position, so a column that appears twice in the
    // order still gets two distinct names. Rank terms cannot occur here, as they took the
    // fallback.
    std::string unordered_order;
    std::string outer_order;
    for (std::size_t i = 0; i < query.order.size(); ++i) {
        const OrderTerm& term = query.order[i];
        const char* direction = term.ascending ? "ASC" : "DESC";
        fmt::format_to(std::back_inserter(columns), ", {}.{} AS zezi_o{}", table, term.column, i);
        fmt::format_to(std::back_inserter(unordered_order), "+{}.{} {}, ", table, term.column, direction);
        fmt::format_to(std::back_inserter(outer_order), "zezi_o{} {}, ", i, direction);
    }
    fmt::format_to(std::back_inserter(unordered_order), "+{}.{} ASC", table, *key);
    outer_order += "zezi_k ASC";
    auto chosen = part(OuterMatch::Chosen);
    if (!chosen) return std::unexpected(std::move(chosen).error());
    // Set only after the ordered walk has been compiled, so the walk keeps EXISTS, which tests one
    // row at a time, while the read by key can start from the matching children.
    context.children_as_key_in = true;
    auto by_key = part(OuterMatch::Plain);
    if (!by_key) return std::unexpected(std::move(by_key).error());
    // The choice is the limit: a statement limited to no row reads none, whereas a
    // WHERE term that holds for no row is tested after the index lookups.
    fmt::format_to(std::back_inserter(out.sql),
                   "SELECT zezi_k FROM (SELECT * FROM (SELECT {0} FROM {1} WHERE {2} ORDER BY {3} LIMIT (SELECT CASE "
                   "WHEN few THEN 0 ELSE {4} END FROM zezi_cut)) UNION ALL SELECT * FROM (SELECT {0} FROM {1} WHERE {5} "
                   "ORDER BY {6} LIMIT (SELECT CASE WHEN few THEN {4} ELSE 0 END FROM zezi_cut))) ORDER BY {7}",
                   columns, table, *chosen, order, limit, *by_key, unordered_order, outer_order);
    return out;
}

// Counts all matching rows; the query's order and limit play no part. A query limited to 500 with
// 1200 matches counts 1200.
CompileResult build_count_select(std::string_view table, const Query& query, const QueryCatalog& catalog) {
    auto key = catalog_key_column(catalog, table);
    if (!key) return error(CompileErrorKind::UnwiredRelation);
    CompileContext context{catalog};
    CompiledQuery out;
    auto where = compile_predicate(query.predicate, table, table, *key, context, out.params);
    if (!where) return std::unexpected(std::move(where).error());
    out.sql = fmt::format("SELECT COUNT(*) FROM {}", table);
    if (*where != "1") fmt::format_to(std::back_inserter(out.sql), " WHERE {}", *where);
    return out;
}

CompileResult build_grouped_count_select(std::string_view table, const Query& query, std::string_view column,
                                         const QueryCatalog& catalog) {
    auto counted = build_count_select(table, query, catalog);
    if (!counted) return counted;
    // Swaps the leading "SELECT COUNT(*)" for one that names the column as well and keeps the
    // rest, giving "SELECT feed, COUNT(*) FROM ... GROUP BY feed". The column is written into the
    // text and adds no placeholder, so the parameters stay valid. Rows with a NULL column form a
    // group of their own.
    counted->sql = fmt::format("SELECT {0}, COUNT(*){1} GROUP BY {0}", column,
                               std::string_view(counted->sql).substr(std::string_view("SELECT COUNT(*)").size()));
    return counted;
}

// Selects the key and the columns the query reads, with the conditions that need folding left out.
// The result can thus hold rows that do not match, and the reader has to test those conditions
// itself. No LIMIT is written, even if the query has one, since it would count such rows too.
CompileResult build_row_select(std::string_view table, const Query& query, const QueryCatalog& catalog) {
    // The two are refused together wherever they stand in the tree, even in separate conjuncts.
    if (predicate_has_relation(query.predicate) && predicate_needs_fold(query.predicate))
        return error(CompileErrorKind::FoldWithRelation);
    auto key = catalog_key_column(catalog, table);
    if (!key) return error(CompileErrorKind::UnwiredRelation);
    CompileContext context{catalog};
    CompiledQuery out;
    std::vector<std::string> conjuncts;
    for (const Predicate* conjunct : flatten_and(query.predicate)) {
        // A conjunct is dropped whole if folding occurs anywhere in it. From `unread = 1 AND
        // (folded title test OR feed = 2)` only `unread = 1` reaches SQL. Dropping a top-level
        // conjunct can only add rows, never lose one.
        if (predicate_needs_fold(*conjunct)) continue;
        auto compiled = compile_predicate(*conjunct, table, table, *key, context, out.params);
        if (!compiled) return std::unexpected(std::move(compiled).error());
        if (*compiled != "1") conjuncts.push_back(std::move(*compiled));
    }
    // `columns` records the select order, so column i of the list is result column i + 1, after
    // the key.
    for (auto column : query_reads(query).columns) out.columns.emplace_back(column);
    out.sql = fmt::format("SELECT {}.{}", table, *key);
    for (const auto& column : out.columns) fmt::format_to(std::back_inserter(out.sql), ", {}.{}", table, column);
    fmt::format_to(std::back_inserter(out.sql), " FROM {}", table);
    // Joining with a bare AND is sound because an `Or` arrives in its own parentheses.
    if (!conjuncts.empty()) fmt::format_to(std::back_inserter(out.sql), " WHERE {}", fmt::join(conjuncts, " AND "));
    out.sql += " ORDER BY ";
    for (const auto& term : query.order)
        if (!term.rank)
            fmt::format_to(std::back_inserter(out.sql), "{}.{} {}, ", table, term.column, term.ascending ? "ASC" : "DESC");
    fmt::format_to(std::back_inserter(out.sql), "{}.{} ASC", table, *key);
    return out;
}

bool predicate_needs_fold(const Predicate& predicate) {
    // Unlike `predicate_has_relation`, which stops at the first relation, this also looks into a
    // relation's child predicate.
    return std::visit(Overloaded{
                          [](const ContainsFolded&) { return true; },
                          [](const StartsWithFolded&) { return true; },
                          [](const And& n) { return predicate_needs_fold(*n.left) || predicate_needs_fold(*n.right); },
                          [](const Or& n) { return predicate_needs_fold(*n.left) || predicate_needs_fold(*n.right); },
                          [](const Not& n) { return predicate_needs_fold(*n.inner); },
                          [](const Related& n) { return n.child && predicate_needs_fold(*n.child); },
                          [](const auto&) { return false; },
                      },
                      predicate.node);
}

bool predicate_has_relation(const Predicate& predicate) {
    return std::visit(
        Overloaded{
            [](const Related&) { return true; },
            [](const And& n) { return predicate_has_relation(*n.left) || predicate_has_relation(*n.right); },
            [](const Or& n) { return predicate_has_relation(*n.left) || predicate_has_relation(*n.right); },
            [](const Not& n) { return predicate_has_relation(*n.inner); },
            [](const auto&) { return false; },
        },
        predicate.node);
}

std::optional<std::string> find_fulltext_query(const Predicate& predicate) {
    // Returns the text of the leftmost match, as a copy. Relations are not entered, so a match on
    // a related table is not found.
    return std::visit(Overloaded{
                          [](const Matches& m) -> std::optional<std::string> { return m.query; },
                          [](const Not& n) { return find_fulltext_query(*n.inner); },
                          [](const And& n) {
                              auto left = find_fulltext_query(*n.left);
                              return left ? left : find_fulltext_query(*n.right);
                          },
                          [](const Or& n) {
                              auto left = find_fulltext_query(*n.left);
                              return left ? left : find_fulltext_query(*n.right);
                          },
                          [](const auto&) -> std::optional<std::string> { return std::nullopt; },
                      },
                      predicate.node);
}

namespace {
void flatten_into(const Predicate& predicate, std::vector<const Predicate*>& out) {
    // Only nested `And` nodes are opened, left to right: a AND (b AND c) gives a, b, c, while an
    // `Or` or `Not` stays one entry. The pointers refer to nodes of the given tree, which must
    // outlive the list.
    if (auto n = predicate.get_if<And>()) {
        flatten_into(*n->left, out);
        flatten_into(*n->right, out);
    } else {
        out.push_back(&predicate);
    }
}
}  // namespace

std::vector<const Predicate*> flatten_and(const Predicate& predicate) {
    std::vector<const Predicate*> out;
    flatten_into(predicate, out);
    return out;
}

}  // namespace zezi_persistence
