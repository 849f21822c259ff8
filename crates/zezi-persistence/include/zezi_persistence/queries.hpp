#pragma once
// What application code wants to read from one model table: a `Query` of a
// `Predicate` filter tree, an optional limit and order terms.
//
// The same tree is compiled to SQL (compile.hpp), evaluated in memory against fetched
// rows when the connection cannot run part of it (`filter_eval`), and walked for the
// columns and relations it reads (`query_reads`) so live queries only go stale on
// changes that concern them.
//
// Names (columns, tables, relation fields) are borrowed static text owned by the
// model declarations; they are written into SQL unquoted, so they must never come
// from outside input. Values always travel as bound parameters. Trees are move-only
// values; `filter_clone` makes a deep copy.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zezi_persistence/values.hpp"

namespace zezi_persistence {

struct Predicate;
using PredicateBox = std::unique_ptr<Predicate>;

// The text of a raw SQL predicate. Only text fixed when the program is compiled can
// become one (a literal or a constexpr declared name): the constructors are
// consteval and read every byte, and only constant data can be read while
// compiling, so neither outside input nor a view over a buffer filled at run time
// can be turned into SQL text. Values go into `Sql::params`.
class SqlFragment {
public:
    consteval SqlFragment(const char* text) : m_text(constant_text(text)) {}  // NOLINT: implicit from literals
    consteval SqlFragment(std::string_view text) : m_text(constant_text(text)) {}
    constexpr std::string_view text() const { return m_text; }
    friend constexpr bool operator==(SqlFragment a, SqlFragment b) { return a.m_text == b.m_text; }

private:
    static consteval std::string_view constant_text(std::string_view text)
    {
        for (const char c : text)
            if (c == '\0') throw "an SQL fragment holds a NUL byte";
        return text;
    }
    std::string_view m_text;
};

// ---- Nodes --------------------------------------------------------------------------

struct MatchAll {};
// A NULL value asks for a NULL column.
struct Eq { std::string_view column; SqlValue value; };
// A NULL value asks for a non-NULL column.
struct Ne { std::string_view column; SqlValue value; };
struct Lt { std::string_view column; SqlValue value; };
struct Le { std::string_view column; SqlValue value; };
struct Gt { std::string_view column; SqlValue value; };
struct Ge { std::string_view column; SqlValue value; };
struct Contains { std::string_view column; std::string pattern; };
struct ContainsFolded { std::string_view column; std::string pattern; };  // both sides lower-cased
struct StartsWith { std::string_view column; std::string prefix; };
struct StartsWithFolded { std::string_view column; std::string prefix; };
struct Between { std::string_view column; SqlValue low; SqlValue high; };  // both ends inclusive
// `values` must be in ascending `value_order`.
struct In { std::string_view column; std::vector<SqlValue> values; };
struct NotIn { std::string_view column; std::vector<SqlValue> values; };
// The row's own stored key is one of `keys`, which must be ascending.
struct KeyIn { std::vector<std::uint64_t> keys; };

enum class RelationQuantifier : std::uint8_t {
    Any = 0,        // some related row satisfies the child
    All = 1,        // every related row satisfies it (unknown counts as failing)
    NoneMatch = 2,  // no related row satisfies it
    Empty = 3,      // no related row at all (child unused)
    AtLeast = 4,    // at least `count` related rows (child unused)
};

// A condition on the rows reached from `table` through its relation field `field`;
// `child` is stated over `target_table`'s columns.
struct Related {
    RelationQuantifier quantifier = RelationQuantifier::Any;
    std::uint64_t count = 0;
    std::string_view table;
    std::string_view field;
    std::string_view target_table;
    PredicateBox child;
};

struct And { PredicateBox left; PredicateBox right; };
struct Or { PredicateBox left; PredicateBox right; };
struct Not { PredicateBox inner; };
// A raw boolean SQL expression with its own "?" parameters, in order.
struct Sql { SqlFragment fragment; std::vector<SqlValue> params; };
// Full-text match of the row against `query`; `columns` (the table's full-text
// columns, static) only serve `query_reads`.
struct Matches { std::string query; std::span<const std::string_view> columns; };
struct WithinBox {
    std::string_view latitude_column;
    std::string_view longitude_column;
    double min_latitude = 0, max_latitude = 0, min_longitude = 0, max_longitude = 0;
};

struct Predicate {
    using Node = std::variant<MatchAll, Eq, Ne, Lt, Le, Gt, Ge, Contains, ContainsFolded, StartsWith,
                              StartsWithFolded, Between, In, NotIn, KeyIn, Related, And, Or, Not, Sql, Matches,
                              WithinBox>;
    Node node;

