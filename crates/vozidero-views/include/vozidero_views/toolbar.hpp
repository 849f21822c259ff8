#pragma once
// The window toolbar's items as pieces over the display-free toolbar of
// vozidero-app: Refresh and Mark All as Read for the window, Next Unread, star
// and read toggles while an article is open. UI thread only.

#include <vector>

#include "vozidero_core/scene.hpp"
#include "zezi_pieces/piece.hpp"
#include "zezi_pieces/toolbar.hpp"

namespace vozidero_views {

// "refresh" and "mark-all-read" (enabled while there are unread articles).
[[nodiscard]] std::vector<zezi_pieces::ToolbarItem> main_toolbar_items();
// "next-unread", "star" and "read" for the open article; the toggles show the
// record's flags and their actions flip the flags as they were at this call.
[[nodiscard]] std::vector<zezi_pieces::ToolbarItem> reader_toolbar_items(const vozidero::ReaderRecord& record);
// The reader items of the current window's open article, none while none is
// open; rebuilt on every change of the reader record.
[[nodiscard]] zezi_pieces::ToolbarItems reader_toolbar_source();

}  // namespace vozidero_views
