#pragma once
// The menu bar of the windows, context menus of elements, and the navigation
// pane's toggle. UI thread.

#include <span>

#include "zezi_core/types.hpp"

namespace rivi_dadu {

// Installs the bar on the main window and every open secondary window, and keeps
// it for windows opened later.
void set_menu_bar(std::span<const zezi::MenuEntry> entries);
void set_context_menu(zezi::XamlHandle element, zezi::NodeKey key, std::span<const zezi::MenuEntry> entries);
// Opens or closes the navigation pane; false when there is none.
bool toggle_pane();

}  // namespace rivi_dadu
