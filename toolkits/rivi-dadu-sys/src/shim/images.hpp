#pragma once
// The image registry's pictures for other host code (canvas scenes), and the
// count of picture loads under way.

#include <cstddef>
#include <cstdint>

#include <gtk/gtk.h>

namespace rivi_dadu_sys {

// The picture registered under `key`, decoded anew (the caller owns the
// reference); null when nothing is registered or the bytes do not decode.
GdkTexture* registered_texture(std::uint64_t key);

// Loads of pictures at a location started and not yet ended (UI thread).
std::size_t picture_loads_pending();

}  // namespace rivi_dadu_sys
