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

TEST(ListKeyCodes, TheKeysAListMovesWith)
{
    struct Case {
        std::uint32_t keyval;
        std::int32_t code;
    };
    for (const Case& c : {Case{GDK_KEY_Up, 0}, Case{GDK_KEY_KP_Up, 0}, Case{GDK_KEY_Down, 1}, Case{GDK_KEY_KP_Down, 1},
                          Case{GDK_KEY_Home, 2}, Case{GDK_KEY_KP_Home, 2}, Case{GDK_KEY_End, 3}, Case{GDK_KEY_KP_End, 3},
                          Case{GDK_KEY_Return, 4}, Case{GDK_KEY_KP_Enter, 4}, Case{GDK_KEY_Page_Up, 5},
                          Case{GDK_KEY_KP_Page_Up, 5}, Case{GDK_KEY_Page_Down, 6}, Case{GDK_KEY_KP_Page_Down, 6},
                          Case{GDK_KEY_Left, -1}, Case{GDK_KEY_Tab, -1}, Case{GDK_KEY_space, -1}, Case{GDK_KEY_a, -1}}) {
        SCOPED_TRACE(c.keyval);
        EXPECT_EQ(list_key_code(c.keyval), c.code);
    }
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
