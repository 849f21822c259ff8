#pragma once
// The items of a keyed collection piece and the state of its rows.
//
// A collection takes a closure returning its items and a closure naming each
// item's identity as a text; the row key of an item is the 64-bit SipHash-1-3
// (keys 0 and 0) of that text's UTF-8 bytes followed by one 0xFF byte. Each built
// row gets a `RowState`: a signal of its item and one of its key text, created in
// the row's own owner, which the collection rewrites when it shows the row for
// another item with the same key instead of building it again.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "duro_vereveza/signal.hpp"
#include "zezi_base/borrow_cell.hpp"
#include "zezi_pieces/piece.hpp"
#include "zezi_pieces/source.hpp"

namespace zezi_pieces {

// SipHash with `c` compression and `d` finalisation rounds over `bytes`.
std::uint64_t siphash(int c, int d, std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes);
// The row key of an item's key text.
std::uint64_t row_key(std::string_view key_text);

template <class Item>
struct RowState {
    duro_vereveza::Signal<Item> item;
    duro_vereveza::Signal<std::string> key;
};

namespace detail {

// A built row, pointed at another index of the items without being rebuilt.
class RowHandle {
public:
    virtual ~RowHandle() = default;
    // Past the end of the items: nothing.
    virtual void rebind(std::size_t index) = 0;
};

struct BuiltRow {
    NodeKey node;
    std::shared_ptr<RowHandle> handle;
};

// What the collections' shared logic needs of a typed list state.
class Rows {
public:
    virtual ~Rows() = default;
    // Takes the items (reads inside subscribe the running effect) and answers
    // their row keys.
    virtual std::vector<std::uint64_t> refresh() = 0;
    // Makes row `index`'s state under the current owner and builds its piece
    // under `parent`; none past the end of the items.
    virtual std::optional<BuiltRow> build_row(std::size_t index, NodeKey parent) = 0;
    virtual std::size_t count() const = 0;
    // The key text of the item at `index`; none past the end.
    virtual std::optional<std::string> key_text(std::size_t index) const = 0;
    // Removes, or moves (`to` counts after the removal), an item with its key, as
    // a native row operation did; answers the keys left, or none when an index is
    // past the end.
    virtual std::optional<std::vector<std::uint64_t>> remove_at(std::size_t index) = 0;
    virtual std::optional<std::vector<std::uint64_t>> move(std::size_t from, std::size_t to) = 0;
};

}  // namespace detail

template <class Item>
class ListState final : public detail::Rows, public std::enable_shared_from_this<ListState<Item>> {
public:
    using ItemsFn = SharedFn<std::vector<Item>>;
    using KeyFn = std::shared_ptr<const std::function<std::string(const Item&)>>;
    using RowFn = std::function<PieceBox(RowState<Item>)>;

    ListState(ItemsFn items, KeyFn key, RowFn row)
        : m_items(std::move(items)), m_key(std::move(key)), m_row(std::move(row))
    {
    }

    std::vector<std::uint64_t> refresh() override
    {
        std::vector<Item> items = (*m_items)();
        std::vector<std::uint64_t> keys;
        keys.reserve(items.size());
        for (const Item& item : items) keys.push_back(row_key((*m_key)(item)));
        *m_rows.borrow_mut() = std::move(items);
        *m_keys.borrow_mut() = keys;
        return keys;
    }

    std::optional<detail::BuiltRow> build_row(std::size_t index, NodeKey parent) override
    {
        std::optional<Item> item = item_at(index);
        if (!item) return std::nullopt;
        RowState<Item> state{duro_vereveza::signal_new(*item), duro_vereveza::signal_new((*m_key)(*item))};
        const NodeKey node = m_row(state).build(parent);
        return detail::BuiltRow{node, std::make_shared<Handle>(this->shared_from_this(), state)};
    }

    std::size_t count() const override { return m_rows.borrow()->size(); }
    std::optional<std::string> key_text(std::size_t index) const override
    {
        std::optional<Item> item = item_at(index);
        if (!item) return std::nullopt;
        return (*m_key)(*item);
    }
    std::optional<std::vector<std::uint64_t>> remove_at(std::size_t index) override
    {
        auto rows = m_rows.borrow_mut();
        auto keys = m_keys.borrow_mut();
        if (index >= rows->size()) return std::nullopt;
        rows->erase(rows->begin() + static_cast<std::ptrdiff_t>(index));
        keys->erase(keys->begin() + static_cast<std::ptrdiff_t>(index));
        return *keys;
    }
    std::optional<std::vector<std::uint64_t>> move(std::size_t from, std::size_t to) override
    {
        auto rows = m_rows.borrow_mut();
        auto keys = m_keys.borrow_mut();
        if (from >= rows->size() || to >= rows->size()) return std::nullopt;
        Item item = std::move((*rows)[from]);
        rows->erase(rows->begin() + static_cast<std::ptrdiff_t>(from));
        rows->insert(rows->begin() + static_cast<std::ptrdiff_t>(to), std::move(item));
        const std::uint64_t key = (*keys)[from];
        keys->erase(keys->begin() + static_cast<std::ptrdiff_t>(from));
        keys->insert(keys->begin() + static_cast<std::ptrdiff_t>(to), key);
        return *keys;
    }

private:
    class Handle final : public detail::RowHandle {
    public:
        Handle(std::shared_ptr<ListState> list, RowState<Item> state) : m_list(std::move(list)), m_state(state) {}
        void rebind(std::size_t index) override
        {
            std::optional<Item> item = m_list->item_at(index);
            if (!item) return;
            m_state.key.set((*m_list->m_key)(*item));
            m_state.item.set(std::move(*item));
        }

    private:
        std::shared_ptr<ListState> m_list;
        RowState<Item> m_state;
    };

    std::optional<Item> item_at(std::size_t index) const
    {
        auto rows = m_rows.borrow();
        if (index >= rows->size()) return std::nullopt;
        return (*rows)[index];
    }

    ItemsFn m_items;
    KeyFn m_key;
    RowFn m_row;
    zezi::BorrowCell<std::vector<Item>> m_rows;
    zezi::BorrowCell<std::vector<std::uint64_t>> m_keys;
};

}  // namespace zezi_pieces
