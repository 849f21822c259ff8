#pragma once
// The operations of one model table that relation records call without knowing
// the row type: reading and writing reference fields and REAL fields by name, and
// deleting a row. Each model's registration hook installs its own (see
// `schema_add_model`); relation wiring looks them up by table name.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "zezi_model/reads.hpp"
#include "zezi_model/writes.hpp"
#include "zezi_persistence/container.hpp"

namespace zezi_persistence {

struct RelationTableOps {
    std::uint64_t table_id = 0;
    std::string table;
    std::vector<zezi_model::ColumnDecl> columns;
    std::function<std::optional<InternedKey>(InternedKey row, std::string_view field)> read_reference;
    // The same read of a row value a change record carries (a removed row): none
    // when the value holds no row of this table, else the row's reference (none
    // when it is unset).
    std::function<std::optional<std::optional<InternedKey>>(const zezi_model::SharedValue& row,
                                                            std::string_view field)>
        reference_in_row;
    // Points a reference field at `target` (set) or clears it; false when the row or
    // a reference field of that name is missing. `field` must be static text.
    std::function<bool(InternedKey row, std::string_view field, bool set, InternedKey target)> write_reference;
    // Deletes the row with a change label (static text).
    std::function<void(InternedKey row, std::string_view label)> delete_row;
    std::function<std::optional<double>(InternedKey row, std::string_view field)> read_real;
    std::function<bool(InternedKey row, std::string_view field, double value)> write_real;
};

void install_relation_table_ops(ModelContainer& container, RelationTableOps ops);
// The table's operations, or none for a table outside the container's schema.
std::shared_ptr<const RelationTableOps> relation_table_ops(ModelContainer& container, std::string_view table);

namespace detail {
// A required reference is set to the target or unset; an optional one is made
// present with the target or absent.
template <class R>
bool write_reference_field(const zezi_model::TableHandle<R>& handle, InternedKey row, std::string_view name, bool set,
                           InternedKey target)
{
    bool written = false;
    bool matched = false;
    zezi_model::for_each_field<R>([&](const auto& decl) {
        if (matched || decl.name != name) return;
        matched = true;
        using F = typename std::remove_cvref_t<decltype(decl)>::value_type;
        if constexpr (zezi_model::is_one<F>::value) {
            written = zezi_model::table_set_field_by_name(handle, row, decl.name, set ? F::to(target) : F{});
        } else if constexpr (requires { typename F::value_type; } && !std::is_same_v<F, std::string>) {
            using O = typename F::value_type;
            if constexpr (zezi_model::is_one<O>::value)
                written = zezi_model::table_set_field_by_name(handle, row, decl.name,
                                                              set ? F(O::to(target)) : F(std::nullopt));
        }
    });
    return written;
}
}  // namespace detail

template <class R>
RelationTableOps make_relation_table_ops(const zezi_model::TableHandle<R>& handle)
{
    const zezi_model::ModelDecl decl = zezi_model::model_decl<R>();
    RelationTableOps ops;
    ops.table_id = handle.table_id;
    ops.table = std::string(decl.table);
    ops.columns.assign(decl.columns.begin(), decl.columns.end());
    ops.read_reference = [handle](InternedKey row, std::string_view field) {
        return zezi_model::row_referenced_key(handle, row, field);
    };
    ops.reference_in_row = [](const zezi_model::SharedValue& value,
                              std::string_view field) -> std::optional<std::optional<InternedKey>> {
        const R* row = value.template get<R>();
        if (!row) return std::nullopt;
        return zezi_model::row_reference_key(*row, field);
    };
    ops.write_reference = [handle](InternedKey row, std::string_view field, bool set, InternedKey target) {
        return detail::write_reference_field(handle, row, field, set, target);
    };
    ops.delete_row = [handle](InternedKey row, std::string_view label) {
        zezi_model::table_delete_rows(handle, label, row);
    };
    ops.read_real = [handle](InternedKey row, std::string_view field) {
        return zezi_model::row_real_field(handle, row, field);
    };
    ops.write_real = [handle](InternedKey row, std::string_view field, double value) {
        return zezi_model::table_set_field_by_name(handle, row, field, value);
    };
    return ops;
}

}  // namespace zezi_persistence
