#pragma once
// Shapes in a drawing rectangle: resolved into canvas geometry and hit-tested.
//
//   shape_resolve(shapes::Circle{}, Rect{0, 0, 100, 40})   // the ellipse (30, 0, 40, 40)
//
// Line and polygon points are unit coordinates: (0, 0) is the rectangle's
// top-left corner and (1, 1) its bottom-right one.

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "zezi_spec/scene.hpp"

namespace zezi_pieces {

using Point = zezi_spec::Point;
using Geometry = zezi_spec::Shape;
using Rect = zezi_spec::shape::Rect;

namespace shapes {
struct Rect {
    friend bool operator==(const Rect&, const Rect&) = default;
};
enum class RadiusMode : std::uint32_t { Absolute = 0, Relative = 1 };
// Relative: a fraction (0..1) of half the shorter side; absolute: at most that.
struct RoundedRect {
    RadiusMode mode = RadiusMode::Absolute;
    double radius = 0;
    friend bool operator==(const RoundedRect&, const RoundedRect&) = default;
};
struct Circle {
    friend bool operator==(const Circle&, const Circle&) = default;
};
struct Ellipse {
    friend bool operator==(const Ellipse&, const Ellipse&) = default;
};
struct Capsule {
    friend bool operator==(const Capsule&, const Capsule&) = default;
};
struct Arc {
    double start = 0, sweep = 0;  // degrees
    friend bool operator==(const Arc&, const Arc&) = default;
};
struct Line {
    Point from, to;
    friend bool operator==(const Line&, const Line&) = default;
};
// The points are shared by copies of the shape.
struct Polygon {
    std::shared_ptr<const std::vector<Point>> points;
    friend bool operator==(const Polygon& a, const Polygon& b)
    {
        return a.points == b.points || (a.points && b.points && *a.points == *b.points);
    }
};
}  // namespace shapes

using Shape = std::variant<shapes::Rect, shapes::RoundedRect, shapes::Circle, shapes::Ellipse, shapes::Capsule,
                           shapes::Arc, shapes::Line, shapes::Polygon>;

// `rect` must not be negative.
Geometry shape_resolve(const Shape& shape, const Rect& rect);
// Whether (x, y) lies in the shape: rectangles edges included and corners not
// rounded off, ellipses by their equation, polygons by the even-odd rule; arcs and
// lines answer for their whole rectangle.
bool shape_contains(const Shape& shape, const Rect& rect, double x, double y);

}  // namespace zezi_pieces
