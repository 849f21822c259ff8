#pragma once
// Runtime steps shared by the operations; each runs with the runtime borrowed by
// its caller and never calls user code.

#include <algorithm>
#include <vector>

#include "duro_vereveza/runtime.hpp"

namespace duro_vereveza::detail {

// Subscribes the running observer to `key` (see effect.cpp).
void track_read(Runtime& rt, ReactiveKey key);
// Swap-remove the entry at `slot` of a source's `subscribers` (or an observer's
// `sources`) and repair the back-index of the entry moved into its place.
void unlink_subscriber_at(Runtime& rt, ReactiveNode& source, std::uint32_t slot);
void unlink_source_at(Runtime& rt, ReactiveNode& observer, std::uint32_t slot);
// Every live, clean subscriber of `key` becomes dirty; effects are queued.
void mark_subscribers(Runtime& rt, ReactiveKey key);
// Unlinks `key` from its sources and takes its cleanups out.
std::vector<Cleanup> node_clear_sources(Runtime& rt, ReactiveKey key);
// After a write: asks for a drain once per turn; answers the hook to call.
Hook schedule_after_write(Runtime& rt);

}  // namespace duro_vereveza::detail
