/*
 * Encodes canvas commands as a flat list of doubles plus a list of texts. One encoder visits the
 * commands in order and appends fixed-size records; ops that carry text push one string each, so a
 * reader pairs texts with records by order. State records such as gradient, stroke style, font and
 * repeat come before the shape or text they apply to. Shape bounds and number formatting live here
 * too, and the encoder uses both.
 */
#include "zezi_spec/scene.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace zezi_spec {

namespace {

// Merges several lambdas into one visitor for std::visit. Unless a generic lambda is among them,
// an alternative without a matching lambda fails to compile.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

// The colour a shape record carries when its paint is a gradient, whose real colours are in the
// Gradient record before it.
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;

// The host reads caps as 1 round, 2 square and joins as 1 round, 2 bevel.
double host_cap(LineCap cap)
{
    switch (cap) {
    case LineCap::Square: return 2;
    case LineCap::Round: return 1;
    default: return 0;
    }
}

double host_join(LineJoin join)
{
    switch (join) {
    case LineJoin::Bevel: return 2;
    case LineJoin::Round: return 1;
    default: return 0;
    }
}

// Width is left out because it travels in the shape record, and the dash offset because it has no
// effect without dashes.
bool is_default_style(const StrokeStyle& style)
{
    return style.cap == LineCap::Flat && style.join == LineJoin::Miter && style.dashes.empty() &&
           style.miter_limit == 10.0;
}

// FNV-1a over the shape's kind, fill rule, segment kinds and coordinate bits.
class GeometryKey {
public:
    void byte(std::uint8_t b)
    {
        m_hash ^= b;
        m_hash *= 0x100000001b3ull;
    }
    // Hashes the exact bits, so 0.0 and -0.0 give different keys. Taking the bytes by shifting,
    // lowest first, makes the key independent of the machine's byte order.
    void number(double value)
    {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    double finish() const
    {
        // A double holds integers exactly up to 2^53, so the key keeps 53 bits and survives the
        // cast unchanged. Zero is turned into 1, which keeps 0 from ever being a key.
        const std::uint64_t key = m_hash & ((std::uint64_t{1} << 53) - 1);
        return static_cast<double>(key == 0 ? 1 : key);
    }

private:
    std::uint64_t m_hash = 0xcbf29ce484222325ull;
};

double polygon_key(const shape::Polygon& polygon)
{
    GeometryKey key;
    // The first byte differs from the one path_key uses, which keeps a polygon and a path with
    // equal coordinates apart. A polygon has no fill rule, so that byte is fixed at 0.
    key.byte(5);
    key.byte(0);
    for (const Point& p : polygon.points) {
        key.number(p.x);
        key.number(p.y);
    }
    return key.finish();
}

double path_key(const shape::Path& path)
{
    GeometryKey key;
    key.byte(6);
    key.byte(path.even_odd ? 1 : 0);
    for (const PathSegment& s : path.segments) {
        // The segment kind goes in ahead of its coordinates, so a move and a line to the same
        // point hash differently. It is the variant index, so reordering the alternatives of
        // PathSegment changes the keys.
        key.byte(static_cast<std::uint8_t>(s.index()));
        std::visit(Overloaded{[&](const segment::MoveTo& m) { key.number(m.x), key.number(m.y); },
                              [&](const segment::LineTo& l) { key.number(l.x), key.number(l.y); },
                              [&](const segment::QuadTo& q) {
                                  for (double v : {q.cx, q.cy, q.x, q.y}) key.number(v);
                              },
                              [&](const segment::CubicTo& c) {
                                  for (double v : {c.c1x, c.c1y, c.c2x, c.c2y, c.x, c.y}) key.number(v);
                              },
                              [](const segment::Close&) {}},
                   s);
    }
    return key.finish();
}

// Points (0, 0) and (10, 5.5) become "0,0 10,5.5".
std::string points_text(const std::vector<Point>& points)
{
    std::string out;
    for (const Point& p : points) {
        if (!out.empty()) out += ' ';
        out += number_text(p.x);
        out += ',';
        out += number_text(p.y);
    }
    return out;
}

// Writes letters and absolute coordinates parted by single spaces: a move to (0, 0), a line to
// (10, 0) and a close become "M 0 0 L 10 0 Z".
std::string path_text(const shape::Path& path)
{
    std::string out;
    const auto add = [&](std::string_view letter, std::initializer_list<double> values) {
        if (!out.empty()) out += ' ';
        out += letter;
        for (double v : values) {
            out += ' ';
            out += number_text(v);
        }
    };
    for (const PathSegment& s : path.segments) {
        std::visit(Overloaded{[&](const segment::MoveTo& m) { add("M", {m.x, m.y}); },
                              [&](const segment::LineTo& l) { add("L", {l.x, l.y}); },
                              [&](const segment::QuadTo& q) { add("Q", {q.cx, q.cy, q.x, q.y}); },
                              [&](const segment::CubicTo& c) { add("C", {c.c1x, c.c1y, c.c2x, c.c2y, c.x, c.y}); },
                              [&](const segment::Close&) { add("Z", {}); }},
                   s);
    }
    return out;
}

std::string without(std::string text, char removed)
{
    std::erase(text, removed);
    return text;
}

// A visitor with state: std::visit calls the overload for each command, and all of them append to
// the same scene. The order of calls inside an overload is therefore the order of the records.
class Encoder {
public:
    EncodedScene scene;

