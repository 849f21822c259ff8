#pragma once
// Drag and drop of the GTK host: what the rest of the host needs of it.
//
// Elements become drag sources and drop targets through GTK's drag source and
// asynchronous drop target controllers; drag data crosses to the back end as a
// transfer record (shim/transfer_record.hpp). UI thread only.

#include "rivi_dadu_sys/zezi_xaml.h"

namespace rivi_dadu_sys {

// Forgets the handle's drag-and-drop registration: drags and drops still in
// flight for it see it gone and call nothing more. Called when the handle is
// released.
void transfer_release(ZeziXamlHandle handle);

}  // namespace rivi_dadu_sys
