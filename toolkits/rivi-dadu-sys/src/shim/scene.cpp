/*
 * Decodes a flat array of numbers, cut into fixed-size records, and one joined string of texts
 * into a list of shapes, texts and images to draw. The records act like a small drawing program:
 * some add an item, others change state that later records read, such as the transform, the clip,
 * a pending brush or a pending style. Order therefore matters, both among the records and between
 * them and their texts, which are handed out one by one as records that take a text come up.
 * Geometry built from text goes through the caller's caches.
 */
#include "shim/scene.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace rivi_dadu_sys::scene {

namespace {

// Small integers truncate toward zero; NaN and values outside the 32-bit range
// become the smallest 32-bit integer, which matches no kind.
std::int32_t to_i32(double v)
{
    // The bounds lie one past the range because the cast truncates: -2147483648.9 still becomes
    // -2147483648. The test is a negated "in range" so that NaN, which fails both comparisons, is
    // caught as well.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(v);
}

// Keys and colours: saturating, NaN as 0.
std::int64_t to_i64(double v)
{
    if (std::isnan(v)) return 0;
    // As a double this literal is 2 to the power 63, the first value that no longer fits, so the
    // comparison has to include equality.
    if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(v);
}

// Saturating like to_i64, but NaN and anything negative become 0.
std::uint64_t to_u64(double v)
{
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return std::uint64_t(v);
}

// Going through 64 bits lets a colour arrive signed or unsigned: -1 and 4294967295 both give
// 0xFFFFFFFF.
std::uint32_t colour(double v) { return std::uint32_t(std::uint64_t(to_i64(v)) & 0xFFFFFFFFu); }

bool flag(double v) { return v > 0.5; }

// Geometry coordinates go to the platform as 32-bit floats.
double f32(double v) { return double(float(v)); }
Point pt(double x, double y) { return {f32(x), f32(y)}; }

bool clip_takes_text(std::int32_t mode)
{
    return mode == std::int32_t(BoundsMode::PathText) || mode == std::int32_t(BoundsMode::PointsText);
}

// Decides which records move the text cursor, so it must agree with whoever writes the texts. A
// kind wrongly added or left out here would give every later record a neighbour's text. A record
// takes its text even if it then draws nothing.
bool takes_text(RecordKind kind, std::span<const double, record_size> r)
{
    switch (kind) {
    case RecordKind::Clip:
        return clip_takes_text(to_i32(r[6]));
    case RecordKind::Text:
    case RecordKind::FillPolygon:
    case RecordKind::StrokePolygon:
    case RecordKind::Gradient:
    case RecordKind::FillPath:
    case RecordKind::StrokePath:
    case RecordKind::StrokeStyle:
    case RecordKind::TextStyle:
        return true;
    default:
        return false;
    }
}

// Style for the path stroke that follows. Cap 1 is round and 2 square, join 1 is round and 2
// bevel; other codes mean flat and miter. Dashes and their offset are in scene units here.
struct PendingStroke {
    std::int32_t cap = 0, join = 0;
    double miter_limit = 10.0;
    std::vector<double> dashes;
    double dash_offset = 0;
};

struct PendingText {
    std::int32_t weight = 0;
    bool italic = false;
    std::string family;
};

// What a Save record keeps. A pending brush, style or repeat is not part of it and passes through
// Save and Restore unchanged.
struct Saved {
    Matrix transform;
    std::optional<Rect> clip;
};

// Holds the state carried from record to record. Call record() once per record in scene order,
// then take() last, since it moves the items out. The caches are held by reference and must
// outlive the reader.
class Reader {
public:
    Reader(std::string_view texts, SceneCaches& caches) : m_texts(split_scene_texts(texts)), m_caches(caches) {}