    // Each record is nine doubles, the op and eight operands, so record k starts at index 9k.
    // Operands left out are zero.
    void record(SceneOp op, std::array<double, 8> operands = {})
    {
        scene.numbers.push_back(static_cast<double>(op));
        scene.numbers.insert(scene.numbers.end(), operands.begin(), operands.end());
    }
    // Pushes a text even when it is empty. Skipping it would shift every later text onto the wrong
    // record.
    void record(SceneOp op, std::array<double, 8> operands, std::string text)
    {
        record(op, operands);
        scene.texts.push_back(std::move(text));
    }

    // The gradient record for a gradient paint; the colour the shape record carries.
    double paint(const Paint& p)
    {
        return std::visit(
            Overloaded{[](const paint::Solid& s) { return static_cast<double>(color_to_argb(s.color)); },
                       [&](const paint::LinearGradient& g) {
                           record(SceneOp::Gradient,
                                  {g.start_x, g.start_y, g.end_x, g.end_y, double(g.stops.size()), 0, 0, 0},
                                  stops_text(g.stops));
                           return static_cast<double>(kWhite);
                       },
                       [&](const paint::RadialGradient& g) {
                           record(SceneOp::Gradient,
                                  {g.center_x, g.center_y, g.radius, 0, double(g.stops.size()), 1, 0, 0},
                                  stops_text(g.stops));
                           return static_cast<double>(kWhite);
                       }},
            p);
    }

    void style(const StrokeStyle& s)
    {
        // No record stands for the default style, so plain strokes cost nothing extra.
        if (is_default_style(s)) return;
        std::string dashes;
        for (double d : s.dashes) {
            if (!dashes.empty()) dashes += ' ';
            dashes += number_text(d);
        }
        record(SceneOp::StrokeStyle,
               {host_cap(s.cap), host_join(s.join), s.miter_limit, s.dash_offset, double(s.dashes.size()), 0, 0, 0},
               std::move(dashes));
    }

    // Operands 6 and 7 are the stroke width and the colour for every shape; the first six depend
    // on the shape. Fills pass a width of 0.
    void shape_record(const Shape& shape, bool stroke, double width, double colour)
    {
        std::visit(Overloaded{
                       [&](const shape::Rect& r) {
                           record(stroke ? SceneOp::StrokeRect : SceneOp::FillRect,
                                  {r.x, r.y, r.width, r.height, 0, 0, width, colour});
                       },
                       [&](const shape::RoundedRect& r) {
                           record(stroke ? SceneOp::StrokeRoundedRect : SceneOp::FillRoundedRect,
                                  {r.x, r.y, r.width, r.height, r.radius, 0, width, colour});
                       },
                       [&](const shape::Ellipse& e) {
                           record(stroke ? SceneOp::StrokeEllipse : SceneOp::FillEllipse,
                                  {e.x, e.y, e.width, e.height, 0, 0, width, colour});
                       },
                       [&](const shape::Arc& a) {
                           // Arcs and lines have a single op each, so the stroke flag does not
                           // change their record.
                           record(SceneOp::Arc,
                                  {a.x, a.y, a.width, a.height, a.start_angle, a.sweep_angle, width, colour});
                       },
                       [&](const shape::Line& l) {
                           record(SceneOp::Line, {l.x1, l.y1, l.x2, l.y2, 0, 0, width, colour});
                       },
                       [&](const shape::Polygon& p) {
                           // The points travel as text and operand 0 carries their key, which is
                           // equal for equal points.
                           record(stroke ? SceneOp::StrokePolygon : SceneOp::FillPolygon,
                                  {polygon_key(p), 0, 0, 0, 0, 0, width, colour}, points_text(p.points));
                       },
                       [&](const shape::Path& p) {
                           record(stroke ? SceneOp::StrokePath : SceneOp::FillPath,
                                  {path_key(p), 0, 0, 0, 0, p.even_odd ? 1.0 : 0.0, width, colour}, path_text(p));
                       }},
                   shape);
    }

