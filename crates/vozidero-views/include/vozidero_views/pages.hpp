#pragma once
// The window's pages as pieces: the timeline column, the reader pane, and the
// settings and subscriptions pages shown for their sidebar routes. Each is built
// by the root view's content switch inside the window's content owner, which
// provides the window's `NewsScene` (and, above it, its `ToolbarState` and
// `SubscribeFocus`). UI thread only.

#include <optional>

#include "duro_vereveza/signal.hpp"
#include "zezi_pieces/piece.hpp"

namespace vozidero_views {

// The notices of `vozidero_core/notices.hpp` (each topic's band while it shows one),
// at the foot of the timeline column and of the settings and subscriptions pages:
// a notice comes when a write fails, not when the person acts, so it moves
// nothing above it. A Dismiss sets `focus_after_dismiss` (the focus signal of the
// page's list or field), so the keyboard is not left nowhere.
[[nodiscard]] zezi_pieces::PieceBox notice_area(
    std::optional<duro_vereveza::Signal<bool>> focus_after_dismiss = std::nullopt);
// The middle column: header, refresh progress, the scope's articles, notices.
[[nodiscard]] zezi_pieces::PieceBox timeline_view();
// The right-hand column: a hint, or the open article's page in the web view.
[[nodiscard]] zezi_pieces::PieceBox reader_pane();
// The retention choice; the detail of "settings".
[[nodiscard]] zezi_pieces::PieceBox settings_page();
// Adding, importing, exporting and removing subscriptions; the detail of "subscriptions".
[[nodiscard]] zezi_pieces::PieceBox subscriptions_page();

}  // namespace vozidero_views
