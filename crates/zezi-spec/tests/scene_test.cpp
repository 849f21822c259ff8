/*
 * Checks how canvas commands are flattened into a list of doubles, cut into records of equal size,
 * plus a separate list of texts. The first number of a record is its code, and the tests compare
 * either the sequence of codes or whole records. Records that set up a style, gradient, font or
 * points come before the shape or text they apply to, so order is part of what is tested. The last
 * tests cover geometry keys, bounds and number formatting.
 */
#include "zezi_spec/scene.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using namespace zezi_spec;

const Color kRed{1, 0, 0, 1};
// Colours travel as packed 32-bit ARGB values, which a double holds exactly, so comparing with ==
// is sound.
constexpr double kRedArgb = 0xFFFF0000u;
constexpr double kWhite = 0xFFFFFFFFu;

// The codes of the encoded records, in order.
std::vector<int> codes(const EncodedScene& scene)
{
    std::vector<int> out;
    for (std::size_t i = 0; i < scene.numbers.size(); i += kSceneRecordSize) out.push_back(int(scene.numbers[i]));
    return out;
}

// Copies one whole record by its position; the index must be less than the number of records, as
// nothing checks it here.
std::vector<double> record_at(const EncodedScene& scene, std::size_t index)
{
    const auto begin = scene.numbers.begin() + static_cast<std::ptrdiff_t>(index * kSceneRecordSize);
    return {begin, begin + kSceneRecordSize};
}

TEST(SceneEncoding, EmptyListGivesNothing)
{
    const EncodedScene scene = encode_canvas_scene({});
    EXPECT_TRUE(scene.numbers.empty());
    EXPECT_TRUE(scene.texts.empty());
    EXPECT_EQ(join_scene_texts(scene.texts), "");
}

TEST(SceneEncoding, SolidRectangleFillIsOneRecord)
{
    // The rectangle fills slots 1 to 4 and the colour takes the last one; slots that aren't used
    // are zero.
    const EncodedScene scene = encode_canvas_scene({command::Fill{shape::Rect{1, 2, 30, 40}, paint::Solid{kRed}}});
    EXPECT_EQ(scene.numbers, (std::vector<double>{0, 1, 2, 30, 40, 0, 0, 0, kRedArgb}));
}

