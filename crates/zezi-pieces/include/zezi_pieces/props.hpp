#pragma once
// The typed properties of the nodes the pieces create, and their changes: plain
// values shared with the native back end, which recognises them by type. Each
// node kind has one props type (handed to `create_node`) and one change type
// (handed to `set_property`).

#include <cstdint>
#include <optional>

#include "zezi_core/types.hpp"

namespace zezi_pieces {

// Red, green, blue and alpha, each meant to lie in 0..1. Equality is per channel,
// so a NaN channel never compares equal.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    friend bool operator==(const Color&, const Color&) = default;
};

// The 32-bit ARGB form the native side takes: alpha in the top byte, then red,
// green, blue; each channel clamped to 0..1 (NaN as 0), times 255, truncated.
std::uint32_t color_argb(Color color);

enum class Axis : std::uint8_t { Vertical = 0, Horizontal = 1 };

// Where children sit across a stack's axis, or inside a wrapped line. Baseline
// aligns first text baselines in a horizontal stack and centres elsewhere.
enum class Alignment : std::uint8_t { Start = 0, Center = 1, End = 2, Baseline = 3 };

// "zezi.container": a solid background, a corner radius (0: square; above 0 the
// content is clipped to it unless `card` is set) and the platform's card look.
struct ContainerProps final : zezi::PropertyValue {
    std::optional<Color> background;
    double corner_radius = 0;
    bool card = false;
};

struct ContainerChange final : zezi::PropertyValue {
    std::optional<Color> background;
};

// "zezi.scroll": the direction that scrolls. The native viewer keeps a content
// surface of its own.
struct ScrollProps final : zezi::PropertyValue {
    Axis axis = Axis::Vertical;
};

}  // namespace zezi_pieces
