#pragma once
// The recording merge of loaded rows: brings a table in line with a complete set of
// rows read from the database, recording every difference under the given origin
// ("database"): new rows appended, rows with a differing column overwritten whole,
// rows missing from the set removed. Observers and watchers see each change; the
// origin keeps the store from undoing it and the container from writing it back.

#include <string_view>
#include <unordered_set>
#include <vector>

#include "zezi_model/change.hpp"
#include "zezi_model/codec.hpp"
#include "zezi_model/table.hpp"
#include "zezi_model/writes.hpp"

namespace zezi_model {

// The names of the columns whose values differ, in column order (strict equality:
// Int 1 differs from Real 1.0, NaN differs from itself, a missing value is NULL).
template <class R>
std::vector<std::string_view> changed_columns(const std::vector<zezi_persistence::SqlValue>& a,
                                              const std::vector<zezi_persistence::SqlValue>& b)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    const zezi_persistence::SqlValue null;
    for_each_field<R>([&](const auto& decl) {
        const auto& x = i < a.size() ? a[i] : null;
        const auto& y = i < b.size() ? b[i] : null;
        if (!zezi_persistence::value_eq_strict(x, y)) out.push_back(decl.name);
        ++i;
    });
    return out;
}


// Merges `rows` into the table under `origin`; `changed` is set as soon as an
// insert, overwrite or removal starts.
template <class R>
void merge_loaded_rows(std::string_view origin, std::vector<R> rows, std::vector<InternedKey> previous,
                       const TableHandle<R>& handle, bool& changed, const std::unordered_set<InternedKey>& loaded)
{
    OriginScope scope(origin);
    for (auto& row : rows) {
        const InternedKey key = row_key_of(row);
        std::optional<std::vector<zezi_persistence::SqlValue>> held;
        {
            auto data = handle.table->data.read();
            if (const R* present = data->get(key)) held = row_to_values(*present);
        }
        if (!held) {
            changed = true;
            const bool observed = changes_observed();
            SharedValue new_value;
            {
                auto data = handle.table->data.write();
                detail::put_row(*data, key, std::move(row));
                if (observed) {
                    if (const R* stored = data->get(key)) new_value = SharedValue::of(*stored);
                }
            }
            handle.table->bump();
            detail::record_row_and_set(handle, key, "external", kind_insert, {}, std::move(new_value));
            continue;
        }
        const auto differing = changed_columns<R>(*held, row_to_values(row));
        if (differing.empty()) continue;
        changed = true;
        {
            auto data = handle.table->data.write();
            R* present = data->get(key);
            if (present == nullptr) continue;
            *present = std::move(row);
        }
        handle.table->bump();
        const RowKey node = handle.row_node(key);
        for (std::string_view column : differing) {
            const std::uint64_t id = field_id(column);
            record_change({handle.table_id, key, id}, column, kind_field, {}, {}, WatchAddress{node, id});
        }
    }
    for (InternedKey key : previous) {
        if (!loaded.empty() && loaded.contains(key)) continue;
        changed = true;
        const bool observed = changes_observed();
        SharedValue old_value;
        {
            auto data = handle.table->data.write();
            std::optional<R> removed = remove_by_key(*data, key);
            if (observed && removed) old_value = SharedValue::of(std::move(*removed));
        }
        handle.table->bump();
        detail::record_row_and_set(handle, key, "external", kind_remove, std::move(old_value), {});
    }
}

}  // namespace zezi_model
