#pragma once
// Field access by name for code that knows a model only through its field names
// (relation upkeep, ordering, undo and redo). Values cross as `SharedValue`s with
// their exact type identity: a write succeeds only for a value of exactly the
// field's type (a `RowId` is not an integer, a `One` is not an optional `One`).
// Nothing here locks: the caller holds the lock of the table that owns the record.

#include <optional>
#include <string_view>
#include <type_traits>

#include "zezi_model/model.hpp"
#include "zezi_model/value.hpp"

namespace zezi_model {

// A copy of the named field in a new shared cell, or an empty value when the model
// has no field of that name.
template <class R>
SharedValue field_get_by_name(const R& row, std::string_view name)
{
    SharedValue out;
    bool done = false;
    for_each_field<R>([&](const auto& decl) {
        if (done || decl.name != name) return;
        done = true;
        out = SharedValue::of(decl.get(row));
    });
    return out;
}

// Writes a copy of `value` when the name matches a field of exactly type `V`.
template <class R, class V>
bool field_set_by_name(R& row, std::string_view name, const V& value)
{
    bool written = false;
    bool matched = false;
    for_each_field<R>([&](const auto& decl) {
        if (matched || decl.name != name) return;
        matched = true;
        using F = typename std::remove_cvref_t<decltype(decl)>::value_type;
        if constexpr (std::is_same_v<F, V>) {
            decl.get(row) = value;
            written = true;
        }
    });
    return written;
}

// Writes the value a shared cell holds when it is of exactly the field's type.
template <class R>
bool field_set_by_name(R& row, std::string_view name, const SharedValue& value)
{
    bool written = false;
    bool matched = false;
    for_each_field<R>([&](const auto& decl) {
        if (matched || decl.name != name) return;
        matched = true;
        using F = typename std::remove_cvref_t<decltype(decl)>::value_type;
        if (const F* v = value.template get<F>()) {
            decl.get(row) = *v;
            written = true;
        }
    });
    return written;
}

// The key a named reference field refers to: a set `One`, or a present optional
// `One` that is set; none otherwise.
template <class R>
std::optional<InternedKey> row_reference_key(const R& row, std::string_view name)
{
    std::optional<InternedKey> out;
    bool matched = false;
    for_each_field<R>([&](const auto& decl) {
        if (matched || decl.name != name) return;
        matched = true;
        using F = typename std::remove_cvref_t<decltype(decl)>::value_type;
        if constexpr (is_one<F>::value) {
            out = decl.get(row).key;
        } else if constexpr (requires { typename F::value_type; } && !std::is_same_v<F, std::string>) {
            if constexpr (is_one<typename F::value_type>::value) {
                if (decl.get(row)) out = decl.get(row)->key;
            }
        }
    });
    return out;
}

}  // namespace zezi_model
