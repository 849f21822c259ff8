// Operations whose native side is not built yet. Until it is, each answers
// neutrally: it changes nothing, queues no event, and its result is empty or a
// failure. Each group moves to its own source file when it is built.

#include <string>
#include <utility>

#include "rivi_dadu/drag_drop.hpp"
#include "rivi_dadu/lists.hpp"

namespace rivi_dadu {

// Drag and drop.
void register_drag_source(zezi::XamlHandle, zezi::DragPayloadProvider) {}
void register_drop_target(zezi::XamlHandle, zezi::DropTarget) {}

// Outlines: the binding is dropped.
void attach_outline(zezi::XamlHandle, std::any) {}

}  // namespace rivi_dadu
