// Shape resolution and hit testing.
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "zezi_pieces/shapes.hpp"

namespace zezi_pieces::test {
namespace {

namespace g = zezi_spec::shape;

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
    const Rect wide{0, 0, 100, 40};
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
    const Rect box{0, 0, 100, 100};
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
    EXPECT_FALSE(shape_contains(shapes::Ellipse{}, Rect{10, 10, 0, 20}, 10, 15));
}

}  // namespace
}  // namespace zezi_pieces::test
