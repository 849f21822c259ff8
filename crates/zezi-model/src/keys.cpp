/*
 * Turns keys of several shapes into integer handles, and row references into slot keys that can go
 * stale. The first part is an interner shared by all threads behind a read/write lock, and it only
 * grows: an integer key is its own handle, any other key gets its table position plus a marker
 * bit. The second part is the key table in model_state(): intern_row_ref gives out a slot,
 * children, watches and pins hold it, and release_node frees it and then walks up to the parents.
 */
#include "zezi_model/keys.hpp"

#include <unordered_map>

#include "thread_state.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_base/poison_lock.hpp"

namespace zezi_model {

namespace {

// Each step can be undone, so two different inputs never give the same 64-bit value; 0 stays 0.
std::size_t mix(std::uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
}

struct StoredKeyHash {
    std::size_t operator()(const StoredKey& key) const noexcept
    {
        return std::visit(
            [](const auto& v) -> std::size_t {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, StoredKey::Int>) {
                    return mix(v.value);
                } else if constexpr (std::is_same_v<V, StoredKey::U128>) {
                    // The final 1 keeps a wide key off the hash of the integer key of equal value:
                    // wide 5 gives mix(5 ^ 0 ^ 1) = mix(4), integer 5 gives mix(5).
                    return mix(static_cast<std::uint64_t>(v.value) ^ mix(static_cast<std::uint64_t>(v.value >> 64)) ^ 1);
                } else if constexpr (std::is_same_v<V, StoredKey::Text>) {
                    return std::hash<std::string_view>{}(*v.text) ^ 2;
                } else {
                    // Only the right half is mixed first; a plain xor of the halves would hash a
                    // pair and its reverse alike.
                    return mix(v.left ^ mix(v.right) ^ 3);
                }
            },
            key.value);
    }
};

// `index` maps a key to its position in `table` with interned_bit set. Entries are added to both
// together and never removed, so a handle stays good for the life of the process.
struct InternerData {
    std::vector<StoredKey> table;
    std::unordered_map<StoredKey, InternedKey, StoredKeyHash> index;
};

zezi::PoisonRwLock<InternerData>& interner()
{
    // Never destroyed: other threads may intern while the process ends.
    static auto* instance = new zezi::PoisonRwLock<InternerData>("key interner poisoned");
    return *instance;
}

}  // namespace

StoredKey StoredKey::integer(std::int64_t n)
{
    // A negative number would become a huge unsigned one, whose high bits could be taken for the
    // marker that resolve_interned_key tests.
    ZEZI_CHECK(n >= 0);
    return {Int{static_cast<std::uint64_t>(n)}};
}

InternedKey intern_stored_key(const StoredKey& key)
{
    if (const auto* i = std::get_if<StoredKey::Int>(&key.value)) return i->value;
    {
        auto data = interner().read();
        if (auto it = data->index.find(key); it != data->index.end()) return it->second;
    }
    auto data = interner().write();
    // Looked up again because another thread may have added the key between the two locks; without
    // this one key could get two handles.
    if (auto it = data->index.find(key); it != data->index.end()) return it->second;
    const InternedKey interned = static_cast<InternedKey>(data->table.size()) | interned_bit;
    data->table.push_back(key);
    data->index.emplace(key, interned);
    return interned;
}

std::optional<StoredKey> resolve_interned_key(InternedKey key)
{
    if ((key & interned_bit) == 0) return StoredKey{StoredKey::Int{key}};
    auto data = interner().read();
    const std::uint64_t position = key & ~interned_bit;
    if (position >= data->table.size()) return std::nullopt;
    // The copy is made while the lock is held; a later push_back may move the whole table.
    return data->table[position];
}

namespace detail {
void with_interner_write_locked(const std::function<void()>& work)
{
    // `work` runs with the write lock held, so it must not intern or resolve a key that is not an
    // integer: that would ask for the same lock again.
    auto data = interner().write();
    work();
}
}  // namespace detail

std::size_t ChildRefHash::operator()(const ChildRef& r) const noexcept
{
    return mix(r.element ^ mix((static_cast<std::uint64_t>(r.parent.slot) << 32) | r.parent.generation));
}

