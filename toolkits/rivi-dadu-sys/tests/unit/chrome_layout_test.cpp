/*
 * Feeds chrome_layout a window size in pixels, a scale and optional bar heights in DIPs, then
 * compares bar positions, which come back in DIPs, with the content size, which comes back in
 * pixels.
 */
#include <gtest/gtest.h>

#include "shim/chrome_layout.hpp"

namespace rivi_dadu_sys {
namespace {

TEST(ChromeLayout, Table)
{
    struct Case {
        const char* name;
        ChromeInput input;
        double bar_width, toolbar_top, content_top;
        std::int32_t out_width, out_height;
    };
    // In the 150 % row the 60-DIP bar takes 90 pixels, leaving 1000 - 90 = 910, and the width is
    // 1500 / 1.5 = 1000 DIPs. In the rounding row 1 DIP is 1.5 pixels, rounded to 2, leaving 98.
    // Bars that need 70 of 50 pixels leave 0, not a negative height.
    const Case cases[] = {
        {"no bars", {800, 600, 1.0, std::nullopt, std::nullopt}, 800, 0, 0, 800, 600},
        {"150 % with a 60-DIP menu bar", {1500, 1000, 1.5, 60.0, std::nullopt}, 1000, 60, 60, 1500, 910},
        {"menu and toolbar", {800, 600, 1.0, 24.0, 40.0}, 800, 24, 64, 800, 536},
        {"scale 0 counts as 1", {800, 600, 0.0, 30.0, std::nullopt}, 800, 30, 30, 800, 570},
        {"bars taller than the window", {300, 50, 1.0, 30.0, 40.0}, 300, 30, 70, 300, 0},
        {"inset rounds halves away from zero", {100, 100, 1.5, 1.0, std::nullopt}, 100 / 1.5, 1, 1, 100, 98},
        {"toolbar without menu", {640, 480, 2.0, std::nullopt, 20.0}, 320, 0, 20, 640, 440},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChromeLayout layout = chrome_layout(c.input);
        EXPECT_DOUBLE_EQ(layout.bar_width, c.bar_width);
        EXPECT_DOUBLE_EQ(layout.toolbar_top, c.toolbar_top);
        EXPECT_DOUBLE_EQ(layout.content_top, c.content_top);
        EXPECT_EQ(layout.out_width, c.out_width);
        EXPECT_EQ(layout.out_height, c.out_height);
        // Divides by the scale in the result, not the input's, because an input scale of 0 is
        // replaced by 1.
        EXPECT_DOUBLE_EQ(layout.content_height, c.out_height / layout.scale);
    }
}

}  // namespace
}  // namespace rivi_dadu_sys
