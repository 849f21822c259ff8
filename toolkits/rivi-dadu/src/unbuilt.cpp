// Operations whose native side is not built yet. Until it is, each answers
// neutrally: it changes nothing, queues no event, and its result is empty or a
// failure. Each group moves to its own source file when it is built.

#include <string>
#include <utility>

#include "rivi_dadu/drag_drop.hpp"
#include "rivi_dadu/images.hpp"
#include "rivi_dadu/lists.hpp"

namespace rivi_dadu {

// Drag and drop.
void register_drag_source(zezi::XamlHandle, zezi::DragPayloadProvider) {}
void register_drop_target(zezi::XamlHandle, zezi::DropTarget) {}

// Image registry: nothing is registered, so no image is known.
void register_image(std::uint64_t, std::uint64_t, std::span<const std::uint8_t>) {}
std::optional<zezi::ImageInfo> image_info(std::uint64_t) { return std::nullopt; }
void unregister_image(std::uint64_t) {}

// Outlines: the binding is dropped.
void attach_outline(zezi::XamlHandle, std::any) {}

}  // namespace rivi_dadu
