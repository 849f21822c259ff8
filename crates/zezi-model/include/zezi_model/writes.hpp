#pragma once
// Recording writes of model tables: row insertion and removal, typed field updates
// and field writes by name. Each changes the table under its write lock, releases
// it, raises the version counter, then records the change (observers first, then
// the watchers of the row, field or row set). Values are captured only while a
// model store is alive on the thread.

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "zezi_model/change.hpp"
#include "zezi_model/field_access.hpp"
#include "zezi_model/table.hpp"

namespace zezi_model {

namespace detail {

// Puts `row` under its key: a key the table holds is replaced in place (the old row
// comes back), a new key is appended. Never leaves two rows under one key.
// `key` is the row's own key, computed by the caller before it locks.
template <class R>
std::optional<R> put_row(TableRows<R>& data, InternedKey key, R row)
{
    std::optional<R> replaced;
    if (auto at = data.find(key)) {
        replaced = std::exchange(data.rows[*at], std::move(row));
    } else {
        data.index[key] = data.rows.size();
        data.rows.push_back(std::move(row));
    }
    data.rebuild_if_stale();
    return replaced;
}

// Records a row change and the matching row-set change.
template <class R>
void record_row_and_set(const TableHandle<R>& handle, InternedKey key, std::string_view label, std::uint8_t kind,
                        SharedValue old_value, SharedValue new_value)
{
    record_change({handle.table_id, key}, label, kind, std::move(old_value), std::move(new_value),
                  ChildRef{handle.table_key, key});
    record_change({handle.table_id, all_rows_marker}, label, kind, {}, {}, ChildRef{handle.table_key, all_rows_marker});
}

}  // namespace detail

// Inserts `row` under `key` (its interned id) and records it with `label` ("create",
// "undo", ...): a row record carrying the stored row, then a row-set record. A key
// the table already holds has its row replaced in place; the row record then also
// carries the replaced row as its old value, so undo puts it back.
template <class R>
void table_insert_row(const TableHandle<R>& handle, std::string_view label, InternedKey key, R row)
{
    const bool observed = changes_observed();
    SharedValue old_value;
    SharedValue new_value;
    const InternedKey own_key = row_key_of(row);
    {
        auto data = handle.table->data.write();
        std::optional<R> replaced = detail::put_row(*data, own_key, std::move(row));
        if (observed) {
            if (replaced) old_value = SharedValue::of(std::move(*replaced));
            if (const R* stored = data->get(key)) new_value = SharedValue::of(*stored);
        }
    }
    handle.table->bump();
    detail::record_row_and_set(handle, key, label, kind_insert, std::move(old_value), std::move(new_value));
}

// Removes the row of `key` and records it with `label` ("delete", "prune",
// "cascade", ...). A key the table lacks changes no row but is still counted,
// recorded (without an old value) and announced.
template <class R>
void table_delete_rows(const TableHandle<R>& handle, std::string_view label, InternedKey key)
{
    const bool observed = changes_observed();
    SharedValue old_value;
    {
        auto data = handle.table->data.write();
        std::optional<R> removed = remove_by_key(*data, key);
        if (observed && removed) old_value = SharedValue::of(std::move(*removed));
    }
    handle.table->bump();
    detail::record_row_and_set(handle, key, label, kind_remove, std::move(old_value), {});
}

// Deletes the rows of many keys (a prune of thousands of articles) under one write
// lock, the rows that stay moved up once instead of once per row; then records and
// announces each key as `table_delete_rows` does, in the order of `keys`, with one
// version bump for all.
template <class R>
void table_delete_rows(const TableHandle<R>& handle, std::string_view label, std::span<const InternedKey> keys)
{
    const bool observed = changes_observed();
    std::vector<SharedValue> old_values(keys.size());
    {
        auto data = handle.table->data.write();
        data->rebuild_if_stale();
        std::vector<bool> dropped(data->rows.size(), false);
        bool any = false;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const auto at = data->find(keys[i]);
            if (!at || dropped[*at]) continue;
            dropped[*at] = true;
            any = true;
            if (observed) old_values[i] = SharedValue::of(std::move(data->rows[*at]));
        }
        if (any) {
            std::size_t kept = 0;
            for (std::size_t i = 0; i < data->rows.size(); ++i) {
                if (dropped[i]) continue;
                if (kept != i) data->rows[kept] = std::move(data->rows[i]);
                ++kept;
            }
            data->rows.erase(data->rows.begin() + static_cast<std::ptrdiff_t>(kept), data->rows.end());
            data->rebuild_index();
        }
    }
    handle.table->bump();
    for (std::size_t i = 0; i < keys.size(); ++i)
        detail::record_row_and_set(handle, keys[i], label, kind_remove, std::move(old_values[i]), {});
}