TEST(SceneEncoding, StrokeStyleRecordOnlyForNonDefaultStyles)
{
    struct Case {
        const char* name;
        StrokeStyle style;
        std::vector<int> codes;
    };
    // Width has its own slot in the shape's record, so changing it alone needs no style record. A
    // miter limit of 4 differs from the default and puts record 18 in front.
    StrokeStyle wide;
    wide.width = 7;
    StrokeStyle miter;
    miter.miter_limit = 4;
    const Case cases[] = {{"default", {}, {1}}, {"width only", wide, {1}}, {"miter 4", miter, {18, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(codes(encode_canvas_scene({command::Stroke{shape::Rect{0, 0, 1, 1}, c.style, paint::Solid{kRed}}})),
                  c.codes);
    }
}

TEST(SceneEncoding, CapsAndJoinsUseTheHostsCodes)
{
    StrokeStyle style;
    style.cap = LineCap::Round;
    style.join = LineJoin::Bevel;
    style.dashes = {2, 1.5};
    style.dash_offset = 1;
    const EncodedScene scene = encode_canvas_scene({command::Stroke{shape::Line{0, 0, 5, 5}, style, paint::Solid{}}});
    // After the code come cap, join, miter limit, dash offset and dash count. The dash lengths
    // vary in number, so they go to the texts.
    EXPECT_EQ(record_at(scene, 0), (std::vector<double>{18, 1, 2, 10, 1, 2, 0, 0, 0}));
    EXPECT_EQ(scene.texts, (std::vector<std::string>{"2 1.5"}));
    style.cap = LineCap::Square;
    style.join = LineJoin::Round;
    const EncodedScene swapped = encode_canvas_scene({command::Stroke{shape::Line{}, style, paint::Solid{}}});
    EXPECT_EQ(swapped.numbers[1], 2);
    EXPECT_EQ(swapped.numbers[2], 1);
}

TEST(SceneEncoding, GradientStrokeOfADashedPath)
{
    StrokeStyle dashed;
    dashed.dashes = {4};
    const shape::Path path{{segment::MoveTo{0, 0}, segment::LineTo{10, 0}, segment::Close{}}, false};
    const paint::LinearGradient gradient{{{0, Color{0, 0, 0, 1}}, {0.5, kRed}}, 0, 0, 10, 0};
    const EncodedScene scene = encode_canvas_scene({command::Stroke{path, dashed, gradient}});
    // The gradient comes first, then the stroke style, then the path that uses both.
    EXPECT_EQ(codes(scene), (std::vector<int>{14, 18, 16}));
    EXPECT_EQ(record_at(scene, 0), (std::vector<double>{14, 0, 0, 10, 0, 2, 0, 0, 0}));
    // With a gradient there is no single colour, so the colour slot holds white.
    EXPECT_EQ(record_at(scene, 2)[8], kWhite);
    // Texts are in the order of the records they belong to: gradient stops, dashes, path.
    EXPECT_EQ(scene.texts, (std::vector<std::string>{"0,ff000000 0.5,ffff0000", "4", "M 0 0 L 10 0 Z"}));
}

TEST(SceneEncoding, ScatterRepeatsTheShapeRecordPerPoint)
{
    StrokeStyle dashed;
    dashed.dashes = {1};
    dashed.width = 2;
    auto scatter = std::make_shared<const command::ScatterData>(command::ScatterData{
        shape::Ellipse{0, 0, 4, 4}, {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}}, dashed, paint::Solid{kRed}});
    const EncodedScene scene = encode_canvas_scene({scatter});
    // Record 20 carries the point count, each record 21 holds up to four points, and the shape
    // itself follows once. Five points therefore need two records.
    EXPECT_EQ(codes(scene), (std::vector<int>{18, 20, 21, 21, 4}));
    EXPECT_EQ(record_at(scene, 1)[1], 5);
    // The fifth point is followed by zero padding; the count in record 20 is what tells padding
    // from a real point at 0,0.
    EXPECT_EQ(record_at(scene, 3), (std::vector<double>{21, 9, 10, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(record_at(scene, 4), (std::vector<double>{4, 0, 0, 4, 4, 0, 0, 2, kRedArgb}));

    auto empty = std::make_shared<const command::ScatterData>(
        command::ScatterData{shape::Rect{0, 0, 1, 1}, {}, std::nullopt, paint::Solid{kRed}});
    // Without points the count record is still written, followed directly by the shape.
    EXPECT_EQ(codes(encode_canvas_scene({empty})), (std::vector<int>{20, 0}));
}

TEST(SceneEncoding, TextsAndFonts)
{
    command::Text plain{"hi", std::nullopt, false, std::nullopt, 3, 4, 12, kRed,
                        command::HorizontalAnchor::Center, command::VerticalAnchor::Baseline};
    const EncodedScene one = encode_canvas_scene({plain});
    EXPECT_EQ(one.numbers, (std::vector<double>{7, 3, 4, 0, 0, 12, 6, 0, kRedArgb}));

    command::Text styled = plain;
    styled.text = "a\x1f" "b";
    styled.family = "Fam\x1fily\x1e";
    styled.weight = 6;
    styled.italic = true;
    const EncodedScene two = encode_canvas_scene({styled});
    EXPECT_EQ(codes(two), (std::vector<int>{19, 7}));
    // The weight index 6 becomes 700, that is (6 + 1) * 100.
    EXPECT_EQ(record_at(two, 0), (std::vector<double>{19, 700, 1, 0, 0, 0, 0, 0, 0}));
    // Separator characters become spaces in the family but are removed from the drawn text. Either
    // way none is left to upset the join below.
    EXPECT_EQ(two.texts, (std::vector<std::string>{"Fam ily ", "ab"}));
    EXPECT_EQ(join_scene_texts(two.texts), "Fam ily \x1f" "ab");
}

TEST(SceneEncoding, ClipsImagesAndTransforms)
{
    const shape::Polygon triangle{{{0, 0}, {4, 0}, {0, 3}}};
    const EncodedScene scene = encode_canvas_scene({
        command::Clip{shape::RoundedRect{2, 0, 0, 5, 6}},
        command::Clip{shape::Arc{0, 90, 1, 1, 8, 8}},
        command::Clip{triangle},
        command::Image{1, 2, 3, 4, 42, 0.5},
        command::Save{},
        command::Transform{1, 0, 0, 1, 5, 6},
        command::Restore{},
    });
    // The radius moves behind the box, and slot 6 says what kind of clip it is: 1 for this shape,
    // 0 for a plain box, 4 for the polygon.
    EXPECT_EQ(record_at(scene, 0), (std::vector<double>{17, 0, 0, 5, 6, 2, 1, 0, 0}));
    // An arc clips to its box; its angles 0 and 90 don't appear in the record.
    EXPECT_EQ(record_at(scene, 1), (std::vector<double>{17, 1, 1, 8, 8, 0, 0, 0, 0}));
    EXPECT_EQ(record_at(scene, 2)[6], 4);
    EXPECT_EQ(record_at(scene, 3), (std::vector<double>{22, 1, 2, 3, 4, 42, 0.5, 0, 0}));
    EXPECT_EQ(codes(scene), (std::vector<int>{17, 17, 17, 22, 8, 10, 9}));
    EXPECT_EQ(scene.texts, (std::vector<std::string>{"0,0 4,0 0,3"}));
}

TEST(SceneEncoding, GeometryKeysFollowContent)
{
    const shape::Polygon a{{{0, 0}, {4, 0}, {0, 3}}};
    shape::Polygon moved = a;
    moved.points[2].y = 3.5;
    // Slot 1 holds the key for shapes sent as text, such as polygons. A rectangle has its x there,
    // so this helper doesn't suit one.
    const auto key = [](const Shape& s) {
        return encode_canvas_scene({command::Fill{s, paint::Solid{}}}).numbers[1];
    };
    // A copy with equal points must get the same key, while moving one y from 3 to 3.5 must change
    // it.
    EXPECT_EQ(key(a), key(shape::Polygon{a}));
    EXPECT_NE(key(a), key(moved));
    EXPECT_LT(key(a), 9007199254740992.0);  // exact as a double
    EXPECT_GT(key(a), 0);
}

TEST(SceneEncoding, BoundsAndNumberTexts)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Bounds are x, y, width and height, and the ends may come in either order: x from 2 to 5
    // gives a width of 3.
    EXPECT_EQ(shape_bounds(shape::Line{5, 1, 2, 4}), (Bounds{2, 1, 3, 3}));
    // The NaN coordinate must not spread into the result; x still runs from 1 to 3.
    EXPECT_EQ(shape_bounds(shape::Polygon{{{nan, 0}, {1, 1}, {3, -1}}}), (Bounds{1, -1, 2, 2}));
    EXPECT_EQ(shape_bounds(shape::Polygon{}), Bounds{});
    // Control points count towards the box: the curve ends at 5,5, but the box reaches 10,10.
    EXPECT_EQ(shape_bounds(shape::Path{{segment::CubicTo{0, 0, 10, 10, 5, 5}, segment::Close{}}, true}),
              (Bounds{0, 0, 10, 10}));
    struct Case {
        double value;
        const char* text;
    };
    // Very large and very small values are written out in full, without an exponent, and whole
    // numbers have no decimal point.
    const Case cases[] = {{0, "0"},           {-2, "-2"},          {0.1, "0.1"},
                          {1e21, "1000000000000000000000"},        {1.5e-7, "0.00000015"},
                          {nan, "NaN"},       {INFINITY, "inf"},   {-INFINITY, "-inf"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(number_text(c.value), c.text);
    }
}

}  // namespace
