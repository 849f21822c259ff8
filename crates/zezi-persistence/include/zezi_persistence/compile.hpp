#pragma once
// Compiling a `Query` over one model table into SQLite statements with "?"
// placeholders and the values to bind, in placeholder order.
//
//   key select    the matching rows' keys in query order, with the limit (row mode);
//   count select  the number of matching rows (count mode);
//   row select    key plus every column the query reads, without the case-insensitive
//                 conjuncts and without limit: the fallback when the connection has no
//                 `zezi_fold`; the caller runs `filter_eval` on each row and cuts to
//                 the limit itself.
//
// Schema questions go to a `QueryCatalog`, a snapshot of the container's tables and
// relations, so compiling is a pure function that touches no shared state. Only names
// from the catalog and the query's declared names are written into SQL text; every
// value is bound, except the limit, which is a number written in decimal.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zezi_persistence/queries.hpp"
#include "zezi_persistence/values.hpp"

namespace zezi_persistence {

struct CatalogTable {
    std::string name;
    std::string key_column;
    std::optional<std::string> fulltext_table;    // may be schema-qualified ("main.x_fts")
    std::optional<std::string> spatial_latitude;  // a spatial index exists when set
    std::string spatial_longitude;
    std::string spatial_index;
    std::vector<std::string> fulltext_columns;  // what `fulltext_table` indexes, with its `tokenize` option
    std::string fulltext_tokenizer;
};

// One-to-many by a foreign-key column of the child table.
struct CatalogChildRelation {
    std::string parent_table;
    std::string field;  // the relation field on the parent
    std::string parent_key_column;
    std::string child_table;
    std::string child_key_column;
    std::string inverse;  // the child's reference field
    std::string foreign_key_column;
};

// Many-to-many through a join table.
struct CatalogJoinRelation {
    std::string join_table;
    std::string first_table;
    std::string first_field;
    std::string first_key_column;
    std::string second_table;
    std::string second_key_column;
    std::string first_column;   // join column referring to the first table
    std::string second_column;  // join column referring to the second table
    std::optional<std::string> second_field;  // absent until the second side claims it
};

// The value under which a row with this stored key is stored. The default knows only
// integer keys (top bit clear) and gives Null for interned ones; a container installs
// the model store's resolver.
using KeyValueFn = SqlValue (*)(std::uint64_t key);
SqlValue integer_key_value(std::uint64_t key);

// A column of `table` naming a row of `referenced_table`, reached through `field`.
struct CatalogReference {
    std::string table;
    std::string field;
    std::string column;
    std::string referenced_table;
    std::string referenced_column;
    friend bool operator==(const CatalogReference&, const CatalogReference&) = default;
};

struct QueryCatalog {
    std::vector<CatalogTable> tables;
    std::vector<CatalogChildRelation> child_relations;
    std::vector<CatalogJoinRelation> join_relations;
    std::vector<CatalogReference> references;
    bool has_fold = false;
    KeyValueFn key_to_value = integer_key_value;
};

struct RouteChildren {
    std::string target_key_column, target_link_column, outer_link_column;
    friend bool operator==(const RouteChildren&, const RouteChildren&) = default;
};
struct RouteParent {
    std::string target_key_column, target_link_column, outer_link_column;
    friend bool operator==(const RouteParent&, const RouteParent&) = default;
};
struct RouteMembers {
    std::string join_table, join_to_outer, join_to_target, outer_key_column, target_key_column;
    friend bool operator==(const RouteMembers&, const RouteMembers&) = default;
};
using RelationRoute = std::variant<RouteChildren, RouteParent, RouteMembers>;

// Child relations first (parent side, then child side of each), then references,
// then join relations (first side, then second side); the first match answers.
std::optional<RelationRoute> catalog_relation(const QueryCatalog& catalog, std::string_view table,
                                              std::string_view field);
// These three look only at the first table of that name.
std::optional<std::string_view> catalog_key_column(const QueryCatalog& catalog, std::string_view table);
std::optional<std::string_view> catalog_fulltext_table(const QueryCatalog& catalog, std::string_view table);
std::optional<std::string_view> catalog_spatial_index(const QueryCatalog& catalog, std::string_view table,
                                                      std::string_view latitude_column,
                                                      std::string_view longitude_column);
inline bool catalog_has_fold(const QueryCatalog& catalog) { return catalog.has_fold; }

enum class CompileErrorKind : std::uint8_t { FoldUnavailable, FoldWithRelation, UnwiredRelation, FullTextUndeclared };

struct CompileError {
    CompileErrorKind kind;
    std::string table;  // UnwiredRelation only (both empty: the query's table is unknown)
    std::string field;
    friend bool operator==(const CompileError&, const CompileError&) = default;
};

// The text a container writes, without kind prefix, into its error signal.
std::string query_error_message(const CompileError& error);

struct CompiledQuery {
    std::string sql;
    std::vector<SqlValue> params;      // one per "?", in text order
    std::vector<std::string> columns;  // row select: the columns after the key
};

using CompileResult = std::expected<CompiledQuery, CompileError>;

// How `build_windowed_key_select` writes a full-text match of the outer table.
enum class OuterMatch : std::uint8_t {
    Plain,   // the ordinary IN test
    Always,  // "1": the window of candidates, before any match is known
    Tested,  // `zezi_fts_match` over the row's own columns
    Chosen,  // that test when the window answers the query, else the plain test
};

// Per-statement state shared by every nested compilation.
struct CompileContext {
    const QueryCatalog& catalog;
    bool rank_joined = false;
    std::uint32_t alias_counter = 0;
    OuterMatch outer_match = OuterMatch::Plain;
    std::string_view outer_qualifier;  // the qualifier `outer_match` applies to
    // A relation to children keyed by the outer row's own key written as an IN test
    // of that key (the same rows), which the planner can drive from the children.
    bool children_as_key_in = false;
};

// The SQL boolean expression of one node; appends its values to `params`.
std::expected<std::string, CompileError> compile_predicate(const Predicate& predicate, std::string_view table,
                                                           std::string_view qualifier, std::string_view key_column,
                                                           CompileContext& context, std::vector<SqlValue>& params);

CompileResult build_key_select(std::string_view table, const Query& query, const QueryCatalog& catalog);
// The same keys as `build_key_select`, faster for a limited query with one full-text
// match of the table itself (a search over a large table, where a short prefix
// matches most rows). Building the IN list of every match is what costs there: a
// prefix makes the index merge the posting lists of every term it begins. So the
// statement takes the newest candidates in query order without the match (4 x
// limit of them) and tests the match on their own text (`zezi_fts_match`). When at
// least `limit` of them match, or there are fewer candidates than the window holds,
// the answer lies among them: the rows are read in query order and tested the same
// way until the limit. Otherwise, or when the function cannot decide the query, the
// plain IN test answers: the index's matches read by key and sorted when they are
// fewer than the window holds (a rare word), else the rows walked in query order.
// Other queries compile as `build_key_select` does.
CompileResult build_windowed_key_select(std::string_view table, const Query& query, const QueryCatalog& catalog);
CompileResult build_count_select(std::string_view table, const Query& query, const QueryCatalog& catalog);
// `SELECT column, COUNT(*) ... GROUP BY column`; `column` must be a declared column.
CompileResult build_grouped_count_select(std::string_view table, const Query& query, std::string_view column,
                                         const QueryCatalog& catalog);
CompileResult build_row_select(std::string_view table, const Query& query, const QueryCatalog& catalog);

// Tree walks.
bool predicate_needs_fold(const Predicate& predicate);
bool predicate_has_relation(const Predicate& predicate);
std::optional<std::string> find_fulltext_query(const Predicate& predicate);
std::vector<const Predicate*> flatten_and(const Predicate& predicate);

}  // namespace zezi_persistence
