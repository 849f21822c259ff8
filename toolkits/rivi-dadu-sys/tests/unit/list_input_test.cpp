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

#include "shim/cursors.hpp"

namespace rivi_dadu_sys {
namespace {

TEST(CursorCodes, NamesOfTheCodes)
{
    struct Case {
        std::int32_t code;
        std::optional<std::string_view> name;
    };
    for (const Case& c : {Case{0, std::nullopt}, Case{1, "default"}, Case{2, "text"}, Case{12, "pointer"},
                          Case{8, "ew-resize"}, Case{17, "none"}, Case{18, "default"}, Case{-3, "default"}}) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(cursor_name(c.code), c.name);
    }
}

}  // namespace
}  // namespace rivi_dadu_sys
