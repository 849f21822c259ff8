// Shape resolution and hit testing.
#include "zezi_pieces/shapes.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "duro_vereveza/duro_vereveza.hpp"
#include "zezi_core/lib.hpp"

namespace zezi_pieces {

namespace {

// Paints shapes and tests taps against them, both through the same two steps. drawing_rect turns
// the node's bounds into the shape's rectangle, and shape_resolve turns shape and rectangle into
// concrete geometry. placement adds offset, rotation and scale about the centre: shape_paint emits
// it as a transform, while the tap handler applies its inverse to the point before calling
// shape_contains. A ShapeDrawing shared by the paint callback and the tap handler supplies the
// current values.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// Unit coordinates are fractions of the rectangle: (0.5, 0.5) in a 100 by 50 rectangle at (10, 20)
// becomes (60, 45).
Point place(const Point& unit, const Rect& r) { return {r.x + unit.x * r.width, r.y + unit.y * r.height}; }

bool in_rect(double left, double top, double width, double height, double x, double y)
{
    return x >= left && y >= top && x <= left + width && y <= top + height;
}

// Even-odd test: counts the edges crossed by a ray from the point towards larger x. In the square
// from (0, 0) to (10, 10), the point (5, 5) crosses just the edge at x = 10, so it is inside.
bool in_polygon(const std::vector<Point>& p, double x, double y)
{
    if (p.size() < 3) return false;
    bool inside = false;
    for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
        // The first comparison is half-open, so a vertex on the ray is not counted for both edges
        // that pass through it. It also rejects horizontal edges before the division, where the
        // two y values would be equal.
        if ((y < p[i].y) != (y < p[j].y) && x < (p[j].x - p[i].x) * (y - p[i].y) / (p[j].y - p[i].y) + p[i].x)
            inside = !inside;
    }
    return inside;
}

// The drawing rectangle inside `bounds`: the relative frame, then `margin` off
// each side, never negative.
Rect drawing_rect(const std::optional<Rect>& frame, const Bounds& bounds, double margin)
{
    double x = bounds.x, y = bounds.y, w = bounds.width, h = bounds.height;
    if (frame) {
        // The offsets must be taken while `w` and `h` are still the full bounds. Bounds of 200 by
        // 100 at the origin with the frame {0.25, 0, 0.5, 1} and margin 5 give {55, 5, 90, 90}.
        x += frame->x * w;
        y += frame->y * h;
        w *= frame->width;
        h *= frame->height;
    }
    return {x + margin, y + margin, std::max(w - 2 * margin, 0.0), std::max(h - 2 * margin, 0.0)};
}

// These two keep the full rectangle without a stroke margin, and are painted even when it is
// empty: a horizontal line may well have a rectangle of no height.
bool unclipped(const Shape& shape)
{
    return std::holds_alternative<shapes::Line>(shape) || std::holds_alternative<shapes::Polygon>(shape);
}

// translate(offset) · translate(centre) · rotate · scale · translate(−centre)
zezi_spec::command::Transform placement(const ShapeDrawing& d, const Rect& r)
{
    // The rotation is given in degrees; the factor is pi / 180.
    const double theta = d.rotation.get() * 0.017453292519943295;
    const double k = d.scale.get();
    const double cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    zezi_spec::command::Transform m;
    m.a = k * std::cos(theta);
    m.b = k * std::sin(theta);
    m.c = -m.b;
    m.d = m.a;
    // Chosen so that the centre lands on itself plus the offset. With scale 2, no rotation and
    // centre 50, `e` is 50 - 100 = -50, and 2 * 50 - 50 is 50 again.
    m.e = cx + d.offset_x.get() - m.a * cx - m.c * cy;
    m.f = cy + d.offset_y.get() - m.b * cx - m.d * cy;
    return m;
}

}  // namespace

