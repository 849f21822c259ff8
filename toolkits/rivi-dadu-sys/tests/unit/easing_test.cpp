/*
 * Checks the easing curves, the animation that applies them over time, and colour mixing, all as
 * pure functions of their arguments. Times are passed in as numbers, so no test waits on a real
 * clock.
 */
#include <gtest/gtest.h>

#include "shim/easing.hpp"

namespace rivi_dadu_sys {
namespace {

TEST(Easing, CodesAndEndpoints)
{
    EXPECT_EQ(easing_from_code(0), Easing::Linear);
    EXPECT_EQ(easing_from_code(5), Easing::Linear);
    EXPECT_EQ(easing_from_code(-1), Easing::Linear);
    // The loop includes 5, which falls back to Linear, so the fallback has to meet the endpoints
    // too.
    for (std::int64_t code = 0; code <= 5; ++code) {
        SCOPED_TRACE(code);
        const Easing e = easing_from_code(code);
        EXPECT_NEAR(ease(e, 0.0), 0.0, 1e-12);
        EXPECT_NEAR(ease(e, 1.0), 1.0, 1e-12);
    }
}

TEST(Easing, Shapes)
{
    EXPECT_DOUBLE_EQ(ease(Easing::Linear, 0.25), 0.25);
    EXPECT_DOUBLE_EQ(ease(Easing::QuadIn, 0.5), 0.25);
    EXPECT_DOUBLE_EQ(ease(Easing::QuadOut, 0.5), 0.75);
    EXPECT_DOUBLE_EQ(ease(Easing::QuadInOut, 0.25), 0.125);
    EXPECT_DOUBLE_EQ(ease(Easing::QuadInOut, 0.75), 0.875);
    // The back curve passes its target before settling.
    double peak = 0;
    for (int i = 0; i <= 100; ++i) peak = std::max(peak, ease(Easing::BackOut, i / 100.0));
    EXPECT_GT(peak, 1.0);
    EXPECT_LT(peak, 1.1);
}

TEST(Animation, FollowsItsClock)
{
    const Animation a{10.0, 20.0, 1'000, 100'000, Easing::Linear};
    EXPECT_DOUBLE_EQ(a.value_at(1'000), 10.0);
    // 50,000 of the 100,000 units have passed since the start at 1,000, so the value is halfway
    // from 10 to 20.
    EXPECT_DOUBLE_EQ(a.value_at(51'000), 15.0);
    EXPECT_FALSE(a.finished_at(100'999));
    EXPECT_TRUE(a.finished_at(101'000));
    EXPECT_DOUBLE_EQ(a.value_at(500'000), 20.0);
    // With a duration of 0 the end value holds from the start time on; dividing elapsed time by
    // duration would be 0 / 0 here.
    const Animation instant{1.0, 2.0, 0, 0, Easing::QuadIn};
    EXPECT_DOUBLE_EQ(instant.value_at(0), 2.0);
}

TEST(Animation, ColoursMixPerChannel)
{
    EXPECT_EQ(mix_argb(0xFF000000u, 0xFFFFFFFFu, 0.0), 0xFF000000u);
    EXPECT_EQ(mix_argb(0xFF000000u, 0xFFFFFFFFu, 1.0), 0xFFFFFFFFu);
    // Alpha is mixed like the colours: half of 0xFF is 127.5, which rounds up to 0x80, and 0x20
    // becomes 0x10.
    EXPECT_EQ(mix_argb(0x00000000u, 0xFF204060u, 0.5), 0x80102030u);
    EXPECT_EQ(mix_argb(0xFF000000u, 0xFFFFFFFFu, 1.2), 0xFFFFFFFFu);  // overshoot clamps
}

}  // namespace
}  // namespace rivi_dadu_sys
