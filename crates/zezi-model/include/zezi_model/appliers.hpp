#pragma once
// The appliers through which undo and redo change a table: set one field by name,
// put a row back from a snapshot, take a row away. Written once for every row type
// (application models and membership rows alike); each records what it did with
// the label "undo" under the origin the store has set ("undo" or "redo").

#include <string_view>
#include <utility>

#include "zezi_model/change.hpp"
#include "zezi_model/field_access.hpp"
#include "zezi_model/store.hpp"
#include "zezi_model/table.hpp"
#include "zezi_model/writes.hpp"

namespace zezi_model {

// Writes the named field of the row when the row exists and the model accepts the
// name and the value's type; records the change with both values, as the write it
// replays recorded it, so that live counts can follow the row exactly. A row that
// has no interned node can have no field watchers: its notice goes to the row.
template <class R>
bool apply_set_field(const TableHandle<R>& handle, InternedKey key, std::string_view name, const SharedValue& value)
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
    const std::uint64_t id = field_id(name);
    const ChildRef row_ref{handle.table_key, key};
    const std::optional<RowKey> node = find_node(row_ref);
    record_change({handle.table_id, key, id}, name, kind_field, std::move(old_value),
                  observed ? value : SharedValue(), node ? WatchAddress{*node, id} : row_ref);
    return true;
}

// Puts the row a snapshot holds under `key` (replacing a row of that key in place).
template <class R>
bool apply_insert_row(const TableHandle<R>& handle, InternedKey key, const SharedValue& value)
{
    const R* snapshot = value.template get<R>();
    if (snapshot == nullptr) return false;
    table_insert_row(handle, "undo", key, R(*snapshot));
    return true;
}

template <class R>
bool apply_remove_row(const TableHandle<R>& handle, InternedKey key)
{
    table_delete_rows(handle, "undo", key);
    return true;
}

// Registers the table's three appliers with the store under its tag.
template <class R>
void register_appliers(ModelStore& store, const TableHandle<R>& handle)
{
    TableAppliers appliers{
        [handle](InternedKey key, std::string_view name, const SharedValue& value) {
            return apply_set_field(handle, key, name, value);
        },
        [handle](InternedKey key, const SharedValue& value) { return apply_insert_row(handle, key, value); },
        [handle](InternedKey key) { return apply_remove_row(handle, key); },
    };
    store.register_appliers(handle.table_id, std::move(appliers));
}

template <class R>
void register_table_handlers(ModelStore& store, const TableHandle<R>& handle)
{
    register_appliers(store, handle);
}

}  // namespace zezi_model
