// Live queries: creation, subscription, marking, runs, refresh and reads.
//
// Marking only sets a flag; the SQL runs at the next read, at the refresh after a
// flush, or at a replacement. A failed run leaves the answer and the version as they
// were and the query dirty, so the next read or flush tries again.

#include "zezi_persistence/live_query.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include "duro_vereveza/owner.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_model/sql_keys.hpp"
#include "zezi_persistence/relations.hpp"

#include "statement_parts.hpp"

namespace zezi_persistence {

namespace dv = duro_vereveza;

namespace {

template <class T>
void push_unique(std::vector<T>& list, const T& value)
{
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

bool contains(const std::vector<std::string>& list, std::string_view value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool contains_view(const std::vector<std::string_view>& list, std::string_view value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

void bump_version(LiveQueryState& state)
{
    const std::uint64_t v = dv::signal_get_untracked(state.version);
    dv::signal_set(state.version, v + 1);
}

// The keys of the row path: rows the SQL could not filter are filtered here.
std::optional<std::vector<InternedKey>> run_row_path(ModelContainer& c, const std::string& table, const Query& query,
                                                     const QueryCatalog& catalog)
{
    auto compiled = build_row_select(table, query, catalog);
    if (!compiled) {
        dv::signal_set(c.error, std::optional<std::string>(query_error_message(compiled.error())));
        return std::nullopt;
    }
    std::vector<InternedKey> keys;
    PersistResult<void> r;
    {
        auto driver = c.driver.borrow_mut();
        r = (*driver)->query(compiled->sql, compiled->params, [&](const SqlRow& row) {
            const auto values = row.values();
            if (values.empty()) return;
            auto key = zezi_model::value_to_key(values[0]);
            if (!key) return;
            const RowView view{compiled->columns, values};
            if (filter_eval(query.predicate, *key, RowViewReader(view)) == Truth::True) keys.push_back(*key);
        });
    }
    if (!r) {
        report_error(c, r.error());
        return std::nullopt;
    }
    if (query.limit && keys.size() > *query.limit) keys.resize(*query.limit);
    return keys;
}

Query spec_query(LiveQueryState& state)
{
    auto spec = state.spec.borrow();
    return query_clone(spec->query);
}

// The keys of a raw-SQL source, or none when the statement failed.
std::optional<std::vector<InternedKey>> run_raw(ModelContainer& c, const RawSqlSource& raw)
{
    std::vector<InternedKey> keys;
    PersistResult<void> r;
    {
        auto driver = c.driver.borrow_mut();
        r = (*driver)->query(raw.sql.text(), raw.values, [&](const SqlRow& row) {
            if (auto key = zezi_model::value_to_key(row.get(0))) keys.push_back(*key);
        });
    }
    if (!r) {
        report_error(c, r.error());
        return std::nullopt;
    }
    return keys;
}

// The first top-level conjunct `column = integer` of a filter.
std::optional<LiveQueryPin> find_pin(const Predicate& predicate)
{
    if (const auto* eq = predicate.get_if<Eq>()) {
        if (const auto* v = eq->value.as_int()) return LiveQueryPin{std::string(eq->column), *v};
        return std::nullopt;
    }
    if (const auto* both = predicate.get_if<And>()) {
        if (auto pin = find_pin(*both->left)) return pin;
        return find_pin(*both->right);
    }
    return std::nullopt;
}

// ---- The index of live queries by what concerns them ---------------------------------------

void prune_entries(LiveQueryIndex::Entries& entries, const LiveQueryState* leaving)
{
    std::erase_if(entries, [&](const std::weak_ptr<LiveQueryState>& w) {
        auto s = w.lock();
        return !s || s.get() == leaving;
    });
}

// Every model id the state's watch entries name.
std::vector<std::uint64_t> watched_models(const LiveQueryState& state)
{
    std::vector<std::uint64_t> out;
    for (const WatchEntry& entry : *state.watches.borrow()) {
        push_unique(out, entry.watched_model);
        if (entry.through_membership) push_unique(out, entry.membership_model);
    }
    return out;
}

// Files the state by its current source, pin and watch entries (`add`), or takes
// those entries out again (`!add`).
void index_state(ModelContainer& c, LiveQueryState& state, bool add)
{
    const std::weak_ptr<LiveQueryState> self = state.weak_from_this();
    if (self.expired()) return;
    auto index = c.live_index.borrow_mut();
    auto file = [&](LiveQueryIndex::Entries& entries) {
        if (add)
            entries.push_back(self);
        else
            prune_entries(entries, &state);
    };
    if (state.raw) {
        file(index->raw);
        return;
    }
    LiveQueryIndex::Model& own = index->models[state.table_id];
    if (state.pin)
        file(own.pinned[state.pin->column][state.pin->value]);
    else
        file(own.unpinned);
    for (std::uint64_t model : watched_models(state)) file(index->models[model].watching);
}

void prune_index(LiveQueryIndex& index)
{
    prune_entries(index.raw, nullptr);
    for (auto& [id, model] : index.models) {
        prune_entries(model.unpinned, nullptr);
        prune_entries(model.watching, nullptr);
        for (auto& [column, values] : model.pinned) {
            for (auto& [value, entries] : values) prune_entries(entries, nullptr);
            std::erase_if(values, [](const auto& kv) { return kv.second.empty(); });
        }
    }
}

// ---- What one change did to its row ----------------------------------------------------------

// A row's column values, or none for an absent row.
using RowImage = std::optional<std::vector<SqlValue>>;

struct RowImages {
    RowImage before;  // may hold a row that is already gone when `before_exact` is off
    RowImage after;
    bool before_exact = true;
};

// The row as the database holds it (absent when it holds none, or when a probe found
// none since the last flush), or absent when its removal waits unwritten; none when
// it cannot be read now.
std::optional<RowImage> stored_row(ModelContainer& c, std::uint64_t model, const TableRecord& table,
                                   InternedKey key)
{
    if (c.absent_rows && c.absent_rows->model == model && c.absent_rows->keys.contains(key))
        return RowImage{};
    if (c.removal_unwritten == RowAddress{model, key}) return RowImage{};
    if (table.key_columns.size() != 1 || !table.key_predicate) return std::nullopt;
    auto driver = c.driver.try_borrow_mut();
    if (!driver) return std::nullopt;
    const KeyPredicate predicate = table.key_predicate(key);
    std::string columns;
    for (const auto& column : table.column_names) {
        if (!columns.empty()) columns += ", ";
        columns += column;
    }
    RowImage row;
    auto r = (**driver)->query(fmt::format("SELECT {} FROM {} WHERE {}", columns, table.table_name,
                                           predicate.fragment),
                               predicate.values, [&](const SqlRow& found) {
                                   const auto values = found.values();
                                   row = std::vector<SqlValue>(values.begin(), values.end());
                               });
    if (!r) return std::nullopt;
    return row;
}

// The row before and after a row-level change of a model table, as far as the record
// and the stores tell them exactly; none when they do not. Change records reach the
// container right after their write, so the resident row is the row after it.
std::optional<RowImages> row_images(ModelContainer& c, const TableRecord& table, const zezi_model::ChangeRecord& r,
                                    std::optional<std::size_t> field)
{
    const std::uint64_t model = r.path[0];
    const InternedKey key = r.path[1];
    switch (r.kind) {
    case zezi_model::kind_field: {
        if (!field || !r.old_value || !r.new_value || !table.shared_field_value || !table.row_values) return std::nullopt;
        auto now = table.row_values(key);
        if (!now || *field >= now->size()) return std::nullopt;
        auto old_value = table.shared_field_value(*field, r.old_value);
        auto new_value = table.shared_field_value(*field, r.new_value);
        if (!old_value || !new_value || !value_eq_strict((*now)[*field], *new_value)) return std::nullopt;
        RowImages images{*now, std::move(now)};
        (*images.before)[*field] = std::move(*old_value);
        return images;
    }
    case zezi_model::kind_insert:
    case zezi_model::kind_remove: {
        if (!table.shared_row_values) return std::nullopt;
        RowImages images;
        if (r.kind == zezi_model::kind_insert) {
            if (!r.new_value) return std::nullopt;
            images.after = table.shared_row_values(r.new_value);
            if (!images.after) return std::nullopt;
        }
        if (r.old_value) {
            images.before = table.shared_row_values(r.old_value);
            if (!images.before) return std::nullopt;
        } else {
            // Not resident before: the database's row, if any, is what it was, unless
            // the row was deleted since the last flush. A removal still waiting is
            // told; one written, then the row put back in the same period, cannot
            // be, while rows merged from the database are never pending deletion.
            auto stored = stored_row(c, model, table, key);
            if (!stored) return std::nullopt;
            images.before_exact = !stored->has_value() || (r.origin && *r.origin == "database");
            images.before = std::move(*stored);
        }
        return images;
    }
    default:
        return std::nullopt;
    }
}

// ---- Could a row match a filter ---------------------------------------------------------------
//
// SQL's three outcomes as a set of bits: a node whose outcome cannot be told from
// the row (relations, raw SQL, full text, values of mixed types) may give any.

constexpr std::uint8_t kTrue = 1, kFalse = 2, kNull = 4, kAny = 7;

std::uint8_t combine(std::uint8_t a, std::uint8_t b, bool conjunction)
{
    std::uint8_t out = 0;
    for (std::uint8_t x : {kTrue, kFalse, kNull}) {
        if ((a & x) == 0) continue;
        for (std::uint8_t y : {kTrue, kFalse, kNull}) {
            if ((b & y) == 0) continue;
            if (conjunction)
                out |= (x == kFalse || y == kFalse) ? kFalse : (x == kNull || y == kNull) ? kNull : kTrue;
            else
                out |= (x == kTrue || y == kTrue) ? kTrue : (x == kNull || y == kNull) ? kNull : kFalse;
        }
    }
    return out;
}

std::uint8_t exact(bool holds) { return holds ? kTrue : kFalse; }

struct ImageReader {
    const TableRecord& table;
    const std::vector<SqlValue>& row;
    const SqlValue* value(std::string_view column) const
    {
        for (std::size_t i = 0; i < table.column_names.size() && i < row.size(); ++i)
            if (table.column_names[i] == column) return &row[i];
        return nullptr;
    }
};

template <class Test>
std::uint8_t int_comparison(const ImageReader& reader, std::string_view column, const SqlValue& operand, Test test)
{
    const SqlValue* v = reader.value(column);
    if (v == nullptr) return kAny;
    if (v->is_null()) return kNull;
    const auto* a = v->as_int();
    const auto* b = operand.as_int();
    if (a == nullptr || b == nullptr) return kAny;
    return exact(test(*a, *b));
}

std::uint8_t outcomes(const Predicate& predicate, InternedKey key, const ImageReader& reader)
{
    if (predicate.get_if<MatchAll>()) return kTrue;
    if (const auto* n = predicate.get_if<Eq>()) {
        if (n->value.is_null()) {
            const SqlValue* v = reader.value(n->column);
            return v == nullptr ? kAny : exact(v->is_null());
        }
        return int_comparison(reader, n->column, n->value, [](auto a, auto b) { return a == b; });
    }
    if (const auto* n = predicate.get_if<Ne>()) {
        if (n->value.is_null()) {
            const SqlValue* v = reader.value(n->column);
            return v == nullptr ? kAny : exact(!v->is_null());
        }
        return int_comparison(reader, n->column, n->value, [](auto a, auto b) { return a != b; });
    }
    if (const auto* n = predicate.get_if<Lt>())
        return int_comparison(reader, n->column, n->value, [](auto a, auto b) { return a < b; });
    if (const auto* n = predicate.get_if<Le>())
        return int_comparison(reader, n->column, n->value, [](auto a, auto b) { return a <= b; });
    if (const auto* n = predicate.get_if<Gt>())
        return int_comparison(reader, n->column, n->value, [](auto a, auto b) { return a > b; });
    if (const auto* n = predicate.get_if<Ge>())
        return int_comparison(reader, n->column, n->value, [](auto a, auto b) { return a >= b; });
    if (const auto* n = predicate.get_if<Between>()) {
        const std::uint8_t low = int_comparison(reader, n->column, n->low, [](auto a, auto b) { return a >= b; });
        const std::uint8_t high = int_comparison(reader, n->column, n->high, [](auto a, auto b) { return a <= b; });
        return combine(low, high, true);
    }
    if (const auto* n = predicate.get_if<KeyIn>())
        return exact(std::binary_search(n->keys.begin(), n->keys.end(), key));
    if (const auto* n = predicate.get_if<And>())
        return combine(outcomes(*n->left, key, reader), outcomes(*n->right, key, reader), true);
    if (const auto* n = predicate.get_if<Or>())
        return combine(outcomes(*n->left, key, reader), outcomes(*n->right, key, reader), false);
    if (const auto* n = predicate.get_if<Not>()) {
        const std::uint8_t inner = outcomes(*n->inner, key, reader);
        return static_cast<std::uint8_t>(((inner & kTrue) ? kFalse : 0) | ((inner & kFalse) ? kTrue : 0) |
                                         (inner & kNull));
    }
    return kAny;
}

// False only when the row (absent rows match nothing) surely fails the filter.
bool may_match(const Predicate& predicate, InternedKey key, const TableRecord& table, const RowImage& row)
{
    if (!row) return false;
    return (outcomes(predicate, key, ImageReader{table, *row}) & kTrue) != 0;
}

// SQLite's order of two values under ORDER BY (BINARY collation); none where this
// cannot tell it for sure (NaN, which SQLite stores as NULL; an integer beside a
// real, which SQLite compares exactly).
std::optional<std::strong_ordering> sql_order(const SqlValue& a, const SqlValue& b)
{
    const double* ra = a.as_real();
    const double* rb = b.as_real();
    if (ra != nullptr || rb != nullptr) {
        if (ra == nullptr || rb == nullptr) {
            if ((ra != nullptr && std::isnan(*ra)) || (rb != nullptr && std::isnan(*rb))) return std::nullopt;
            if (a.as_int() != nullptr || b.as_int() != nullptr) return std::nullopt;
            return value_order(a, b);  // a real beside NULL, text or a blob: the kinds decide
        }
        const std::partial_ordering order = *ra <=> *rb;  // -0.0 equals 0.0, as in SQL
        if (order == std::partial_ordering::unordered) return std::nullopt;
        return order == std::partial_ordering::less      ? std::strong_ordering::less
               : order == std::partial_ordering::greater ? std::strong_ordering::greater
                                                         : std::strong_ordering::equal;
    }
    return value_order(a, b);
}

// Whether row `a` comes strictly before row `b` in the query's order (its terms,
// then the key ascending); none when that cannot be told from the rows.
std::optional<bool> ordered_before(const Query& query, const TableRecord& table, const ImageReader& a,
                                   const ImageReader& b)
{
    auto compare = [&](std::string_view column, bool ascending) -> std::optional<std::strong_ordering> {
        const SqlValue* va = a.value(column);
        const SqlValue* vb = b.value(column);
        if (va == nullptr || vb == nullptr) return std::nullopt;
        auto order = sql_order(*va, *vb);
        if (order && !ascending) order = 0 <=> *order;
        return order;
    };
    for (const OrderTerm& term : query.order) {
        if (term.rank) return std::nullopt;
        const auto order = compare(term.column, term.ascending);
        if (!order) return std::nullopt;
        if (*order != std::strong_ordering::equal) return *order == std::strong_ordering::less;
    }
    if (table.key_columns.size() != 1) return std::nullopt;
    const auto order = compare(table.key_columns.front(), true);
    if (!order) return std::nullopt;
    return *order == std::strong_ordering::less;
}

// A field write to a row of a row-mode answer that leaves the row matching and in
// its place between its neighbours leaves the answer (keys in order) as it was:
// a title written over a feed list ordered by position, say. Needs both neighbours
// resident in the model store; anything this cannot tell marks the query.
bool keeps_its_place(const LiveQueryState& state, InternedKey key, const TableRecord& table, const std::string& column,
                     const RowImages& images)
{
    if (state.mode != LiveMode::Rows || !images.before_exact || !images.before || !images.after) return false;
    if (contains(*state.relation_columns.borrow(), column)) return false;
    auto spec = state.spec.borrow();
    const Query& query = spec->query;
    std::vector<std::string_view> filtered;
    collect_columns_read(query.predicate, filtered);
    if (contains_view(filtered, column)) return false;
    const ImageReader after{table, *images.after};
    if (outcomes(query.predicate, key, ImageReader{table, *images.before}) != kTrue ||
        outcomes(query.predicate, key, after) != kTrue)
        return false;
    const std::vector<InternedKey>& keys = spec->result_keys;
    const auto at = std::find(keys.begin(), keys.end(), key);
    if (at == keys.end()) return false;
    const auto index = static_cast<std::size_t>(at - keys.begin());
    // The last row of a full window may now belong after rows the answer does not hold.
    if (query.limit && index + 1 == keys.size() && keys.size() >= *query.limit) return false;
    auto in_order = [&](std::size_t first, std::size_t second) {
        const std::size_t other = first == index ? second : first;
        auto row = table.row_values ? table.row_values(keys[other]) : std::nullopt;
        if (!row) return false;
        const ImageReader neighbour{table, *row};
        const auto before = first == index ? ordered_before(query, table, after, neighbour)
                                           : ordered_before(query, table, neighbour, after);
        return before.value_or(false);
    };
    if (index > 0 && !in_order(index - 1, index)) return false;
    if (index + 1 < keys.size() && !in_order(index, index + 1)) return false;
    return true;
}

using detail::values_equal;

// What the row adds to a count: 1 when it starts to match, -1 when it stops
// matching, 0 otherwise; none when the filter's outcome on either side is not exact.
std::optional<std::int64_t> count_change(const Predicate& predicate, InternedKey key, const TableRecord& table,
                                         const RowImages& images)
{
    if (!images.before_exact) return std::nullopt;
    auto counted = [&](const RowImage& row) -> std::optional<std::int64_t> {
        if (!row) return 0;
        const std::uint8_t outcome = outcomes(predicate, key, ImageReader{table, *row});
        if (outcome == kTrue) return 1;
        if ((outcome & kTrue) == 0) return 0;  // false or null: not counted
        return std::nullopt;
    };
    const auto before = counted(images.before);
    const auto after = counted(images.after);
    if (!before || !after) return std::nullopt;
    return *after - *before;
}

// More groups than this to count again are counted with all the others.
constexpr std::size_t kStaleGroupsCounted = 64;

// A grouped count's figures in the database: every group's, or only `only`'s.
std::optional<std::unordered_map<std::int64_t, std::uint64_t>> grouped_count_run(
    ModelContainer& c, LiveQueryState& state, const std::unordered_set<std::int64_t>* only)
{
    const GroupedCounts& groups = *state.groups;
    Query query = spec_query(state);
    if (only) {
        std::vector<SqlValue> values;
        values.reserve(only->size());
        for (std::int64_t group : *only) values.push_back(SqlValue::Int(group));
        query = query_filter(std::move(query), In{groups.column, std::move(values)});
    }
    auto compiled = build_grouped_count_select(state.table, query, groups.column, take_query_catalog(c));
    if (!compiled) {
        dv::signal_set(c.error, std::optional<std::string>(query_error_message(compiled.error())));
        return std::nullopt;
    }
    std::unordered_map<std::int64_t, std::uint64_t> counts;
    PersistResult<void> r;
    {
        auto driver = c.driver.borrow_mut();
        r = (*driver)->query(compiled->sql, compiled->params, [&](const SqlRow& row) {
            const SqlValue group = row.get(0);
            const SqlValue n = row.get(1);
            if (group.as_int() && n.as_int() && *n.as_int() > 0)
                counts[*group.as_int()] = static_cast<std::uint64_t>(*n.as_int());
        });
    }
    if (!r) {
        report_error(c, r.error());
        return std::nullopt;
    }
    return counts;
}

// Sets one group's figure; whether it changed.
bool set_group_count(GroupedCounts& groups, std::int64_t group, std::int64_t count)
{
    const auto at = groups.counts.find(group);
    const std::uint64_t was = at == groups.counts.end() ? 0 : at->second;
    const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(0, count));
    if (now == was) return false;
    if (now == 0)
        groups.counts.erase(at);
    else
        groups.counts[group] = now;
    return true;
}

std::int64_t group_count(const GroupedCounts& groups, std::int64_t group)
{
    const auto at = groups.counts.find(group);
    return at == groups.counts.end() ? 0 : static_cast<std::int64_t>(at->second);
}

// Whether a count shows the known effect of the changes waiting, on top of the
// file's. Not while the library is written row by row after refusing some of the
// rows: any waiting row may be refused too and come back, so the count waits for
// what the file takes and falls with it, and never rises for a refusal.
bool shows_waiting_changes(const ModelContainer& c) { return !c.writing_row_by_row; }

std::int64_t unwritten_of(const GroupedCounts& groups, std::int64_t group)
{
    const auto at = groups.unwritten.find(group);
    return at == groups.unwritten.end() ? 0 : at->second;
}

// Counts a grouped count again, every group (`whole`) or the stale ones, and shows
// each counted group's figure with the changes not written yet on top, as a count's
// refresh does; bumps the version when a figure changed. A failed run keeps the
// figures and leaves the groups to count again.
void grouped_refresh(ModelContainer& c, LiveQueryState& state, bool whole)
{
    GroupedCounts& groups = *state.groups;
    whole = whole || groups.stale.size() > kStaleGroupsCounted;
    if (!whole && groups.stale.empty()) return;
    state.read_unwritten = writes_pending(c);
    const bool ahead = state.read_unwritten && shows_waiting_changes(c);
    auto counted = grouped_count_run(c, state, whole ? nullptr : &groups.stale);
    if (!counted) {
        if (whole) state.dirty = true;
        state.count_change_pending = !groups.change.empty() || !groups.stale.empty();
        return;
    }
    auto fold = [&](std::int64_t group) {
        const auto at = groups.change.find(group);
        if (at == groups.change.end()) {
            if (!ahead) groups.unwritten.erase(group);
            return;
        }
        if (ahead)
            groups.unwritten[group] += at->second;
        else
            groups.unwritten.erase(group);
        groups.change.erase(at);
    };
    bool changed = false;
    if (whole) {
        if (ahead) {
            for (const auto& [group, change] : groups.change) groups.unwritten[group] += change;
        } else {
            groups.unwritten.clear();
        }
        groups.change.clear();
        std::unordered_map<std::int64_t, std::uint64_t> shown;
        for (const auto& [group, n] : *counted) {
            const std::int64_t count = static_cast<std::int64_t>(n) + unwritten_of(groups, group);
            if (count > 0) shown[group] = static_cast<std::uint64_t>(count);
        }
        for (const auto& [group, change] : groups.unwritten)
            if (!counted->contains(group) && change > 0) shown[group] = static_cast<std::uint64_t>(change);
        changed = shown != groups.counts;
        groups.counts = std::move(shown);
    } else {
        for (std::int64_t group : groups.stale) {
            fold(group);
            const auto at = counted->find(group);
            const std::int64_t file = at == counted->end() ? 0 : static_cast<std::int64_t>(at->second);
            changed = set_group_count(groups, group, file + unwritten_of(groups, group)) || changed;
        }
    }
    groups.stale.clear();
    state.count_change_pending = !groups.change.empty();
    if (changed) bump_version(state);
}

// What a change of a row of its own table does to a grouped count: the group of
// each side that matches moves by one, or is counted again when the side's match
// is not exact (or the change is not the next flush's to write); true when the
// group of a side cannot be told, and the whole count must run again.
bool mark_grouped(LiveQueryState& state, const zezi_model::ChangeRecord& record,
                  const TableRecord* table, const std::optional<std::string>& column,
                  const std::optional<RowImages>& images, bool unchanged, bool weighed)
{
    GroupedCounts& groups = *state.groups;
    const std::uint8_t kind = record.kind;
    if (record.path.size() < 2 || table == nullptr) return true;
    if (kind == zezi_model::kind_field) {
        if (!column) return true;
        if (*column != groups.column) {
            auto spec = state.spec.borrow();
            if (!contains_view(spec->reads.columns, *column) && !contains(*state.relation_columns.borrow(), *column))
                return false;
        }
    } else if (kind != zezi_model::kind_insert && kind != zezi_model::kind_remove) {
        return false;
    }
    if (unchanged) return false;
    const InternedKey key = record.path[1];
    if (!images) {
        // The row's group as it stands, which a write of another column left alone.
        if (kind != zezi_model::kind_field || *column == groups.column) return true;
        const auto at = std::find(table->column_names.begin(), table->column_names.end(), groups.column);
        if (at == table->column_names.end()) return true;
        const std::size_t position[] = {static_cast<std::size_t>(at - table->column_names.begin())};
        const auto values = table->column_values(key, position);
        if (!values || values->size() != 1) return true;
        const SqlValue& group = values->front();
        if (group.is_null()) return false;
        if (group.as_int() == nullptr) return true;
        groups.stale.insert(*group.as_int());
        state.count_change_pending = true;
        return false;
    }
    auto spec = state.spec.borrow();
    bool whole = false;
    auto side = [&](const RowImage& row, bool exact, std::int64_t sign) {
        if (!row) return;
        const ImageReader reader{*table, *row};
        const std::uint8_t outcome = outcomes(spec->query.predicate, key, reader);
        if ((outcome & kTrue) == 0) return;  // counted in no group
        const SqlValue* group = reader.value(groups.column);
        if (group == nullptr || (!group->is_null() && group->as_int() == nullptr)) {
            whole = true;
            return;
        }
        if (group->is_null()) return;
        if (outcome == kTrue && exact && weighed)
            groups.change[*group->as_int()] += sign;
        else
            groups.stale.insert(*group->as_int());
        state.count_change_pending = true;
    };
    side(images->before, images->before_exact, -1);
    side(images->after, true, 1);
    return whole;
}

// After the flush that wrote them: each group moves by the changes its rows made;
// the stale groups, and those a change would take below nothing, are counted again
// (which covers what the flush wrote of them).
void apply_group_changes(ModelContainer& c, LiveQueryState& state)
{
    GroupedCounts& groups = *state.groups;
    bool changed = false;
    for (const auto& [group, change] : groups.change) {
        if (groups.stale.contains(group)) continue;
        const std::int64_t count = group_count(groups, group) + change;
        if (count < 0)
            groups.stale.insert(group);
        else
            changed = set_group_count(groups, group, count) || changed;
    }
    groups.change.clear();
    state.count_change_pending = false;
    grouped_refresh(c, state, false);
    if (changed) bump_version(state);
}

}  // namespace

LiveQueryState::~LiveQueryState()
{
    if (released) ++*released;
}

QueryCatalog take_query_catalog(ModelContainer& c)
{
    QueryCatalog catalog;
    {
        auto registry = c.tables.borrow();
        for (const auto& [id, record] : *registry) {
            if (record->key_columns.size() != 1) continue;  // join tables are reached through relations
            catalog.tables.push_back(CatalogTable{record->table_name, record->key_columns.front(),
                                                  record->fulltext_table, {}, {}, {}, record->fulltext_columns,
                                                  record->fulltext_tokenizer});
        }
    }
    {
        auto children = c.child_relations.borrow();
        for (const auto& r : *children)
            catalog.child_relations.push_back(CatalogChildRelation{r->parent_table, r->field, r->parent_key_column,
                                                                   r->child_table, r->child_key_column, r->inverse,
                                                                   r->foreign_key_column});
    }
    {
        auto joins = c.join_relations.borrow();
        for (const auto& r : *joins)
            catalog.join_relations.push_back(CatalogJoinRelation{r->join_table, r->first_table, r->first_field,
                                                                 r->first_key_column, r->second_table,
                                                                 r->second_key_column, r->first_column,
                                                                 r->second_column, r->second_field});
    }
    catalog.references = *c.references.borrow();
    catalog.has_fold = c.has_fold;
    catalog.key_to_value = [](std::uint64_t key) { return zezi_model::key_to_value(key); };
    return catalog;
}

namespace {

std::optional<std::vector<InternedKey>> run_showing_waiting(ModelContainer& c, LiveQueryState& state);

LiveQuery create_live_query(const ContainerRef& container, std::uint64_t table_id, std::string table, Query query,
                            std::optional<RawSqlSource> raw, std::optional<CompiledQuery> compiled, LiveMode mode,
                            std::optional<std::uint64_t> known_count = std::nullopt,
                            std::unique_ptr<GroupedCounts> groups = nullptr, bool groups_counted = false)
{
    ModelContainer& c = *container;
    LiveQuerySpec spec = live_query_spec(query_clone(query));
    const dv::OwnerKey owner = dv::owner_new_root();
    auto version = dv::with_owner(owner, [] { return dv::signal_new<std::uint64_t>(0); });
    auto state = std::make_shared<LiveQueryState>();
    state->raw = std::move(raw);
    state->compiled = std::move(compiled);
    state->table = std::move(table);
    state->version = version;
    state->table_id = table_id;
    *state->spec.borrow_mut() = std::move(spec);
    state->mode = mode;
    state->released = c.released_live_queries;
    state->groups = std::move(groups);
    live_query_subscribe(c, *state, query);
    c.live_queries.borrow_mut()->push_back(state);
    // A count taken by the caller holds only for the store as it was: with writes
    // pending it is counted here after all.
    if (writes_pending(c)) {
        known_count.reset();
        groups_counted = false;
    }
    if (c.auto_flush && writes_pending(c)) (void)container_flush(c);  // a failure is on the error signal
    if (mode == LiveMode::GroupedCount) {
        if (!groups_counted) {
            state->groups->counts.clear();
            grouped_refresh(c, *state, true);
        }
    } else if (mode == LiveMode::Count) {
        state->count = known_count ? *known_count : live_query_count(c, *state).value_or(0);
    } else {
        auto keys = run_showing_waiting(c, *state);
        auto s = state->spec.borrow_mut();
        live_query_store_result(*s, keys.value_or(std::vector<InternedKey>{}));
    }
    state->read_unwritten = writes_pending(c);
    return LiveQuery{std::move(state), container};
}

}  // namespace

LiveQuery live_query_for_table(const ContainerRef& container, std::uint64_t table_id, std::string table, Query query,
                               std::optional<CompiledQuery> compiled, LiveMode mode)
{
    return create_live_query(container, table_id, std::move(table), std::move(query), std::nullopt,
                             std::move(compiled), mode);
}

LiveQuery live_query_counted_for_table(const ContainerRef& container, std::uint64_t table_id, std::string table,
                                       Query query, std::uint64_t count)
{
    return create_live_query(container, table_id, std::move(table), std::move(query), std::nullopt, std::nullopt,
                             LiveMode::Count, count);
}

LiveQuery live_query_grouped_count_for_table(const ContainerRef& container, std::uint64_t table_id,
                                             std::string table, Query query, std::string column,
                                             std::optional<std::unordered_map<std::int64_t, std::uint64_t>> known)
{
    {
        auto registry = container->tables.borrow();
        const auto it = registry->find(table_id);
        if (it == registry->end() || !contains(it->second->column_names, column))
            zezi::panic(fmt::format("`{}` is not a column of `{}`!", column, table));
    }
    auto groups = std::make_unique<GroupedCounts>();
    groups->column = std::move(column);
    const bool counted = known.has_value();
    if (known) {
        groups->counts = std::move(*known);
        std::erase_if(groups->counts, [](const auto& kv) { return kv.second == 0; });
    }
    return create_live_query(container, table_id, std::move(table), std::move(query), std::nullopt, std::nullopt,
                             LiveMode::GroupedCount, std::nullopt, std::move(groups), counted);
}

LiveQuery live_query_raw(const ContainerRef& container, std::uint64_t table_id, std::string table,
                         RawSqlSource source, LiveMode mode)
{
    return create_live_query(container, table_id, std::move(table), Query{}, std::move(source), std::nullopt, mode);
}

void live_query_subscribe(ModelContainer& c, LiveQueryState& state, const Query& query)
{
    index_state(c, state, false);
    const QueryReads reads = query_reads(query);
    std::vector<WatchEntry> entries;
    std::vector<std::string> relation_columns;
    {
        auto children = c.child_relations.borrow();
        auto references = c.references.borrow();
        auto joins = c.join_relations.borrow();
        auto registry = c.tables.borrow();
        for (const RelationRead& step : reads.relations) {
            std::vector<std::string> columns(step.columns.begin(), step.columns.end());
            bool found = false;
            for (const auto& r : *children) {
                if (r->parent_table == step.table && r->field == step.field) {
                    WatchEntry entry;
                    entry.field_names.push_back(r->inverse);
                    if (r->order_field) entry.field_names.push_back(*r->order_field);
                    entry.column_names = columns;
                    entry.watched_model = r->child_table_id;
                    entries.push_back(std::move(entry));
                    found = true;
                    break;
                }
                if (r->child_table == step.table && r->inverse == step.field) {
                    if (step.table == state.table) push_unique(relation_columns, r->foreign_key_column);
                    WatchEntry entry;
                    entry.column_names = columns;
                    entry.watched_model = r->parent_table_id;
                    entries.push_back(std::move(entry));
                    found = true;
                    break;
                }
            }
            if (found) continue;
            for (const CatalogReference& r : *references) {
                if (r.table != step.table || r.field != step.field) continue;
                found = true;
                if (step.table == state.table) push_unique(relation_columns, r.column);
                auto target = std::find_if(registry->begin(), registry->end(), [&](const auto& entry) {
                    return entry.second->table_name == r.referenced_table;
                });
                if (target == registry->end()) break;
                WatchEntry entry;
                entry.column_names = columns;
                push_unique(entry.column_names, r.referenced_column);
                entry.watched_model = target->first;
                entries.push_back(std::move(entry));
                break;
            }
            if (found) continue;
            for (const auto& r : *joins) {
                const bool from_first = r->first_table == step.table && r->first_field == step.field;
                const bool from_second = r->second_table == step.table && r->second_field == step.field;
                if (!from_first && !from_second) continue;
                WatchEntry entry;
                entry.through_membership = true;
                entry.membership_model = r->membership_table_id;
                entry.column_names = columns;
                entry.watched_model = from_first ? r->second_table_id : r->first_table_id;
                entries.push_back(std::move(entry));
                break;
            }
        }
    }
    *state.watches.borrow_mut() = std::move(entries);
    *state.relation_columns.borrow_mut() = std::move(relation_columns);
    state.pin = state.raw ? std::nullopt : find_pin(query.predicate);
    index_state(c, state, true);
}

namespace {

// Pinned columns a field change left alone, with the values they have now (and so
// had before): all a change that carries no values tells of where its row was. The
// names are the index's own.
using UnchangedColumns = std::vector<std::pair<std::string_view, SqlValue>>;

// The current values of the columns pinned by queries over the model, but for the
// written one; empty when the row is not resident.
UnchangedColumns unchanged_pinned_columns(ModelContainer& c, std::uint64_t model, const TableRecord& table,
                                          InternedKey key, std::string_view written)
{
    std::vector<std::size_t> positions;
    UnchangedColumns out;
    {
        auto index = c.live_index.borrow();
        auto it = index->models.find(model);
        if (it == index->models.end()) return out;
        for (const auto& [column, values] : it->second.pinned) {
            if (column == written) continue;
            auto at = std::find(table.column_names.begin(), table.column_names.end(), column);
            if (at == table.column_names.end()) continue;
            positions.push_back(static_cast<std::size_t>(at - table.column_names.begin()));
            out.emplace_back(column, SqlValue{});
        }
    }
    if (positions.empty()) return out;
    auto values = table.column_values(key, positions);
    if (!values || values->size() != positions.size()) return {};
    for (std::size_t i = 0; i < positions.size(); ++i) out[i].second = std::move((*values)[i]);
    return out;
}

// What a change record tells of the row's values for choosing pinned queries: both
// images, or else the pinned columns it left alone.
struct PinnedValues {
    const std::optional<RowImages>& images;
    const UnchangedColumns& unchanged;
};

// The live queries a change record can concern, from the index: raw-SQL queries, the
// queries watching the model, and those over the model itself, of which pinned ones
// only under the values the row had before or after (when those are known).
std::vector<std::shared_ptr<LiveQueryState>> candidates(ModelContainer& c, std::uint64_t model, bool own_rule,
                                                        const PinnedValues& known, const TableRecord* table)
{
    std::vector<std::shared_ptr<LiveQueryState>> out;
    auto take = [&](const LiveQueryIndex::Entries& entries) {
        for (const auto& w : entries)
            if (auto s = w.lock(); s && !s->dirty) out.push_back(std::move(s));
    };
    auto index = c.live_index.borrow();
    take(index->raw);
    auto it = index->models.find(model);
    if (it == index->models.end()) return out;
    const LiveQueryIndex::Model& m = it->second;
    take(m.watching);
    if (!own_rule) return out;
    take(m.unpinned);
    // The queries pinned under the column's value `v` (none for NULL); every one of
    // them when `v` is unknown or not an integer, which any pinned value could match.
    // False when it took them all.
    auto take_under = [&](const auto& values, const SqlValue* v) {
        if (v == nullptr || (!v->is_null() && v->as_int() == nullptr)) {
            for (const auto& [value, entries] : values) take(entries);
            return false;
        }
        if (!v->is_null())
            if (auto found = values.find(*v->as_int()); found != values.end()) take(found->second);
        return true;
    };
    for (const auto& [column, values] : m.pinned) {
        if (!known.images || table == nullptr) {
            const auto at = std::find_if(known.unchanged.begin(), known.unchanged.end(),
                                         [&](const auto& entry) { return entry.first == column; });
            take_under(values, at == known.unchanged.end() ? nullptr : &at->second);
            continue;
        }
        std::optional<std::int64_t> before;
        for (const RowImage* image : {&known.images->before, &known.images->after}) {
            if (!*image) continue;
            const SqlValue* v = ImageReader{*table, **image}.value(column);
            const std::int64_t* number = v == nullptr ? nullptr : v->as_int();
            if (number != nullptr && before == *number) continue;  // taken for the image before
            if (!take_under(values, v)) break;
            if (number != nullptr) before = *number;
        }
    }
    return out;
}

bool has_own_queries(ModelContainer& c, std::uint64_t model)
{
    auto index = c.live_index.borrow();
    auto it = index->models.find(model);
    return it != index->models.end() && (!it->second.unpinned.empty() || !it->second.pinned.empty());
}

bool watch_entries_match(const LiveQueryState& state, const zezi_model::ChangeRecord& record, std::uint64_t model,
                         const std::optional<std::string>& column)
{
    const std::size_t n = record.path.size();
    auto watches = state.watches.borrow();
    for (const WatchEntry& entry : *watches) {
        if (n == 1) {
            if ((entry.through_membership && entry.membership_model == model) || entry.watched_model == model)
                return true;
        } else if (entry.through_membership && entry.membership_model == model) {
            return true;
        } else if (entry.watched_model == model) {
            if (record.kind == zezi_model::kind_field) {
                if (contains(entry.field_names, record.label) || (column && contains(entry.column_names, *column)))
                    return true;
            } else if (record.kind != zezi_model::kind_other) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

void mark_live_queries_dirty(ModelContainer& c, const zezi_model::ChangeRecord& record)
{
    const std::size_t n = record.path.size();
    if (n == 0) return;
    if (std::exchange(*c.released_live_queries, 0) != 0) {
        std::erase_if(*c.live_queries.borrow_mut(),
                      [](const std::weak_ptr<LiveQueryState>& w) { return w.expired(); });
        prune_index(*c.live_index.borrow_mut());
    }
    if (n >= 2 && record.path[1] == zezi_model::all_rows_marker) return;

    const std::uint64_t model = record.path[0];
    std::shared_ptr<const TableRecord> table;
    std::optional<std::string> column;  // none: unknown
    std::optional<std::size_t> field;
    {
        auto registry = c.tables.borrow();
        if (auto it = registry->find(model); it != registry->end()) table = it->second;
    }
    if (table && n == 3) {
        auto at = std::find(table->field_names.begin(), table->field_names.end(), record.label);
        // A name that is no field gives a column that matches nothing.
        if (at == table->field_names.end()) {
            column = std::string("\x01");
        } else {
            field = static_cast<std::size_t>(at - table->field_names.begin());
            column = table->column_names[*field];
        }
    }
    const std::uint8_t kind = record.kind;
    // A count may follow this change by its exact effect on the row's match (see
    // `count_change`) only when the next flush writes it: not for rows merged from the
    // database, which write nothing, nor for changes made while a flush runs.
    const bool written_by_next_flush = !(record.origin && *record.origin == "database") && !c.flushing;
    // Kinds the rule for queries over the changed model itself looks at.
    // A name that is no field of the table (a relation's, say) is read by no query
    // over the table; only queries watching it through a relation can care.
    const bool names_no_field = field == std::nullopt && column.has_value();
    const bool own_rule = (n == 1 || kind == zezi_model::kind_field || kind == zezi_model::kind_insert ||
                           kind == zezi_model::kind_remove) &&
                          !names_no_field;
    std::optional<RowImages> images;
    if (table && n >= 2 && own_rule && has_own_queries(c, model)) images = row_images(c, *table, record, field);
    // A row whose every value is as it was (a row merged from the database, say)
    // changes no answer over its own table.
    const bool unchanged = images && images->before_exact && images->before && images->after &&
                           values_equal(*images->before, *images->after);

    UnchangedColumns left_alone;
    if (table && kind == zezi_model::kind_field && field && !images)
        left_alone = unchanged_pinned_columns(c, model, *table, record.path[1], *column);
    const PinnedValues known{images, left_alone};
    for (const auto& state : candidates(c, model, own_rule, known, table.get())) {
        if (state->dirty) continue;
        if (state->raw) {
            if (table && contains_view(state->raw->tables, table->table_name)) state->dirty = true;
            continue;
        }
        bool hit = false;
        if (model == state->table_id && state->groups) {
            hit = mark_grouped(*state, record, table.get(), column, images, unchanged, written_by_next_flush);
        } else if (model == state->table_id) {
            if (n == 1 || kind == zezi_model::kind_insert || kind == zezi_model::kind_remove) {
                hit = true;
            } else if (kind == zezi_model::kind_field) {
                if (!column) {
                    hit = true;
                } else {
                    auto spec = state->spec.borrow();
                    const auto& read = spec->reads.columns;
                    hit = std::find(read.begin(), read.end(), *column) != read.end() ||
                          contains(*state->relation_columns.borrow(), *column);
                }
            }
            // A row that matches the filter neither before nor after the change
            // leaves the answer as it was.
            if (hit && images) {
                auto spec = state->spec.borrow();
                const InternedKey key = record.path[1];
                hit = !unchanged &&
                      (may_match(spec->query.predicate, key, *table, images->before) ||
                       may_match(spec->query.predicate, key, *table, images->after));
                if (hit && state->mode == LiveMode::Count && written_by_next_flush && !spec->query.limit) {
                    if (auto change = count_change(spec->query.predicate, key, *table, *images)) {
                        state->count_change += *change;
                        state->count_change_pending = true;
                        hit = false;
                    }
                }
                if (hit && kind == zezi_model::kind_field && column &&
                    keeps_its_place(*state, key, *table, *column, *images))
                    hit = false;
            }
        }
        if (!hit) hit = watch_entries_match(*state, record, model, column);
        if (hit) state->dirty = true;
    }
}

namespace {

// The keys `query` answers over the file.
std::optional<std::vector<InternedKey>> run_query(ModelContainer& c, const std::string& table, const Query& query)
{
    const QueryCatalog catalog = take_query_catalog(c);
    auto compiled = build_windowed_key_select(table, query, catalog);
    if (!compiled) {
        if (compiled.error().kind == CompileErrorKind::FoldUnavailable) return run_row_path(c, table, query, catalog);
        dv::signal_set(c.error, std::optional<std::string>(query_error_message(compiled.error())));
        return std::nullopt;
    }
    std::vector<InternedKey> keys;
    PersistResult<void> r;
    {
        auto driver = c.driver.borrow_mut();
        r = (*driver)->query(compiled->sql, compiled->params, [&](const SqlRow& row) {
            if (auto key = zezi_model::value_to_key(row.get(0))) keys.push_back(*key);
        });
    }
    if (!r) {
        report_error(c, r.error());
        return std::nullopt;
    }
    return keys;
}

}  // namespace

std::optional<std::vector<InternedKey>> live_query_run(ModelContainer& c, LiveQueryState& state)
{
    if (state.raw) return run_raw(c, *state.raw);
    return run_query(c, state.table, spec_query(state));
}

namespace {

// The columns of the table a query's filter and order read, with its key: all that
// `outcomes` and `ordered_before` look at in a row.
std::vector<std::size_t> columns_weighed(const TableRecord& table, const Query& query)
{
    std::vector<std::string_view> read;
    collect_columns_read(query.predicate, read);
    for (const OrderTerm& term : query.order) read.push_back(term.column);
    read.insert(read.end(), table.key_columns.begin(), table.key_columns.end());
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < table.column_names.size(); ++i)
        if (contains_view(read, table.column_names[i])) positions.push_back(i);
    return positions;
}

// A resident row with the values of `positions` alone, the other columns NULL: a
// waiting change may concern many rows, whose texts need no copy.
std::optional<std::vector<SqlValue>> weighed_row(const TableRecord& table, InternedKey key,
                                                 std::span<const std::size_t> positions)
{
    auto values = table.column_values(key, positions);
    if (!values || values->size() != positions.size()) return std::nullopt;
    std::vector<SqlValue> row(table.column_names.size());
    for (std::size_t i = 0; i < positions.size(); ++i) row[positions[i]] = std::move((*values)[i]);
    return row;
}

// A row whose change waits unwritten, with its values now when it matches the
// query's filter (none when it does not: removed, or out of the filter).
struct WaitingRow {
    InternedKey key = 0;
    std::optional<std::vector<SqlValue>> row;
};

// The rows of the state's table whose changes wait unwritten and whose match the
// model store tells; the others are left to the file's answer.
std::vector<WaitingRow> waiting_rows(ModelContainer& c, const LiveQueryState& state, const TableRecord& table,
                                     const Predicate& predicate, std::span<const std::size_t> positions)
{
    std::vector<WaitingRow> out;
    auto pending = c.pending.borrow();
    for (const auto& [address, write] : pending->rows) {
        if (address.model != state.table_id) continue;
        if (write.kind == RowWrite::Kind::Delete) {
            out.push_back(WaitingRow{address.key, std::nullopt});
            continue;
        }
        auto row = weighed_row(table, address.key, positions);
        if (!row) continue;
        const std::uint8_t outcome = outcomes(predicate, address.key, ImageReader{table, *row});
        if (outcome == kTrue)
            out.push_back(WaitingRow{address.key, std::move(row)});
        else if ((outcome & kTrue) == 0)
            out.push_back(WaitingRow{address.key, std::nullopt});
    }
    return out;
}

// A row-mode run that shows the changes not written yet (their flush failed, or
// this program may not write) on top of the file's answer, as the counts do: the
// rows whose changes wait leave the file's answer, and those that match as the
// model store holds them take their places in the query's order. The file's
// window is widened by the waiting rows it holds, so that the rows after them
// fill the limit. Where the waiting rows cannot be placed (an order the rows
// cannot tell) the answer is the file's.
std::optional<std::vector<InternedKey>> run_showing_waiting(ModelContainer& c, LiveQueryState& state)
{
    if (state.raw || !writes_pending(c) || !shows_waiting_changes(c)) return live_query_run(c, state);
    std::shared_ptr<const TableRecord> table;
    {
        auto registry = c.tables.borrow();
        if (auto it = registry->find(state.table_id); it != registry->end()) table = it->second;
        auto pending = c.pending.borrow();
        if (std::find(pending->tables.begin(), pending->tables.end(), state.table_id) != pending->tables.end())
            table.reset();  // a whole table to write: which rows changed is not told
    }
    if (!table || (!table->field_values && !table->row_values)) return live_query_run(c, state);
    const Query query = spec_query(state);
    const std::vector<std::size_t> positions = columns_weighed(*table, query);
    std::vector<WaitingRow> waiting = waiting_rows(c, state, *table, query.predicate, positions);
    if (waiting.empty()) return live_query_run(c, state);
    std::unordered_set<InternedKey> placed;
    placed.reserve(waiting.size());
    for (const WaitingRow& w : waiting) placed.insert(w.key);
    std::erase_if(waiting, [](const WaitingRow& w) { return !w.row; });

    // At most every waiting row is among the file's answer: a window wider by their
    // number holds the list's rows in one statement, however many changes wait.
    Query widened = query_clone(query);
    if (widened.limit) widened.limit = *query.limit + placed.size();
    auto file_keys = run_query(c, state.table, widened);
    if (!file_keys) return std::nullopt;
    std::vector<InternedKey> kept;
    for (InternedKey key : *file_keys)
        if (!placed.contains(key)) kept.push_back(key);
    if (query.limit && kept.size() > *query.limit) kept.resize(*query.limit);
    if (waiting.empty()) return kept;

    if (auto loaded = load_rows_by_keys(c, state.table_id, kept); !loaded) {
        report_error(c, loaded.error());
        return std::nullopt;
    }
    std::vector<std::vector<SqlValue>> kept_rows;
    kept_rows.reserve(kept.size());
    for (InternedKey key : kept) {
        auto row = weighed_row(*table, key, positions);
        if (!row) return live_query_run(c, state);
        kept_rows.push_back(std::move(*row));
    }
    bool told = true;
    const auto before = [&](const std::vector<SqlValue>& a, const std::vector<SqlValue>& b) {
        const auto order = ordered_before(query, *table, ImageReader{*table, a}, ImageReader{*table, b});
        told = told && order.has_value();
        return order.value_or(false);
    };
    // A stable sort, and the heap of a partial one, stay within the rows when an
    // order cannot be told; it is then dropped. Of more waiting rows than the limit
    // only the first `limit` can be shown: they alone are sorted.
    const auto first = [&](const WaitingRow& a, const WaitingRow& b) { return before(*a.row, *b.row); };
    if (query.limit && waiting.size() > *query.limit) {
        const auto cut = waiting.begin() + static_cast<std::ptrdiff_t>(*query.limit);
        std::partial_sort(waiting.begin(), cut, waiting.end(), first);
        waiting.erase(cut, waiting.end());
    } else {
        std::stable_sort(waiting.begin(), waiting.end(), first);
    }
    std::vector<InternedKey> keys;
    keys.reserve(kept.size() + waiting.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        for (; next < waiting.size() && before(*waiting[next].row, kept_rows[i]); ++next)
            keys.push_back(waiting[next].key);
        keys.push_back(kept[i]);
    }
    for (; next < waiting.size(); ++next) keys.push_back(waiting[next].key);
    if (!told) return live_query_run(c, state);
    if (query.limit && keys.size() > *query.limit) keys.resize(*query.limit);
    return keys;
}

}  // namespace

std::optional<std::uint64_t> live_query_count(ModelContainer& c, LiveQueryState& state)
{
    if (state.raw) {
        auto keys = run_raw(c, *state.raw);
        if (!keys) return std::nullopt;
        return keys->size();
    }
    const Query query = spec_query(state);
    const QueryCatalog catalog = take_query_catalog(c);
    auto compiled = build_count_select(state.table, query, catalog);
    if (!compiled) {
        if (compiled.error().kind == CompileErrorKind::FoldUnavailable) {
            auto keys = run_row_path(c, state.table, query, catalog);
            if (!keys) return std::nullopt;
            return keys->size();
        }
        dv::signal_set(c.error, std::optional<std::string>(query_error_message(compiled.error())));
        return std::nullopt;
    }
    std::uint64_t count = 0;
    PersistResult<void> r;
    {
        auto driver = c.driver.borrow_mut();
        r = (*driver)->query(compiled->sql, compiled->params, [&](const SqlRow& row) {
            const SqlValue v = row.get(0);
            if (const auto* n = v.as_int()) count = *n < 0 ? 0 : static_cast<std::uint64_t>(*n);
        });
    }
    if (!r) {
        report_error(c, r.error());
        return std::nullopt;
    }
    if (query.limit) count = std::min(count, *query.limit);
    return count;
}

std::optional<PendingRowOps> diff_key_lists(const std::vector<InternedKey>& old_keys,
                                            const std::vector<InternedKey>& new_keys)
{
    if (old_keys == new_keys) return std::nullopt;
    const std::unordered_set<InternedKey> in_new(new_keys.begin(), new_keys.end());
    const std::unordered_set<InternedKey> in_old(old_keys.begin(), old_keys.end());
    PendingRowOps out;
    std::vector<InternedKey> work = old_keys;
    for (std::size_t i = old_keys.size(); i-- > 0;) {
        if (in_new.contains(old_keys[i])) continue;
        out.ops.push_back(RowOp{RowOp::Kind::Remove, i, 0, old_keys[i]});
        work.erase(work.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (std::size_t i = 0; i < new_keys.size(); ++i) {
        if (in_old.contains(new_keys[i])) continue;
        if (i > work.size()) break;
        out.ops.push_back(RowOp{RowOp::Kind::Insert, i, 0, new_keys[i]});
        work.insert(work.begin() + static_cast<std::ptrdiff_t>(i), new_keys[i]);
    }
    if (work != new_keys) return PendingRowOps{true, {}};
    return out;
}

void live_query_refresh(ModelContainer& c, LiveQueryState& state)
{
    if (state.groups) {
        grouped_refresh(c, state, true);
        return;
    }
    state.read_unwritten = writes_pending(c);
    if (state.mode == LiveMode::Count) {
        auto count = live_query_count(c, state);
        if (!count) {
            state.dirty = true;  // keep the last count; the next read retries
            return;
        }
        // Counting again covers every written change; the known effect of those not
        // written yet stays on top of the file's count.
        state.unwritten_change = state.read_unwritten && shows_waiting_changes(c)
                                     ? state.unwritten_change + state.count_change
                                     : 0;
        state.count_change = 0;
        state.count_change_pending = false;
        const auto shown =
            static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::int64_t(*count) + state.unwritten_change));
        if (shown == state.count) return;
        state.count = shown;
        bump_version(state);
        return;
    }
    auto keys = run_showing_waiting(c, state);
    if (!keys) {
        state.dirty = true;  // keep the last keys; the next read retries
        return;
    }
    {
        auto spec = state.spec.borrow_mut();
        auto diff = diff_key_lists(spec->result_keys, *keys);
        if (!diff) return;
        live_query_store_result(*spec, std::move(*keys));
        auto pending = state.pending_ops.borrow_mut();
        if (diff->reset) {
            *pending = PendingRowOps{true, {}};
        } else if (!pending->reset) {
            pending->ops.insert(pending->ops.end(), diff->ops.begin(), diff->ops.end());
        }
    }
    bump_version(state);
}

std::string_view statement_table(std::string_view sql)
{
    for (std::string_view prefix : {"INSERT INTO ", "INSERT OR REPLACE INTO ", "UPDATE ", "DELETE FROM "}) {
        if (!sql.starts_with(prefix)) continue;
        const std::string_view rest = sql.substr(prefix.size());
        return rest.substr(0, std::min(rest.find_first_of(" ("), rest.size()));
    }
    return {};
}

namespace {

// After the flush that wrote them: the count moves by the changes its rows made.
void apply_count_change(ModelContainer& c, LiveQueryState& state)
{
    const std::int64_t change = std::exchange(state.count_change, 0);
    state.count_change_pending = false;
    if (change == 0) return;
    const std::int64_t count = static_cast<std::int64_t>(state.count) + change;
    if (count < 0) {
        live_query_refresh(c, state);  // never for exact changes; count again rather than wrap
        return;
    }
    state.count = static_cast<std::uint64_t>(count);
    bump_version(state);
}

}  // namespace

void refresh_live_queries(ModelContainer& c, std::span<const Statement> executed)
{
    std::vector<std::shared_ptr<LiveQueryState>> snapshot;
    {
        auto list = c.live_queries.borrow();
        for (const auto& w : *list)
            if (auto s = w.lock()) snapshot.push_back(std::move(s));
    }
    std::vector<std::string_view> written;
    for (const Statement& statement : executed)
        if (auto table = statement_table(statement.sql); !table.empty()) push_unique(written, table);
    // A flush that wrote only part of the rows (the rest go in later loop tasks)
    // cannot tell which of the changes it wrote: they are counted again.
    const bool part_written = c.writing_row_by_row;
    for (const auto& state : snapshot) {
        // What waited unwritten is in the file now, or waits again unweighed (a
        // flush over loop tasks leaves rows for the next): the file's count holds.
        state->unwritten_change = 0;
        // A run while this flush's writes were pending (an earlier flush of them
        // failed) read the database without them.
        const bool unwritten = std::exchange(state->read_unwritten, false);
        const bool dirty = std::exchange(state->dirty, false) || unwritten;
        const bool tables_written =
            state->raw && std::any_of(state->raw->tables.begin(), state->raw->tables.end(),
                                      [&](std::string_view t) { return contains_view(written, t); });
        if (state->groups) {
            GroupedCounts& groups = *state->groups;
            groups.unwritten.clear();
            if (dirty) {
                groups.change.clear();
                groups.stale.clear();
                grouped_refresh(c, *state, true);
            } else if (state->count_change_pending && part_written) {
                for (const auto& [group, change] : groups.change) groups.stale.insert(group);
                groups.change.clear();
                grouped_refresh(c, *state, false);
            } else if (state->count_change_pending) {
                apply_group_changes(c, *state);
            }
        } else if (dirty || tables_written || (state->count_change_pending && part_written)) {
            state->count_change = 0;  // counting again covers what this flush wrote
            live_query_refresh(c, *state);
        } else if (state->count_change_pending) {
            apply_count_change(c, *state);
        }
    }
}

namespace {

// As `follow_unwritten_changes` does for a count, for each group that has a change
// and is not stale; a group the change would take below nothing is counted again
// at the next read.
void count_unwritten_group_changes(LiveQueryState& state)
{
    GroupedCounts& groups = *state.groups;
    bool changed = false;
    for (auto it = groups.change.begin(); it != groups.change.end();) {
        const auto [group, change] = *it;
        if (groups.stale.contains(group)) {
            ++it;
            continue;
        }
        const std::int64_t count = group_count(groups, group) + change;
        if (count < 0) {
            groups.stale.insert(group);
            changed = true;
            ++it;
            continue;
        }
        groups.unwritten[group] += change;
        changed = set_group_count(groups, group, count) || changed;
        it = groups.change.erase(it);
    }
    state.count_change_pending = !groups.change.empty() || !groups.stale.empty();
    if (changed) bump_version(state);
}

}  // namespace

void follow_unwritten_changes(ModelContainer& c)
{
    if (!shows_waiting_changes(c)) return;  // the flush's next piece counts them again
    std::vector<std::shared_ptr<LiveQueryState>> snapshot;
    std::vector<std::shared_ptr<LiveQueryState>> lists;
    {
        auto list = c.live_queries.borrow();
        for (const auto& w : *list) {
            auto s = w.lock();
            if (!s) continue;
            if (s->dirty && s->mode == LiveMode::Rows && !s->raw)
                lists.push_back(std::move(s));
            else if (s->count_change_pending && !s->dirty)
                snapshot.push_back(std::move(s));
        }
    }
    // A list a waiting change concerns runs again now, as a flush that wrote the
    // change would run it: its readers learn of it only by its version, and a row
    // put back (by an undo, say) is one no reader watches yet.
    for (const auto& state : lists) {
        state->dirty = false;
        live_query_refresh(c, *state);
    }
    for (const auto& state : snapshot) {
        if (state->groups) {
            count_unwritten_group_changes(*state);
            continue;
        }
        const std::int64_t count = static_cast<std::int64_t>(state->count) + state->count_change;
        if (count < 0) {
            state->dirty = true;  // never for exact changes; count again rather than wrap
            bump_version(*state);
            continue;
        }
        const std::int64_t change = std::exchange(state->count_change, 0);
        state->count_change_pending = false;
        if (change == 0) continue;
        state->unwritten_change += change;
        state->count = static_cast<std::uint64_t>(count);
        bump_version(*state);
    }
}

namespace {

void read_cycle(const LiveQuery& query)
{
    LiveQueryState& state = *query.state;
    ModelContainer& c = *query.container;
    if (!state.dirty && !state.count_change_pending) return;
    if (c.auto_flush) (void)container_flush(c);  // a failure is on the error signal
    if (state.groups) {
        // The groups whose changes no flush has written are counted afresh.
        if (state.count_change_pending)
            for (const auto& [group, change] : state.groups->change) state.groups->stale.insert(group);
        grouped_refresh(c, state, std::exchange(state.dirty, false));
        return;
    }
    // Changes no flush has written (it failed, or did not run) are counted afresh.
    if (state.count_change_pending) state.dirty = true;
    if (std::exchange(state.dirty, false)) live_query_refresh(c, state);
}

}  // namespace

std::vector<InternedKey> live_query_rows(const LiveQuery& query)
{
    read_cycle(query);
    (void)dv::signal_get(query.state->version);
    return query.state->spec.borrow()->result_keys;
}

std::optional<InternedKey> live_query_first(const LiveQuery& query)
{
    read_cycle(query);
    (void)dv::signal_get(query.state->version);
    auto spec = query.state->spec.borrow();
    if (spec->result_keys.empty()) return std::nullopt;
    return spec->result_keys.front();
}

std::uint64_t live_query_read_count(const LiveQuery& query)
{
    read_cycle(query);
    (void)dv::signal_get(query.state->version);
    return query.state->count;
}

std::uint64_t live_query_version(const LiveQuery& query) { return dv::signal_get(query.state->version); }

const std::unordered_map<std::int64_t, std::uint64_t>& live_query_group_counts(const LiveQuery& query)
{
    if (!query.state->groups) zezi::panic("live_query_group_counts: not a grouped count!");
    read_cycle(query);
    (void)dv::signal_get(query.state->version);
    return query.state->groups->counts;
}

std::uint64_t live_query_group_count(const LiveQuery& query, std::int64_t group)
{
    const auto& counts = live_query_group_counts(query);
    const auto at = counts.find(group);
    return at == counts.end() ? 0 : at->second;
}

void live_query_set_query(const LiveQuery& query, Query replacement)
{
    LiveQueryState& state = *query.state;
    ModelContainer& c = *query.container;
    {
        auto spec = state.spec.borrow();
        if (spec->query == replacement) return;
    }
    live_query_subscribe(c, state, replacement);
    {
        // The previous answer stays until the new query has run: a failed run keeps it.
        auto spec = state.spec.borrow_mut();
        std::vector<InternedKey> shown = std::move(spec->result_keys);
        *spec = live_query_spec(std::move(replacement));
        spec->result_keys = std::move(shown);
    }
    state.dirty = true;
    read_cycle(query);
    *state.pending_ops.borrow_mut() = PendingRowOps{true, {}};
    bump_version(state);
}

void live_query_set_counted_query(const LiveQuery& query, Query replacement, std::uint64_t count)
{
    LiveQueryState& state = *query.state;
    ModelContainer& c = *query.container;
    if (state.mode != LiveMode::Count || state.groups || state.raw)
        zezi::panic("live_query_set_counted_query: not a plain count!");
    // A count taken by the caller holds only for the store as it was.
    if (writes_pending(c) || state.dirty || state.count_change_pending) {
        live_query_set_query(query, std::move(replacement));
        return;
    }
    {
        auto spec = state.spec.borrow();
        if (spec->query == replacement) return;
    }
    live_query_subscribe(c, state, replacement);
    *state.spec.borrow_mut() = live_query_spec(std::move(replacement));
    state.read_unwritten = false;
    state.unwritten_change = 0;
    state.count = count;
    *state.pending_ops.borrow_mut() = PendingRowOps{true, {}};
    bump_version(state);
}

}  // namespace zezi_persistence
