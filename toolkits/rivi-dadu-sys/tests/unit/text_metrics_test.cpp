/*
 * Exercises the exported C functions for text measurement and font listing, which need fonts
 * installed on the machine. Sizes are therefore compared with loose bounds or with each other, not
 * with exact pixel values.
 */
#include <gtest/gtest.h>

#include <string>

#include "rivi_dadu_sys/zezi_xaml.h"

namespace {

TEST(MeasureText, FillsTheEightValues)
{
    double small[8] = {}, large[8] = {};
    ASSERT_EQ(zezi_xaml_measure_text("Feed reader", 12, 400, 0, nullptr, small), 0);
    ASSERT_EQ(zezi_xaml_measure_text("Feed reader", 24, 700, 1, "Sans", large), 0);
    EXPECT_GT(small[0], 10);
    EXPECT_GT(small[1], 5);
    EXPECT_GT(small[2], 0);
    EXPECT_LT(small[2], small[1]);
    // This value follows from the font size alone: 0.7 * 12 = 8.4, whatever font is picked.
    EXPECT_DOUBLE_EQ(small[3], 0.7 * 12);
    EXPECT_EQ(small[4], 0);
    EXPECT_EQ(small[5], 0);
    EXPECT_EQ(small[6], small[0]);
    EXPECT_EQ(small[7], small[1]);
    EXPECT_GT(large[0], small[0]);
    EXPECT_GT(large[1], small[1]);
}

TEST(MeasureText, NullTextIsEmptyAndNullOutputFails)
{
    double out[8] = {};
    EXPECT_EQ(zezi_xaml_measure_text(nullptr, 14, 0, 0, nullptr, out), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_GT(out[1], 0);  // an empty line still has a height
    EXPECT_EQ(zezi_xaml_measure_text("x", 14, 0, 0, nullptr, nullptr), 1);
}

TEST(FontFamilies, RecordsOfFamilyThenFaces)
{
    char* list = zezi_xaml_font_families();
    ASSERT_NE(list, nullptr);
    // The list is copied first because the caller has to release it with zezi_xaml_free.
    const std::string text = list;
    zezi_xaml_free(list);
    ASSERT_FALSE(text.empty()) << "fontconfig lists no family";
    // The first record: a name, then (face, weight, style) triples.
    const std::string first = text.substr(0, text.find('\x1E'));
    std::size_t fields = 1;
    for (char c : first) fields += c == '\x1F';
    // A name and two faces make 1 + 2 * 3 = 7 fields, and (7 - 1) % 3 is 0.
    EXPECT_EQ((fields - 1) % 3, 0u) << first;
    EXPECT_NE(first.find('\x1F'), std::string::npos);
}

}  // namespace
