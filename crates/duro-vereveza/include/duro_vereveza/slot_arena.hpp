#pragma once
// A generational slot arena: entries live inline in a vector of slots and are
// named by (version, index) keys. Occupied slots carry odd versions; removing an
// entry bumps the version to even, so every key handed out for the old entry goes
// stale, also after the slot is reused. Slot 0 is a sentinel that is never handed
// out. Vacant slots form a free list threaded through the slots.
//
// Pointers returned by `get` stay valid only until the next `insert`.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "zezi_base/panic.hpp"

namespace duro_vereveza {

template <class T, class Key>
class SlotArena {
public:
    static constexpr std::uint32_t kMaxSlots = 0xFFFF'FFFFu;

    // `max_slots` (sentinel included) exists so tests can reach the limit.
    explicit SlotArena(std::uint32_t max_slots = kMaxSlots) : m_max_slots(max_slots)
    {
        m_slots.push_back(Slot{0, 0, std::nullopt});
    }

    Key insert(T entry)
    {
        if (m_free_head < m_slots.size()) {
            Slot& slot = m_slots[m_free_head];
            const std::uint32_t index = m_free_head;
            m_free_head = slot.next_vacant;
            slot.version |= 1u;
            slot.entry.emplace(std::move(entry));
            ++m_live;
            return Key{slot.version, index};
        }
        if (m_slots.size() >= m_max_slots) zezi::panic("duro-vereveza: slot arena is full");
        m_slots.push_back(Slot{1, 0, std::move(entry)});
        m_free_head = static_cast<std::uint32_t>(m_slots.size());
        ++m_live;
        return Key{1, static_cast<std::uint32_t>(m_slots.size() - 1)};
    }

    // Moves the entry out; a stale key removes nothing.
    std::optional<T> remove(Key key)
    {
        if (!contains(key)) return std::nullopt;
        Slot& slot = m_slots[key.index];
        std::optional<T> out = std::move(slot.entry);
        slot.entry.reset();
        ++slot.version;
        slot.next_vacant = m_free_head;
        m_free_head = key.index;
        --m_live;
        return out;
    }

    bool contains(Key key) const
    {
        return key.index < m_slots.size() && m_slots[key.index].version == key.version &&
               m_slots[key.index].entry.has_value();
    }
    T* get(Key key) { return contains(key) ? &*m_slots[key.index].entry : nullptr; }
    const T* get(Key key) const { return contains(key) ? &*m_slots[key.index].entry : nullptr; }

    std::uint32_t live_count() const { return m_live; }
    std::uint32_t slot_count() const { return static_cast<std::uint32_t>(m_slots.size()); }

    // Calls `f` with every live entry, in slot order.
    template <class F>
    void for_each(F&& f)
    {
        for (Slot& slot : m_slots)
            if (slot.entry) f(*slot.entry);
    }
    template <class F>
    void for_each(F&& f) const
    {
        for (const Slot& slot : m_slots)
            if (slot.entry) f(*slot.entry);
    }

    // Calls `f(key, entry)` with every live entry, in slot order.
    template <class F>
    void for_each_keyed(F&& f)
    {
        for (std::uint32_t i = 0; i < m_slots.size(); ++i)
            if (m_slots[i].entry) f(Key{m_slots[i].version, i}, *m_slots[i].entry);
    }

    // Empties the occupied slots in index order (teardown).
    void clear()
    {
        for (Slot& slot : m_slots) slot.entry.reset();
    }

private:
    struct Slot {
        std::uint32_t version;
        std::uint32_t next_vacant;
        std::optional<T> entry;
    };
    std::vector<Slot> m_slots;
    std::uint32_t m_free_head = 1;
    std::uint32_t m_live = 0;
    std::uint32_t m_max_slots;
};

}  // namespace duro_vereveza
