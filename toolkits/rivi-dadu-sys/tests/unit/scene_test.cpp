/*
 * Checks how read_scene turns a flat array of doubles, plus one string of texts split at \x1f,
 * into shape, text and image items. A record is nine doubles, a kind and eight operands, and
 * records that need a text take the next one in order. Some records draw nothing but set state for
 * later ones: transforms and clips last until restored, while styles, gradients and repeats wait
 * for a following record. The tests therefore depend on record order and on the texts lining up
 * with the records that use them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shim/scene.hpp"

namespace rivi_dadu_sys::scene {
namespace {

using R = RecordKind;

// One record: the kind and up to eight operands.
std::vector<double> rec(RecordKind kind, std::vector<double> operands = {})
{
    std::vector<double> out{double(kind)};
    // Missing operands become 0, which keeps every record at nine numbers; a shorter one would
    // shift all records after it.
    operands.resize(8, 0);
    out.insert(out.end(), operands.begin(), operands.end());
    return out;
}

std::vector<double> scene_of(std::initializer_list<std::vector<double>> records)
{
    std::vector<double> out;
    for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
    return out;
}

// The caches belong to the fixture, so reads within one test share them and each test starts with
// fresh ones.
class Scenes : public ::testing::Test {
protected:
    std::vector<Item> read(const std::vector<double>& numbers, std::string_view texts = "")
    {
        return read_scene(numbers, texts, caches);
    }
    SceneCaches caches;
};

// Both at and std::get throw, so a missing item or one of another type fails the test instead of
// being misread.
const ShapeItem& shape(const std::vector<Item>& items, std::size_t i) { return std::get<ShapeItem>(items.at(i)); }
const TextItem& text(const std::vector<Item>& items, std::size_t i) { return std::get<TextItem>(items.at(i)); }

// Colours are 0xAARRGGBB integers carried in a double, which holds any 32-bit integer exactly.
constexpr double red = 0xFFFF0000u;
constexpr double blue = 0xFF0000FFu;

TEST_F(Scenes, WholeRecordsOnly)
{
    const std::vector<double> one = rec(R::FillRect, {0, 0, 10, 10, 0, 0, 0, red});
    // Eight numbers are one short of a record, so nothing is read. The seventeen below hold one
    // record and an eight-number tail that is ignored.
    EXPECT_TRUE(read(std::vector<double>(one.begin(), one.begin() + 8)).empty());
    std::vector<double> seventeen = one;
    seventeen.insert(seventeen.end(), one.begin(), one.begin() + 8);
    EXPECT_EQ(read(seventeen).size(), 1u);
    EXPECT_TRUE(read({}).empty());
}

TEST_F(Scenes, RectanglesAndTheirPaint)
{
    const auto items = read(scene_of({rec(R::FillRect, {1, 2, 10, 20, 0, 0, 0, red}),
                                      rec(R::StrokeRect, {1, 2, 10, 20, 0, 0, 3, blue})}));
    ASSERT_EQ(items.size(), 2u);
    // Origin (1, 2) with size 10 by 20 gives the far corner (11, 22). The outline has three lines
    // from the top left, and closing the figure supplies the fourth side.
    EXPECT_EQ(shape(items, 0).geometry->figures,
              (std::vector<Figure>{{{1, 2}, {LineTo{{11, 2}}, LineTo{{11, 22}}, LineTo{{1, 22}}}, true}}));
    EXPECT_EQ(shape(items, 0).fill, Brush(0xFFFF0000u));
    EXPECT_FALSE(shape(items, 0).stroke);
    EXPECT_EQ(shape(items, 1).stroke, Brush(0xFF0000FFu));
    EXPECT_FALSE(shape(items, 1).fill);
    // The thickness comes from the seventh operand; the rest are the settings a stroke gets with
    // no style pending.
    EXPECT_EQ(shape(items, 1).stroke_settings, (StrokeSettings{3, LineCap::Flat, LineJoin::Miter, 10, {}, 0}));
}

TEST_F(Scenes, ColoursAndIntegersFromDoubles)
{
    // Colours use the low 32 bits of the integer; kinds outside the 32-bit range match nothing.
    const auto items = read(scene_of({rec(R::FillRect, {0, 0, 1, 1, 0, 0, 0, 0x1FF00FF00}),
                                      {4294967296.0 + 0, 0, 0, 1, 1, 0, 0, 0, red},
                                      {0.9, 0, 0, 1, 1, 0, 0, 0, red}}));  // truncates to 0: FillRect
    // The middle record's kind is 2^32, which would wrap to 0 and pass for FillRect if it were cut
    // to 32 bits. It has to vanish instead, leaving the first and third.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(shape(items, 0).fill, Brush(0xFF00FF00u));
}

TEST_F(Scenes, RoundedRectangleRadius)
{
    struct Case {
        double radius;
        double expected;
    };
    // The radius is held between 0 and half the shorter side: in a 40 by 20 rectangle, 50 becomes
    // 10. Negative and NaN radii become 0.
    for (const Case c : {Case{4, 4}, Case{50, 10}, Case{-3, 0}, Case{std::nan(""), 0}}) {
        SCOPED_TRACE(c.radius);
        const auto items = read(rec(R::FillRoundRect, {0, 0, 40, 20, c.radius, 0, 0, red}));
        const Figure& f = shape(items, 0).geometry->figures.at(0);
        EXPECT_EQ(f.start, (Point{c.expected, 0}));
        // Lines and corner arcs alternate, starting on the top edge just after the top left
        // corner. The count stays eight even for radius 0, where the arcs have no size.
        ASSERT_EQ(f.segments.size(), 8u);
        EXPECT_EQ(f.segments[1], Segment(ArcTo{{40, c.expected}, c.expected, c.expected, false, true}));
        EXPECT_EQ(f.segments[7], Segment(ArcTo{{c.expected, 0}, c.expected, c.expected, false, true}));
        EXPECT_TRUE(f.closed);
    }
}

TEST_F(Scenes, ArcsTurnWithTheSweep)
{
    const auto items = read(scene_of({rec(R::StrokeArc, {0, 0, 20, 20, 0, 90, 2, red}),
                                      rec(R::StrokeArc, {0, 0, 20, 20, 0, -90, 2, red}),
                                      rec(R::StrokeArc, {0, 0, 20, 20, 0, 270, 2, red})}));
    ASSERT_EQ(items.size(), 3u);
    const auto arc = [&](std::size_t i) { return std::get<ArcTo>(shape(items, i).geometry->figures.at(0).segments.at(0)); };
    // The 20 by 20 box has its centre at (10, 10) and radius 10, so angle 0 is the rightmost
    // point, (20, 10).
    EXPECT_EQ(shape(items, 0).geometry->figures[0].start, (Point{20, 10}));
    // The end point comes from trigonometry and is compared with a tolerance, unlike the start.
    EXPECT_NEAR(arc(0).to.x, 10, 1e-5);
    EXPECT_NEAR(arc(0).to.y, 20, 1e-5);  // +90: downward on screen
    EXPECT_TRUE(arc(0).clockwise);
    EXPECT_FALSE(arc(0).large);
    // A sweep of -90 goes the other way round and ends at the top, (10, 0).
    EXPECT_NEAR(arc(1).to.y, 0, 1e-5);
    EXPECT_FALSE(arc(1).clockwise);
    // 270 degrees is more than half a turn, so the large arc must be chosen; the end point alone
    // would also fit the 90 degree arc on the other side.
    EXPECT_TRUE(arc(2).large);
    EXPECT_EQ(shape(items, 0).stroke_settings.cap, LineCap::Round);
    EXPECT_FALSE(shape(items, 0).geometry->figures[0].closed);
}

TEST_F(Scenes, TextCursorMovesOncePerTextRecord)
{
    // A text with size 0 draws nothing but uses up its text; extra ones show "".
    const auto items = read(scene_of({rec(R::Text, {0, 0, 0, 0, 0, 0, 0, red}), rec(R::FillRect, {0, 0, 1, 1}),
                                      rec(R::Text, {5, 6, 0, 0, 12, 6, 0, red}),
                                      rec(R::Text, {0, 0, 0, 0, std::numeric_limits<double>::infinity()}),
                                      rec(R::Text, {0, 0, 0, 0, 10})}),
                            "first\x1fsecond\x1f");
    // The rectangle, "second" and the last text remain. The trailing separator makes a third,
    // empty text, which the infinite-size record uses up without drawing, so the last record finds
    // none left.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(text(items, 1).text, "second");
    EXPECT_EQ(text(items, 1).anchor, (Point{5, 6}));
    EXPECT_EQ(text(items, 1).alignment, 6);
    EXPECT_EQ(text(items, 1).size, 12);
    EXPECT_EQ(text(items, 2).text, "");
    // There is one more text than there are separators, so even an empty string gives one empty
    // text.
    EXPECT_EQ(split_scene_texts(""), std::vector<std::string>{""});
    EXPECT_EQ(split_scene_texts("a\x1f"), (std::vector<std::string>{"a", ""}));
}

TEST_F(Scenes, PendingStylesLiveForOneRecord)
{
    const auto items = read(scene_of({rec(R::StrokeStyle, {1, 2, 4, 2}), rec(R::Text, {0, 0, 0, 0, 10}),
                                      rec(R::StrokePath, {0, 0, 0, 0, 0, 0, 2, red}),
                                      rec(R::StrokeStyle, {2, 1, 3, 2}), rec(R::StrokePath, {0, 0, 0, 0, 0, 0, 2, red}),
                                      rec(R::StrokeStyle, {7, 7, 3}), rec(R::StrokePath, {0, 0, 0, 0, 0, 0, 0, red}),
                                      rec(R::TextStyle, {1200, 1}), {23, 0, 0, 0, 0, 0, 0, 0, 0},
                                      rec(R::Text, {0, 0, 0, 0, 10}), rec(R::TextStyle, {300, 0}),
                                      rec(R::RepeatCount, {1}), rec(R::RepeatPoints, {1, 1}), rec(R::Text, {0, 0, 0, 0, 10})}),
                            "4 2\x1ft\x1fM 0 0 L 9 9\x1f" "4 2\x1fM 0 0\x1f" "4 2\x1fM 0 0\x1fSerif\x1f" "a\x1fMono\x1f" "b");
    // Three texts and three stroked paths. Stroke styles, text styles, paths and texts all draw on
    // the same list of texts, so a family name or dash list stands in it just before the text of
    // the record it affects.
    ASSERT_EQ(items.size(), 6u);
    // The text between them ended the first style.
    EXPECT_EQ(shape(items, 1).stroke_settings, (StrokeSettings{2, LineCap::Flat, LineJoin::Miter, 10, {}, 0}));
    // Dashes count in thicknesses; with no thickness, in units of 1.
    EXPECT_EQ(shape(items, 2).stroke_settings, (StrokeSettings{2, LineCap::Square, LineJoin::Round, 3, {2, 1}, 1}));
    // The cap and join codes of 7 are unknown and fall back to Flat and Miter, while the miter
    // limit of 3 from the same record still applies.
    EXPECT_EQ(shape(items, 3).stroke_settings, (StrokeSettings{0, LineCap::Flat, LineJoin::Miter, 3, {4, 2}, 0}));
    // An unknown kind ends a text style; repeat records do not.
    EXPECT_EQ(text(items, 4).family, "");
    // Weight 0 and an empty family stand for no style having been applied.
    EXPECT_EQ(text(items, 4).weight, 0);
    EXPECT_EQ(text(items, 5).family, "Mono");
    EXPECT_EQ(text(items, 5).weight, 300);
    EXPECT_FALSE(text(items, 5).italic);
    // The style takes the empty first text as its family, which leaves "x" for the text record.
    // The weight of 1200 is held to 999.
    const auto heavy = read(scene_of({rec(R::TextStyle, {1200, 1}), rec(R::Text, {0, 0, 0, 0, 10})}), "\x1fx");
    EXPECT_EQ(text(heavy, 0).weight, 999);
    EXPECT_TRUE(text(heavy, 0).italic);
}

TEST_F(Scenes, AGradientColoursTheNextFillOnly)
{
    const auto items = read(scene_of({rec(R::Gradient, {0, 0, 1, 0}), rec(R::StrokeRect, {0, 0, 5, 5, 0, 0, 1, blue}),
                                      rec(R::FillRect, {0, 0, 5, 5, 0, 0, 0, red}), rec(R::FillRect, {0, 0, 5, 5, 0, 0, 0, red}),
                                      rec(R::Gradient, {0.5, 0.5, 0.5, 0, 0, 1}), rec(R::Gradient, {0, 0, 1, 1}),
                                      rec(R::FillEllipse, {0, 0, 5, 5, 0, 0, 0, red})}),
                            "0,FFFF0000 1,FF0000FF\x1f" "0,FFFFFFFF 1,FF000000\x1f" "0,FF00FF00");
    ASSERT_EQ(items.size(), 4u);
    // A stroke keeps its own colour and does not use up the pending gradient, which goes on to the
    // next fill.
    EXPECT_EQ(shape(items, 0).stroke, Brush(0xFF0000FFu));
    const auto* linear = std::get_if<LinearGradient>(&*shape(items, 1).fill);
    ASSERT_NE(linear, nullptr);
    EXPECT_EQ(linear->end, (Point{1, 0}));
    EXPECT_EQ(linear->stops.size(), 2u);
    // The rectangle before this one used up the gradient, so this one falls back to the colour in
    // its record.
    EXPECT_EQ(shape(items, 2).fill, Brush(0xFFFF0000u));
    // A gradient with one valid stop leaves the earlier one pending.
    EXPECT_TRUE(std::holds_alternative<RadialGradient>(*shape(items, 3).fill));
}

TEST_F(Scenes, RepeatRunsTheNextRecordPerPoint)
{
    const auto items = read(scene_of({rec(R::Transform, {2, 0, 0, 2, 100, 0}), rec(R::Gradient), rec(R::RepeatCount, {2}),
                                      rec(R::RepeatPoints, {1, 1, 2, 2, 3, 3, 4, 4}),
                                      rec(R::FillRect, {0, 0, 1, 1, 0, 0, 0, red}),
                                      rec(R::FillRect, {0, 0, 1, 1, 0, 0, 0, red})}),
                            "0,FFFFFFFF 1,FF000000");
    // The count of 2 takes only the first two of the four points given. The first rectangle is
    // drawn at both, and the second is drawn once, outside the repeat.
    ASSERT_EQ(items.size(), 3u);
    // Each run moves by its point in the local coordinates of the transform.
    EXPECT_EQ(shape(items, 0).transform, (Matrix{2, 0, 0, 2, 102, 2}));
    // Point (2, 2) is scaled by 2 before the offset is added: 2 * 2 + 100 = 104 and 2 * 2 + 0 = 4.
    EXPECT_EQ(shape(items, 1).transform, (Matrix{2, 0, 0, 2, 104, 4}));
    EXPECT_EQ(shape(items, 2).transform, (Matrix{2, 0, 0, 2, 100, 0}));
    // The first run takes the gradient, the later ones the colour.
    EXPECT_TRUE(std::holds_alternative<LinearGradient>(*shape(items, 0).fill));
    EXPECT_EQ(shape(items, 1).fill, Brush(0xFFFF0000u));
    // Without a count, points are not taken; a transform under a repeat leaves none behind.
    const auto none = read(scene_of({rec(R::RepeatPoints, {1, 1}), rec(R::FillRect, {0, 0, 1, 1}),
                                     rec(R::RepeatCount, {1}), rec(R::RepeatPoints, {5, 5}), rec(R::Transform, {3, 0, 0, 3, 7, 7}),
                                     rec(R::FillRect, {0, 0, 1, 1})}));
    // The repeat was used up by the transform record, whose effect is undone after the run, so
    // both rectangles are drawn once with the identity matrix.
    ASSERT_EQ(none.size(), 2u);
    EXPECT_EQ(shape(none, 0).transform, Matrix{});
    EXPECT_EQ(shape(none, 1).transform, Matrix{});
}

TEST_F(Scenes, TransformsSaveAndRestore)
{
    // The leading Restore has no matching Save and must leave the identity in place.
    const auto items = read(scene_of({rec(R::Restore), rec(R::Save), rec(R::Transform, {1, 0, 0, 1, 10, 20}),
                                      rec(R::Transform, {0, 1, -1, 0, 0, 0}), rec(R::FillRect, {0, 0, 1, 1}),
                                      rec(R::Restore), rec(R::FillRect, {0, 0, 1, 1})}));
    ASSERT_EQ(items.size(), 2u);
    // The rotation acts in the translated coordinates.
    EXPECT_EQ(shape(items, 0).transform, (Matrix{0, 1, -1, 0, 10, 20}));
    // Restore undoes both transforms made since the Save, not just the last one.
    EXPECT_EQ(shape(items, 1).transform, Matrix{});
}

TEST_F(Scenes, ClipsIntersectAndReachOnlyPaths)
{
    const auto items = read(scene_of({rec(R::Save), rec(R::Clip, {0, 0, 50, 50}), rec(R::Clip, {10, 20, 100, 100, 0, 1}),
                                      rec(R::FillPath, {0, 0, 0, 0, 0, 1, 0, red}), rec(R::FillRect, {0, 0, 1, 1}),
                                      rec(R::Restore), rec(R::StrokePath, {0, 0, 0, 0, 0, 0, 1, red}),
                                      rec(R::Clip, {0, 0, 0, 0, 0, 4}), rec(R::Clip, {100, 0, 10, 10}),
                                      rec(R::FillPath, {0, 0, 0, 0, 0, 0, 0, red})}),
                            "M 0 0 L 5 5\x1fM 1 1\x1f" "2,3 8,9\x1fM 2 2");
    ASSERT_EQ(items.size(), 4u);
    // The overlap of (0, 0)-(50, 50) and (10, 20)-(110, 120) runs from (10, 20) to (50, 50), which
    // is 40 by 30. The second clip goes by its rectangle and takes no text, so the first path text
    // is still there for FillPath.
    EXPECT_EQ(shape(items, 0).clip, (Rect{10, 20, 40, 30}));
    EXPECT_EQ(shape(items, 0).geometry->fill_rule, FillRule::EvenOdd);
    // The clip is still in force here, but a rectangle does not carry it.
    EXPECT_FALSE(shape(items, 1).clip);
    EXPECT_FALSE(shape(items, 2).clip);  // restored to no clip
    // Points bounds, then a clip that misses them: nothing is left.
    EXPECT_EQ(shape(items, 3).clip, (Rect{100, 3, 0, 6}));
}

TEST_F(Scenes, PolygonsNeedAPoint)
{
    const auto items = read(scene_of({rec(R::FillPolygon, {0, 0, 0, 0, 0, 0, 0, red}),
                                      rec(R::StrokePolygon, {0, 0, 0, 0, 0, 0, 2, red})}),
                            "abc\x1f" "0,0 4,0 4,4");
    // "abc" holds no point, so the fill gives no item but still uses up its text; otherwise the
    // stroke would be handed "abc" as well.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(shape(items, 0).stroke_settings.thickness, 2);
}

TEST_F(Scenes, ImagesScaleAboutTheirCorner)
{
    const auto items = read(scene_of({rec(R::Transform, {2, 0, 0, 2, 5, 5}), rec(R::Image, {10, 20, 30, 40, 7, 0.5}),
                                      rec(R::Image, {0, 0, 0, 40, 7, 1}), rec(R::Image, {0, 0, 1, 1, 7, 3}),
                                      rec(R::Image, {0, 0, 1, 1, 7, -1})}));
    // The image with width 0 gives no item.
    ASSERT_EQ(items.size(), 3u);
    const auto& image = std::get<ImageItem>(items[0]);
    // The image's position is added without the scale: 5 + 10 = 15 and 5 + 20 = 25. This differs
    // from repeat points, which the transform does scale.
    EXPECT_EQ(image.transform, (Matrix{2, 0, 0, 2, 15, 25}));
    EXPECT_EQ(image.key, 7u);
    EXPECT_EQ(image.width, 30);
    EXPECT_EQ(image.opacity, 0.5);
    // Opacity is held between 0 and 1, so 3 becomes 1 and -1 becomes 0.
    EXPECT_EQ(std::get<ImageItem>(items[1]).opacity, 1);
    EXPECT_EQ(std::get<ImageItem>(items[2]).opacity, 0);
}

TEST(TextOffset, AlignmentCodes)
{
    struct Case {
        std::int32_t code;
        Point offset;
    };
    // A code is four times the horizontal step plus the vertical one. Code 6 is 4 * 1 + 2: half
    // the width of 100 to the left, and up by the last argument, 16. Code 11 is 4 * 2 + 3: the
    // full width and the full height of 20. Code 12 is past the last valid one and moves nothing.
    const Case cases[] = {{0, {0, 0}},    {1, {0, -10}},  {2, {0, -16}},   {3, {0, -20}},
                          {4, {-50, 0}},  {6, {-50, -16}}, {11, {-100, -20}}, {12, {0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(text_offset(c.code, 100, 20, 16), c.offset);
    }
}

}  // namespace
}  // namespace rivi_dadu_sys::scene
