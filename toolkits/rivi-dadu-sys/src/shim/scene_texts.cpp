/*
 * Turns the space-separated texts of canvas scene records into geometry, bounds, gradient stops
 * and dash lengths, and does the arithmetic for arcs and radial gradients. Each parser splits its
 * text with tokens and reads numbers through std::from_chars, so malformed input gives zeros or
 * skipped tokens. The keyed functions look in the caches first, parse on a miss and then store, so
 * a non-zero key must stand for one unchanging text. Nothing here locks the caches, so calls
 * sharing them must not overlap.
 */
#include "shim/scene_texts.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace rivi_dadu_sys::scene {

namespace {

// The returned views point into `text`, which must outlive them. Runs of spaces add no tokens.
std::vector<std::string_view> tokens(std::string_view text)
{
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Trailing characters are ignored, so "12px" reads as 12, while a value out of range for T reads
// as 0, as "1e39" does for a float.
template <class T>
T number_at_start(std::string_view token)
{
    T value = 0;
    const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    return ec == std::errc{} ? value : T(0);
}

// Rounds to single precision before widening, so "0.1" comes back as about 0.1000000015, not as
// the double 0.1.
double parse_f32(std::string_view token)
{
    return number_at_start<float>(token);
}

std::uint32_t hex_colour(std::string_view digits)
{
    std::uint32_t value = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    return ec == std::errc{} ? value : 0;
}

// The size is tested before the insertion, so a map can reach 513 entries before the next new key
// empties it. A geometry still held by a shape outlives the clearing.
template <class Map, class Value>
void store(Map& map, std::int64_t key, Value value)
{
    if (map.size() > SceneCaches::limit) map.clear();
    map.emplace(key, std::move(value));
}

// A "x,y" token as a point: x before the first comma, y after it.
Point comma_point(std::string_view token, std::size_t comma)
{
    return {parse_f32(token.substr(0, comma)), parse_f32(token.substr(comma + 1))};
}

Geometry build_path(std::string_view text, std::int32_t fill_rule_code)
{
    Geometry geometry;
    // Every code but 1 means nonzero, although a default Geometry is even-odd.
    geometry.fill_rule = fill_rule_code == 1 ? FillRule::EvenOdd : FillRule::Nonzero;
    const std::vector<std::string_view> words = tokens(text);
    std::size_t at = 0;
    // Past the last word this gives 0 without moving on, so a final "L 5" becomes a line to (5,
    // 0).
    const auto number = [&]() -> double { return at < words.size() ? parse_f32(words[at++]) : 0.0; };
    const auto point = [&]() -> Point {
        const double x = number();
        return {x, number()};
    };
    std::optional<Figure> figure;
    while (at < words.size()) {
        const std::string_view word = words[at++];
        if (word == "M") {
            if (figure) geometry.figures.push_back(std::move(*figure));
            figure = Figure{};
            figure->start = point();
        } else if (!figure) {
            continue;  // nothing to draw into before the first move
        } else if (word == "L") {
            figure->segments.emplace_back(LineTo{point()});
        } else if (word == "Q") {
            const Point control = point();
            figure->segments.emplace_back(QuadTo{control, point()});
        } else if (word == "C") {
            const Point c1 = point();
            const Point c2 = point();
            figure->segments.emplace_back(CubicTo{c1, c2, point()});
        } else if (word == "Z") {
            figure->closed = true;
        }
    }
    if (figure) geometry.figures.push_back(std::move(*figure));
    return geometry;
}

// The first point becomes the start and the others lines, with the closing edge left to the closed
// flag: "0,0 10,0 10,10" gives two segments.
std::optional<Geometry> build_polygon(std::string_view text)
{
    std::optional<Figure> figure;
    for (std::string_view token : tokens(text)) {
        const std::size_t comma = token.find(',');
        if (comma == std::string_view::npos || comma == 0) continue;
        const Point p = comma_point(token, comma);
        if (!figure) {
            figure = Figure{p, {}, true};
        } else {
            figure->segments.emplace_back(LineTo{p});
        }
    }
    if (!figure) return std::nullopt;
    Geometry geometry;
    geometry.figures.push_back(std::move(*figure));
    return geometry;
}

std::vector<Point> bounds_points(BoundsMode mode, std::string_view text)
{
    std::vector<Point> points;
    const std::vector<std::string_view> words = tokens(text);
    if (mode == BoundsMode::PointsText) {
        for (std::string_view token : words)
            if (const std::size_t comma = token.find(','); comma != std::string_view::npos)
                points.push_back(comma_point(token, comma));
        return points;
    }
    std::size_t at = 0;
    while (at < words.size()) {
        const std::string_view word = words[at++];
        const int count = word == "M" || word == "L" ? 1 : word == "Q" ? 2 : word == "C" ? 3 : 0;
        // A pair cut short at the end is left out, not filled with 0 as in build_path. `at` never
        // passes the size, so the unsigned subtraction cannot wrap.
        for (int i = 0; i < count && words.size() - at >= 2; ++i, at += 2)
            points.push_back({parse_f32(words[at]), parse_f32(words[at + 1])});
    }
    return points;
}

// The colour between two stops; channels rounded half away from zero.
std::uint32_t mix(std::uint32_t from, std::uint32_t to, double f)
{
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const double a = (from >> shift) & 0xFF;
        const double b = (to >> shift) & 0xFF;
        const double channel = std::clamp(std::round(a + (b - a) * f), 0.0, 255.0);
        out |= std::uint32_t(channel) << shift;
    }
    return out;
}

// Needs the stops in ascending offset order. Outside their range the end colours hold; inside it
// the scan stops at the first offset not below t. With offsets 0, 0.5 and 1, t = 0.75 gives k = 2
// and f = 0.5.
std::uint32_t colour_at(const std::vector<GradientStop>& stops, double t)
{
    if (stops.empty()) return 0;
    if (t <= stops.front().offset) return stops.front().argb;
    if (t >= stops.back().offset) return stops.back().argb;
    std::size_t k = 1;
    while (k < stops.size() && stops[k].offset < t) ++k;
    const double o0 = stops[k - 1].offset, o1 = stops[k].offset;
    const double f = o1 == o0 ? 0.0 : (t - o0) / (o1 - o0);
    return mix(stops[k - 1].argb, stops[k].argb, f);
}

// Integer division truncates: a channel of 200 at alpha 128 becomes 100. No channel exceeds the
// alpha, so none spills into its neighbour.
std::uint32_t premultiplied(std::uint32_t argb)
{
    const std::uint32_t a = argb >> 24;
    const auto channel = [&](int shift) { return (((argb >> shift) & 0xFF) * a / 255) << shift; };
    return (a << 24) | channel(16) | channel(8) | channel(0);
}

}  // namespace

