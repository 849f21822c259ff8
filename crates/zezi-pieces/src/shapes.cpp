// Shape resolution and hit testing.
#include "zezi_pieces/shapes.hpp"

#include <algorithm>
#include <cmath>

namespace zezi_pieces {

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

Point place(const Point& unit, const Rect& r) { return {r.x + unit.x * r.width, r.y + unit.y * r.height}; }

bool in_rect(double left, double top, double width, double height, double x, double y)
{
    return x >= left && y >= top && x <= left + width && y <= top + height;
}

bool in_polygon(const std::vector<Point>& p, double x, double y)
{
    if (p.size() < 3) return false;
    bool inside = false;
    for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
        if ((y < p[i].y) != (y < p[j].y) && x < (p[j].x - p[i].x) * (y - p[i].y) / (p[j].y - p[i].y) + p[i].x)
            inside = !inside;
    }
    return inside;
}

}  // namespace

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
                const double radius = s.mode == shapes::RadiusMode::Relative ? std::clamp(s.radius, 0.0, 1.0) * half
                                                                             : std::clamp(s.radius, 0.0, half);
                return zezi_spec::shape::RoundedRect{radius, r.x, r.y, r.width, r.height};
            },
            [&](const shapes::Capsule&) -> Geometry {
                return zezi_spec::shape::RoundedRect{half, r.x, r.y, r.width, r.height};
            },
            [&](const shapes::Circle&) -> Geometry {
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
        const double dx = (x - (e->x + rx)) / rx, dy = (y - (e->y + ry)) / ry;
        return dx * dx + dy * dy <= 1;
    }
    if (const auto* p = std::get_if<g::Polygon>(&geometry)) return in_polygon(p->points, x, y);
    if (const auto* rr = std::get_if<g::RoundedRect>(&geometry))
        return in_rect(rr->x, rr->y, rr->width, rr->height, x, y);
    // Rectangles; arcs and lines answer for the rectangle they were given.
    return in_rect(rect.x, rect.y, rect.width, rect.height, x, y);
}

}  // namespace zezi_pieces