namespace detail {

KeyTable::KeyTable()
{
    KeySlot root;
    root.occupied = true;
    root.pinned = true;
    slots.push_back(root);
}

bool KeyTable::live(RowKey key) const
{
    if (key.is_root()) return true;
    // The generation tells a slot's present row from earlier ones: once slot 3 is released at
    // generation 0 it stands at 1, and the old key {3, 0} is no longer live.
    return key.slot < slots.size() && slots[key.slot].occupied && slots[key.slot].generation == key.generation;
}

KeySlot* KeyTable::slot_of(RowKey key)
{
    // The pointer is good only until `slots` grows.
    return live(key) ? &slots[key.slot] : nullptr;
}

}  // namespace detail

using detail::model_state;

bool key_is_live(RowKey key)
{
    return model_state().key_table.borrow()->live(key);
}

RowKey intern_row_ref(ChildRef ref)
{
    auto table = model_state().key_table.borrow_mut();
    if (auto it = table->index.find(ref); it != table->index.end()) return it->second;
    std::uint32_t slot_index;
    if (!table->free_slots.empty()) {
        slot_index = table->free_slots.back();
        table->free_slots.pop_back();
        ZEZI_CHECK(slot_index < table->slots.size());
        // The generation is left as release_node raised it; setting it back would bring old keys
        // of this slot to life again.
        auto& slot = table->slots[slot_index];
        slot.ref = ref;
        slot.child_count = 0;
        slot.watch_count = 0;
        slot.occupied = true;
        slot.pinned = false;
    } else {
        slot_index = static_cast<std::uint32_t>(table->slots.size());
        detail::KeySlot slot;
        slot.ref = ref;
        slot.occupied = true;
        table->slots.push_back(slot);
    }
    const RowKey key{slot_index, table->slots[slot_index].generation};
    table->index.emplace(ref, key);
    if (!ref.parent.is_root()) {
        // Only a newly made slot counts as a child, so interning the same reference twice holds
        // the parent once. release_node takes this count back.
        if (auto* parent = table->slot_of(ref.parent)) ++parent->child_count;
    }
    return key;
}

std::optional<RowKey> find_node(ChildRef ref)
{
    auto table = model_state().key_table.borrow();
    auto it = table->index.find(ref);
    if (it == table->index.end() || !table->live(it->second)) return std::nullopt;
    return it->second;
}

void pin_node(std::uint32_t slot)
{
    auto table = model_state().key_table.borrow_mut();
    if (slot < table->slots.size()) table->slots[slot].pinned = true;
}

void release_node(RowKey key)
{
    auto table = model_state().key_table.borrow_mut();
    RowKey current = key;
    // Goes up one parent per round and stops at the first row still held. With C under B under A
    // and nothing else holding them, releasing C drops B's count from 1 to 0, which frees B and
    // then A in the same way.
    for (;;) {
        if (current.is_root() || current.slot >= table->slots.size()) return;
        auto& slot = table->slots[current.slot];
        if (!slot.occupied || slot.generation != current.generation || slot.pinned || slot.child_count != 0 ||
            slot.watch_count != 0)
            return;
        table->index.erase(slot.ref);
        slot.occupied = false;
        ++slot.generation;
        table->free_slots.push_back(current.slot);
        const RowKey parent = slot.ref.parent;
        if (parent.is_root()) return;
        auto* parent_slot = table->slot_of(parent);
        if (parent_slot == nullptr || parent_slot->child_count == 0) return;
        --parent_slot->child_count;
        current = parent;
    }
}

void node_ancestors(ChildRef ref, std::vector<ChildRef>& out)
{
    auto table = model_state().key_table.borrow();
    RowKey current = ref.parent;
    // Nearest parent first, without `ref` itself; `out` is added to, not cleared.
    while (!current.is_root() && table->live(current)) {
        const ChildRef own = table->slots[current.slot].ref;
        out.push_back(own);
        current = own.parent;
    }
}

bool node_is_held(ChildRef ref)
{
    auto table = model_state().key_table.borrow();
    auto it = table->index.find(ref);
    if (it == table->index.end() || !table->live(it->second)) return false;
    const auto& slot = table->slots[it->second.slot];
    // A pin does not count as holding here, though release_node respects it.
    return slot.child_count != 0 || slot.watch_count != 0;
}

std::optional<KeySlotInfo> key_slot_info(std::uint32_t index)
{
    auto table = model_state().key_table.borrow();
    if (index >= table->slots.size()) return std::nullopt;
    const auto& s = table->slots[index];
    return KeySlotInfo{s.ref, s.generation, s.child_count, s.watch_count, s.occupied, s.pinned};
}

}  // namespace zezi_model