    void record(std::span<const double, record_size> r)
    {
        const std::int32_t code = to_i32(r[0]);
        const auto kind = static_cast<RecordKind>(code);
        // Starts a new list of points and drops any left from before. The count is only an upper
        // limit: the next record runs once per point that really arrived, or once in place if none
        // did.
        if (kind == RecordKind::RepeatCount) {
            m_repeat.clear();
            m_repeat_count = to_i32(r[1]);
            return;
        }
        if (kind == RecordKind::RepeatPoints) {
            for (std::size_t i = 1; i < record_size; i += 2) {
                // Ends the list partway through a record, so that unused slots after the last
                // point are not read as points.
                if (std::int64_t(m_repeat.size()) >= m_repeat_count) break;
                m_repeat.push_back({r[i], r[i + 1]});
            }
            return;
        }
        // The text under the cursor belongs to the record, however often it runs.
        std::string text;
        // When the texts run out, the remaining records get an empty one.
        if (takes_text(kind, r) && m_cursor < m_texts.size()) text = m_texts[m_cursor++];
        if (m_repeat.empty()) {
            run(kind, r, text);
        } else {
            // Each point is an offset in local coordinates. With a scale of 2 and dx 10, the point
            // (5, 0) gives dx 5 * 2 + 10 = 20. Every copy starts again from the saved matrix,
            // otherwise the offsets would add up.
            const Matrix before = m_transform;
            for (const Point& p : m_repeat) {
                m_transform = before;
                m_transform.dx = p.x * before.m11 + p.y * before.m21 + before.dx;
                m_transform.dy = p.x * before.m12 + p.y * before.m22 + before.dy;
                run(kind, r, text);
            }
            m_transform = before;
            m_repeat.clear();
        }
        // A style lasts for one record, whether or not that record uses it, so a StrokeStyle
        // followed by a TextStyle is lost. Only the repeat records may stand between a style and
        // its target, because they return before this point.
        if (kind != RecordKind::StrokeStyle) m_stroke_style.reset();
        if (kind != RecordKind::TextStyle) m_text_style.reset();
    }

    std::vector<Item> take() { return std::move(m_items); }

private:
    // Draws or applies one record under the current transform. The names below fit the box-shaped
    // kinds; others give the same slots another meaning, such as the key that polygons and paths
    // carry in r[1].
    void run(RecordKind kind, std::span<const double, record_size> r, const std::string& text)
    {
        const double x = r[1], y = r[2], w = r[3], h = r[4];
        const double thickness = r[7];
        const std::uint32_t argb = colour(r[8]);
        switch (kind) {
        case RecordKind::FillRect: fill(rect_geometry(x, y, w, h), argb); break;
        case RecordKind::StrokeRect: stroke(rect_geometry(x, y, w, h), argb, thickness); break;
        case RecordKind::FillRoundRect: fill(round_rect_geometry(x, y, w, h, r[5]), argb); break;
        case RecordKind::StrokeRoundRect: stroke(round_rect_geometry(x, y, w, h, r[5]), argb, thickness); break;
        case RecordKind::FillEllipse: fill(ellipse_geometry(x, y, w, h), argb); break;
        case RecordKind::StrokeEllipse: stroke(ellipse_geometry(x, y, w, h), argb, thickness); break;
        case RecordKind::StrokeArc: round_stroke(arc_geometry(x, y, w, h, r[5], r[6]), argb, thickness); break;
        // The third and fourth numbers are the end point here, not a size.
        case RecordKind::Line: {
            Geometry line;
            line.figures.push_back(Figure{pt(x, y), {LineTo{pt(w, h)}}, false});
            round_stroke(std::make_shared<const Geometry>(std::move(line)), argb, thickness);
            break;
        }
        case RecordKind::FillPolygon:
            // Without a geometry no item is added, and a pending brush stays for the next shape
            // that takes one.
            if (GeometryRef g = points_text_geometry(text, to_i64(r[1]), m_caches)) fill(std::move(g), argb);
            break;
        case RecordKind::StrokePolygon:
            if (GeometryRef g = points_text_geometry(text, to_i64(r[1]), m_caches)) stroke(std::move(g), argb, thickness);
            break;
        case RecordKind::FillPath: {
            ShapeItem& item = fill(path_text_geometry(text, to_i32(r[6]), to_i64(r[1]), m_caches), argb);
            // The clip travels with path items alone. The reference points into m_items and holds
            // only until another item is added.
            item.clip = m_clip;
            break;
        }
        case RecordKind::StrokePath: stroke_path(text, r, argb); break;
        case RecordKind::Text: add_text(text, r, argb); break;
        case RecordKind::Save: m_stack.push_back({m_transform, m_clip}); break;
        case RecordKind::Restore:
            // A Restore without a matching Save changes nothing.
            if (!m_stack.empty()) {
                m_transform = m_stack.back().transform;
                m_clip = m_stack.back().clip;
                m_stack.pop_back();
            }
            break;
        case RecordKind::Transform: transform(r); break;
        case RecordKind::Gradient: gradient(text, r); break;
        case RecordKind::Clip: clip(text, r); break;
        case RecordKind::StrokeStyle:
            m_stroke_style = PendingStroke{to_i32(r[1]), to_i32(r[2]), r[3], read_dashes(text), r[4]};
            break;
        case RecordKind::TextStyle: m_text_style = PendingText{to_i32(r[1]), flag(r[2]), text}; break;
        case RecordKind::Image: image(r); break;
        default: break;  // unknown kinds draw nothing
        }
    }

