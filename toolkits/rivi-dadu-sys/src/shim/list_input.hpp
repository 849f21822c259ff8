#pragma once
// Press kinds of list cells and the list's key codes. Display-free.

#include <cstdint>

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

}  // namespace rivi_dadu_sys
