#pragma once
// Encoded images registered with the host under a key, for image elements and
// canvases to show. UI thread.

#include <cstdint>
#include <optional>
#include <span>

#include "zezi_core/types.hpp"

namespace rivi_dadu {

// Registers the bytes under `image_key` and queues the `ImageReady` answer for
// `request`.
void register_image(std::uint64_t request, std::uint64_t image_key, std::span<const std::uint8_t> bytes);
// What is known of a registered image; none for an unknown key.
std::optional<zezi::ImageInfo> image_info(std::uint64_t image_key);
void unregister_image(std::uint64_t image_key);

}  // namespace rivi_dadu