    static GeometryRef shared(Figure figure)
    {
        Geometry geometry;
        geometry.figures.push_back(std::move(figure));
        return std::make_shared<const Geometry>(std::move(geometry));
    }

    static GeometryRef rect_geometry(double x, double y, double w, double h)
    {
        return shared(Figure{pt(x, y), {LineTo{pt(x + w, y)}, LineTo{pt(x + w, y + h)}, LineTo{pt(x, y + h)}}, true});
    }

    static GeometryRef round_rect_geometry(double x, double y, double w, double h, double radius)
    {
        // The radius is capped at half the shorter side: a 100 by 40 box with radius 30 gets 20,
        // so the arcs meet without overlapping. A negative width or height caps it at 0.
        double r = std::min(radius, std::max(0.0, std::min(w, h) / 2));
        if (!(r >= 0)) r = 0;  // negative (or NaN): square corners
        const auto arc = [&](double ax, double ay) { return ArcTo{pt(ax, ay), f32(r), f32(r), false, true}; };
        return shared(Figure{pt(x + r, y),
                             {LineTo{pt(x + w - r, y)}, arc(x + w, y + r), LineTo{pt(x + w, y + h - r)},
                              arc(x + w - r, y + h), LineTo{pt(x + r, y + h)}, arc(x, y + h - r), LineTo{pt(x, y + r)},
                              arc(x + r, y)},
                             true});
    }

    static GeometryRef ellipse_geometry(double x, double y, double w, double h)
    {
        const double rx = w / 2, ry = h / 2, cx = x + rx, cy = y + ry;
        // Two half turns, right to left and back, because an arc that ends where it starts does
        // not determine an ellipse.
        return shared(Figure{pt(cx + rx, cy),
                             {ArcTo{pt(cx - rx, cy), rx, ry, false, true}, ArcTo{pt(cx + rx, cy), rx, ry, false, true}},
                             true});
    }

    // Angles are in degrees from the right-hand point, growing toward larger y. In a 100 by 100
    // box at the origin, start 0 and sweep 90 run from (100, 50) to (50, 100). The arc's two flags
    // say whether it exceeds a half turn and which way it goes.
    static GeometryRef arc_geometry(double x, double y, double w, double h, double start, double sweep)
    {
        const double rx = w / 2, ry = h / 2, cx = x + rx, cy = y + ry;
        const double a = start * std::numbers::pi / 180, b = (start + sweep) * std::numbers::pi / 180;
        return shared(Figure{pt(cx + rx * std::cos(a), cy + ry * std::sin(a)),
                             {ArcTo{pt(cx + rx * std::cos(b), cy + ry * std::sin(b)), f32(rx), f32(ry),
                                    std::abs(sweep) > 180, sweep >= 0}},
                             false});
    }

    ShapeItem& add(GeometryRef geometry)
    {
        ShapeItem item;
        item.geometry = std::move(geometry);
        item.transform = m_transform;
        return std::get<ShapeItem>(m_items.emplace_back(std::move(item)));
    }

    // A fill takes the pending brush, which colours exactly one shape.
    ShapeItem& fill(GeometryRef geometry, std::uint32_t argb)
    {
        ShapeItem& item = add(std::move(geometry));
        item.fill = take_brush(argb);
        return item;
    }

