#pragma once
// Elements as drag sources and drop targets. A registration lasts until the
// element is released. UI thread.

#include "zezi_core/types.hpp"

namespace rivi_dadu {

void register_drag_source(zezi::XamlHandle element, zezi::DragPayloadProvider provider);
void register_drop_target(zezi::XamlHandle element, zezi::DropTarget target);

}  // namespace rivi_dadu
