/*
 * Checks the input side of lists, and the cursor names as well. Presses become a small code made
 * of modifier bits, and key values become movement codes, with -1 for keys a list does not handle.
 * ClickSequenceGuard is the stateful part: it compares later presses and releases with what it saw
 * before, so its cases are run as ordered steps. Cursor codes are looked up as names.
 */
#include <gtest/gtest.h>

#include <vector>

#include "shim/list_input.hpp"

namespace rivi_dadu_sys {
namespace {

TEST(PressKinds, CtrlAndShiftBits)
{
    EXPECT_EQ(press_kind(false, false), 0);
    EXPECT_EQ(press_kind(true, false), 1);
    EXPECT_EQ(press_kind(false, true), 2);
    EXPECT_EQ(press_kind(true, true), 3);
    // The double tap takes the first value after the four Ctrl and Shift combinations, 0 to 3, so
    // it cannot be mistaken for one of them.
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

// Each case is one click sequence: its presses (and the release of the last),
// each with what lies under it, and which of them reach the button.
TEST(ClickSequenceGuard, ALaterPressReachesAButtonOnlyWhereItsCellShowsTheSameRow)
{
    // These two integers only supply two distinct addresses to serve as button identities; their
    // values are not used.
    const int first = 0;
    const int second = 0;
    const void* button = &first;
    const void* other_button = &second;
    // The last two numbers are the content height and the scroll position, as the cases that
    // change them to 356 and 54 show.
    const ListPress on_row_1{button, 1, 400, 0};
    struct Step {
        bool release;
        int count;  // of a press
        ListPress at;
        bool reaches;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // A press with count 1 starts a new sequence and is let through. Later presses on a button
    // must agree with the first in button, row, height and scroll position. A release is not held
    // to the first press: in the second case the press on row 2 is refused, yet the release on row
    // 2 passes, as nothing changed between the two.
    const std::vector<Case> cases{
        {"the row stays: both clicks count",
         {{false, 1, on_row_1, true}, {true, 0, on_row_1, true}, {false, 2, on_row_1, true}, {true, 0, on_row_1, true}}},
        {"the next row closed up into the cell (a list shorter than its page)",
         {{false, 1, on_row_1, true}, {true, 0, on_row_1, true}, {false, 2, {button, 2, 400, 0}, false},
          {true, 0, {button, 2, 400, 0}, true}}},
        {"the cell shows another row at the release",
         {{false, 1, on_row_1, true}, {true, 0, on_row_1, true}, {false, 2, on_row_1, true},
          {true, 0, {button, 2, 400, 0}, false}}},
        {"the content grew shorter", {{false, 1, on_row_1, true}, {false, 2, {button, 1, 356, 0}, false}}},
        {"the list scrolled by itself", {{false, 1, on_row_1, true}, {false, 2, {button, 1, 400, 54}, false}}},
        {"another button", {{false, 1, on_row_1, true}, {false, 3, {other_button, 1, 400, 0}, false}}},
        {"the first press was off the buttons", {{false, 1, {nullptr, 1, 400, 0}, true}, {false, 2, on_row_1, false}}},
        {"a later press off the buttons is the row's own", {{false, 1, on_row_1, true}, {false, 2, {nullptr, 2, 400, 0}, true}}},
        {"a new sequence on the next row", {{false, 1, on_row_1, true}, {false, 1, {button, 2, 400, 0}, true},
                                            {true, 0, {button, 2, 400, 0}, true}, {false, 2, {button, 2, 400, 0}, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new guard for each case, since presses remembered from one case would affect the next.
        ClickSequenceGuard guard;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = c.steps[i];
            // The guard changes with each call, so every step makes exactly one call, either
            // release or press.
            EXPECT_EQ(step.release ? guard.release(step.at) : guard.press(step.count, step.at), step.reaches);
        }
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
    // Code 0 means no name at all, which differs from code 1, the named "default". Codes outside
    // the known range, above or below, fall back to "default" and not to no name.
    for (const Case& c : {Case{0, std::nullopt}, Case{1, "default"}, Case{2, "text"}, Case{12, "pointer"},
                          Case{8, "ew-resize"}, Case{17, "none"}, Case{18, "default"}, Case{-3, "default"}}) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(cursor_name(c.code), c.name);
    }
}

}  // namespace
}  // namespace rivi_dadu_sys
