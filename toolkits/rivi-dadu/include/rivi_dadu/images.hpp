#pragma once
// Encoded images registered with the host under a caller's key, for image
// elements and canvases to name instead of passing the bytes again. The back end
// keeps, per UI thread, what the header says of each registered image (pixel
// size, format, alpha) so layout can ask synchronously, and answers every
// registration with an `ImageReady` event (no target node). UI thread only.

#include <cstdint>
#include <optional>
#include <span>

#include "zezi_core/types.hpp"

namespace rivi_dadu {

// Registers the bytes under `image_key` and queues the `ImageReady` answer for
// `request`: the image's information, or a failure (the host's copy is then
// removed again) when the host refuses the bytes or the header gives no size.
// A later registration of the same key replaces the earlier one.
void register_image(std::uint64_t request, std::uint64_t image_key, std::span<const std::uint8_t> bytes);
// What is known of a registered image; none for an unknown key.
std::optional<zezi::ImageInfo> image_info(std::uint64_t image_key);
void unregister_image(std::uint64_t image_key);

}  // namespace rivi_dadu