    void clip(const Shape& shape)
    {
        // Operand 5 names the clip shape: 0 rectangle, 1 rounded rectangle, 2 ellipse, 3 path, 4
        // polygon.
        std::visit(Overloaded{
                       [&](const shape::Rect& r) { record(SceneOp::Clip, {r.x, r.y, r.width, r.height, 0, 0, 0, 0}); },
                       [&](const shape::RoundedRect& r) {
                           record(SceneOp::Clip, {r.x, r.y, r.width, r.height, r.radius, 1, 0, 0});
                       },
                       [&](const shape::Ellipse& e) {
                           record(SceneOp::Clip, {e.x, e.y, e.width, e.height, 0, 2, 0, 0});
                       },
                       [&](const shape::Polygon& p) {
                           record(SceneOp::Clip, {polygon_key(p), 0, 0, 0, 0, 4, 0, 0}, points_text(p.points));
                       },
                       [&](const shape::Path& p) {
                           // The fill rule sits in operand 4 here, unlike in shape_record, because
                           // operand 5 already holds the shape number.
                           record(SceneOp::Clip, {path_key(p), 0, 0, 0, p.even_odd ? 1.0 : 0.0, 3, 0, 0},
                                  path_text(p));
                       },
                       [&](const auto& other) {  // arcs and lines clip to their bounds
                           // Overload resolution prefers the exact lambdas above, so this one
                           // takes what they leave.
                           const Bounds b = shape_bounds(other);
                           record(SceneOp::Clip, {b.x, b.y, b.width, b.height, 0, 0, 0, 0});
                       }},
                   shape);
    }

    // Each stop is an offset and eight hex digits of ARGB, zero-padded: opaque black to opaque
    // white is "0,ff000000 1,ffffffff".
    static std::string stops_text(const std::vector<GradientStop>& stops)
    {
        std::string out;
        for (const GradientStop& s : stops)
            out += fmt::format("{}{},{:08x}", out.empty() ? "" : " ", number_text(s.offset), color_to_argb(s.color));
        return out;
    }

    void operator()(const command::Fill& f)
    {
        const double colour = paint(f.paint);
        shape_record(f.shape, false, 0, colour);
    }
    void operator()(const command::Stroke& s)
    {
        // The order matters: gradient first, then stroke style, then the shape that uses both.
        const double colour = paint(s.paint);
        style(s.style);
        shape_record(s.shape, true, s.style.width, colour);
    }
    void operator()(const command::Text& t)
    {
        // A Font record is written only when the text departs from the defaults. Its family string
        // is pushed even when no family is set, to keep texts and records paired.
        if (t.italic || t.family || t.weight) {
            std::string family = t.family.value_or("");
            // Separator characters become spaces here, whereas the drawn text below simply loses
            // U+001F.
            std::replace(family.begin(), family.end(), '\x1e', ' ');
            std::replace(family.begin(), family.end(), '\x1f', ' ');
            // Turns a weight index back into the usual scale: index 3 gives 400 and index 8 gives
            // 900. A 0 means that no weight was set.
            record(SceneOp::Font, {t.weight ? 100.0 * (*t.weight + 1) : 0.0, t.italic ? 1.0 : 0.0, 0, 0, 0, 0, 0, 0},
                   std::move(family));
        }
        // Packs both alignments into one number: horizontal 2 and vertical 1 give 9. Dividing by 4
        // separates them again as long as the vertical value stays below 4.
        const double anchor = 4.0 * static_cast<double>(t.horizontal) + static_cast<double>(t.vertical);
        // The host splits the texts at U+001F, so a text must not carry one.
        record(SceneOp::Text, {t.x, t.y, 0, 0, t.size, anchor, 0, static_cast<double>(color_to_argb(t.color))},
               without(t.text, '\x1f'));
    }
    void operator()(const command::Scatter& scatter)
    {
        static const command::ScatterData kEmpty;
        // A null scatter is encoded as an empty one, so it still yields a Repeat record with count
        // 0 and a shape record.
        const command::ScatterData& s = scatter ? *scatter : kEmpty;
        const double colour = paint(s.paint);
        if (s.style) style(*s.style);
        // The count goes ahead of the points so that a reader can tell real points from the zero
        // padding in the last RepeatPoints record.
        record(SceneOp::Repeat, {double(s.points.size()), 0, 0, 0, 0, 0, 0, 0});
        // Four points fit in one record. Six points take two, the second with two points and four
        // zero operands.
        for (std::size_t i = 0; i < s.points.size(); i += 4) {
            std::array<double, 8> operands{};
            for (std::size_t k = 0; k < 4 && i + k < s.points.size(); ++k) {
                operands[2 * k] = s.points[i + k].x;
                operands[2 * k + 1] = s.points[i + k].y;
            }
            record(SceneOp::RepeatPoints, operands);
        }
        // The shape comes once, after all its points. Having a style makes it a stroke; without
        // one it is a fill of width 0.
        shape_record(s.shape, s.style.has_value(), s.style ? s.style->width : 0, colour);
    }
    void operator()(const command::Image& i)
    {
        // The key travels as a double, which is exact for integers up to 2^53.
        record(SceneOp::Image, {i.x, i.y, i.width, i.height, static_cast<double>(i.key), i.opacity, 0, 0});
    }
    void operator()(const command::Clip& c) { clip(c.shape); }
    void operator()(const command::Save&) { record(SceneOp::Save); }
    void operator()(const command::Restore&) { record(SceneOp::Restore); }
    void operator()(const command::Transform& t) { record(SceneOp::Transform, {t.a, t.b, t.c, t.d, t.e, t.f, 0, 0}); }
};

// Grows a box around the points added. Starting from opposite infinities lets the first point set
// all four edges without a special case.
struct BoundsBuilder {
    double min_x = std::numeric_limits<double>::infinity();
    double min_y = std::numeric_limits<double>::infinity();
    double max_x = -std::numeric_limits<double>::infinity();
    double max_y = -std::numeric_limits<double>::infinity();
    bool any = false;
    void add(double x, double y)
    {
        // A point with a NaN in either coordinate is skipped whole, so it cannot move just one
        // axis.
        if (std::isnan(x) || std::isnan(y)) return;
        min_x = std::min(min_x, x);
        min_y = std::min(min_y, y);
        max_x = std::max(max_x, x);
        max_y = std::max(max_y, y);
        any = true;
    }
    // Without any point the extents would be infinite, so an empty box is returned instead.
    Bounds bounds() const { return any ? Bounds{min_x, min_y, max_x - min_x, max_y - min_y} : Bounds{}; }
};

}  // namespace

EncodedScene encode_canvas_scene(const std::vector<CanvasCommand>& commands)
{
    Encoder encoder;
    for (const CanvasCommand& c : commands) std::visit(encoder, c);
    // A member is not moved implicitly on return, so the move is spelled out to avoid copying both
    // lists.
    return std::move(encoder.scene);
}

// Joins as is and strips nothing, so the texts must already be free of U+001F. Empty texts keep
// their place between separators, but an empty list and a list of one empty text both give an
// empty string.
std::string join_scene_texts(const std::vector<std::string>& texts)
{
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += '\x1f';
        out += texts[i];
    }
    return out;
}

