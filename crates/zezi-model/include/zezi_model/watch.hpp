#pragma once
// Row and field watchers. A reactive reader watches the node of what it read (a
// field, a row or a table); each watched node has one trigger that its readers
// depend on, and a change notice notifies the node and all its ancestors. A watch
// lasts until the reading effect runs again or is disposed.

#include <cstdint>

#include "zezi_model/keys.hpp"

namespace zezi_model {

// Makes the current reactive observer depend on the node; nothing outside an effect.
void watch_ref(ChildRef ref);
// Notifies the watchers of the node, then of its row and table.
void notify_watchers(ChildRef ref);
// The watch table holds an entry for exactly this address.
bool ref_is_watched(ChildRef ref);

inline void track_address(WatchAddress address) { watch_ref(address); }
inline void notify_address(WatchAddress address) { notify_watchers(address); }
inline bool address_watched(WatchAddress address) { return ref_is_watched(address); }

// Number of observers watching the address (0 when not watched); for tests.
std::uint32_t watch_observer_count(ChildRef ref);

}  // namespace zezi_model
