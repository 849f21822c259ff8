#pragma once
// Press kinds of list cells. Display-free.

#include <cstdint>

namespace rivi_dadu_sys {

// Cell press kinds: bit 0 Ctrl, bit 1 Shift; 4 a double tap outside nested controls.
inline constexpr std::int32_t PressDoubleTap = 4;

constexpr std::int32_t press_kind(bool ctrl, bool shift) { return (ctrl ? 1 : 0) | (shift ? 2 : 0); }

}  // namespace rivi_dadu_sys
