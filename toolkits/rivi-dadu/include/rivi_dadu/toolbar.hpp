#pragma once
// The window toolbar for the host: the toolbar spec text (one line per item, the
// lines of a menu's entries or a segmented group's segments after it, closed by
// an "X" line), item updates routed to the host's setters, and the sidebar
// toggle. Items used by the user come back through the toolbar handler with
// their action ids. Nothing is kept here: the host's bar holds its items until
// the next spec for the same window replaces them. UI thread only.
//
// Item lines hold 14 fields: kind letter (B T M F G L -), id, action id,
// enabled, kind value (toggle on, group selection), glyph, image file name,
// label, tooltip, search text, placeholder, suggestions (U+001F between them),
// vector image (U+001F for line feeds, U+001E for tabs), placement.

#include <cstdint>
#include <string>
#include <string_view>

#include "rivi_dadu/xaml_state.hpp"
#include "zezi_core/types.hpp"

namespace rivi_dadu {

// The icon font code point of a built-in symbol number, four upper-case
// hexadecimal digits; empty for a number without one.
std::string_view symbol_glyph(std::uint8_t symbol);

std::string write_toolbar_spec(const zezi::ToolbarEntries& entries);

// The toolbar of the window whose root element `window_root` is; an element that
// roots no secondary window means the main window. Nothing without a main window.
void install_toolbar(XamlHandle window_root, const zezi::ToolbarEntries& entries);
void update_toolbar_item(XamlHandle window_root, const zezi::ToolbarUpdate& update);

// Opens or closes the host's navigation pane; false when there is none.
bool toggle_sidebar();

}  // namespace rivi_dadu
