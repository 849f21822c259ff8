// Entry points whose widgets this host does not build yet (drag and drop). Each
// keeps the interface whole with a neutral answer so the back end links and
// runs: setters change nothing.
#include "shim/host.hpp"

extern "C" {

void zezi_xaml_drag_source(ZeziXamlHandle, ZeziXamlPayloadFn, ZeziXamlFreeFn) noexcept {}
void zezi_xaml_drop_target(ZeziXamlHandle, ZeziXamlAcceptsFn, ZeziXamlDropFn) noexcept {}
void zezi_xaml_cell_drag(ZeziXamlHandle, uint64_t, int32_t) noexcept {}

}  // extern "C"
