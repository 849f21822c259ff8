/*
 * Exercises the two stages that turn icon text into drawing steps, plus the lookup from glyph
 * codes to icon names. parse_vector_text splits lines into a view box and paths but keeps each
 * path's data as raw text; parse_path_data then reads that text, so malformed data only shows up
 * in the second call.
 */
#include <gtest/gtest.h>

#include "shim/glyphs.hpp"
#include "shim/vector_icon.hpp"

namespace rivi_dadu_sys {
namespace {

TEST(VectorText, ReadsViewBoxAndPaths)
{
    const VectorIcon icon = parse_vector_text("V 24 24\n"
                                              "P #FF000000 0 none 0\tM 4 4 L 20 4 L 20 20 L 4 20 Z\n"
                                              "P #80FF0000 1 #FF0000FF 2.5 Round Bevel\tM0,0 C 1 2 3 4 5 6\n"
                                              "P none 0 none\tM 1 1\n"   // no stroke width: ignored
                                              "P #FF000000 0 none 0 M 1 1\n"  // no tab: ignored
                                              "x ignored\n");
    EXPECT_EQ(icon.width, 24);
    EXPECT_EQ(icon.height, 24);
    // Stops the test on a wrong count, since the checks below index into the vector.
    ASSERT_EQ(icon.paths.size(), 2u);
    EXPECT_EQ(icon.paths[0].fill, 0xFF000000u);
    EXPECT_EQ(icon.paths[0].stroke, 0u);
    EXPECT_EQ(icon.paths[0].cap, "");
    EXPECT_EQ(icon.paths[0].data, "M 4 4 L 20 4 L 20 20 L 4 20 Z");
    EXPECT_EQ(icon.paths[1].fill, 0x80FF0000u);
    EXPECT_TRUE(icon.paths[1].even_odd);
    EXPECT_EQ(icon.paths[1].stroke, 0xFF0000FFu);
    EXPECT_EQ(icon.paths[1].stroke_width, 2.5);
    EXPECT_EQ(icon.paths[1].cap, "Round");
    EXPECT_EQ(icon.paths[1].join, "Bevel");
    EXPECT_TRUE(icon.drawable());
}

TEST(VectorText, LastViewBoxWinsAndColourWords)
{
    // The second V line carries a width only, so 30 replaces 24 while the height 12 stays.
    const VectorIcon icon = parse_vector_text("V 24 12\nV 30\nP 80FF00000 0 #FF00FF00 1\tM 0 0\r\n");
    EXPECT_EQ(icon.width, 30);
    EXPECT_EQ(icon.height, 12);
    ASSERT_EQ(icon.paths.size(), 1u);
    EXPECT_EQ(icon.paths[0].fill, 0u);  // nine characters without "#"
    EXPECT_EQ(icon.paths[0].stroke, 0xFF00FF00u);
    EXPECT_EQ(icon.paths[0].data, "M 0 0\r");  // a carriage return stays in the data...
    EXPECT_FALSE(parse_path_data(icon.paths[0].data));  // ...and makes it invalid
    EXPECT_FALSE(parse_vector_text("P #FF000000 0 none 0\tM 0 0").drawable());  // no view box
}

TEST(PathData, ValidAndInvalidData)
{
    // Numbers may be split by a comma, may touch the command letter (L3), and a lower-case z
    // closes like Z.
    const auto steps = parse_path_data("Z M 1,2 L3 4 C 1 2 3 4 5 6 z");
    ASSERT_TRUE(steps);
    ASSERT_EQ(steps->size(), 4u);  // the leading Z is ignored
    EXPECT_EQ((*steps)[0].op, PathStep::Op::Move);
    EXPECT_EQ((*steps)[0].x[0], 1);
    EXPECT_EQ((*steps)[0].y[0], 2);
    EXPECT_EQ((*steps)[1].x[0], 3);
    EXPECT_EQ((*steps)[2].op, PathStep::Op::Curve);
    // C fills three points, (1,2), (3,4) and (5,6), so index 2 is the last one.
    EXPECT_EQ((*steps)[2].y[2], 6);
    EXPECT_EQ((*steps)[3].op, PathStep::Op::Close);
    // An unreadable number counts as 0.
    const auto zero = parse_path_data("M x");
    EXPECT_FALSE(zero);  // "x" is no command
    const auto partial = parse_path_data("M 5 L 1 1");
    ASSERT_TRUE(partial);
    EXPECT_EQ((*partial)[0].y[0], 0);

    // Rejected here: relative commands, a tab as separator, drawing before the first M, and data
    // that leaves no step.
    for (const char* bad : {"M 0 0 l 1 1", "M 0 0\tL 1 1", "L 1 1 M 0 0", "Z", "", "M 0 0 H 4", "C 1 2 3 4 5 6"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_path_data(bad));
    }
}

TEST(Glyphs, KnownCodesHaveSymbolicNames)
{
    EXPECT_EQ(glyph_icon_name(0xE721), "system-search-symbolic");
    EXPECT_EQ(glyph_icon_name(0xE72C), "view-refresh-symbolic");
    EXPECT_EQ(glyph_icon_name(0xE8FD), "view-list-bullet-symbolic");
    EXPECT_FALSE(glyph_icon_name(0xF600));
    EXPECT_FALSE(glyph_icon_name(0));
}

}  // namespace
}  // namespace rivi_dadu_sys