    // Moves the pending brush out, so the next shape falls back to its own colour. Under a repeat
    // the first copy gets the brush and the others the colour.
    Brush take_brush(std::uint32_t argb)
    {
        if (!m_brush) return argb;
        Brush brush = std::move(*m_brush);
        m_brush.reset();
        return brush;
    }

    // Leaves a pending brush untouched and ignores a pending stroke style; stroke_path is the
    // stroke that uses both.
    void stroke(GeometryRef geometry, std::uint32_t argb, double thickness)
    {
        ShapeItem& item = add(std::move(geometry));
        item.stroke = argb;
        item.stroke_settings.thickness = thickness;
    }

    void round_stroke(GeometryRef geometry, std::uint32_t argb, double thickness)
    {
        ShapeItem& item = add(std::move(geometry));
        item.stroke = argb;
        item.stroke_settings.thickness = thickness;
        item.stroke_settings.cap = LineCap::Round;
    }

    void stroke_path(const std::string& text, std::span<const double, record_size> r, std::uint32_t argb)
    {
        ShapeItem& item = add(path_text_geometry(text, to_i32(r[6]), to_i64(r[1]), m_caches));
        item.clip = m_clip;
        item.stroke = take_brush(argb);
        StrokeSettings& s = item.stroke_settings;
        s.thickness = r[7];
        if (!m_stroke_style) return;
        const PendingStroke& style = *m_stroke_style;
        s.cap = style.cap == 1 ? LineCap::Round : style.cap == 2 ? LineCap::Square : LineCap::Flat;
        s.join = style.join == 1 ? LineJoin::Round : style.join == 2 ? LineJoin::Bevel : LineJoin::Miter;
        s.miter_limit = style.miter_limit;
        if (!style.dashes.empty()) {
            // Scene units to multiples of the thickness.
            const double t = s.thickness > 0 ? s.thickness : 1;
            // At thickness 2, dashes of 6 and 3 become 3 and 1.5. A thickness that is not above 0
            // divides by 1, which keeps the lengths as they are.
            for (double dash : style.dashes) s.dashes.push_back(dash / t);
            s.dash_offset = style.dash_offset / t;
        }
    }

    void add_text(const std::string& text, std::span<const double, record_size> r, std::uint32_t argb)
    {
        const double size = r[5];
        // Drops zero, negative, NaN and infinite sizes. The text was already taken in record(), so
        // later records stay in step.
        if (!(size > 0 && std::isfinite(size))) return;
        TextItem item;
        item.text = text;
        item.anchor = {r[1], r[2]};
        item.size = size;
        item.alignment = to_i32(r[6]);
        item.argb = argb;
        item.transform = m_transform;
        if (m_text_style) {
            item.family = m_text_style->family;
            // Zero or less stays 0, and larger weights stop at 999, so 1200 becomes 999.
            item.weight = m_text_style->weight > 0 ? std::min(m_text_style->weight, 999) : 0;
            item.italic = m_text_style->italic;
        }
        m_items.emplace_back(std::move(item));
    }

    // The record's matrix acts before the current one, in later records' local coordinates.
    void transform(std::span<const double, record_size> r)
    {
        // Points multiply from the left, x' = x * m11 + y * m21 + dx. Under a scale of 2, a record
        // that moves by (5, 0) therefore adds 10 to dx.
        const Matrix m = m_transform;
        m_transform = Matrix{r[1] * m.m11 + r[2] * m.m21, r[1] * m.m12 + r[2] * m.m22,
                             r[3] * m.m11 + r[4] * m.m21, r[3] * m.m12 + r[4] * m.m22,
                             r[5] * m.m11 + r[6] * m.m21 + m.dx, r[5] * m.m12 + r[6] * m.m22 + m.dy};
    }

