#include <gtest/gtest.h>

#include "shim/list_input.hpp"

namespace rivi_dadu_sys {
namespace {

TEST(PressKinds, CtrlAndShiftBits)
{
    EXPECT_EQ(press_kind(false, false), 0);
    EXPECT_EQ(press_kind(true, false), 1);
    EXPECT_EQ(press_kind(false, true), 2);
    EXPECT_EQ(press_kind(true, true), 3);
    EXPECT_EQ(PressDoubleTap, 4);
}

}  // namespace
}  // namespace rivi_dadu_sys
