#include <gtest/gtest.h>

#include <cmath>

#include "shim/scene_texts.hpp"

namespace rivi_dadu_sys::scene {
namespace {

Figure figure(Point start, std::vector<Segment> segments, bool closed)
{
    return Figure{start, std::move(segments), closed};
}

TEST(PathText, FiguresSegmentsAndBlindNumbers)
{
    struct Case {
        const char* text;
        std::vector<Figure> figures;
    };
    const Case cases[] = {
        {"M 0 0 L 10 0 Q 15 5 10 10 Z", {figure({0, 0}, {LineTo{{10, 0}}, QuadTo{{15, 5}, {10, 10}}}, true)}},
        // "Z" closes the figure, which still takes later segments.
        {"M 0 0 Z L 5 5", {figure({0, 0}, {LineTo{{5, 5}}}, true)}},
        // Without "M" nothing is drawn into.
        {"L 1 2 L 3 4", {}},
        // The "L" stands where y belongs: it reads as 0; 2 and 3 are skipped.
        {"M 1 L 2 3", {figure({1, 0}, {}, false)}},
        {"M  1   2 C 1 2 3 4 5 6 x M 7 8", {figure({1, 2}, {CubicTo{{1, 2}, {3, 4}, {5, 6}}}, false), figure({7, 8}, {}, false)}},
        // Missing numbers at the end read as 0; unreadable tokens as 0.
        {"M 1e1 +2 L 3", {figure({10, 0}, {LineTo{{3, 0}}}, false)}},
        {"m 1 2 l 3 4", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SceneCaches caches;
        GeometryRef g = path_text_geometry(c.text, 0, 0, caches);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->figures, c.figures);
        EXPECT_EQ(g->fill_rule, FillRule::Nonzero);
    }
    SceneCaches caches;
    EXPECT_EQ(path_text_geometry("M 0 0", 1, 0, caches)->fill_rule, FillRule::EvenOdd);
    EXPECT_EQ(path_text_geometry("M 0 0", 2, 0, caches)->fill_rule, FillRule::Nonzero);
}

TEST(PointsText, ClosedPolygonOrNothing)
{
    SceneCaches caches;
    GeometryRef triangle = points_text_geometry("0,0 10,0 5,8", 0, caches);
    ASSERT_NE(triangle, nullptr);
    EXPECT_EQ(triangle->figures, (std::vector<Figure>{figure({0, 0}, {LineTo{{10, 0}}, LineTo{{5, 8}}}, true)}));
    GeometryRef single = points_text_geometry(",5 5,5 7,", 0, caches);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->figures, (std::vector<Figure>{figure({5, 5}, {LineTo{{7, 0}}}, true)}));
    EXPECT_EQ(points_text_geometry("abc", 0, caches), nullptr);
    EXPECT_EQ(points_text_geometry("", 0, caches), nullptr);
    EXPECT_TRUE(caches.geometries.empty());
}

TEST(GeometryCache, OneKeyOneGeometryAcrossKinds)
{
    SceneCaches caches;
    GeometryRef first = points_text_geometry("0,0 1,1", 7, caches);
    EXPECT_EQ(points_text_geometry("5,5 9,9 3,3", 7, caches), first);
    EXPECT_EQ(path_text_geometry("M 3 3", 1, 7, caches), first);
    // Key 0 builds every time and stores nothing.
    EXPECT_NE(points_text_geometry("0,0 1,1", 0, caches), points_text_geometry("0,0 1,1", 0, caches));
    EXPECT_EQ(caches.geometries.size(), 1u);
    // A text without points stores nothing under its key.
    EXPECT_EQ(points_text_geometry("none", 8, caches), nullptr);
    EXPECT_FALSE(caches.geometries.contains(8));
}

TEST(GeometryCache, EmptiedWhenFullBeforeANewKey)
{
    SceneCaches caches;
    GeometryRef first = path_text_geometry("M 1 1", 0, 1, caches);
    for (std::int64_t key = 2; key <= 513; ++key) path_text_geometry("M 0 0", 0, key, caches);
    EXPECT_EQ(caches.geometries.size(), 513u);
    EXPECT_EQ(path_text_geometry("M 9 9", 0, 1, caches), first);  // a known key stays
    path_text_geometry("M 0 0", 0, 514, caches);
    EXPECT_EQ(caches.geometries.size(), 1u);
    GeometryRef rebuilt = path_text_geometry("M 2 2", 0, 1, caches);
    EXPECT_NE(rebuilt, first);
    EXPECT_EQ(rebuilt->figures[0].start, (Point{2, 2}));
}

TEST(TextBounds, PointsOfPathsAndPolygons)
{
    struct Case {
        BoundsMode mode;
        const char* text;
        Rect expected;
    };
    const Rect in{1, 2, 3, 4};
    const Case cases[] = {
        {BoundsMode::PathText, "M 0 0 Q 10 20 20 0", {0, 0, 20, 20}},  // the control point counts
        {BoundsMode::PathText, "M 5 5 Z L 1 9 C 0 0 2 2", {0, 0, 5, 9}},  // C with too few numbers reads one point
        {BoundsMode::PathText, "M 4", in},
        {BoundsMode::PathText, "", in},
        {BoundsMode::PointsText, "3,4 -1,8 ,2", {-1, 2, 4, 6}},
        {BoundsMode::PointsText, "none at all", in},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SceneCaches caches;
        EXPECT_EQ(text_bounds(c.mode, c.text, 0, in, caches), c.expected);
        EXPECT_TRUE(caches.bounds.empty());
    }
    SceneCaches caches;
    EXPECT_EQ(text_bounds(BoundsMode::PointsText, "0,0 4,4", 3, in, caches), (Rect{0, 0, 4, 4}));
    EXPECT_EQ(text_bounds(BoundsMode::PathText, "M 9 9", 3, in, caches), (Rect{0, 0, 4, 4}));
    EXPECT_EQ(text_bounds(BoundsMode::PathText, "", 5, in, caches), in);
    EXPECT_EQ(text_bounds(BoundsMode::PathText, "M 9 9", 5, Rect{}, caches), in);
}

TEST(Stops, OffsetsAndColours)
{
    struct Case {
        const char* text;
        std::vector<GradientStop> expected;
    };
    const Case cases[] = {
        {"0,FFFF0000 1,FF0000FF", {{0, 0xFFFF0000u}, {1, 0xFF0000FFu}}},
        {"0,FF0000 1,ffff0000", {{0, 0x00FF0000u}, {1, 0xFFFF0000u}}},  // six digits: transparent
        {"0.5,12zz x ,FF 1,", {{0.5f, 0x12u}, {1, 0}}},
        {"0,1FFFFFFFF 0.25,0xFF", {{0, 0}, {0.25f, 0}}},  // too large; "0x" stops at the x
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_stops(c.text), c.expected);
    }
}