std::vector<CubicTo> arc_to_cubics(Point from, const ArcTo& arc)
{
    const Point to = arc.to;
    if (from == to) return {};
    double rx = std::abs(arc.rx), ry = std::abs(arc.ry);
    const bool finite = std::isfinite(rx) && std::isfinite(ry) && std::isfinite(from.x) && std::isfinite(from.y) &&
                        std::isfinite(to.x) && std::isfinite(to.y);
    if (!finite || rx == 0 || ry == 0) return {CubicTo{from, to, to}};
    // Centre parameterisation of an endpoint arc (axes unrotated).
    const double hx = (from.x - to.x) / 2, hy = (from.y - to.y) / 2;
    // Above 1, the ellipse is too small to touch both points. From (0, 0) to (20, 0) with radii of
    // 5, lambda is 4 and both radii double to 10.
    const double lambda = hx * hx / (rx * rx) + hy * hy / (ry * ry);
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    const double num = rx * rx * ry * ry - rx * rx * hy * hy - ry * ry * hx * hx;
    const double den = rx * rx * hy * hy + ry * ry * hx * hx;
    double coef = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0.0;
    // Two ellipses of these radii can pass through both points; the sign picks the centre that
    // matches the flags.
    if (arc.large == arc.clockwise) coef = -coef;
    const double ccx = coef * rx * hy / ry, ccy = -coef * ry * hx / rx;
    const double cx = ccx + (from.x + to.x) / 2, cy = ccy + (from.y + to.y) / 2;
    const double start = std::atan2((hy - ccy) / ry, (hx - ccx) / rx);
    const double end = std::atan2((-hy - ccy) / ry, (-hx - ccx) / rx);
    double sweep = end - start;
    // The difference of two atan2 results can have the wrong sign for the direction. From 170° to
    // -170° clockwise it is -340°, and a full turn makes it 20°.
    if (arc.clockwise && sweep < 0) sweep += 2 * std::numbers::pi;
    if (!arc.clockwise && sweep > 0) sweep -= 2 * std::numbers::pi;
    // The small subtraction keeps a quarter turn with rounding noise from being split in two.
    const int pieces = std::max(1, int(std::ceil(std::abs(sweep) / (std::numbers::pi / 2) - 1e-9)));
    const double step = sweep / pieces;
    // Handle length for a unit circle, about 0.5523 for a quarter turn. It takes the sign of the
    // step, so the formulas below serve both directions.
    const double alpha = 4.0 / 3.0 * std::tan(step / 4);
    std::vector<CubicTo> out;
    double a1 = start;
    for (int i = 0; i < pieces; ++i) {
        const double a2 = a1 + step;
        const Point p1{cx + rx * std::cos(a1), cy + ry * std::sin(a1)};
        // The last piece ends on `to` itself, so rounding leaves no gap before the next segment.
        const Point p2 = i + 1 == pieces ? to : Point{cx + rx * std::cos(a2), cy + ry * std::sin(a2)};
        out.push_back(CubicTo{{p1.x - alpha * rx * std::sin(a1), p1.y + alpha * ry * std::cos(a1)},
                              {cx + rx * std::cos(a2) + alpha * rx * std::sin(a2), cy + ry * std::sin(a2) - alpha * ry * std::cos(a2)},
                              p2});
        a1 = a2;
    }
    return out;
}

