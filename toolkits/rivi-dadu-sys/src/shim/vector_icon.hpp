#pragma once
// The vector icon text: "V width height" lines and "P fill evenodd stroke
// width [cap [join]]<TAB>data" lines, with path data of absolute M, L, C and Z.
// Display-free reader; the cairo drawing is in images.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rivi_dadu_sys {

struct VectorPath {
    std::string data;
    std::uint32_t fill = 0;  // ARGB; 0 means no fill
    bool even_odd = false;
    std::uint32_t stroke = 0;  // ARGB; 0 means no stroke
    double stroke_width = 0;
    std::string cap;   // "Round", "Square" or anything (flat)
    std::string join;  // "Round", "Bevel" or anything (miter)
};

struct VectorIcon {
    double width = 0, height = 0;
    std::vector<VectorPath> paths;

    bool drawable() const { return !paths.empty() && width > 0 && height > 0; }
};

VectorIcon parse_vector_text(std::string_view text);

// One step of a path geometry.
struct PathStep {
    enum class Op { Move, Line, Curve, Close };
    Op op;
    float x[3] = {0, 0, 0};
    float y[3] = {0, 0, 0};
};

// The steps of path data, or none when the data is invalid (an unknown
// character, L or C before the first M, or no figure at all).
std::optional<std::vector<PathStep>> parse_path_data(std::string_view data);

}  // namespace rivi_dadu_sys
