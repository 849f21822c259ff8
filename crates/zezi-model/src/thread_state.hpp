#pragma once
// The per-thread model state: change group, observers, origin, key table and
// watch table. Each table is behind its own borrow flag, so a re-entrant use on the
// thread stops the program instead of corrupting it.

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "reactive_bridge.hpp"
#include "zezi_base/borrow_cell.hpp"
#include "zezi_model/change.hpp"
#include "zezi_model/keys.hpp"

namespace zezi_model::detail {

struct KeySlot {
    ChildRef ref;
    std::uint32_t generation = 0;
    std::uint32_t child_count = 0;
    std::uint32_t watch_count = 0;
    bool occupied = false;
    bool pinned = false;
};

struct KeyTable {
    std::vector<KeySlot> slots;
    std::vector<std::uint32_t> free_slots;
    std::unordered_map<ChildRef, RowKey, ChildRefHash> index;

    KeyTable();
    bool live(RowKey key) const;
    KeySlot* slot_of(RowKey key);  // the live slot of the key, or null
};

struct WatchEntry {
    std::vector<reactive::ObserverKey> observers;
    reactive::WatchTrigger trigger;
};

struct ChangeObserver {
    std::uint64_t id = 0;
    std::shared_ptr<ChangeCallback> callback;
};

struct ModelThreadState {
    zezi::BorrowCell<std::optional<std::vector<ChangeRecord>>> open_group;
    zezi::BorrowCell<std::vector<ChangeObserver>> observers;
    ChangeOrigin origin;
    zezi::BorrowCell<KeyTable> key_table;
    zezi::BorrowCell<std::unordered_map<ChildRef, WatchEntry, ChildRefHash>> watch_table;
    std::uint64_t next_observer_id = 1;
    std::uint32_t live_stores = 0;
    bool observation_forced = false;
    bool recording_suspended = false;

    ~ModelThreadState();
};

// The calling thread's state, created on first use; stops the program once the
// thread's state has been destroyed.
ModelThreadState& model_state();
// False once the thread's state has been destroyed (late releases then skip it).
bool model_state_alive();

}  // namespace zezi_model::detail