SceneCaches& scene_caches()
{
    static SceneCaches caches;
    return caches;
}

// A hit returns the stored geometry without comparing text or fill rule. points_text_geometry
// shares this map, so a key must be unique across both.
GeometryRef path_text_geometry(std::string_view text, std::int32_t fill_rule_code, std::int64_t key, SceneCaches& caches)
{
    if (key != 0)
        if (auto found = caches.geometries.find(key); found != caches.geometries.end()) return found->second;
    auto geometry = std::make_shared<const Geometry>(build_path(text, fill_rule_code));
    if (key != 0) store(caches.geometries, key, geometry);
    return geometry;
}

GeometryRef points_text_geometry(std::string_view text, std::int64_t key, SceneCaches& caches)
{
    if (key != 0)
        if (auto found = caches.geometries.find(key); found != caches.geometries.end()) return found->second;
    std::optional<Geometry> built = build_polygon(text);
    if (!built) return nullptr;
    auto geometry = std::make_shared<const Geometry>(std::move(*built));
    if (key != 0) store(caches.geometries, key, geometry);
    return geometry;
}

Rect text_bounds(BoundsMode mode, std::string_view text, std::int64_t key, Rect in, SceneCaches& caches)
{
    if (key != 0)
        if (auto found = caches.bounds.find(key); found != caches.bounds.end()) return found->second;
    Rect out = in;
    const std::vector<Point> points = bounds_points(mode, text);
    if (!points.empty()) {
        // Starting from the first point, not from 0, keeps the origin out of the box: "10,20
        // 30,25" gives x 10, y 20, width 20, height 5.
        double min_x = points[0].x, min_y = points[0].y, max_x = min_x, max_y = min_y;
        for (const Point& p : points) {
            min_x = std::min(min_x, p.x);
            min_y = std::min(min_y, p.y);
            max_x = std::max(max_x, p.x);
            max_y = std::max(max_y, p.y);
        }
        out = {min_x, min_y, max_x - min_x, max_y - min_y};
    }
    if (key != 0) store(caches.bounds, key, out);
    return out;
}

std::vector<GradientStop> read_stops(std::string_view text)
{
    std::vector<GradientStop> stops;
    for (std::string_view token : tokens(text)) {
        const std::size_t comma = token.find(',');
        if (comma == std::string_view::npos || comma == 0) continue;
        stops.push_back({number_at_start<float>(token.substr(0, comma)), hex_colour(token.substr(comma + 1))});
    }
    return stops;
}

std::vector<std::uint32_t> radial_gradient_pixels(Point centre, double radius, std::vector<GradientStop> stops)
{
    // A NaN offset sorts first, so the order stays a strict weak one.
    const auto order = [](const GradientStop& s) { return std::isnan(s.offset) ? -INFINITY : s.offset; };
    // colour_at relies on this order. Stability keeps stops with equal offsets in text order,
    // which gives a hard edge from the first colour to the last.
    std::stable_sort(stops.begin(), stops.end(),
                     [&](const GradientStop& a, const GradientStop& b) { return order(a) < order(b); });
    std::vector<std::uint32_t> pixels(std::size_t(radial_size) * radial_size);
    for (int i = 0; i < radial_size; ++i) {
        for (int j = 0; j < radial_size; ++j) {
            double t = 0;
            if (radius > 0) {
                const double u = (j / 255.0 - centre.x) / radius;
                const double v = (i / 255.0 - centre.y) / radius;
                t = std::min(1.0, std::sqrt(u * u + v * v));
            }
            pixels[std::size_t(i) * radial_size + j] = premultiplied(colour_at(stops, t));
        }
    }
    return pixels;
}

std::vector<double> read_dashes(std::string_view text)
{
    std::vector<double> dashes;
    // Read at full double precision; an unreadable token still adds a 0, so later dashes keep
    // their places.
    for (std::string_view token : tokens(text)) dashes.push_back(number_at_start<double>(token));
    return dashes;
}

}  // namespace rivi_dadu_sys::scene
