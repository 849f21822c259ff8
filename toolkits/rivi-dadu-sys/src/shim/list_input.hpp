#pragma once
// Press kinds of list cells, the list's key codes and its guard over the later
// presses of a click sequence. Display-free.

#include <cstdint>
#include <optional>

#include <gdk/gdkkeysyms.h>

namespace rivi_dadu_sys {

// Cell press kinds: bit 0 Ctrl, bit 1 Shift; 4 a double tap outside nested controls.
inline constexpr std::int32_t PressDoubleTap = 4;

constexpr std::int32_t press_kind(bool ctrl, bool shift) { return (ctrl ? 1 : 0) | (shift ? 2 : 0); }

// The list key code of a key (see ZeziXamlKeyFn), or -1 for another key.
constexpr std::int32_t list_key_code(std::uint32_t keyval)
{
    switch (keyval) {
    case GDK_KEY_Up: case GDK_KEY_KP_Up: return 0;
    case GDK_KEY_Down: case GDK_KEY_KP_Down: return 1;
    case GDK_KEY_Home: case GDK_KEY_KP_Home: return 2;
    case GDK_KEY_End: case GDK_KEY_KP_End: return 3;
    case GDK_KEY_Return: case GDK_KEY_KP_Enter: return 4;
    case GDK_KEY_Page_Up: case GDK_KEY_KP_Page_Up: return 5;
    case GDK_KEY_Page_Down: case GDK_KEY_KP_Page_Down: return 6;
    default: return -1;
    }
}

// What lies under a press on a list: the button of a row there (its identity
// only; none off the buttons), the key of the row its cell shows (none outside a
// cell, or in a list whose rows have no keys), and the content's height and
// scroll offset.
struct ListPress {
    const void* button = nullptr;
    std::optional<std::uint64_t> row;
    double extent = 0;
    double offset = 0;
    bool operator==(const ListPress&) const = default;
};

// A list's guard over one click sequence. Rows close up as soon as a click
// removes one (an Unsubscribe), and the cell under a still pointer then shows
// the next row with the same button; in a list shorter than its page nothing
// else moves. So a later press of a sequence reaches a button only when what lies
// under it is as at the sequence's first press: the same button, in a cell that
// shows the same row, the content as tall and scrolled as it was. Its release is
// held to the same, since the rows may be shown anew between the two. Repeated
// clicks on a button whose row stays each count; presses off the buttons (a
// row's double tap) are not the guard's.
class ClickSequenceGuard {
public:
    // A press GTK counts as the `count`th of its sequence; false when the list
    // takes it from the button.
    bool press(int count, const ListPress& at)
    {
        m_held = false;
        if (count <= 1) {
            m_first = at;
            return true;
        }
        if (!at.button) return true;
        m_held = at == m_first;
        return m_held;
    }
    // The release of the last press; false when the list takes it.
    bool release(const ListPress& at)
    {
        if (!m_held) return true;
        m_held = false;
        return at == m_first;
    }

private:
    ListPress m_first;
    bool m_held = false;  // a later press on a button that was let through
};

}  // namespace rivi_dadu_sys
