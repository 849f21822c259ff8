#pragma once
// Window snapshots as PNG bytes. The host writes the capture to a file; the back
// end chooses the file, reads it back and deletes it, so callers only see bytes
// or an error text. The file lives in a folder made for this one snapshot,
// private to the user and created exclusively, so no other user can plant or
// read it. UI thread only; snapshots never overlap.

#include "zezi_core/types.hpp"

namespace rivi_dadu {

// "no window" before the main window exists.
zezi::SnapshotResult snapshot_main_window();
// The secondary window whose root element is `window_root`; an element that
// roots none is taken as the main window.
zezi::SnapshotResult snapshot_secondary_window(zezi::XamlHandle window_root);

}  // namespace rivi_dadu
