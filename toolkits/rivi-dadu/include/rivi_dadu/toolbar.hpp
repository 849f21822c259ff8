#pragma once
// The command bars of the windows and the glyphs of the built-in symbols. UI thread.

#include <cstdint>
#include <string>

#include "zezi_core/types.hpp"

namespace rivi_dadu {

// `window_root` names the window by its root element.
void set_toolbar(zezi::XamlHandle window_root, const zezi::ToolbarEntries& entries);
void update_toolbar(zezi::XamlHandle window_root, const zezi::ToolbarUpdate& update);

// The four hexadecimal digits of a built-in symbol's glyph in the icon font, or
// the empty text for a symbol without a glyph.
std::string symbol_glyph(std::uint8_t symbol);

}  // namespace rivi_dadu
