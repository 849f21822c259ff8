#pragma once
// The row codec of a declared model, derived from its field list: a loaded row
// (column values in declared order) to a record, a record to its column values, the
// values of a default record, and single values as query operands. One rule per
// field kind: a NULL gives the kind's default; a value of the wrong type fails the
// whole row with a Decode error naming the value.

#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "zezi_model/model.hpp"
#include "zezi_model/sql_keys.hpp"
#include "zezi_model/table.hpp"
#include "zezi_persistence/values.hpp"

namespace zezi_model {

namespace detail {

namespace zp = zezi_persistence;

template <class V>
zp::PersistResult<V> decode_present(zp::SqlValue v)
{
    if constexpr (std::is_same_v<V, RowId>) {
        auto n = zp::decode_int(std::move(v));
        if (!n) return std::unexpected(n.error());
        return RowId{*n};
    } else if constexpr (std::is_same_v<V, std::int64_t>) {
        return zp::decode_int(std::move(v));
    } else if constexpr (std::is_same_v<V, double>) {
        return zp::decode_real(std::move(v));
    } else if constexpr (std::is_same_v<V, std::string>) {
        return zp::decode_text(std::move(v));
    } else if constexpr (std::is_same_v<V, bool>) {
        return zp::decode_bool(std::move(v));
    } else if constexpr (is_one<V>::value) {
        const std::string debug = zp::value_debug(v);
        auto key = zezi_model::value_to_key(std::move(v));
        if (!key) return zp::persist_error(zp::PersistErrorKind::Decode,
                                           "a stored reference would not read as a key: " + debug);
        return V::to(*key);
    } else {
        static_assert(requires { typename V::value_type; }, "unsupported field type");
        using Inner = typename V::value_type;
        auto inner = decode_present<Inner>(std::move(v));
        if (!inner) return std::unexpected(inner.error());
        return V(std::move(*inner));
    }
}

template <class V>
zp::SqlValue encode_value(const V& v)
{
    if constexpr (std::is_same_v<V, RowId>) {
        return zp::SqlValue::Int(v.value);
    } else if constexpr (std::is_same_v<V, std::int64_t>) {
        return zp::SqlValue::Int(v);
    } else if constexpr (std::is_same_v<V, double>) {
        return zp::SqlValue::Real(v);
    } else if constexpr (std::is_same_v<V, std::string>) {
        return zp::SqlValue::Text(v);
    } else if constexpr (std::is_same_v<V, bool>) {
        return zp::SqlValue::Int(v ? 1 : 0);
    } else if constexpr (is_one<V>::value) {
        return v.key ? zezi_model::key_to_value(*v.key) : zp::SqlValue::Null();
    } else {
        return v ? encode_value(*v) : zp::SqlValue::Null();
    }
}

}  // namespace detail

namespace detail {

// Decodes from `take(column)`, which gives the column's value (Null past the end).
template <class R, class Take>
zezi_persistence::PersistResult<R> decode_columns(Take&& take)
{
    R row{};
    std::optional<zezi_persistence::PersistError> error;
    std::size_t i = 0;
    for_each_field<R>([&](const auto& decl) {
        const std::size_t column = i++;
        if (error) return;
        using V = typename std::remove_cvref_t<decltype(decl)>::value_type;
        zezi_persistence::SqlValue v = take(column);
        if (v.is_null()) {
            decl.get(row) = V{};
            return;
        }
        auto decoded = detail::decode_present<V>(std::move(v));
        if (!decoded) {
            error = std::move(decoded.error());
            return;
        }
        decl.get(row) = std::move(*decoded);
    });
    if (error) return std::unexpected(std::move(*error));
    return row;
}

}  // namespace detail

// The record of one loaded row, or the Decode error of its first failing column.
// Values past the last column are ignored; missing ones read as NULL.
template <class R>
zezi_persistence::PersistResult<R> decode_row(std::span<const zezi_persistence::SqlValue> values)
{
    return detail::decode_columns<R>([&](std::size_t column) {
        return column < values.size() ? values[column] : zezi_persistence::SqlValue::Null();
    });
}

// As `decode_row`, moving the values out of `values` instead of copying them.
template <class R>
zezi_persistence::PersistResult<R> decode_row_taking(std::span<zezi_persistence::SqlValue> values)
{
    return detail::decode_columns<R>([&](std::size_t column) {
        return column < values.size() ? std::move(values[column]) : zezi_persistence::SqlValue::Null();
    });
}

// One value per column, in column order.
template <class R>
std::vector<zezi_persistence::SqlValue> row_to_values(const R& row)
{
    std::vector<zezi_persistence::SqlValue> out;
    out.reserve(field_count<R>());
    for_each_field<R>([&](const auto& decl) { out.push_back(detail::encode_value(decl.get(row))); });
    return out;
}

template <class R>
std::vector<zezi_persistence::SqlValue> default_row_values()
{
    return row_to_values(R{});
}

inline zezi_persistence::SqlValue filter_value_bool(bool v) { return zezi_persistence::SqlValue::Int(v ? 1 : 0); }
inline zezi_persistence::SqlValue filter_value_int(std::int64_t v) { return zezi_persistence::SqlValue::Int(v); }
template <class T>
zezi_persistence::SqlValue filter_value_ref(const One<T>& v)
{
    return detail::encode_value(v);
}
template <class T>
zezi_persistence::SqlValue filter_value_opt_ref(const std::optional<One<T>>& v)
{
    return detail::encode_value(v);
}

// The column values of a row of the table, or none when absent.
template <class R>
std::optional<std::vector<zezi_persistence::SqlValue>> row_values(const TableHandle<R>& handle, InternedKey key)
{
    auto data = handle.table->data.read();
    if (const R* row = data->get(key)) return row_to_values(*row);
    return std::nullopt;
}

// The values of the columns at `columns` (positions in column order) of a row of
// the table, in the order asked, or none when the row is absent; a position past
// the last column gives Null.
template <class R>
std::optional<std::vector<zezi_persistence::SqlValue>> row_field_values(const TableHandle<R>& handle,
                                                                        InternedKey key,
                                                                        std::span<const std::size_t> columns)
{
    std::vector<zezi_persistence::SqlValue> out(columns.size());
    auto data = handle.table->data.read();
    const R* row = data->get(key);
    if (row == nullptr) return std::nullopt;
    std::size_t at = 0;
    for_each_field<R>([&](const auto& decl) {
        const std::size_t column = at++;
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (columns[i] == column) out[i] = detail::encode_value(decl.get(*row));
    });
    return out;
}

// (key, column values) of every row, in table order.
template <class R>
std::vector<std::pair<InternedKey, std::vector<zezi_persistence::SqlValue>>> all_row_values(
    const TableHandle<R>& handle)
{
    auto data = handle.table->data.read();
    std::vector<std::pair<InternedKey, std::vector<zezi_persistence::SqlValue>>> out;
    out.reserve(data->rows.size());
    for (const auto& row : data->rows) out.emplace_back(row_key_of(row), row_to_values(row));
    return out;
}

}  // namespace zezi_model
