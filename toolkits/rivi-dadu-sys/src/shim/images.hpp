#pragma once
// The image registry's pictures for other host code (canvas scenes).

#include <cstdint>

#include <gtk/gtk.h>

namespace rivi_dadu_sys {

// The picture registered under `key`, decoded anew (the caller owns the
// reference); null when nothing is registered or the bytes do not decode.
GdkTexture* registered_texture(std::uint64_t key);

}  // namespace rivi_dadu_sys