// Writes a typed field through its handle. A row that is not in the table drops the
// write silently: no counter, no record, no notice.
template <class R, class V>
void table_update_row(const FieldHandle<R, V>& handle, V value)
{
    const bool observed = changes_observed();
    SharedValue old_value;
    SharedValue new_value;
    {
        auto data = handle.table->data.write();
        R* row = data->get(handle.stored_key);
        if (row == nullptr) return;
        V& slot = row->*(handle.member);
        if (observed) old_value = SharedValue::of(slot);
        slot = std::move(value);
        if (observed) new_value = SharedValue::of(slot);
    }
    handle.table->bump();
    WatchAddress address = handle.watch_address;
    if (!key_is_live(address.parent)) {
        const RowKey row = key_is_live(handle.row_key) ? handle.row_key
                                                        : intern_row_ref(ChildRef{handle.table_key, handle.stored_key});
        address = WatchAddress{row, handle.field};
    }
    record_change({handle.table_id, handle.stored_key, handle.field}, handle.field_name, kind_field,
                  std::move(old_value), std::move(new_value), address);
}

// Writes one typed field of many rows (a bulk edit: thousands of articles marked
// read) under one write lock and one version bump. Rows the table lacks and rows
// that already hold `value` are left alone. Each changed row is then recorded as
// `table_update_row` records it, in the order of `keys`; records with equal old
// values share one captured value. A row that has no interned node can have no
// field watchers, so its notice goes to the row itself instead of interning a node
// for every row. Answers the keys of the changed rows.
template <class R, class V>
std::vector<InternedKey> table_update_rows(const TableHandle<R>& handle, std::span<const InternedKey> keys,
                                           std::string_view name, V R::*member, const V& value)
{
    const bool observed = changes_observed();
    std::vector<InternedKey> changed;
    std::vector<SharedValue> old_values;
    {
        auto data = handle.table->data.write();
        std::optional<V> last_old;
        for (InternedKey key : keys) {
            R* row = data->get(key);
            if (row == nullptr) continue;
            V& slot = row->*member;
            if (slot == value) continue;
            if (observed) {
                if (last_old && *last_old == slot) {
                    old_values.push_back(old_values.back());
                } else {
                    last_old = slot;
                    old_values.push_back(SharedValue::of(slot));
                }
            }
            slot = value;
            changed.push_back(key);
        }
    }
    if (changed.empty()) return changed;
    handle.table->bump();
    const SharedValue new_value = observed ? SharedValue::of(value) : SharedValue();
    const std::uint64_t id = field_id(name);
    for (std::size_t i = 0; i < changed.size(); ++i) {
        const InternedKey key = changed[i];
        const ChildRef row_ref{handle.table_key, key};
        const std::optional<RowKey> node = find_node(row_ref);
        record_change({handle.table_id, key, id}, name, kind_field, observed ? old_values[i] : SharedValue(),
                      new_value, node ? WatchAddress{*node, id} : row_ref);
    }
    return changed;
}

// Writes the named field when the row exists and the value has exactly the field's
// type; true when written.
template <class R, class V>
bool table_set_field_by_name(const TableHandle<R>& handle, InternedKey key, std::string_view name, V value)
{
    const bool observed = changes_observed();
    SharedValue old_value;
    {
        auto data = handle.table->data.write();
        R* row = data->get(key);
        if (row == nullptr) return false;
        if (observed) old_value = field_get_by_name(*row, name);
        if (!field_set_by_name(*row, name, value)) return false;
    }
    handle.table->bump();
    const RowKey row_node = handle.row_node(key);
    SharedValue new_value;
    if (observed) new_value = SharedValue::of(std::move(value));
    const std::uint64_t id = field_id(name);
    record_change({handle.table_id, key, id}, name, kind_field, std::move(old_value), std::move(new_value),
                  WatchAddress{row_node, id});
    return true;
}

}  // namespace zezi_model
