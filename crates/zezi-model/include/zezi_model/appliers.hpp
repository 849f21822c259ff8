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
// name and the value's type; reports the change without values. Interns no node:
// a row without one has no field readers, and its notice goes to the row (an undo
// of a bulk edit would otherwise leave a node behind for every row it writes).
template <class R>
bool apply_set_field(const TableHandle<R>& handle, InternedKey key, std::string_view name, const SharedValue& value)
{
    {
        auto data = handle.table->data.write();
        R* row = data->get(key);
        if (row == nullptr) return false;
        if (!field_set_by_name(*row, name, value)) return false;
    }
    handle.table->bump();
    record_path_change({handle.table_id, key, field_id(name)}, name, kind_field);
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
