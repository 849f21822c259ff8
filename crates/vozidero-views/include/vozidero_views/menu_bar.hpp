#pragma once
// The application's menu bar as the window uses it: the menus effect of
// vozidero-app, started once per UI thread under its own child owner of the root
// owner, with the dialog commands opening the window's dialogs. UI thread only.

namespace vozidero_views {

// Builds and installs the menu bar now and again on every locale change that
// alters it; the effect lives as long as the UI thread.
void start_menu_bar();

}  // namespace vozidero_views
