#pragma once
// Drag and drop of the GTK host: what the rest of the host needs of it.
//
// Elements become drag sources and drop targets through GTK's drag source and
// asynchronous drop target controllers; drag data crosses to the back end as a
// transfer record (shim/transfer_record.hpp). UI thread only.

#include <cstdint>

#include "rivi_dadu_sys/zezi_xaml.h"

namespace rivi_dadu_sys {

// Forgets the handle's drag-and-drop registration: drags and drops still in
// flight for it see it gone and call nothing more. Called when the handle is
// released.
void transfer_release(ZeziXamlHandle handle);

// The row being dragged from the list with this context, -1 when none. A cell's
// reorder drag writes it; the list's reorder drop reads it and resets it to -1.
// A lookup of an unknown list enters it with -1.
std::int32_t& reorder_drag_row(std::uint64_t ctx);

}  // namespace rivi_dadu_sys
