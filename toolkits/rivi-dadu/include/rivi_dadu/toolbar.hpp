#pragma once
// The window toolbar for the host: the toolbar spec text (one line per item, the
// lines of a menu's entries or a segmented group's segments after it, closed by
// an "X" line), item updates routed to the host's setters, and the glyphs of the
// built-in symbols. Items used by the user come back through the toolbar handler
// with their action ids. Nothing is kept here: the host's bar holds its items
// until the next spec for the same window replaces them. UI thread only.
//
// Item lines hold 14 fields: kind letter (B T M F G L -), id, action id,
// enabled, kind value (toggle on, group selection), glyph, image file name,
// label, tooltip, search text, placeholder, suggestions (U+001F between them),
// vector image (U+001F for line feeds, U+001E for tabs), placement.

#include <cstdint>
#include <string>

#include "zezi_core/types.hpp"

namespace rivi_dadu {

// The four hexadecimal digits of a built-in symbol's glyph in the icon font, or
// the empty text for a symbol without a glyph.
std::string symbol_glyph(std::uint8_t symbol);

std::string write_toolbar_spec(const zezi::ToolbarEntries& entries);

// `window_root` names the window by its root element; an element that roots no
// secondary window means the main window. Nothing without a main window.
void set_toolbar(zezi::XamlHandle window_root, const zezi::ToolbarEntries& entries);
void update_toolbar(zezi::XamlHandle window_root, const zezi::ToolbarUpdate& update);

}  // namespace rivi_dadu
