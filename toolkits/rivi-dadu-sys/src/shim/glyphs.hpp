#pragma once
// The icon-font glyph codes the back end names built-in symbols by, mapped to
// symbolic icon names of the desktop's icon theme. Display-free.

#include <cstdint>
#include <optional>
#include <string_view>

namespace rivi_dadu_sys {

// The symbolic icon name for a glyph code, or none for a code without one.
std::optional<std::string_view> glyph_icon_name(std::uint16_t glyph);

}  // namespace rivi_dadu_sys
