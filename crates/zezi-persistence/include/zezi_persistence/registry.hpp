#pragma once
// The per-model glue between a container and the model store: adding a declared
// model to a schema, its registration hook, the ten table operations of its
// `TableRecord`, the typed store-map lookup and `get_or_load`. Written once over
// `ModelTraits<R>`; every model gets its own instances.

#include <algorithm>
#include <string>
#include <typeindex>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "zezi_base/panic.hpp"
#include "zezi_model/appliers.hpp"
#include "zezi_model/codec.hpp"
#include "zezi_model/membership.hpp"
#include "zezi_model/merge.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_model/sql_keys.hpp"
#include "zezi_model/store.hpp"
#include "zezi_model/table.hpp"
#include "zezi_model/watch.hpp"
#include "zezi_model/writes.hpp"
#include "zezi_persistence/container.hpp"
#include "zezi_persistence/relation_ops.hpp"

namespace zezi_persistence {

// The row condition "id = ?" of a model table.
KeyPredicate id_key_predicate(InternedKey key);

// (Relations, `relations.hpp`.) The rows that deleting the rows `keys` of the
// table takes with it through cascade rules of one-to-many relations, each after
// the rows it takes itself; and the read-ahead of what deleting rows needs.
std::vector<std::pair<std::uint64_t, InternedKey>> cascade_removals(ModelContainer& container,
                                                                    std::uint64_t table_id,
                                                                    std::span<const InternedKey> keys);
void relations_load_for_delete(ModelContainer& container, std::uint64_t table_id,
                               std::span<const InternedKey> keys);

namespace detail {
// Decodes the rows, moving their values into the records.
template <class R>
PersistResult<std::vector<R>> decode_rows(LoadedRows& rows)
{
    std::vector<R> out;
    out.reserve(rows.size());
    for (auto& values : rows) {
        auto row = zezi_model::decode_row_taking<R>(values);
        if (!row) return std::unexpected(std::move(row.error()));
        out.push_back(std::move(*row));
    }
    return out;
}

// Rows a reader watches, or that a live `RowKey` still holds, are in use.
inline bool row_in_use(zezi_model::RowKey table_key, InternedKey key)
{
    const zezi_model::ChildRef ref{table_key, key};
    return zezi_model::address_watched(ref) || zezi_model::reference_in_use(ref);
}

inline std::uint64_t evict_unused(std::vector<InternedKey> keys, std::uint64_t limit, zezi_model::RowKey table_key,
                                  const std::function<std::uint64_t(const std::vector<InternedKey>&)>& evict)
{
    std::vector<InternedKey> chosen;
    for (InternedKey key : keys) {
        if (chosen.size() >= limit) break;
        if (!row_in_use(table_key, key)) chosen.push_back(key);
    }
    if (chosen.empty()) return 0;
    return evict(chosen);
}
}  // namespace detail

// The `TableRecord` of a model table bound to its in-memory table.
template <class R>
std::shared_ptr<const TableRecord> make_table_record(const zezi_model::TableHandle<R>& handle)
{
    const zezi_model::ModelDecl decl = zezi_model::model_decl<R>();
    auto record = std::make_shared<TableRecord>();
    record->key_columns = {"id"};
    for (const auto& column : decl.columns) {
        record->field_names.emplace_back(column.field);
        record->column_names.emplace_back(column.column);
    }
    if (!decl.full_text.empty()) record->fulltext_table = fmt::format("{}_fts", decl.table);
    record->fulltext_columns.assign(decl.full_text.begin(), decl.full_text.end());
    record->fulltext_tokenizer = std::string(decl.tokenizer);
    record->table_name = std::string(decl.table);
    record->key_predicate = id_key_predicate;
    record->row_values = [handle](InternedKey key) { return zezi_model::row_values(handle, key); };
    record->field_values = [handle](InternedKey key, std::span<const std::size_t> columns) {
        return zezi_model::row_field_values(handle, key, columns);
    };
    record->all_row_values = [handle] { return zezi_model::all_row_values(handle); };
    record->row_keys = [handle] { return zezi_model::row_keys(handle); };
    record->row_count = [handle] { return zezi_model::row_count(handle); };
    record->contains_row = [handle](InternedKey key) { return zezi_model::contains_row(handle, key); };
    record->cache_loaded_rows = [handle](LoadedRows rows) -> PersistResult<std::vector<InternedKey>> {
        auto decoded = detail::decode_rows<R>(rows);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        std::vector<InternedKey> keys;
        keys.reserve(decoded->size());
        for (const R& row : *decoded) keys.push_back(zezi_model::row_key_of(row));
        zezi_model::merge_loaded(handle, std::move(*decoded));
        return keys;
    };
    record->reload_from_rows = [handle](LoadedRows rows) -> PersistResult<bool> {
        auto decoded = detail::decode_rows<R>(rows);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        std::vector<InternedKey> previous = zezi_model::row_keys(handle);
        std::unordered_set<InternedKey> loaded;
        for (const R& row : *decoded) loaded.insert(zezi_model::row_key_of(row));
        bool changed = false;
        zezi_model::merge_loaded_rows("database", std::move(*decoded), std::move(previous), handle, changed, loaded);
        return changed;
    };
    record->restore_rows = [handle](LoadedRows rows) -> PersistResult<void> {
        auto decoded = detail::decode_rows<R>(rows);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        bool changed = false;
        zezi_model::merge_loaded_rows("database", std::move(*decoded), {}, handle, changed, {});
        return {};
    };
    record->evict_rows = [handle](std::vector<InternedKey> keys, std::uint64_t limit) {
        return detail::evict_unused(std::move(keys), limit, handle.table_key,
                                    [&](const std::vector<InternedKey>& chosen) {
                                        return static_cast<std::uint64_t>(zezi_model::evict_keys(handle, chosen));
                                    });
    };
    record->forget_rows = [handle](std::span<const InternedKey> keys) {
        const zezi_model::OriginScope database("database");
        zezi_model::table_delete_rows(handle, "refused", keys);
    };
    // Undo and redo may set a field of a row that has left memory since (past the
    // row cap, later writes evict earlier rows): the entry's rows are loaded first,
    // in one go, so the changes reach them and are written.
    record->attach_to_store = [handle](zezi_model::ModelStore& store,
                                       const std::weak_ptr<ModelContainer>& container) {
        zezi_model::TableAppliers appliers{
            [handle, container](InternedKey key, std::string_view name,
                                const zezi_model::SharedValue& value) {
                if (!zezi_model::contains_row(handle, key))
                    if (const std::shared_ptr<ModelContainer> c = container.lock()) {
                        const InternedKey keys[] = {key};
                        if (auto loaded = load_rows_by_keys(*c, handle.table_id, keys); !loaded)
                            report_error(*c, loaded.error());
                    }
                return zezi_model::apply_set_field(handle, key, name, value);
            },
            [handle](InternedKey key, const zezi_model::SharedValue& value) {
                return zezi_model::apply_insert_row(handle, key, value);
            },
            [handle](InternedKey key) { return zezi_model::apply_remove_row(handle, key); },
            [handle, container](std::span<const InternedKey> keys) {
                if (const std::shared_ptr<ModelContainer> c = container.lock())
                    if (auto loaded = load_rows_by_keys(*c, handle.table_id, keys); !loaded)
                        report_error(*c, loaded.error());
            },
            [handle, container](std::span<const InternedKey> keys) {
                const std::shared_ptr<ModelContainer> c = container.lock();
                if (!c) return std::vector<std::pair<std::uint64_t, InternedKey>>{};
                return cascade_removals(*c, handle.table_id, keys);
            },
            // A step of a removal's cascade: the rows and what their own delete
            // rules need are read in one go, as a bulk delete reads them.
            [handle, container](std::span<const InternedKey> keys) {
                const std::shared_ptr<ModelContainer> c = container.lock();
                if (!c) return;
                if (auto loaded = load_rows_by_keys(*c, handle.table_id, keys); !loaded)
                    report_error(*c, loaded.error());
                std::vector<InternedKey> held;
                for (InternedKey key : keys)
                    if (zezi_model::contains_row(handle, key)) held.push_back(key);
                relations_load_for_delete(*c, handle.table_id, held);
                zezi_model::table_delete_rows(handle, "cascade", std::span<const InternedKey>(held));
            },
        };
        // A table without cascade rules takes nothing: a stepwise replay removes its
        // rows with the rows that take them, in the same step.
        const zezi_model::ModelDecl decl = zezi_model::model_decl<R>();
        if (std::none_of(decl.relations.begin(), decl.relations.end(), [](const zezi_model::RelationDecl& r) {
                return !r.join_table && r.rule == zezi_model::DeleteRule::Cascade;
            }))
            appliers.removal_takes = nullptr;
        store.register_appliers(handle.table_id, std::move(appliers));
    };
    record->shared_row_values = [](const zezi_model::SharedValue& value) -> std::optional<std::vector<SqlValue>> {
        if (const R* row = value.get<R>()) return zezi_model::row_to_values(*row);
        return std::nullopt;
    };
    record->shared_field_value = [](std::size_t field, const zezi_model::SharedValue& value) {
        std::optional<SqlValue> out;
        std::size_t at = 0;
        zezi_model::for_each_field<R>([&](const auto& decl) {
            using V = typename std::remove_cvref_t<decltype(decl)>::value_type;
            if (at++ != field) return;
            if (const V* v = value.get<V>()) out = zezi_model::detail::encode_value(*v);
        });
        return out;
    };
    return record;
}

// The `TableRecord` of a join table whose memberships live in `handle`: rows are
// (left id, right id[, position]) keyed by the pair.
std::shared_ptr<const TableRecord> membership_table_record(const zezi_model::MembershipTable& handle,
                                                           std::string join_table, std::string left_column,
                                                           std::string right_column, bool ordered);
// Decodes loaded membership rows and upserts them silently; the pair keys.
PersistResult<std::vector<InternedKey>> merge_memberships(const zezi_model::MembershipTable& handle,
                                                          std::string_view join_table, bool ordered, LoadedRows rows);
// Brings the membership table in line with the whole join table under "database".
PersistResult<bool> replace_memberships(const zezi_model::MembershipTable& handle, std::string_view join_table,
                                        bool ordered, LoadedRows rows);

// Registration hook of model `R`.
template <class R>
PersistResult<void> register_model_table(ModelContainer& container)
{
    const std::type_index type = typeid(R);
    const zezi_model::ModelDecl decl = zezi_model::model_decl<R>();
    {
        auto map = container.store_map.borrow();
        auto it = map->find(type);
        if (it != map->end()) {
            // Registered already: keep every resident row and rebuild the key index.
            const auto* handle = std::any_cast<zezi_model::TableHandle<R>>(&it->second);
            ZEZI_CHECK(handle != nullptr);
            handle->table->data.write()->rebuild_index();
            return {};
        }
    }
    const std::vector<SqlValue> defaults = zezi_model::default_row_values<R>();
    if (auto prepared = prepare_model_table(container, decl, defaults); !prepared) return prepared;
    auto handle = zezi_model::table_new<R>();
    install_table(container, handle.table_id, type, std::any(handle), make_table_record(handle));
    install_relation_table_ops(container, make_relation_table_ops(handle));
    return {};
}

// Adds model `R`: its foreign-key columns, then its registration and wiring hooks.
template <class R>
ModelSchema schema_add_model(ModelSchema schema)
{
    const zezi_model::ModelDecl decl = zezi_model::model_decl<R>();
    for (const auto& relation : decl.relations) {
        if (relation.join_table) continue;
        schema.foreign_keys.push_back(ForeignKeyColumn{std::string(relation.target_table),
                                                       std::string(relation.inverse), std::string(decl.table), "id",
                                                       static_cast<std::uint8_t>(relation.rule)});
    }
    schema.registrations.push_back([](ModelContainer& c) { return register_model_table<R>(c); });
    schema.wirings.push_back([](ModelContainer& c) { return wire_model_relations(c, zezi_model::model_decl<R>()); });
    return schema;
}

// The model's table handle; a model outside the container's schema stops the program.
template <class R>
zezi_model::TableHandle<R> store_map_get(ModelContainer& container)
{
    auto map = container.store_map.borrow();
    auto it = map->find(std::type_index(typeid(R)));
    if (it == map->end())
        zezi::panic(fmt::format("model `{}` is not in this container's schema!", zezi_model::ModelTraits<R>::table));
    const auto* handle = std::any_cast<zezi_model::TableHandle<R>>(&it->second);
    if (handle == nullptr) zezi::panic("store map holds the exact type it was keyed by");
    return *handle;
}

// The row of `key`, loaded from the database when it is not resident; none when the
// database has no such row or the load failed (the failure goes to the error signal).
template <class R>
std::optional<zezi_model::RowRef<R>> get_or_load(ModelContainer& container, InternedKey key)
{
    auto handle = store_map_get<R>(container);
    if (!zezi_model::contains_row(handle, key)) {
        const InternedKey keys[] = {key};
        if (auto loaded = load_rows_by_keys(container, handle.table_id, keys); !loaded) {
            report_error(container, loaded.error());
            return std::nullopt;
        }
        if (!zezi_model::contains_row(handle, key)) return std::nullopt;
    }
    return zezi_model::row_ref(handle, key);
}

}  // namespace zezi_persistence
