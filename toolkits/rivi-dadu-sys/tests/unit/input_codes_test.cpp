/*
 * Checks how raw pointer and key input becomes the codes and names that are reported onward.
 * Gesture kinds and key names are plain lookups, while PanTracker and HoverMemory carry state from
 * call to call, so the order of calls in their tests matters. A pan runs begin, update, end; a
 * hover remembers its last position for the exit report.
 */
#include <gtest/gtest.h>

#include <gdk/gdkkeysyms.h>

#include "shim/input_codes.hpp"

namespace rivi_dadu_sys {
namespace {

TEST(GestureKinds, AnyOtherValueIsATap)
{
    const std::pair<std::int32_t, GestureKind> cases[] = {{0, GestureKind::Tap},  {1, GestureKind::Hold},
                                                          {2, GestureKind::Pan},  {3, GestureKind::Hover},
                                                          {7, GestureKind::Tap},  {-1, GestureKind::Tap},
                                                          {4, GestureKind::Tap}};
    for (const auto& [kind, expected] : cases) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(gesture_kind(kind), expected);
    }
}

TEST(Pan, StartsPastTheThresholdAndReportsTheTotalTranslation)
{
    PanTracker pan(8);
    pan.begin(10, 20);
    EXPECT_TRUE(pan.update(3, 4).empty());  // 5 px: still a press
    // The offset (6, 8) is 10 pixels long, past the threshold of 8. This one update yields two
    // reports: the start at the press point with no translation, then a delta with the whole 6, 8,
    // so the distance covered before the threshold is not lost.
    EXPECT_EQ(pan.update(6, 8), (std::vector<GestureReport>{{GestureCode::PanStarted, 10, 20, 0, 0},
                                                            {GestureCode::PanDelta, 16, 28, 6, 8}}));
    // The translation counts from the press point, not from the previous update: one more pixel to
    // the right reports 7, 8 and not 1, 0.
    EXPECT_EQ(pan.update(7, 8), (std::vector<GestureReport>{{GestureCode::PanDelta, 17, 28, 7, 8}}));
    EXPECT_EQ(pan.end(9, 9), (GestureReport{GestureCode::PanCompleted, 19, 29, 9, 9}));
    // After the release nothing more; a click that never moved far is no pan.
    EXPECT_TRUE(pan.update(50, 50).empty());
    pan.begin(0, 0);
    EXPECT_TRUE(pan.update(1, 1).empty());
    // The pan never started, so its end reports nothing; a completion without a start would be
    // unpaired.
    EXPECT_EQ(pan.end(2, 2), std::nullopt);
}

TEST(Hover, ExitSendsTheLastPosition)
{
    HoverMemory hover;
    EXPECT_EQ(hover.exit(), (GestureReport{GestureCode::HoverExited, 0, 0, 0, 0}));  // before any move
    EXPECT_EQ(hover.enter(1, 2), (GestureReport{GestureCode::HoverEntered, 1, 2, 0, 0}));
    EXPECT_EQ(hover.move(3, 4), (GestureReport{GestureCode::HoverMoved, 3, 4, 0, 0}));
    EXPECT_EQ(hover.exit(), (GestureReport{GestureCode::HoverExited, 3, 4, 0, 0}));
}

TEST(CanvasKeys, ArrowsAndDigits)
{
    struct Case {
        const char* name;
        unsigned keyval, base;
        std::int32_t modifiers;
        std::optional<std::string_view> expected;
    };
    // The base value is what the key gives without Shift. Shift+5 arrives as "percent" and is
    // recognised only through its base 5, while keypad 7 has the base KP_Home and is recognised
    // only through its key value, so both have to be looked at. Ctrl and Alt suppress digits but
    // not arrows.
    const Case cases[] = {
        {"left", GDK_KEY_Left, GDK_KEY_Left, 0, "ArrowLeft"},
        {"ctrl+left", GDK_KEY_Left, GDK_KEY_Left, key_modifiers(false, true, false), "ArrowLeft"},
        {"keypad up", GDK_KEY_KP_Up, GDK_KEY_KP_Up, 0, "ArrowUp"},
        {"alt+down", GDK_KEY_Down, GDK_KEY_Down, key_modifiers(false, false, true), "ArrowDown"},
        {"right", GDK_KEY_Right, GDK_KEY_Right, 1, "ArrowRight"},
        {"shift+5", GDK_KEY_percent, GDK_KEY_5, key_modifiers(true, false, false), "5"},
        {"0", GDK_KEY_0, GDK_KEY_0, 0, "0"},
        {"keypad 7", GDK_KEY_KP_7, GDK_KEY_KP_Home, 0, "7"},
        {"keypad 0", GDK_KEY_KP_0, GDK_KEY_KP_Insert, 0, "0"},
        {"keypad 9", GDK_KEY_KP_9, GDK_KEY_KP_Page_Up, 0, "9"},
        {"9", GDK_KEY_9, GDK_KEY_9, 0, "9"},
        {"ctrl+5", GDK_KEY_5, GDK_KEY_5, key_modifiers(false, true, false), std::nullopt},
        {"alt+keypad 1", GDK_KEY_KP_1, GDK_KEY_KP_End, key_modifiers(false, false, true), std::nullopt},
        {"a", GDK_KEY_a, GDK_KEY_a, 0, std::nullopt},
        {"enter", GDK_KEY_Return, GDK_KEY_Return, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(canvas_key_name(c.keyval, c.base, c.modifiers), c.expected);
    }
    // Each flag has a bit of its own, so all three together give 1 + 2 + 4 = 7.
    EXPECT_EQ(key_modifiers(true, true, true), 7);
}

}  // namespace
}  // namespace rivi_dadu_sys