    // Sets the brush for the next fill or path stroke. Unlike a style it survives the records in
    // between, until a shape takes it or another gradient replaces it. Mode 1 is radial and every
    // other value linear.
    void gradient(const std::string& text, std::span<const double, record_size> r)
    {
        std::vector<GradientStop> stops = read_stops(text);
        if (stops.size() < 2) return;  // an earlier pending brush stays
        if (to_i32(r[6]) == 1)
            m_brush = RadialGradient{radial_gradient_pixels(pt(r[1], r[2]), f32(r[3]), std::move(stops))};
        else
            m_brush = LinearGradient{pt(r[1], r[2]), pt(r[3], r[4]), std::move(stops)};
    }

    void clip(const std::string& text, std::span<const double, record_size> r)
    {
        const std::int32_t mode = to_i32(r[6]);
        Rect c{r[1], r[2], r[3], r[4]};
        if (clip_takes_text(mode))
            c = text_bounds(BoundsMode(mode), text, to_i64(r[1]), c, m_caches);
        // A clip can only shrink until a Restore brings back an older one. A current 100 by 100
        // clip at the origin and a new 50 by 50 one at (80, 80) leave 20 by 20 at (80, 80). Clips
        // that do not overlap leave a size of 0, not an absent clip, which would mean no limit.
        if (m_clip) {
            const Rect& o = *m_clip;
            const double nx = std::max(c.x, o.x), ny = std::max(c.y, o.y);
            c = Rect{nx, ny, std::max(0.0, std::min(c.x + c.width, o.x + o.width) - nx),
                     std::max(0.0, std::min(c.y + c.height, o.y + o.height) - ny)};
        }
        m_clip = c;
    }

    void image(std::span<const double, record_size> r)
    {
        // Written as negated tests so that a NaN size is dropped too.
        if (!(r[3] > 0) || !(r[4] > 0)) return;
        ImageItem item;
        item.key = to_u64(r[5]);
        item.width = r[3];
        item.height = r[4];
        item.opacity = r[6] >= 0 ? std::min(r[6], 1.0) : 0.0;  // NaN as 0, like a negative value
        // The position adds after the linear part: the image scales about its corner.
        item.transform = m_transform;
        // Under a scale of 2, a position of 10 moves the image by 10, not 20, unlike repeat points
        // and Transform records, whose offsets are scaled.
        item.transform.dx += r[1];
        item.transform.dy += r[2];
        m_items.emplace_back(std::move(item));
    }

    std::vector<std::string> m_texts;
    std::size_t m_cursor = 0;
    SceneCaches& m_caches;
    std::vector<Item> m_items;
    Matrix m_transform;
    std::optional<Rect> m_clip;
    std::vector<Saved> m_stack;
    std::optional<Brush> m_brush;
    std::optional<PendingStroke> m_stroke_style;
    std::optional<PendingText> m_text_style;
    // Stays in force until the next RepeatCount record; running a repeat clears only the points.
    std::int64_t m_repeat_count = 0;
    std::vector<Point> m_repeat;
};

}  // namespace

// Splits at the unit separator and keeps empty pieces, because records find their text by
// position. Two separators in a row give an empty text between them, and an empty input gives one
// empty text.
std::vector<std::string> split_scene_texts(std::string_view texts)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = texts.find('\x1f', start);
        out.emplace_back(texts.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

std::vector<Item> read_scene(std::span<const double> numbers, std::string_view texts, SceneCaches& caches)
{
    Reader reader(texts, caches);
    // Numbers left over after the last whole record are ignored.
    for (std::size_t i = 0; i + record_size <= numbers.size(); i += record_size)
        reader.record(numbers.subspan(i).first<record_size>());
    return reader.take();
}

// How far to shift a text box so that its anchor lands where the alignment code asks. The code is
// horizontal * 4 + vertical: 6 is centred with the baseline on the anchor, so width 80 and
// baseline 12 give (-40, -12). A part outside the known values shifts nothing on its axis.
Point text_offset(std::int32_t alignment, double width, double height, double baseline)
{
    if (alignment == 0) return {};
    const std::int32_t h = alignment / 4, v = alignment % 4;
    const double dx = h == 1 ? -width / 2 : h == 2 ? -width : 0;
    const double dy = v == 1 ? -height / 2 : v == 2 ? -baseline : v == 3 ? -height : 0;
    return {dx, dy};
}

}  // namespace rivi_dadu_sys::scene
