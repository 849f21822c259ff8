#pragma once
// Menus built from menu specs: the menu bars of the windows, context menus and
// the drop-downs of toolbar menu buttons. Each menu gets its own action group
// (prefix "zm") inserted on the widget that owns the menu, so the item actions
// live exactly as long as that widget keeps the menu.

#include <string_view>

#include <gtk/gtk.h>

#include "shim/host.hpp"

namespace rivi_dadu_sys {

// Builds the menu of `spec` for `owner`: puts its action group and its key
// shortcuts (in `scope`) on the owner, replacing earlier ones, and returns the
// menu model (a new reference). With `register_table` on, punctuation keys with
// modifiers of enabled items with an action become rows of the accelerator
// table; other keys become shortcuts.
GMenuModel* build_menu(GtkWidget* owner, std::string_view spec, bool register_table, GtkShortcutScope scope);
// GTK's menu items show their icon only when they have no title; this has the
// popovers of a built menu widget (a popover menu, or a menu bar or button holding
// them) show their items' glyph icons beside the titles.
void show_item_icons(GtkWidget* menu);
// The owner's menu actions (also for tests), or null.
GActionGroup* menu_actions(GtkWidget* owner);
// Takes a menu's action group and shortcuts off the owner.
void clear_menu(GtkWidget* owner);
// Whether the element shows a context menu of its own on a secondary click.
bool has_context_menu(GtkWidget* element);
// The popover of the element's context menu, made on its first use (a secondary
// click); null when the element has no context menu.
GtkWidget* context_popover(GtkWidget* element);
// Gives the widget the context menu of `spec`, replacing an earlier one (none
// for an empty spec). A spec that differs from the shown one only in which items
// are enabled keeps the shown popover and sets its items' states. The menu's
// actions and popover are made on its first use unless one of its items has a key.
void set_widget_context_menu(GtkWidget* widget, std::string_view spec);

// Replaces the window's menu bar (none for an empty spec) and re-lays the
// window out. The main window passes `register_table` on.
void install_menu_bar(WindowRecord& record, const char* spec, bool register_table);

}  // namespace rivi_dadu_sys