void shape_paint(const ShapeDrawing& d, const Bounds& bounds, DrawCommands& out)
{
    namespace cmd = zezi_spec::command;
    const Shape shape = d.shape.get();
    // A stroke straddles its outline, so half its width is taken off to keep it within the bounds:
    // stroke 4 with inset 1 gives a margin of 3.
    const double half_stroke = unclipped(shape) || !d.stroke_color ? 0.0 : d.stroke_width.get() * 0.5;
    const Rect r = drawing_rect(d.relative_frame, bounds, half_stroke + d.inset.get());
    // Written as a negated comparison so that NaN sizes are dropped along with zero ones.
    if (!unclipped(shape) && (!(r.width > 0) || !(r.height > 0))) return;
    const Geometry geometry = shape_resolve(shape, r);
    const cmd::Transform m = placement(d, r);
    // A placement equal to the default transform needs no Save and Restore pair. Otherwise the
    // code between them must not return early, or the Save would stay open.
    const bool transformed = m != cmd::Transform{};
    if (transformed) {
        out.push_back(cmd::Save{});
        out.push_back(m);
    }
    // A line has no interior to fill. For the rest one brush is used, with the radial gradient
    // before the linear one and the plain colour last.
    if (!std::holds_alternative<zezi_spec::shape::Line>(geometry)) {
        std::optional<zezi_spec::Paint> brush;
        if (d.radial_gradient)
            brush = d.radial_gradient->get();
        else if (d.linear_gradient)
            brush = d.linear_gradient->get();
        else if (d.fill_color)
            brush = zezi_spec::paint::Solid{d.fill_color->get()};
        if (brush) out.push_back(cmd::Fill{geometry, std::move(*brush)});
    }
    if (d.stroke_color) {
        const zezi_spec::StrokeStyle style{{}, d.stroke_width.get(), 10.0, 0};
        out.push_back(cmd::Stroke{geometry, style, zezi_spec::paint::Solid{d.stroke_color->get()}});
    }
    if (transformed) out.push_back(cmd::Restore{});
}

zezi::NodeKey ShapePiece::build(zezi::NodeKey parent) &&
{
    auto drawing = std::make_shared<const ShapeDrawing>(std::move(m_drawing));
    zezi::LayoutHints hints;
    hints.fill_width = true;
    hints.fill_height = true;
    const zezi::NodeKey node = canvas_build(
        parent, hints, std::make_shared<const PaintFn>([drawing](const Bounds& b, DrawCommands& out) {
            shape_paint(*drawing, b, out);
        }));
    if (m_on_tap) {
        zezi::with_tree([&](zezi::UiTree& tree) { tree.enable_gestures(node, zezi::GestureKind::Tap); });
        zezi::on_node_event(node, [node, drawing, on_tap = std::move(m_on_tap)](const zezi::NativeEventKind& event) {
            const auto* tap = std::get_if<zezi::ev::Tapped>(&event);
            if (!tap) return;
            // The margin here is the inset alone, so the tested outline is larger than the painted
            // one by half a stroke and takes in the stroke's outer half.
            const Rect r = drawing_rect(drawing->relative_frame, node_bounds(node), drawing->inset.get_untracked());
            const zezi_spec::command::Transform m =
                duro_vereveza::untracked([&] { return placement(*drawing, r); });
            double x = tap->x, y = tap->y;
            const double det = m.a * m.d - m.b * m.c;
            // Undoes the placement. With scale 2 about centre 50, a tap at x = 70 gives px = 120
            // and 2 * 120 / 4 = 60, the point drawn there. A scale of 0 has no inverse, and the
            // tap is then tested as it came.
            if (std::abs(det) >= 1e-12) {
                const double px = x - m.e, py = y - m.f;
                x = (m.d * px - m.c * py) / det;
                y = (-m.b * px + m.a * py) / det;
            }
            if (shape_contains(drawing->shape.get_untracked(), r, x, y)) (*on_tap)();
        });
    }
    // Drags are passed on from anywhere in the node, with no test against the shape.
    if (m_on_drag) {
        zezi::with_tree([&](zezi::UiTree& tree) { tree.enable_gestures(node, zezi::GestureKind::Drag); });
        zezi::on_node_event(node, [on_drag = std::move(m_on_drag)](const zezi::NativeEventKind& event) {
            if (const auto* drag = std::get_if<zezi::ev::Dragged>(&event)) (*on_drag)(*drag);
        });
    }
    return node;
}

