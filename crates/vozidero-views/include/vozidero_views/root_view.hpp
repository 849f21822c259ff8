#pragma once
// The window's root view: one navigation split view of the sidebar (smart feeds,
// feeds, tags, then Subscriptions and Settings), the timeline column and the
// detail of the selected route. Every window (the main one and those opened by
// New Window) builds the same root piece under its own owner and so gets its own
// `NewsScene`, search text, subscribe-focus flag and sidebar selection, starting
// on Today; the library state is shared. UI thread only.

#include <optional>
#include <string>

#include "duro_vereveza/signal.hpp"
#include "vozidero_core/scene.hpp"
#include "zezi_pieces/piece.hpp"

namespace vozidero_views {

// Prepares the application once (opens the store, hands its undo history to the
// UI runtime, prunes with the stored retention, records the root piece as every
// new window's content, starts the menu bar) and returns the root piece.
[[nodiscard]] zezi_pieces::PieceBox root_view();
// The root piece alone: provides the window's scene, search text and
// subscribe-focus flag under the current owner, then builds the navigation.
[[nodiscard]] zezi_pieces::PieceBox window_content();
// The split view of the window whose scene this is; the selection starts on Today
// and the scope follows it.
[[nodiscard]] zezi_pieces::PieceBox window_navigation(const vozidero::NewsScene& scene);
// The detail of a route without a destination of its own: the settings or
// subscriptions page, else the reader pane.
[[nodiscard]] zezi_pieces::PieceBox page_for_route(const std::optional<std::string>& route);

}  // namespace vozidero_views