Bounds shape_bounds(const Shape& shape)
{
    return std::visit(
        Overloaded{[](const shape::Rect& r) { return Bounds{r.x, r.y, r.width, r.height}; },
                   [](const shape::RoundedRect& r) { return Bounds{r.x, r.y, r.width, r.height}; },
                   [](const shape::Ellipse& e) { return Bounds{e.x, e.y, e.width, e.height}; },
                   [](const shape::Arc& a) { return Bounds{a.x, a.y, a.width, a.height}; },
                   [](const shape::Line& l) {
                       // The ends may come in any order: (10, 5) to (2, 8) gives x 2, y 5, width
                       // 8, height 3.
                       BoundsBuilder b;
                       b.add(l.x1, l.y1);
                       b.add(l.x2, l.y2);
                       return b.bounds();
                   },
                   [](const shape::Polygon& p) {
                       BoundsBuilder b;
                       for (const Point& pt : p.points) b.add(pt.x, pt.y);
                       return b.bounds();
                   },
                   [](const shape::Path& p) {
                       // Curves add their control points as well as their ends. The box then
                       // encloses the curve but can be larger: a quadratic from (0, 0) to (10, 0)
                       // with control (5, 10) gets height 10, though the curve rises only to 5.
                       BoundsBuilder b;
                       for (const PathSegment& s : p.segments) {
                           std::visit(Overloaded{[&](const segment::MoveTo& m) { b.add(m.x, m.y); },
                                                 [&](const segment::LineTo& l) { b.add(l.x, l.y); },
                                                 [&](const segment::QuadTo& q) {
                                                     b.add(q.cx, q.cy);
                                                     b.add(q.x, q.y);
                                                 },
                                                 [&](const segment::CubicTo& c) {
                                                     b.add(c.c1x, c.c1y);
                                                     b.add(c.c2x, c.c2y);
                                                     b.add(c.x, c.y);
                                                 },
                                                 [](const segment::Close&) {}},
                                      s);
                       }
                       return b.bounds();
                   }},
        shape);
}

// Writes the shortest plain decimal that reads back as the same double, with no exponent and no
// influence from the locale: 10.0 becomes "10" and 0.1 stays "0.1".
std::string number_text(double value)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Large enough for every finite double in fixed notation: the largest takes 309 digits and a
    // sign, the smallest roughly 330 characters. That is why the conversion's error code is not
    // consulted.
    std::array<char, 400> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    return std::string(buffer.data(), result.ptr);
}

}  // namespace zezi_spec
