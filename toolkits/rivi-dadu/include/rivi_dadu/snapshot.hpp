#pragma once
// Window snapshots as PNG bytes. UI thread.

#include "zezi_core/types.hpp"

namespace rivi_dadu {

zezi::SnapshotResult snapshot_main_window();
// The secondary window whose root element is `window_root`.
zezi::SnapshotResult snapshot_secondary_window(zezi::XamlHandle window_root);

}  // namespace rivi_dadu
