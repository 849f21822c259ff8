#pragma once
// The four modal dialogs of the window: OPML export and import, a new folder and
// an article's tag. Each starts a task on the UI thread's executor that presents
// its dialog on the first poll, waits for the answer and then hands it to the
// display-free outcome of vozidero-app, which reports through the library's
// status text. Several may be in flight at once. UI thread only.

#include <cstdint>

#include "vozidero_app/menus.hpp"
#include "zezi_core/types.hpp"

namespace vozidero_views {

void start_export_opml();
void start_import_opml();
void start_new_folder();
void start_tag_prompt(std::int64_t article);

// The program's close guard (`zezi::window_close_guard_store`) for its last
// window, whichever window that is: true (close now) unless the library holds
// changes it could not write; then the window stays, and a dialog over it says
// how many are not saved, as the person counts them, and closes it only when the
// person chooses Close Anyway (Keep Open, Escape and the dialog's own close keep it).
bool last_window_may_close(zezi::NodeKey window);

// The dialog of a menu command that needs one (`menu_command_needs_dialog`); the
// tag prompt is for the window's selected article and needs one selected.
void start_menu_dialog(vozidero_app::MenuCommand command);

}  // namespace vozidero_views
