#pragma once
// Canvas drawing commands and their flat encoding for the native host's canvas:
// records of nine doubles (an operation code and eight operands) plus a list of
// texts, one per text-carrying record, which the caller joins with U+001F.
// The host applies a stroke style (18) and a font (19) only to the next record,
// and repeats the record after a point list (20, 21) once per point, so those
// records always stand directly before the record they change.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zezi_spec/color.hpp"

namespace zezi_spec {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

namespace shape {
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};
struct RoundedRect {
    double radius = 0;
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const RoundedRect&, const RoundedRect&) = default;
};
struct Ellipse {
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Ellipse&, const Ellipse&) = default;
};
// Angles in degrees; the rectangle bounds the whole ellipse.
struct Arc {
    double start_angle = 0, sweep_angle = 0;
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Arc&, const Arc&) = default;
};
struct Line {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    friend bool operator==(const Line&, const Line&) = default;
};
struct Polygon {
    std::vector<Point> points;
    friend bool operator==(const Polygon&, const Polygon&) = default;
};
}  // namespace shape

namespace segment {
struct MoveTo {
    double x = 0, y = 0;
    friend bool operator==(const MoveTo&, const MoveTo&) = default;
};
struct LineTo {
    double x = 0, y = 0;
    friend bool operator==(const LineTo&, const LineTo&) = default;
};
struct QuadTo {
    double cx = 0, cy = 0, x = 0, y = 0;
    friend bool operator==(const QuadTo&, const QuadTo&) = default;
};
struct CubicTo {
    double c1x = 0, c1y = 0, c2x = 0, c2y = 0, x = 0, y = 0;
    friend bool operator==(const CubicTo&, const CubicTo&) = default;
};
struct Close {
    friend bool operator==(const Close&, const Close&) = default;
};
}  // namespace segment

using PathSegment = std::variant<segment::MoveTo, segment::LineTo, segment::QuadTo, segment::CubicTo, segment::Close>;

namespace shape {
struct Path {
    std::vector<PathSegment> segments;
    bool even_odd = false;  // false: nonzero
    friend bool operator==(const Path&, const Path&) = default;
};
}  // namespace shape

using Shape = std::variant<shape::Rect, shape::RoundedRect, shape::Ellipse, shape::Arc, shape::Line, shape::Polygon,
                           shape::Path>;

struct GradientStop {
    double offset = 0;
    Color color;
    friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

namespace paint {
struct Solid {
    Color color;
    friend bool operator==(const Solid&, const Solid&) = default;
};
struct LinearGradient {
    std::vector<GradientStop> stops;
    double start_x = 0, start_y = 0, end_x = 0, end_y = 0;
    friend bool operator==(const LinearGradient&, const LinearGradient&) = default;
};
struct RadialGradient {
    std::vector<GradientStop> stops;
    double center_x = 0, center_y = 0, radius = 0;
    friend bool operator==(const RadialGradient&, const RadialGradient&) = default;
};
}  // namespace paint

using Paint = std::variant<paint::Solid, paint::LinearGradient, paint::RadialGradient>;

enum class LineCap : std::uint8_t { Flat = 0, Square = 1, Round = 2 };
enum class LineJoin : std::uint8_t { Miter = 0, Bevel = 1, Round = 2 };

struct StrokeStyle {
    std::vector<double> dashes;
    double width = 1;
    double miter_limit = 10.0;
    double dash_offset = 0;
    LineCap cap = LineCap::Flat;
    LineJoin join = LineJoin::Miter;
    friend bool operator==(const StrokeStyle&, const StrokeStyle&) = default;
};

namespace command {
struct Fill {
    Shape shape;
    Paint paint;
    friend bool operator==(const Fill&, const Fill&) = default;
};
struct Stroke {
    Shape shape;
    StrokeStyle style;
    Paint paint;
    friend bool operator==(const Stroke&, const Stroke&) = default;
};
enum class HorizontalAnchor : std::uint8_t { Start = 0, Center = 1, End = 2 };
enum class VerticalAnchor : std::uint8_t { Top = 0, Middle = 1, Baseline = 2, Bottom = 3 };
struct Text {
    std::string text;
    std::optional<std::string> family;
    bool italic = false;
    std::optional<std::uint8_t> weight;  // class 0..8 for weights 100..900
    double x = 0, y = 0;
    double size = 0;
    Color color;
    HorizontalAnchor horizontal = HorizontalAnchor::Start;
    VerticalAnchor vertical = VerticalAnchor::Top;
    friend bool operator==(const Text&, const Text&) = default;
};
struct ScatterData {
    Shape shape;
    std::vector<Point> points;
    std::optional<StrokeStyle> style;  // none: filled
    Paint paint;
    friend bool operator==(const ScatterData&, const ScatterData&) = default;
};
// Scatter plots can be large; copies of a command list share them.
using Scatter = std::shared_ptr<const ScatterData>;
struct Image {
    double x = 0, y = 0, width = 0, height = 0;
    std::uint64_t key = 0;  // a key registered with the image registry
    double opacity = 1;
    friend bool operator==(const Image&, const Image&) = default;
};
struct Clip {
    Shape shape;
    friend bool operator==(const Clip&, const Clip&) = default;
};
struct Save {
    friend bool operator==(const Save&, const Save&) = default;
};
struct Restore {
    friend bool operator==(const Restore&, const Restore&) = default;
};
// (x, y) -> (a·x + c·y + e, b·x + d·y + f)
struct Transform {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    friend bool operator==(const Transform&, const Transform&) = default;
};
}  // namespace command

using CanvasCommand = std::variant<command::Fill, command::Stroke, command::Text, command::Scatter, command::Image,
                                   command::Clip, command::Save, command::Restore, command::Transform>;

// Record codes of the encoding.
enum class SceneOp : std::uint8_t {
    FillRect = 0,
    StrokeRect = 1,
    FillRoundedRect = 2,
    FillEllipse = 3,
    StrokeEllipse = 4,
    Arc = 5,
    Line = 6,
    Text = 7,
    Save = 8,
    Restore = 9,
    Transform = 10,
    FillPolygon = 11,
    StrokePolygon = 12,
    StrokeRoundedRect = 13,
    Gradient = 14,
    FillPath = 15,
    StrokePath = 16,
    Clip = 17,
    StrokeStyle = 18,
    Font = 19,
    Repeat = 20,
    RepeatPoints = 21,
    Image = 22,
};

inline constexpr std::size_t kSceneRecordSize = 9;

struct EncodedScene {
    std::vector<double> numbers;
    std::vector<std::string> texts;
};

EncodedScene encode_canvas_scene(const std::vector<CanvasCommand>& commands);

// The texts joined with U+001F, as the host's canvas takes them.
std::string join_scene_texts(const std::vector<std::string>& texts);

struct Bounds {
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Bounds&, const Bounds&) = default;
};

// The axis-aligned bounding box; NaN coordinates are passed over, a polygon or
// path without points gives the zero rectangle.
Bounds shape_bounds(const Shape& shape);

// The shortest decimal text that reads back to the same double, never with an
// exponent; "NaN", "inf", "-inf" for the non-finite values.
std::string number_text(double value);

}  // namespace zezi_spec
