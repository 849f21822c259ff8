#pragma once
// Model tables: the in-memory rows of one model, in insertion order, with a key
// index from each row's interned key to its position, behind a read/write lock
// whose poisoning ("store poisoned") stops every later access. Writers hold the lock
// only for the row change and raise the version counter after releasing it; change
// records and notices come after that, so observers may use the table again.
//
// This header holds the table, its handles and the silent operations (loading and
// eviction record nothing and notify nobody); reads.hpp and writes.hpp the rest.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zezi_base/panic.hpp"
#include "zezi_base/poison_lock.hpp"
#include "zezi_model/field_id.hpp"
#include "zezi_model/keys.hpp"
#include "zezi_model/model.hpp"

namespace zezi_model {

template <class R>
struct TableRows {
    std::vector<R> rows;
    std::unordered_map<InternedKey, std::uint64_t> index;
    // Set while a bulk removal is under way; the index must then be rebuilt.
    bool index_stale = false;

    // The row's position when the index maps the key inside the row list.
    std::optional<std::size_t> find(InternedKey key) const
    {
        auto it = index.find(key);
        if (it == index.end() || it->second >= rows.size()) return std::nullopt;
        return static_cast<std::size_t>(it->second);
    }
    const R* get(InternedKey key) const
    {
        auto at = find(key);
        return at ? &rows[*at] : nullptr;
    }
    R* get(InternedKey key)
    {
        auto at = find(key);
        return at ? &rows[*at] : nullptr;
    }
    void rebuild_index()
    {
        index.clear();
        for (std::size_t i = 0; i < rows.size(); ++i) index[row_key_of(rows[i])] = i;
        index_stale = false;
    }
    void rebuild_if_stale()
    {
        if (index_stale) rebuild_index();
    }
};

template <class R>
struct ModelTable {
    zezi::PoisonRwLock<TableRows<R>> data{"store poisoned"};
    std::atomic<std::uint64_t> version{0};

    void bump() { version.fetch_add(1, std::memory_order_acq_rel); }
};

// A copyable handle on a table: the table, its node in the thread's key table and
// its process-wide tag (the first element of every change path of the table).
template <class R>
struct TableHandle {
    std::shared_ptr<ModelTable<R>> table;
    RowKey table_key;
    std::uint64_t table_id = 0;

    RowKey row_node(InternedKey key) const { return intern_row_ref(ChildRef{table_key, key}); }
};

// A row as a holder names it; the `RowKey` may have gone stale since.
template <class R>
struct RowRef {
    TableHandle<R> handle;
    InternedKey stored_key = 0;
    RowKey row_key;
};

// One field of one row, built by the caller for each read or write.
template <class R, class V>
struct FieldHandle {
    std::shared_ptr<ModelTable<R>> table;
    RowKey table_key;
    std::uint64_t table_id = 0;
    InternedKey stored_key = 0;
    RowKey row_key;
    std::string_view field_name;
    V R::*member = nullptr;  // read and write accessor
    WatchAddress watch_address;
    std::uint64_t field = 0;
};

// A handle on `member` of row `key`, with the row's node interned now.
template <class R, class V>
FieldHandle<R, V> field_handle(const TableHandle<R>& handle, InternedKey key, std::string_view name, V R::*member)
{
    const RowKey row = handle.row_node(key);
    const std::uint64_t id = field_id(name);
    return FieldHandle<R, V>{handle.table, handle.table_key, handle.table_id, key, row, name, member,
                             WatchAddress{row, id}, id};
}

template <class R>
RowRef<R> row_ref(const TableHandle<R>& handle, InternedKey key)
{
    return RowRef<R>{handle, key, handle.row_node(key)};
}

std::uint64_t next_table_id();

// Builds a table from rows; takes a tag from the process-wide counter (first 1) and
// a pinned node under the root.
template <class R>
TableHandle<R> table_new(std::vector<R> rows = {})
{
    auto table = std::make_shared<ModelTable<R>>();
    {
        auto data = table->data.write();
        data->rows = std::move(rows);
        data->rebuild_index();
    }
    const std::uint64_t id = next_table_id();
    const RowKey key = intern_row_ref(ChildRef{RowKey{}, id});
    pin_node(key.slot);
    return TableHandle<R>{std::move(table), key, id};
}

// Removes the row of `key` with the write lock held by the caller; the rows after
// it move up and only their index entries change, so that removing the newest
// rows one by one (an undo of many inserts) costs nothing per row held. Nothing
// for a key the index lacks.
template <class R>
std::optional<R> remove_by_key(TableRows<R>& data, InternedKey key)
{
    auto it = data.index.find(key);
    if (it == data.index.end()) {
        data.rebuild_if_stale();
        return std::nullopt;
    }
    const std::uint64_t position = it->second;
    data.index.erase(it);
    ZEZI_CHECK(position < data.rows.size());
    R removed = std::move(data.rows[position]);
    data.rows.erase(data.rows.begin() + static_cast<std::ptrdiff_t>(position));
    for (std::size_t i = position; i < data.rows.size(); ++i) data.index[row_key_of(data.rows[i])] = i;
    return removed;
}

// Drops the rows of the given keys without recording; returns how many went. The
// rows after a dropped one move up in place and only their index entries change,
// so the index keeps the nodes of every row that stays.
template <class R>
std::size_t evict_keys(const TableHandle<R>& handle, const std::vector<InternedKey>& keys)
{
    if (keys.empty()) return 0;
    std::size_t removed = 0;
    {
        auto data = handle.table->data.write();
        std::vector<bool> dropped(data->rows.size(), false);
        for (InternedKey key : keys) {
            const auto at = data->find(key);
            if (!at || dropped[*at]) continue;
            dropped[*at] = true;
            data->index.erase(key);
            ++removed;
        }
        if (removed > 0) {
            // Stale until every moved row's entry is written.
            data->index_stale = true;
            std::size_t kept = 0;
            for (std::size_t i = 0; i < data->rows.size(); ++i) {
                if (dropped[i]) continue;
                if (kept != i) {
                    data->rows[kept] = std::move(data->rows[i]);
                    data->index[row_key_of(data->rows[kept])] = kept;
                }
                ++kept;
            }
            data->rows.erase(data->rows.begin() + static_cast<std::ptrdiff_t>(kept), data->rows.end());
            data->index_stale = false;
            // A table that let most of its rows go (the end of a long work) gives
            // their room back too; trims back to the row cap keep theirs.
            if (data->rows.capacity() > 2 * data->rows.size()) {
                data->rows.shrink_to_fit();
                data->index.rehash(0);
            }
        }
    }
    if (removed > 0) handle.table->bump();
    return removed;
}

// Merges rows read from the database without recording: a present key is replaced
// in place, a new one appended. The version counter moves even for an empty list.
template <class R>
void merge_loaded(const TableHandle<R>& handle, std::vector<R> rows)
{
    std::vector<InternedKey> keys;
    keys.reserve(rows.size());
    for (const auto& row : rows) keys.push_back(row_key_of(row));
    {
        auto data = handle.table->data.write();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const InternedKey key = keys[i];
            auto& row = rows[i];
            if (auto at = data->find(key)) {
                data->rows[*at] = std::move(row);
            } else {
                data->index[key] = data->rows.size();
                data->rows.push_back(std::move(row));
            }
        }
    }
    handle.table->bump();
}

}  // namespace zezi_model
