#pragma once
// Shapes in a drawing rectangle: resolved into canvas geometry and hit-tested.
//
//   shape_resolve(shapes::Circle{}, Rect{0, 0, 100, 40})   // the ellipse (30, 0, 40, 40)
//
// Line and polygon points are unit coordinates: (0, 0) is the rectangle's
// top-left corner and (1, 1) its bottom-right one.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "zezi_core/types.hpp"
#include "zezi_pieces/canvas.hpp"
#include "zezi_pieces/piece.hpp"
#include "zezi_pieces/props.hpp"
#include "zezi_pieces/source.hpp"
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

// What a shape piece paints, shared by its canvas's paint effect.
struct ShapeDrawing {
    std::optional<Rect> relative_frame;  // fractions of the node's bounds; none: all of it
    std::optional<Source<Color>> fill_color;
    std::optional<Source<Color>> stroke_color;
    Source<double> stroke_width = 1.0;  // read only with a stroke colour
    Source<Shape> shape = Shape(shapes::Rect{});
    std::optional<Source<zezi_spec::paint::LinearGradient>> linear_gradient;
    std::optional<Source<zezi_spec::paint::RadialGradient>> radial_gradient;
    Source<double> inset = 0.0;
    Source<double> rotation = 0.0;  // degrees
    Source<double> scale = 1.0;
    Source<double> offset_x = 0.0;
    Source<double> offset_y = 0.0;
};

// Appends the commands of the drawing for `bounds`; every source is read, so the
// canvas repaints when any of them changes.
void shape_paint(const ShapeDrawing& drawing, const Bounds& bounds, DrawCommands& out);

// One shape on a canvas that fills what its container offers.
//
//   ShapePiece(shapes::Circle{}).fill_color(palette(6)).frame(8, 8)
class ShapePiece : public Decoratable<ShapePiece> {
public:
    explicit ShapePiece(Source<Shape> shape) { m_drawing.shape = std::move(shape); }
    ShapePiece(ShapePiece&&) = default;

    ShapePiece relative_frame(Rect fractions) &&
    {
        m_drawing.relative_frame = fractions;
        return std::move(*this);
    }
    ShapePiece fill_color(Source<Color> color) &&
    {
        m_drawing.fill_color = std::move(color);
        return std::move(*this);
    }
    ShapePiece stroke(Source<Color> color, Source<double> width) &&
    {
        m_drawing.stroke_color = std::move(color);
        m_drawing.stroke_width = std::move(width);
        return std::move(*this);
    }
    ShapePiece linear_gradient(Source<zezi_spec::paint::LinearGradient> gradient) &&
    {
        m_drawing.linear_gradient = std::move(gradient);
        return std::move(*this);
    }
    ShapePiece radial_gradient(Source<zezi_spec::paint::RadialGradient> gradient) &&
    {
        m_drawing.radial_gradient = std::move(gradient);
        return std::move(*this);
    }
    ShapePiece inset(Source<double> inset) &&
    {
        m_drawing.inset = std::move(inset);
        return std::move(*this);
    }
    ShapePiece rotation(Source<double> degrees) &&
    {
        m_drawing.rotation = std::move(degrees);
        return std::move(*this);
    }
    ShapePiece scale(Source<double> scale) &&
    {
        m_drawing.scale = std::move(scale);
        return std::move(*this);
    }
    ShapePiece offset(Source<double> x, Source<double> y) &&
    {
        m_drawing.offset_x = std::move(x);
        m_drawing.offset_y = std::move(y);
        return std::move(*this);
    }
    // Called for taps inside the shape's outline (transform included).
    template <class F>
    ShapePiece on_tap(F on_tap) &&
    {
        m_on_tap = share<void()>(std::move(on_tap));
        return std::move(*this);
    }
    // Called with each drag event of the node.
    template <class F>
    ShapePiece on_drag(F on_drag) &&
    {
        m_on_drag = share<void(const zezi::ev::Dragged&)>(std::move(on_drag));
        return std::move(*this);
    }

    zezi::NodeKey build(zezi::NodeKey parent) &&;

private:
    ShapeDrawing m_drawing;
    std::shared_ptr<const std::function<void()>> m_on_tap;
    std::shared_ptr<const std::function<void(const zezi::ev::Dragged&)>> m_on_drag;
};

}  // namespace zezi_pieces
