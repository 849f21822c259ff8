#pragma once
// The window's pages as pieces: the timeline column, the reader pane, and the
// settings and subscriptions pages shown for their sidebar routes. Each is built
// by the root view's content switch inside the window's content owner, which
// provides the window's `NewsScene` (and, above it, its `ToolbarState` and
// `SubscribeFocus`). UI thread only.

#include "zezi_pieces/piece.hpp"

namespace vozidero_views {

// The notices of `vozidero_core/notices.hpp` (each topic's band while it shows one),
// at the top of the timeline column and of the settings and subscriptions pages.
[[nodiscard]] zezi_pieces::PieceBox notice_area();
// The middle column: notices, header, refresh progress, the scope's articles.
[[nodiscard]] zezi_pieces::PieceBox timeline_view();
// The right-hand column: a hint, or the open article's page in the web view.
[[nodiscard]] zezi_pieces::PieceBox reader_pane();
// The retention choice; the detail of "settings".
[[nodiscard]] zezi_pieces::PieceBox settings_page();
// Adding, importing, exporting and removing subscriptions; the detail of "subscriptions".
[[nodiscard]] zezi_pieces::PieceBox subscriptions_page();

}  // namespace vozidero_views
