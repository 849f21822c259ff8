/*
 * Builds, copies, compares and evaluates trees of filter conditions, and works out what a query
 * built on such a tree reads. Inner nodes own their children through boxes, so cloning, comparing,
 * evaluating and collecting all recurse down the tree. Queries and predicates pass through the
 * builders by value: each call consumes its argument and returns the extended one. Evaluation
 * takes column values from a FieldReader and answers True, False or Unknown, so that NULL keeps
 * its SQL meaning through And, Or and Not. A live query spec pairs a query with its read set,
 * gathered once when the spec is made, and has its result keys stored later.
 */
#include "zezi_persistence/queries.hpp"

#include <algorithm>

#include "overloaded.hpp"
#include "text.hpp"

namespace zezi_persistence {

// Declaring the moves leaves the class without an implicit copy, so a duplicate has to be asked
// for through filter_clone.
Predicate::Predicate(Predicate&&) noexcept = default;
Predicate& Predicate::operator=(Predicate&&) noexcept = default;
Predicate::~Predicate() = default;

namespace {

using detail::Overloaded;

// Deep copy of a child: a null box stays null, and anything else recurses through filter_clone, so
// the copy shares no node with the source.
PredicateBox clone_box(const PredicateBox& p) { return p ? box(filter_clone(*p)) : nullptr; }

// Compares what the boxes hold, not their addresses. Two null boxes are equal; a null one never
// equals a filled one.
bool box_eq(const PredicateBox& a, const PredicateBox& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

bool values_eq(const std::vector<SqlValue>& a, const std::vector<SqlValue>& b) { return a == b; }

// Structural equality, not logical: And(a, b) and And(b, a) differ although they accept the same
// rows.
bool node_eq(const Predicate::Node& a, const Predicate::Node& b) {
    // Must come before the visit: std::get<T>(b) below throws when b holds another alternative
    // than a.
    if (a.index() != b.index()) return false;
    return std::visit(
        [&](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            const T& y = std::get<T>(b);
            if constexpr (std::is_same_v<T, MatchAll>) {
                return true;
            } else if constexpr (std::is_same_v<T, Eq> || std::is_same_v<T, Ne> || std::is_same_v<T, Lt> ||
                                 std::is_same_v<T, Le> || std::is_same_v<T, Gt> || std::is_same_v<T, Ge>) {
                return x.column == y.column && x.value == y.value;
            } else if constexpr (std::is_same_v<T, Contains> || std::is_same_v<T, ContainsFolded>) {
                return x.column == y.column && x.pattern == y.pattern;
            } else if constexpr (std::is_same_v<T, StartsWith> || std::is_same_v<T, StartsWithFolded>) {
                return x.column == y.column && x.prefix == y.prefix;
            } else if constexpr (std::is_same_v<T, Between>) {
                return x.column == y.column && x.low == y.low && x.high == y.high;
            } else if constexpr (std::is_same_v<T, In> || std::is_same_v<T, NotIn>) {
                return x.column == y.column && values_eq(x.values, y.values);
            } else if constexpr (std::is_same_v<T, KeyIn>) {
                return x.keys == y.keys;
            } else if constexpr (std::is_same_v<T, Related>) {
                return x.quantifier == y.quantifier && x.count == y.count && x.table == y.table &&
                       x.field == y.field && x.target_table == y.target_table && box_eq(x.child, y.child);
            } else if constexpr (std::is_same_v<T, And> || std::is_same_v<T, Or>) {
                return box_eq(x.left, y.left) && box_eq(x.right, y.right);
            } else if constexpr (std::is_same_v<T, Not>) {
                return box_eq(x.inner, y.inner);
            } else if constexpr (std::is_same_v<T, Sql>) {
                return x.fragment == y.fragment && values_eq(x.params, y.params);
            } else if constexpr (std::is_same_v<T, Matches>) {
                // Element by element, so the same columns in another order make a different node.
                return x.query == y.query && std::ranges::equal(x.columns, y.columns);
            } else {
                // Reached by WithinBox alone. A new alternative without a branch above stops the
                // build here instead of being compared by the wrong fields.
                static_assert(std::is_same_v<T, WithinBox>);
                return x.latitude_column == y.latitude_column && x.longitude_column == y.longitude_column &&
                       x.min_latitude == y.min_latitude && x.max_latitude == y.max_latitude &&
                       x.min_longitude == y.min_longitude && x.max_longitude == y.max_longitude;
            }
        },
        a);
}

}  // namespace

bool operator==(const Predicate& a, const Predicate& b) { return node_eq(a.node, b.node); }

Predicate filter_and(Predicate left, Predicate right) {
    return And{box(std::move(left)), box(std::move(right))};
}

Predicate filter_or(Predicate left, Predicate right) { return Or{box(std::move(left)), box(std::move(right))}; }

Predicate filter_not(Predicate inner) { return Not{box(std::move(inner))}; }

// The alternatives that own boxes are rebuilt with cloned children; the rest fall to the generic
// lambda, which copies the leaf whole. A non-template lambda wins over the generic one when both
// match, so the named cases are taken first. A new alternative holding a box needs a case of its
// own.
Predicate filter_clone(const Predicate& predicate) {
    return std::visit(
        Overloaded{
            [](const Related& r) -> Predicate {
                return Related{r.quantifier, r.count, r.table, r.field, r.target_table, clone_box(r.child)};
            },
            [](const And& n) -> Predicate { return And{clone_box(n.left), clone_box(n.right)}; },
            [](const Or& n) -> Predicate { return Or{clone_box(n.left), clone_box(n.right)}; },
            [](const Not& n) -> Predicate { return Not{clone_box(n.inner)}; },
            [](const auto& leaf) -> Predicate { return leaf; },
        },
        predicate.node);
}

bool operator==(const Query& a, const Query& b) {
    return a.limit == b.limit && a.predicate == b.predicate && a.order == b.order;
}

Query query_clone(const Query& query) { return Query{query.limit, filter_clone(query.predicate), query.order}; }

// Narrows the query: filtering by a, then b, then c gives And(And(a, b), c).
Query query_filter(Query query, Predicate predicate) {
    // MatchAll adds no condition, so it is replaced rather than kept as one side of an And.
    if (query.predicate.get_if<MatchAll>() != nullptr)
        query.predicate = std::move(predicate);
    else
        query.predicate = filter_and(std::move(query.predicate), std::move(predicate));
    return query;
}

// Terms keep the order of the calls, and a column given twice is appended twice.
Query query_order_by(Query query, OrderTerm term) {
    query.order.push_back(term);
    return query;
}

// ---- Evaluation --------------------------------------------------------------------

std::optional<SqlValue> row_field_read(const RowView& view, std::string_view column) {
    for (std::size_t i = 0; i < view.names.size(); ++i) {
        if (view.names[i] == column) {
            // Values run one place ahead of names: the column at names[1] has its value at
            // values[2], and values[0] is never returned here. A row too short for the name reads
            // as missing.
            if (i + 1 < view.values.size()) return view.values[i + 1];
            return std::nullopt;
        }
    }
    return std::nullopt;
}

namespace {

Truth truth(bool b) { return b ? Truth::True : Truth::False; }

// False outweighs Unknown, since no value of the other side could make the result True: False and
// Unknown is False, True and Unknown is Unknown.
Truth and3(Truth a, Truth b) {
    if (a == Truth::False || b == Truth::False) return Truth::False;
    if (a == Truth::Unknown || b == Truth::Unknown) return Truth::Unknown;
    return Truth::True;
}

// The mirror of and3: True outweighs Unknown, while False or Unknown stays Unknown.
Truth or3(Truth a, Truth b) {
    if (a == Truth::True || b == Truth::True) return Truth::True;
    if (a == Truth::Unknown || b == Truth::Unknown) return Truth::Unknown;
    return Truth::False;
}

// The column's value, or nothing when it is missing or NULL.
std::optional<SqlValue> present(const FieldReader& reader, std::string_view column) {
    auto v = reader.read_field(column);
    if (!v || v->is_null()) return std::nullopt;
    return v;
}

// The column's value is the left operand of value_order, so a test of o < 0 means "column below
// value". A missing or NULL column never reaches the test.
template <class Test>
Truth compare(const FieldReader& reader, std::string_view column, const SqlValue& value, Test test) {
    auto v = present(reader, column);
    if (!v) return Truth::Unknown;
    return truth(test(value_order(*v, value)));
}

// Contains / StartsWith over a Text column, optionally lower-casing both sides.
template <class Test>
Truth text_test(const FieldReader& reader, std::string_view column, std::string_view needle, bool folded, Test test) {
    auto v = present(reader, column);
    if (!v) return Truth::Unknown;
    const std::string* t = v->as_text();
    // A value that is not text gives Unknown, not False, so negating the condition does not accept
    // the row either.
    if (t == nullptr) return Truth::Unknown;
    if (!folded) return truth(test(std::string_view(*t), needle));
    // Temporaries made here last until the end of the full expression, so the views stay valid
    // while the test runs.
    return truth(test(std::string_view(text::fold(*t)), std::string_view(text::fold(needle))));
}

// Whether a coordinate lies in [min, max], both ends included: with 10 and 20, the integer 20
// passes as 20.0. A present value that is not a number is False, unlike a missing one, which is
// Unknown.
Truth box_axis(const FieldReader& reader, std::string_view column, double min, double max) {
    auto v = present(reader, column);
    if (!v) return Truth::Unknown;
    double x = 0;
    if (auto i = v->as_int())
        x = static_cast<double>(*i);
    else if (auto r = v->as_real())
        x = *r;
    else
        return Truth::False;
    return truth(min <= x && x <= max);
}

// An empty pattern is found in any text, as an empty prefix is below, so such a condition holds
// wherever the column has text.
bool contains_bytes(std::string_view text, std::string_view pattern) { return text.find(pattern) != text.npos; }
bool starts_with_bytes(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

}  // namespace

// Evaluates one row, given its key and a reader for its columns. Related, Sql and Matches are
// answered True without being examined, so True from a tree holding one of them does not show that
// this condition holds. KeyIn looks the key up by binary search and needs its keys in ascending
// order.
Truth filter_eval(const Predicate& predicate, std::uint64_t key, const FieldReader& reader) {
    return std::visit(
        Overloaded{
            [](const MatchAll&) { return Truth::True; },
            [](const Related&) { return Truth::True; },
            [](const Sql&) { return Truth::True; },
            [](const Matches&) { return Truth::True; },
            [&](const Eq& n) {
                // Equality with null works as IS NULL: True for a missing or NULL column, False
                // otherwise, and never Unknown.
                if (n.value.is_null()) return truth(!present(reader, n.column));
                auto v = present(reader, n.column);
                if (!v) return Truth::Unknown;
                return truth(value_eq_strict(*v, n.value));
            },
            [&](const Ne& n) {
                // The counterpart, IS NOT NULL: True only when the column has a value.
                if (n.value.is_null()) return truth(present(reader, n.column).has_value());
                auto v = present(reader, n.column);
                if (!v) return Truth::Unknown;
                return truth(value_ne_strict(*v, n.value));
            },
            [&](const Lt& n) { return compare(reader, n.column, n.value, [](auto o) { return o < 0; }); },
            [&](const Le& n) { return compare(reader, n.column, n.value, [](auto o) { return o <= 0; }); },
            [&](const Gt& n) { return compare(reader, n.column, n.value, [](auto o) { return o > 0; }); },
            [&](const Ge& n) { return compare(reader, n.column, n.value, [](auto o) { return o >= 0; }); },
            [&](const Contains& n) { return text_test(reader, n.column, n.pattern, false, contains_bytes); },
            [&](const ContainsFolded& n) { return text_test(reader, n.column, n.pattern, true, contains_bytes); },
            [&](const StartsWith& n) { return text_test(reader, n.column, n.prefix, false, starts_with_bytes); },
            [&](const StartsWithFolded& n) {
                return text_test(reader, n.column, n.prefix, true, starts_with_bytes);
            },
            [&](const Between& n) {
                auto v = present(reader, n.column);
                if (!v) return Truth::Unknown;
                // Both ends count: with low 3 and high 5, the values 3 and 5 pass.
                return truth(value_order(*v, n.low) >= 0 && value_order(*v, n.high) <= 0);
            },
            [&](const In& n) {
                auto v = present(reader, n.column);
                if (!v) return Truth::Unknown;
                return truth(sorted_values_contain(n.values, *v));
            },
            [&](const NotIn& n) {
                // NULL is Unknown here as in In, so NotIn agrees with Not around In for the same
                // values.
                auto v = present(reader, n.column);
                if (!v) return Truth::Unknown;
                return truth(!sorted_values_contain(n.values, *v));
            },
            [&](const KeyIn& n) { return truth(std::binary_search(n.keys.begin(), n.keys.end(), key)); },
            [&](const And& n) {
                // Both sides are evaluated even when the left one already decides, and both boxes
                // must be filled.
                Truth left = filter_eval(*n.left, key, reader);
                return and3(left, filter_eval(*n.right, key, reader));
            },
            [&](const Or& n) {
                Truth left = filter_eval(*n.left, key, reader);
                return or3(left, filter_eval(*n.right, key, reader));
            },
            [&](const Not& n) {
                Truth inner = filter_eval(*n.inner, key, reader);
                // Unknown survives negation, so a row with a NULL column satisfies neither x < 5
                // nor its Not.
                if (inner == Truth::Unknown) return Truth::Unknown;
                return truth(inner == Truth::False);
            },
            [&](const WithinBox& n) {
                Truth lat = box_axis(reader, n.latitude_column, n.min_latitude, n.max_latitude);
                Truth lon = box_axis(reader, n.longitude_column, n.min_longitude, n.max_longitude);
                // A coordinate outside its range gives False even if the other one is missing; a
                // missing one with the other inside gives Unknown.
                return and3(lat, lon);
            },
        },
        predicate.node);
}

// ---- Read sets ---------------------------------------------------------------------

namespace {
// Keeps the order of first sight with a linear search. The list holds views, not copies, so the
// storage behind the names must outlive it.
void add_once(std::vector<std::string_view>& list, std::string_view name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}
}  // namespace

// Adds to the list without clearing it, so calls can accumulate. Related contributes nothing
// because its child's columns belong to the target table; collect_relation_reads reports those.
// Sql adds nothing either: its fragment is not parsed. The generic case needs a member called
// column, so a new alternative without one must be given its own case.
void collect_columns_read(const Predicate& predicate, std::vector<std::string_view>& columns) {
    std::visit(Overloaded{
                   [](const MatchAll&) {},
                   [](const KeyIn&) {},
                   [](const Sql&) {},
                   [](const Related&) {},
                   [&](const And& n) {
                       collect_columns_read(*n.left, columns);
                       collect_columns_read(*n.right, columns);
                   },
                   [&](const Or& n) {
                       collect_columns_read(*n.left, columns);
                       collect_columns_read(*n.right, columns);
                   },
                   [&](const Not& n) { collect_columns_read(*n.inner, columns); },
                   [&](const WithinBox& n) {
                       add_once(columns, n.latitude_column);
                       add_once(columns, n.longitude_column);
                   },
                   [&](const Matches& n) {
                       for (auto c : n.columns) add_once(columns, c);
                   },
                   [&](const auto& n) { add_once(columns, n.column); },
               },
               predicate.node);
}

void collect_relation_reads(const Predicate& predicate, std::vector<RelationRead>& relations) {
    if (auto n = predicate.get_if<And>()) {
        collect_relation_reads(*n->left, relations);
        collect_relation_reads(*n->right, relations);
    } else if (auto o = predicate.get_if<Or>()) {
        collect_relation_reads(*o->left, relations);
        collect_relation_reads(*o->right, relations);
    } else if (auto x = predicate.get_if<Not>()) {
        collect_relation_reads(*x->inner, relations);
    } else if (auto r = predicate.get_if<Related>()) {
        // One entry per Related node, with repeats kept. A Related without a child is still
        // recorded, with no columns.
        RelationRead read{{}, r->table, r->field, r->target_table};
        // Stops at a nested Related, whose columns go into its own entry through the recursion
        // below. A child And(Eq x, Related B with Eq y) gives an entry with x, then one for B with
        // y.
        if (r->child) collect_columns_read(*r->child, read.columns);
        relations.push_back(std::move(read));
        if (r->child) collect_relation_reads(*r->child, relations);
    }
}

QueryReads query_reads(const Query& query) {
    QueryReads reads;
    collect_columns_read(query.predicate, reads.columns);
    // Sort columns follow the filter's, and one used in both is listed once. Rank terms are
    // skipped, so they add no column to the read set.
    for (const auto& term : query.order)
        if (!term.rank) add_once(reads.columns, term.column);
    collect_relation_reads(query.predicate, reads.relations);
    return reads;
}

LiveQuerySpec live_query_spec(Query query) {
    // Has to run before the next line, which moves the query away and would leave nothing to
    // collect from.
    QueryReads reads = query_reads(query);
    return LiveQuerySpec{std::move(query), {}, std::move(reads)};
}

void live_query_store_result(LiveQuerySpec& spec, std::vector<std::uint64_t> keys) {
    // Replaces the previous result whole; keys are not merged, and their order is kept as given.
    spec.result_keys = std::move(keys);
}

}  // namespace zezi_persistence
