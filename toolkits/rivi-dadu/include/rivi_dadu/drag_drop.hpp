#pragma once
// Drag sources and drop targets of native elements.
//
// The tree hands the back end a node's element with the node's callables; they
// are kept in a per-thread registry keyed by the element (two tables, each with
// its own borrow flag, separate from `XamlState`), and the host gets plain C
// callbacks whose context is the element itself. When the host calls back, the
// callbacks below find the element's entry, ask its callables and encode or
// decode the transfer record (zezi_spec/transfer.hpp).
//
// Threading: UI thread only. The registry is the calling thread's own, so a
// callback made on another thread would find nothing.
// Re-entrancy: no table is borrowed while a provider or a drop target's
// callables run, so they may register or release elements.
// Lifetime: an entry lives until it is replaced or its element is released (the
// registry's node-removal hooks drop it).

#include <cstdint>
#include <optional>

#include "rivi_dadu_sys/zezi_xaml.h"
#include "zezi_core/types.hpp"

namespace rivi_dadu {

using zezi::XamlHandle;

// Keeps the provider for the element (replacing an earlier one) and makes the
// element a drag source with the host.
void register_drag_source(XamlHandle element, zezi::DragPayloadProvider provider);
// Keeps the drop target for the element (replacing an earlier one) and makes the
// element a drop target with the host.
void register_drop_target(XamlHandle element, zezi::DropTarget target);

// The registered provider of the element, or null.
zezi::DragPayloadProvider drag_source_of(XamlHandle element);
// A copy (sharing the callables) of the element's drop target, or none.
std::optional<zezi::DropTarget> drop_target_of(XamlHandle element);

// Host callbacks. Bodies run inside the FFI guard; a contained failure answers
// null or false.
//
// The encoded items the element's provider gives for (x, y), their length stored
// through `length`; null, with `length` untouched, when there is no provider, no
// item or nothing encodable. The buffer is the host's until it hands it to
// `drag_payload_free`.
std::uint8_t* drag_payload(ZeziXamlHandle element, double x, double y, std::uint64_t* length) noexcept;
// Releases a buffer of `drag_payload`; a length of 0 releases nothing.
void drag_payload_free(std::uint8_t* bytes, std::uint64_t length) noexcept;
// Whether the element's drop target would take a drag offering `formats` (one
// type per line).
bool drop_accepts(ZeziXamlHandle element, double x, double y, const char* formats, bool same_session) noexcept;
// Hands a dropped transfer record to the element's drop target; whether it took it.
bool drop_perform(ZeziXamlHandle element, double x, double y, const std::uint8_t* data, std::uint64_t length,
                  bool same_session) noexcept;

}  // namespace rivi_dadu
