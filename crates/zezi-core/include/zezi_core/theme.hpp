#pragma once
// Per-thread presentation settings the layout engine reads: the layout direction.

#include <cstdint>
#include <string_view>

namespace zezi {

// Whether a locale tag is written right to left: its primary subtag (before "-"
// or "_", ASCII case ignored) is one of ar, he, iw, fa, ur, ps, sd, ug, yi, dv, ku.
bool locale_is_rtl(std::string_view tag);
// Stores the layout direction: 0 left to right, 1 right to left.
void set_layout_direction(std::uint8_t direction);
// True for right-to-left layout. While the direction is undecided it is decided
// once from `ZEZI_LOCALE` (left to right when unset or not valid UTF-8).
bool layout_is_rtl();

}  // namespace zezi
