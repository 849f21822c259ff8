// Live queries: creation, subscription, marking, runs, refresh and reads.
//
// Marking only sets a flag; the SQL runs at the next read, at the refresh after a
// flush, or at a replacement. A failed run leaves the answer and the version as they
// were and the query dirty, so the next read or flush tries again.

#include "zezi_persistence/live_query.hpp"

#include <algorithm>
#include <unordered_set>

#include "duro_vereveza/owner.hpp"
#include "zezi_model/sql_keys.hpp"
#include "zezi_persistence/relations.hpp"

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

}  // namespace

QueryCatalog take_query_catalog(ModelContainer& c)
{
    QueryCatalog catalog;
    {
        auto registry = c.tables.borrow();
        for (const auto& [id, record] : *registry) {
            if (record->key_columns.size() != 1) continue;  // join tables are reached through relations
            catalog.tables.push_back(
                CatalogTable{record->table_name, record->key_columns.front(), record->fulltext_table, {}, {}, {}});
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
    catalog.has_fold = c.has_fold;
    catalog.key_to_value = [](std::uint64_t key) { return zezi_model::key_to_value(key); };
    return catalog;
}

LiveQuery live_query_for_table(const ContainerRef& container, std::uint64_t table_id, std::string table, Query query,
                               std::optional<CompiledQuery> compiled, LiveMode mode)
{
    ModelContainer& c = *container;
    LiveQuerySpec spec = live_query_spec(query_clone(query));
    const dv::OwnerKey owner = dv::owner_new_root();
    auto version = dv::with_owner(owner, [] { return dv::signal_new<std::uint64_t>(0); });
    auto state = std::make_shared<LiveQueryState>();
    state->compiled = std::move(compiled);
    state->table = std::move(table);
    state->version = version;
    state->table_id = table_id;
    *state->spec.borrow_mut() = std::move(spec);
    state->mode = mode;
    live_query_subscribe(c, *state, query);
    c.live_queries.borrow_mut()->push_back(state);
    if (c.auto_flush && writes_pending(c)) (void)container_flush(c);  // a failure is on the error signal
    if (mode == LiveMode::Count) {
        state->count = live_query_count(c, *state).value_or(0);
    } else {
        auto keys = live_query_run(c, *state);
        auto s = state->spec.borrow_mut();
        live_query_store_result(*s, keys.value_or(std::vector<InternedKey>{}));
    }
    return LiveQuery{std::move(state), container};
}

void live_query_subscribe(ModelContainer& c, LiveQueryState& state, const Query& query)
{
    const QueryReads reads = query_reads(query);
    std::vector<WatchEntry> entries;
    std::vector<std::string> relation_columns;
    {
        auto children = c.child_relations.borrow();
        auto joins = c.join_relations.borrow();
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
}

void mark_live_queries_dirty(ModelContainer& c, const zezi_model::ChangeRecord& record)
{
    const std::size_t n = record.path.size();
    if (n == 0) return;
    std::vector<std::shared_ptr<LiveQueryState>> snapshot;
    {
        auto list = c.live_queries.borrow_mut();
        std::erase_if(*list, [](const std::weak_ptr<LiveQueryState>& w) { return w.expired(); });
        for (const auto& w : *list)
            if (auto s = w.lock()) snapshot.push_back(std::move(s));
    }
    if (n >= 2 && record.path[1] == zezi_model::all_rows_marker) return;

    const std::uint64_t model = record.path[0];
    std::optional<std::string> column;  // none: unknown
    {
        auto registry = c.tables.borrow();
        auto it = registry->find(model);
        if (it != registry->end() && n == 3) {
            const TableRecord& table = *it->second;
            auto at = std::find(table.field_names.begin(), table.field_names.end(), record.label);
            // A name that is no field gives a column that matches nothing.
            column = at == table.field_names.end()
                         ? std::string("\x01")
                         : table.column_names[static_cast<std::size_t>(at - table.field_names.begin())];
        }
    }
    const std::uint8_t kind = record.kind;
    for (const auto& state : snapshot) {
        if (state->dirty) continue;
        bool hit = false;
        if (model == state->table_id) {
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
        }
        if (!hit) {
            auto watches = state->watches.borrow();
            for (const WatchEntry& entry : *watches) {
                if (n == 1) {
                    hit = (entry.through_membership && entry.membership_model == model) ||
                          entry.watched_model == model;
                } else if (entry.through_membership && entry.membership_model == model) {
                    hit = true;
                } else if (entry.watched_model == model) {
                    if (kind == zezi_model::kind_field)
                        hit = contains(entry.field_names, record.label) ||
                              (column && contains(entry.column_names, *column));
                    else
                        hit = kind != zezi_model::kind_other;
                }
                if (hit) break;
            }
        }
        if (hit) state->dirty = true;
    }
}

std::optional<std::vector<InternedKey>> live_query_run(ModelContainer& c, LiveQueryState& state)
{
    const Query query = spec_query(state);
    const QueryCatalog catalog = take_query_catalog(c);
    auto compiled = build_key_select(state.table, query, catalog);
    if (!compiled) {
        if (compiled.error().kind == CompileErrorKind::FoldUnavailable)
            return run_row_path(c, state.table, query, catalog);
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

std::optional<std::uint64_t> live_query_count(ModelContainer& c, LiveQueryState& state)
{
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
    if (state.mode == LiveMode::Count) {
        auto count = live_query_count(c, state);
        if (!count) {
            state.dirty = true;  // keep the last count; the next read retries
            return;
        }
        if (*count == state.count) return;
        state.count = *count;
        bump_version(state);
        return;
    }
    auto keys = live_query_run(c, state);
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

void refresh_live_queries(ModelContainer& c)
{
    std::vector<std::shared_ptr<LiveQueryState>> snapshot;
    {
        auto list = c.live_queries.borrow();
        for (const auto& w : *list)
            if (auto s = w.lock()) snapshot.push_back(std::move(s));
    }
    for (const auto& state : snapshot) {
        if (!std::exchange(state->dirty, false)) continue;
        live_query_refresh(c, *state);
    }
}

namespace {

void read_cycle(const LiveQuery& query)
{
    LiveQueryState& state = *query.state;
    ModelContainer& c = *query.container;
    if (!state.dirty) return;
    if (c.auto_flush) (void)container_flush(c);  // a failure is on the error signal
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

void live_query_set_query(const LiveQuery& query, Query replacement)
{
    LiveQueryState& state = *query.state;
    ModelContainer& c = *query.container;
    {
        auto spec = state.spec.borrow();
        if (spec->query == replacement) return;
    }
    live_query_subscribe(c, state, replacement);
    *state.spec.borrow_mut() = live_query_spec(std::move(replacement));
    state.dirty = true;
    read_cycle(query);
    *state.pending_ops.borrow_mut() = PendingRowOps{true, {}};
    bump_version(state);
}

}  // namespace zezi_persistence