TEST(RadialGradient, ColoursByDistanceFromTheCentre)
{
    const auto at = [](const std::vector<std::uint32_t>& p, int x, int y) { return p[std::size_t(y) * radial_size + x]; };
    const std::vector<GradientStop> stops{{1, 0xFF0000FFu}, {0, 0xFFFF0000u}};  // sorted by offset
    const auto pixels = radial_gradient_pixels({0.5, 0.5}, 0.5, stops);
    ASSERT_EQ(pixels.size(), std::size_t(radial_size * radial_size));
    EXPECT_GT(double((at(pixels, 128, 128) >> 16) & 0xFF), 250);  // the centre: red
    EXPECT_LT(double(at(pixels, 128, 128) & 0xFF), 5);
    EXPECT_EQ(at(pixels, 0, 0), 0xFF0000FFu);  // beyond the radius: the last stop
    // Halfway out: an even mix.
    const std::uint32_t mid = at(pixels, 64, 128);
    EXPECT_NEAR(double((mid >> 16) & 0xFF), 127.5, 2);
    EXPECT_NEAR(double(mid & 0xFF), 127.5, 2);
    // Radius 0: every pixel takes the colour at t = 0; colours are premultiplied.
    const auto flat = radial_gradient_pixels({0.5, 0.5}, 0, {{0, 0x80FF0000u}, {1, 0xFF00FF00u}});
    EXPECT_EQ(at(flat, 0, 0), 0x80800000u);
    EXPECT_EQ(at(flat, 255, 255), 0x80800000u);
}

TEST(Dashes, OneNumberPerToken)
{
    EXPECT_EQ(read_dashes("4 2"), (std::vector<double>{4, 2}));
    EXPECT_EQ(read_dashes(" 1.5  x 3 "), (std::vector<double>{1.5, 0, 3}));
    EXPECT_TRUE(read_dashes("").empty());
}

// The midpoint of the arc's cubic pieces, to see which way it turns.
Point arc_midpoint(Point from, const ArcTo& arc)
{
    const std::vector<CubicTo> pieces = arc_to_cubics(from, arc);
    const CubicTo& c = pieces[pieces.size() / 2];
    const Point p0 = pieces.size() / 2 == 0 ? from : pieces[pieces.size() / 2 - 1].to;
    if (pieces.size() % 2 == 0) return p0;
    return {(p0.x + 3 * c.c1.x + 3 * c.c2.x + c.to.x) / 8, (p0.y + 3 * c.c1.y + 3 * c.c2.y + c.to.y) / 8};
}

TEST(ArcToCubics, DirectionSizeAndDegenerateArcs)
{
    // A half circle from the right of (0, 0) to its left, radius 10.
    struct Case {
        const char* name;
        bool clockwise;
        Point mid;
    };
    const Case cases[] = {{"clockwise passes below (y down)", true, {0, 10}},
                          {"counter-clockwise passes above", false, {0, -10}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Point mid = arc_midpoint({10, 0}, ArcTo{{-10, 0}, 10, 10, false, c.clockwise});
        EXPECT_NEAR(mid.x, c.mid.x, 0.05);
        EXPECT_NEAR(mid.y, c.mid.y, 0.05);
    }
    // Large arcs take the long way: three quarters of the circle in 3 pieces.
    const auto large = arc_to_cubics({10, 0}, ArcTo{{0, -10}, 10, 10, true, true});
    ASSERT_EQ(large.size(), 3u);
    EXPECT_NEAR(large[0].to.x, 0, 1e-9);
    EXPECT_NEAR(large[0].to.y, 10, 1e-9);
    EXPECT_EQ(large.back().to, (Point{0, -10}));
    // Radii too small to reach are scaled up: a half circle through (0, -10).
    const Point scaled = arc_midpoint({10, 0}, ArcTo{{-10, 0}, 1, 1, false, false});
    EXPECT_NEAR(scaled.y, -10, 0.05);
    // A zero radius is a straight line; no movement is no arc.
    EXPECT_EQ(arc_to_cubics({0, 0}, ArcTo{{5, 5}, 0, 3, false, true}), (std::vector<CubicTo>{{{0, 0}, {5, 5}, {5, 5}}}));
    EXPECT_TRUE(arc_to_cubics({5, 5}, ArcTo{{5, 5}, 3, 3, true, true}).empty());
}

}  // namespace
}  // namespace rivi_dadu_sys::scene
