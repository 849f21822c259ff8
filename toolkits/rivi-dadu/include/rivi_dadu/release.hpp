#pragma once
// The end of a native element: it leaves every table of the back end, a window
// whose root it is is destroyed, the node-removal hooks run, and the host handle
// is released. UI thread; each table is borrowed for its own step only, so hooks
// and host calls run with nothing borrowed.

#include "zezi_core/types.hpp"

namespace rivi_dadu {

void release_native(zezi::XamlHandle element);

}  // namespace rivi_dadu
