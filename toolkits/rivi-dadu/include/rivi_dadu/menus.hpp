#pragma once
// Menus for the host: the menu spec text (one tab-separated line per entry, depth
// first) that describes a menu bar, a context menu or a toolbar menu's drop-down,
// the two operations that hand it to the host, and the navigation pane's toggle.
// Nothing here keeps callbacks: a picked item comes back through the menu handler
// with its action id.
//
// Line kinds, by their first field: "A" item with an action, "R" standard role
// item without one, "S"/"E" start and end of a submenu, "-" separator. Item lines
// hold: kind, action id, role, key code, modifiers (Ctrl 1, Shift 2, Alt 4),
// enabled, title, glyph, checked (-1 not checkable). UI thread only.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zezi_core/types.hpp"

namespace rivi_dadu {

// A copy of the text with every tab and line feed replaced by a space, so it
// can stand in one field of a spec line.
std::string spec_text(std::string_view text);

// The virtual-key code of an accelerator's key text; 0 for no key or an unknown one.
std::int32_t accelerator_key_code(std::string_view key);

// Appends the lines of `entries` to `out`.
void write_menu_spec(std::span<const zezi::MenuEntry> entries, std::string& out);

// Installs the entries, in the platform's menu order and merged with the
// standard menus, as the menu bar of the main window and of every secondary
// window except dialog-style ones; the text is kept for windows opened later.
// Nothing happens before the main window exists.
void set_menu_bar(std::span<const zezi::MenuEntry> entries);

// Attaches the entries as the element's context menu (in their own order), and
// asks the host to report secondary clicks on it as context requests for `key`,
// so a menu drawn by the pieces can open at the pointer.
void set_context_menu(zezi::XamlHandle element, zezi::NodeKey key, std::span<const zezi::MenuEntry> entries);

// Opens or closes the host's navigation pane; false when there is none.
bool toggle_pane();

}  // namespace rivi_dadu
