#pragma once
// Colours as the pieces give them, and their packed form for the native host.

#include <cstdint>

namespace zezi_spec {

// Red, green, blue and alpha, each meant to lie in 0..1.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    friend bool operator==(const Color&, const Color&) = default;
};

// alpha << 24 | red << 16 | green << 8 | blue; each channel clamped to 0..1, times
// 255 and cut toward zero; a NaN channel gives 0.
std::uint32_t color_to_argb(Color color);

// Opaque black or white, whichever reads better on the background (relative
// luminance; alpha plays no part; a NaN channel gives white).
Color contrast_text_color(Color background);

}  // namespace zezi_spec
