// Shape resolution and hit testing.
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "piece_support.hpp"
#include "zezi_pieces/shapes.hpp"

namespace zezi_pieces::test {
namespace {

namespace g = zezi_spec::shape;

// Checks in tables how shapes become geometry, which points they contain and which draw commands a
// ShapeDrawing yields; a last test sends taps to a built ShapePiece. Lines and polygons are given
// in unit coordinates and scaled to a rectangle when they are resolved, so the same shape fits
// different sizes. Table rows run under SCOPED_TRACE with their name, so a failure tells which row
// it came from. Polygons hold their points through a shared pointer to const, which points() makes
// from a plain list.
std::shared_ptr<const std::vector<Point>> points(std::vector<Point> p)
{
    return std::make_shared<const std::vector<Point>>(std::move(p));
}

TEST(Shapes, ResolveIntoTheDrawingRectangle)
{
    struct Case {
        const char* name;
        Shape shape;
        Rect rect;
        Geometry expected;
    };
    // Half the shorter side is 20, the largest corner radius that fits. A relative radius is a
    // share of it: 2.0 is clamped to 1 and gives 20. An absolute 50 is cut to 20, and -3 is raised
    // to 0.
    const Rect wide{0, 0, 100, 40};
    // The circle takes the shorter side, 40, as its diameter and is centred at x = (100 - 40) / 2
    // = 30. The line's start (0, 0.5) in the rectangle at (10, 10) becomes x = 10 and y = 10 + 0.5
    // * 40 = 30.
    const Case cases[] = {
        {"rect", shapes::Rect{}, {5, 6, 7, 8}, Rect{5, 6, 7, 8}},
        {"relative radius clamps to 1", shapes::RoundedRect{shapes::RadiusMode::Relative, 2.0}, wide,
         g::RoundedRect{20, 0, 0, 100, 40}},
        {"absolute radius at most half", shapes::RoundedRect{shapes::RadiusMode::Absolute, 50}, wide,
         g::RoundedRect{20, 0, 0, 100, 40}},
        {"negative radius", shapes::RoundedRect{shapes::RadiusMode::Absolute, -3}, wide,
         g::RoundedRect{0, 0, 0, 100, 40}},
        {"capsule", shapes::Capsule{}, wide, g::RoundedRect{20, 0, 0, 100, 40}},
        {"circle centred", shapes::Circle{}, wide, g::Ellipse{30, 0, 40, 40}},
        {"ellipse", shapes::Ellipse{}, wide, g::Ellipse{0, 0, 100, 40}},
        {"arc", shapes::Arc{90, 180}, wide, g::Arc{90, 180, 0, 0, 100, 40}},
        {"line in unit coordinates", shapes::Line{{0, 0.5}, {1, 1}}, {10, 10, 100, 40}, g::Line{10, 30, 110, 50}},
        {"polygon", shapes::Polygon{points({{0, 0}, {1, 0}, {0.5, 1}})}, wide,
         g::Polygon{{{0, 0}, {100, 0}, {50, 40}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shape_resolve(c.shape, c.rect), c.expected);
    }
}

TEST(Shapes, ContainmentWithEdgesAndEvenOddHoles)
{
    // A five-pointed star drawn in one stroke: its centre is crossed twice, a hole.
    const Shape star = shapes::Polygon{
        points({{0.5, 0}, {0.8, 1}, {0, 0.35}, {1, 0.35}, {0.2, 1}})};
    struct Case {
        const char* name;
        Shape shape;
        double x, y;
        bool inside;
    };
    // In this box the star's centre is (50, 50). A ray from there to the right crosses the outline
    // at x 65 and about 81.5, an even count, so the point is outside. From (50, 10) it crosses at
    // 53 alone and the point is inside.
    const Rect box{0, 0, 100, 100};
    // Edges count as inside: x 100 is in the rectangle and 100.5 is not, and the circle's rim at
    // distance 50 is in. A rounded rectangle keeps its corners and a line accepts points far from
    // its stroke, while two points enclose nothing, not even the middle of their segment.
    const Case cases[] = {
        {"rect edge", shapes::Rect{}, 100, 50, true},
        {"rect outside", shapes::Rect{}, 100.5, 50, false},
        {"rounded corner not cut", shapes::RoundedRect{shapes::RadiusMode::Relative, 1}, 0, 0, true},
        {"circle centre", shapes::Circle{}, 50, 50, true},
        {"circle corner", shapes::Circle{}, 5, 5, false},
        {"circle rim", shapes::Circle{}, 100, 50, true},
        {"line's rectangle", shapes::Line{{0, 0}, {1, 0}}, 50, 90, true},
        {"two points", shapes::Polygon{points({{0, 0}, {1, 1}})}, 50, 50, false},
        {"triangle inside", shapes::Polygon{points({{0, 0}, {1, 0}, {0.5, 1}})}, 50, 20, true},
        {"triangle outside", shapes::Polygon{points({{0, 0}, {1, 0}, {0.5, 1}})}, 10, 90, false},
        {"star hole", star, 50, 50, false},
        {"star point", star, 50, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shape_contains(c.shape, box, c.x, c.y), c.inside);
    }
    SCOPED_TRACE("empty ellipse");
    // The point lies on the line the ellipse has collapsed to, at x 10 with y between 10 and 30; a
    // width of zero still contains nothing.
    EXPECT_FALSE(shape_contains(shapes::Ellipse{}, Rect{10, 10, 0, 20}, 10, 15));
}

TEST(ShapePaint, CommandsForTheNodeBounds)
{
    namespace cmd = zezi_spec::command;
    const Color blue{0, 0, 1, 1};
    const Color red{1, 0, 0, 1};
    // Each call returns a new drawing with a blue fill, so what one case changes does not reach
    // another.
    const auto drawing = [&](Shape shape) {
        ShapeDrawing d;
        d.shape = std::move(shape);
        d.fill_color = Source<Color>(blue);
        return d;
    };
    struct Case {
        const char* name;
        ShapeDrawing drawing;
        Bounds bounds;
        DrawCommands expected;
    };
    std::vector<Case> cases;
    // Without scale, offset or rotation the fill stands alone, with no Save, Transform and Restore
    // around it.
    cases.push_back({"plain fill, no transform", drawing(shapes::Rect{}), {0, 0, 20, 10},
                     {cmd::Fill{Rect{0, 0, 20, 10}, zezi_spec::paint::Solid{blue}}}});
    cases.push_back({"a hairline is still drawn", drawing(shapes::Rect{}), {0, 0, 1, 10},
                     {cmd::Fill{Rect{0, 0, 1, 10}, zezi_spec::paint::Solid{blue}}}});
    {
        ShapeDrawing d = drawing(shapes::Rect{});
        // The inset applies to both sides: 15 - 2 * 10 leaves a negative width, so no command
        // comes out.
        d.inset = 10.0;
        cases.push_back({"inset eats the node", std::move(d), {0, 0, 15, 40}, {}});
    }
    {
        ShapeDrawing d = drawing(shapes::Line{{0, 0}, {1, 1}});
        d.stroke_color = Source<Color>(red);
        // The blue fill is set as well, yet a line yields its stroke alone, and bounds of zero
        // size do not suppress it.
        d.stroke_width = 2.0;
        cases.push_back({"line strokes even at zero size, never fills", std::move(d), {0, 0, 0, 0},
                         {cmd::Stroke{zezi_spec::shape::Line{0, 0, 0, 0}, zezi_spec::StrokeStyle{{}, 2, 10.0, 0},
                                      zezi_spec::paint::Solid{red}}}});
    }
    {
        ShapeDrawing d = drawing(shapes::Rect{});
        d.stroke_color = Source<Color>(red);
        d.stroke_width = 4.0;
        // The right half of 40 by 20 is (20, 0, 20, 20). Half the stroke width, 2, then comes off
        // each side, which gives (22, 2, 16, 16) for fill and stroke alike.
        d.relative_frame = Rect{0.5, 0, 0.5, 1};
        d.radial_gradient = Source<zezi_spec::paint::RadialGradient>(zezi_spec::paint::RadialGradient{{}, 1, 2, 3});
        cases.push_back({"half the stroke inside a relative frame, the gradient over the colour", std::move(d),
                         {0, 0, 40, 20},
                         {cmd::Fill{Rect{22, 2, 16, 16}, zezi_spec::paint::RadialGradient{{}, 1, 2, 3}},
                          cmd::Stroke{Rect{22, 2, 16, 16}, zezi_spec::StrokeStyle{{}, 4, 10.0, 0},
                                      zezi_spec::paint::Solid{red}}}});
    }
    {
        ShapeDrawing d = drawing(shapes::Rect{});
        // The centre of the bounds is (10, 5). Scaling by 2 about it shifts x by 10 - 2 * 10 = -10
        // and y by 5 - 2 * 5 = -5; the offset of 5 then brings x to -5. The fill keeps its
        // unscaled rectangle.
        d.scale = 2.0;
        d.offset_x = 5.0;
        cases.push_back({"scaled about the centre and moved", std::move(d), {0, 0, 20, 10},
                         {cmd::Save{}, cmd::Transform{2, 0, -0.0, 2, -5, -5},
                          cmd::Fill{Rect{0, 0, 20, 10}, zezi_spec::paint::Solid{blue}}, cmd::Restore{}}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawCommands out;
        shape_paint(c.drawing, c.bounds, out);
        EXPECT_TRUE(draw_commands_eq(out, c.expected)) << out.size();
    }
}

TEST(ShapePiece, TapsCountOnlyInsideTheTransformedOutline)
{
    on_fresh_thread([] {
        PieceEnv env;
        // Replaces the measure function set by PieceEnv, which gives a size to leaves alone and
        // zero to other kinds.
        env.ft.fake.script.measure = [](zezi::XamlHandle, std::string_view, zezi::SizeProposal) {
            return zezi::Size{200, 100};
        };
        int taps = 0;
        // A thin bar across the middle, turned upright.
        const zezi::NodeKey node = ShapePiece(Shape(shapes::Rect{}))
                                       .relative_frame(Rect{0, 0.45, 1, 0.1})
                                       .rotation(90.0)
                                       .on_tap([&taps] { ++taps; })
                                       .build(env.ft.root);
        // Layout has to run before the frame is read: without a frame, env.frame() gives a width
        // of -1 and the assertion below stops the test.
        env.run_layout();
        env.loop.run_until_idle();
        const zezi::LayoutFrame frame = env.frame(node);
        ASSERT_GT(frame.width, 0) << frame.height;
        const double cx = frame.width / 2, cy = frame.height / 2;
        // In a frame of 200 by 100 the reach is 50 * 0.9 = 45, so both taps stay within the node.
        // The upright bar spans x 95 to 105: the tap at (145, 50) misses it and the one at (100,
        // 95) hits.
        const double reach = std::min(cx, cy) * 0.9;
        zezi::testing::RecordingBackend::emit(node, zezi::ev::Tapped{cx + reach, cy});  // on the unturned bar only
        EXPECT_EQ(taps, 0);
        zezi::testing::RecordingBackend::emit(node, zezi::ev::Tapped{cx, cy + reach});  // on the upright bar
        EXPECT_EQ(taps, 1);
    });
}

}  // namespace
}  // namespace zezi_pieces::test