    Predicate() : node(MatchAll{}) {}
    template <class N>
        requires std::is_constructible_v<Node, N&&> && (!std::is_same_v<std::remove_cvref_t<N>, Predicate>)
    Predicate(N&& n) : node(std::forward<N>(n)) {}  // NOLINT: nodes convert implicitly
    Predicate(Predicate&&) noexcept;
    Predicate& operator=(Predicate&&) noexcept;
    ~Predicate();

    template <class N>
    const N* get_if() const { return std::get_if<N>(&node); }
};

// Deep structural equality (values compared strictly).
bool operator==(const Predicate& a, const Predicate& b);

inline PredicateBox box(Predicate p) { return std::make_unique<Predicate>(std::move(p)); }

Predicate filter_and(Predicate left, Predicate right);
Predicate filter_or(Predicate left, Predicate right);
Predicate filter_not(Predicate inner);
Predicate filter_clone(const Predicate& predicate);

// ---- Queries ------------------------------------------------------------------------

struct OrderTerm {
    std::string_view column;
    bool ascending = true;
    // Orders by the full-text rank of the query's `Matches`; column and direction unused.
    bool rank = false;
    friend bool operator==(const OrderTerm&, const OrderTerm&) = default;
};

struct Query {
    std::optional<std::uint64_t> limit;
    Predicate predicate;  // MatchAll
    std::vector<OrderTerm> order;  // most significant first
};

bool operator==(const Query& a, const Query& b);
Query query_clone(const Query& query);

// Replaces a MatchAll predicate, else ANDs the new one on the right.
Query query_filter(Query query, Predicate predicate);
Query query_order_by(Query query, OrderTerm term);

// ---- In-memory evaluation -------------------------------------------------------------

enum class Truth : std::uint8_t { False, True, Unknown };  // Unknown plays SQL NULL

class FieldReader {
public:
    // A copy of the column's value, or nothing when the row has no such column.
    virtual std::optional<SqlValue> read_field(std::string_view column) const = 0;

protected:
    ~FieldReader() = default;
};

// A fetched row: values[0] is the key column's value, values[i + 1] belongs to names[i].
struct RowView {
    std::span<const std::string> names;
    std::span<const SqlValue> values;
};

std::optional<SqlValue> row_field_read(const RowView& view, std::string_view column);

class RowViewReader final : public FieldReader {
public:
    explicit RowViewReader(const RowView& view) : m_view(view) {}
    std::optional<SqlValue> read_field(std::string_view column) const override { return row_field_read(m_view, column); }

private:
    RowView m_view;
};

// Three-valued evaluation of `predicate` against one row whose stored key is `key`.
// `Related`, `Sql` and `Matches` are left to SQL and count as true here.
Truth filter_eval(const Predicate& predicate, std::uint64_t key, const FieldReader& reader);

// ---- Read sets -------------------------------------------------------------------------

struct RelationRead {
    std::vector<std::string_view> columns;  // of the target table, read by the child
    std::string_view table;
    std::string_view field;
    std::string_view target_table;
    friend bool operator==(const RelationRead&, const RelationRead&) = default;
};

struct QueryReads {
    std::vector<std::string_view> columns;  // own table, first use first
    std::vector<RelationRead> relations;    // outer before nested
    friend bool operator==(const QueryReads&, const QueryReads&) = default;
};

void collect_columns_read(const Predicate& predicate, std::vector<std::string_view>& columns);
void collect_relation_reads(const Predicate& predicate, std::vector<RelationRead>& relations);
QueryReads query_reads(const Query& query);

// What a live query keeps of its query.
struct LiveQuerySpec {
    Query query;
    std::vector<std::uint64_t> result_keys;
    QueryReads reads;
};

LiveQuerySpec live_query_spec(Query query);
void live_query_store_result(LiveQuerySpec& spec, std::vector<std::uint64_t> keys);

}  // namespace zezi_persistence
