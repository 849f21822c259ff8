#pragma once
// Canvas scenes: the flat array of records (nine doubles each: a kind and eight
// operands L1..L8) with a 0x1F-separated text list, read into a display list
// of shapes, texts and images. Display-free; canvas_scene.cpp draws the list
// with cairo.
//
// Reading keeps the drawing state of one render call: the current transform,
// the clip rectangle, a save stack, a pending gradient brush (taken by the next
// fill), pending stroke and text styles (living for one record) and a repeat
// list that runs the next record once per point. Nothing of it outlives the
// call except what the records put in the process-wide caches.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shim/scene_texts.hpp"

namespace rivi_dadu_sys::scene {

enum class RecordKind : std::int32_t {
    FillRect = 0,
    StrokeRect = 1,
    FillRoundRect = 2,
    FillEllipse = 3,
    StrokeEllipse = 4,
    StrokeArc = 5,
    Line = 6,
    Text = 7,
    Save = 8,
    Restore = 9,
    Transform = 10,
    FillPolygon = 11,
    StrokePolygon = 12,
    StrokeRoundRect = 13,
    Gradient = 14,
    FillPath = 15,
    StrokePath = 16,
    Clip = 17,
    StrokeStyle = 18,
    TextStyle = 19,
    RepeatCount = 20,
    RepeatPoints = 21,
    Image = 22,
};
inline constexpr std::size_t record_size = 9;

// (x, y) -> (x·m11 + y·m21 + dx, x·m12 + y·m22 + dy)
struct Matrix {
    double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
    friend bool operator==(const Matrix&, const Matrix&) = default;
};

struct LinearGradient {
    Point start, end;  // fractions of the coloured shape's bounds
    std::vector<GradientStop> stops;
    friend bool operator==(const LinearGradient&, const LinearGradient&) = default;
};
struct RadialGradient {
    std::vector<std::uint32_t> pixels;  // radial_size², stretched over the shape's bounds
    friend bool operator==(const RadialGradient&, const RadialGradient&) = default;
};
using Brush = std::variant<std::uint32_t, LinearGradient, RadialGradient>;  // solid colour (ARGB) or gradient

enum class LineCap { Flat, Square, Round };
enum class LineJoin { Miter, Bevel, Round };

struct StrokeSettings {
    double thickness = 0;
    LineCap cap = LineCap::Flat;
    LineJoin join = LineJoin::Miter;
    double miter_limit = 10;  // miter length over half the thickness
    std::vector<double> dashes;  // in multiples of the thickness
    double dash_offset = 0;      // likewise
    friend bool operator==(const StrokeSettings&, const StrokeSettings&) = default;
};

struct ShapeItem {
    GeometryRef geometry;
    Matrix transform;
    std::optional<Brush> fill;
    std::optional<Brush> stroke;
    StrokeSettings stroke_settings;
    std::optional<Rect> clip;  // in the shape's own coordinates
};

struct TextItem {
    std::string text;
    Point anchor;
    double size = 0;
    std::int32_t alignment = 0;  // 4·horizontal (0 left, 1 centre, 2 right) + vertical (0 top, 1 middle, 2 baseline, 3 bottom)
    std::uint32_t argb = 0;
    Matrix transform;
    std::string family;  // empty: the default family
    std::int32_t weight = 0;  // 0: the default weight
    bool italic = false;
};

struct ImageItem {
    std::uint64_t key = 0;
    double width = 0, height = 0;
    double opacity = 1;
    Matrix transform;  // places the top-left corner
};

using Item = std::variant<ShapeItem, TextItem, ImageItem>;

// The display list of one scene; records that draw nothing leave no item.
std::vector<Item> read_scene(std::span<const double> numbers, std::string_view texts, SceneCaches& caches);

// The scene's texts: split at every 0x1F, empty texts kept.
std::vector<std::string> split_scene_texts(std::string_view texts);

// The horizontal and vertical offsets of a text anchor for its alignment code,
// given the text's measured width, height and baseline.
Point text_offset(std::int32_t alignment, double width, double height, double baseline);

}  // namespace rivi_dadu_sys::scene