Geometry shape_resolve(const Shape& shape, const Rect& r)
{
    double m = std::min(r.width, r.height);
    if (std::isnan(m)) m = r.width;
    const double half = m * 0.5;
    return std::visit(
        Overloaded{
            [&](const shapes::Rect&) -> Geometry { return r; },
            [&](const shapes::Ellipse&) -> Geometry { return zezi_spec::shape::Ellipse{r.x, r.y, r.width, r.height}; },
            [&](const shapes::RoundedRect& s) -> Geometry {
                // Either way the radius stops at half the shorter side. In a 100 by 40 rectangle
                // that limit is 20: a relative 0.5 gives 10, and an absolute 30 is cut to 20.
                const double radius = s.mode == shapes::RadiusMode::Relative ? std::clamp(s.radius, 0.0, 1.0) * half
                                                                             : std::clamp(s.radius, 0.0, half);
                return zezi_spec::shape::RoundedRect{radius, r.x, r.y, r.width, r.height};
            },
            [&](const shapes::Capsule&) -> Geometry {
                return zezi_spec::shape::RoundedRect{half, r.x, r.y, r.width, r.height};
            },
            [&](const shapes::Circle&) -> Geometry {
                // The circle takes the shorter side as its diameter and is centred: 100 by 40 at
                // the origin gives a circle of 40 starting at x = 30.
                return zezi_spec::shape::Ellipse{r.x + r.width / 2 - half, r.y + r.height / 2 - half, m, m};
            },
            [&](const shapes::Arc& s) -> Geometry {
                return zezi_spec::shape::Arc{s.start, s.sweep, r.x, r.y, r.width, r.height};
            },
            [&](const shapes::Line& s) -> Geometry {
                const Point a = place(s.from, r), b = place(s.to, r);
                return zezi_spec::shape::Line{a.x, a.y, b.x, b.y};
            },
            [&](const shapes::Polygon& s) -> Geometry {
                zezi_spec::shape::Polygon out;
                // Missing points yield an empty polygon, which contains no point.
                if (s.points) {
                    out.points.reserve(s.points->size());
                    for (const Point& p : *s.points) out.points.push_back(place(p, r));
                }
                return out;
            },
        },
        shape);
}

bool shape_contains(const Shape& shape, const Rect& rect, double x, double y)
{
    namespace g = zezi_spec::shape;
    const Geometry geometry = shape_resolve(shape, rect);
    if (const auto* e = std::get_if<g::Ellipse>(&geometry)) {
        if (!(e->width > 0) || !(e->height > 0)) return false;
        const double rx = e->width / 2, ry = e->height / 2;
        // Scales the ellipse to a unit circle. For 100 by 40 at the origin, (80, 20) gives 0.36
        // and is inside, while (90, 35) gives 0.64 + 0.5625 and is outside.
        const double dx = (x - (e->x + rx)) / rx, dy = (y - (e->y + ry)) / ry;
        return dx * dx + dy * dy <= 1;
    }
    if (const auto* p = std::get_if<g::Polygon>(&geometry)) return in_polygon(p->points, x, y);
    // The rounding is ignored here, so a tap in a cut-off corner still counts.
    if (const auto* rr = std::get_if<g::RoundedRect>(&geometry))
        return in_rect(rr->x, rr->y, rr->width, rr->height, x, y);
    // Rectangles; arcs and lines answer for the rectangle they were given.
    return in_rect(rect.x, rect.y, rect.width, rect.height, x, y);
}

}  // namespace zezi_pieces
