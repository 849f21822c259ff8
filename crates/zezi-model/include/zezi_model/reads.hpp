#pragma once
// Reads of model tables. The untracked reads register no reactive dependency; the
// tracked reads (`row_exists`, `row_field_get`) first make the current reactive
// observer watch what they read, then read under the shared lock. Watching happens
// before the lock is taken, so no model state is borrowed under a table lock.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zezi_model/field_access.hpp"
#include "zezi_model/table.hpp"
#include "zezi_model/watch.hpp"

namespace zezi_model {

template <class R>
bool contains_row(const TableHandle<R>& handle, InternedKey key)
{
    return handle.table->data.read()->find(key).has_value();
}
template <class R>
bool table_contains_key(const TableHandle<R>& handle, InternedKey key)
{
    return contains_row(handle, key);
}

template <class R>
std::uint64_t row_count(const TableHandle<R>& handle)
{
    return handle.table->data.read()->rows.size();
}
template <class R>
std::uint64_t table_row_count(const TableHandle<R>& handle)
{
    return row_count(handle);
}

// The key of every row, in table order.
template <class R>
std::vector<InternedKey> row_keys(const TableHandle<R>& handle)
{
    auto data = handle.table->data.read();
    std::vector<InternedKey> out;
    out.reserve(data->rows.size());
    for (const auto& row : data->rows) out.push_back(row_key_of(row));
    return out;
}

// A copy of the row, or none.
template <class R>
std::optional<R> row_copy(const TableHandle<R>& handle, InternedKey key)
{
    auto data = handle.table->data.read();
    if (const R* row = data->get(key)) return *row;
    return std::nullopt;
}

template <class R>
std::optional<InternedKey> row_referenced_key(const TableHandle<R>& handle, InternedKey key, std::string_view name)
{
    auto data = handle.table->data.read();
    if (const R* row = data->get(key)) return row_reference_key(*row, name);
    return std::nullopt;
}

// The named field when the row is found and the field is a REAL.
template <class R>
std::optional<double> row_real_field(const TableHandle<R>& handle, InternedKey key, std::string_view name)
{
    auto data = handle.table->data.read();
    const R* row = data->get(key);
    if (row == nullptr) return std::nullopt;
    const SharedValue value = field_get_by_name(*row, name);
    if (const double* v = value.template get<double>()) return *v;
    return std::nullopt;
}
// The writing form: stores into `slot` only when a REAL was found.
template <class R>
void row_real_field(const TableHandle<R>& handle, InternedKey key, std::string_view name, double& slot)
{
    if (auto v = row_real_field(handle, key, name)) slot = *v;
}

// The keys that `member` of the given rows refers to, in input order, duplicates
// kept; absent rows and unset references are skipped.
template <class R, class T>
std::vector<InternedKey> referenced_keys(const TableHandle<R>& handle, const std::vector<InternedKey>& keys,
                                         One<T> R::*member)
{
    auto data = handle.table->data.read();
    std::vector<InternedKey> out;
    for (InternedKey key : keys) {
        const R* row = data->get(key);
        if (row != nullptr && (row->*member).key) out.push_back(*(row->*member).key);
    }
    return out;
}

// A copy of a text field of the row, or the empty text; records nothing.
template <class R>
std::string read_field(const TableHandle<R>& handle, InternedKey key, std::string R::*member)
{
    auto data = handle.table->data.read();
    const R* row = data->get(key);
    return row ? row->*member : std::string();
}

// Tracked: the current observer watches the row (any change of the row, its
// insertion or its removal wakes it).
template <class R>
bool row_exists(const RowRef<R>& ref)
{
    watch_ref(ChildRef{ref.handle.table_key, ref.stored_key});
    return ref.handle.table->data.read()->find(ref.stored_key).has_value();
}

// The address a field read watches: the handle's when its row node is live, else
// the row node interned again. The handle itself is not changed.
template <class R, class V>
WatchAddress field_watch_address(const FieldHandle<R, V>& handle)
{
    if (key_is_live(handle.watch_address.parent)) return handle.watch_address;
    RowKey row = handle.row_key;
    if (!key_is_live(row)) row = intern_row_ref(ChildRef{handle.table_key, handle.stored_key});
    return WatchAddress{row, handle.field};
}

// Tracked: the current observer watches the field; `convert` maps the field to the
// result when the row is found, `absent` is the result otherwise.
template <class R, class V, class Convert, class Out>
Out row_field_get(const FieldHandle<R, V>& handle, Convert convert, Out absent)
{
    watch_ref(field_watch_address(handle));
    auto data = handle.table->data.read();
    if (const R* row = data->get(handle.stored_key)) return convert(row->*(handle.member));
    return absent;
}

// Tracked read of the field as it is; `absent` when the row is not found.
template <class R, class V>
V row_field_get(const FieldHandle<R, V>& handle, V absent)
{
    return row_field_get(handle, [](const V& v) { return v; }, std::move(absent));
}

// Watches a relation field of a row, which holds no value of its own.
template <class R>
void watch_relation_field(const TableHandle<R>& handle, InternedKey key, std::string_view name)
{
    watch_ref(WatchAddress{handle.row_node(key), field_id(name)});
}

}  // namespace zezi_model
