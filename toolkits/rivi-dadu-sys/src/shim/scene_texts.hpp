#pragma once
// The texts that canvas scene records carry (path, points, stops and dash
// texts), the geometries and brushes built from them, and the two process-wide
// caches that spare re-parsing shapes the scene's writer marks with a key.
// Display-free: the cairo drawing is in canvas_scene.cpp.
//
// Every text is a sequence of tokens separated by single spaces. A number is
// read from the start of its token (std::from_chars: an optional minus, digits,
// point, exponent, inf, nan; a leading plus makes it unreadable); a token that
// does not start with a number reads as 0.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace rivi_dadu_sys::scene {

struct Point {
    double x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct LineTo {
    Point to;
    friend bool operator==(const LineTo&, const LineTo&) = default;
};
struct QuadTo {
    Point control, to;
    friend bool operator==(const QuadTo&, const QuadTo&) = default;
};
struct CubicTo {
    Point c1, c2, to;
    friend bool operator==(const CubicTo&, const CubicTo&) = default;
};
// An elliptical arc with axis-aligned radii, from the current point to `to`.
struct ArcTo {
    Point to;
    double rx = 0, ry = 0;
    bool large = false;
    bool clockwise = true;  // clockwise on screen (y grows downward)
    friend bool operator==(const ArcTo&, const ArcTo&) = default;
};
using Segment = std::variant<LineTo, QuadTo, CubicTo, ArcTo>;

struct Figure {
    Point start;
    std::vector<Segment> segments;
    bool closed = false;
    friend bool operator==(const Figure&, const Figure&) = default;
};

enum class FillRule { EvenOdd, Nonzero };

// Figures in scene coordinates. Shapes without an explicit rule use even-odd,
// the default rule of path geometries.
struct Geometry {
    std::vector<Figure> figures;
    FillRule fill_rule = FillRule::EvenOdd;
    friend bool operator==(const Geometry&, const Geometry&) = default;
};
// Cached geometries are shared, never copied, between the shapes using a key.
using GeometryRef = std::shared_ptr<const Geometry>;

// The arc as cubic Bézier pieces (at most a quarter turn each) from `from`;
// a straight line when a radius is 0, nothing when the end is `from`. Radii too
// small to join the two points are scaled up until they do.
std::vector<CubicTo> arc_to_cubics(Point from, const ArcTo& arc);

// The two process-wide caches keyed by the scene's non-zero 64-bit keys.
// A cache holding more than `limit` entries is emptied before a new key goes in.
struct SceneCaches {
    static constexpr std::size_t limit = 512;
    std::map<std::int64_t, GeometryRef> geometries;
    std::map<std::int64_t, Rect> bounds;
};
SceneCaches& scene_caches();

// Path text: "M x y", "L x y", "Q x1 y1 x y", "C x1 y1 x2 y2 x y" and "Z",
// absolute coordinates. Numbers are read blindly: a letter standing where a
// number belongs reads as 0 and is used up. Never null.
GeometryRef path_text_geometry(std::string_view text, std::int32_t fill_rule_code, std::int64_t key,
                               SceneCaches& caches);
// Points text: "x,y" tokens making one closed polygon; null without a point.
GeometryRef points_text_geometry(std::string_view text, std::int64_t key, SceneCaches& caches);

enum class BoundsMode : std::int32_t { PathText = 3, PointsText = 4 };
// The bounds of the text's points (curve control points included), cached
// under a non-zero key; `in` unchanged when the text has no point.
Rect text_bounds(BoundsMode mode, std::string_view text, std::int64_t key, Rect in, SceneCaches& caches);

struct GradientStop {
    float offset = 0;
    std::uint32_t argb = 0;
    friend bool operator==(const GradientStop&, const GradientStop&) = default;
};
// "offset,AARRGGBB" tokens in text order; tokens without a comma, or starting
// with one, are skipped. Colours that do not fit in 32 bits read as 0.
std::vector<GradientStop> read_stops(std::string_view text);

// A radial gradient painted into a 256 × 256 square: premultiplied ARGB words
// (cairo's ARGB32), row by row. Centre and radius are fractions of the square.
inline constexpr int radial_size = 256;
std::vector<std::uint32_t> radial_gradient_pixels(Point centre, double radius, std::vector<GradientStop> stops);

// Dash text: one length per non-empty token.
std::vector<double> read_dashes(std::string_view text);

}  // namespace rivi_dadu_sys::scene
