#pragma once
// The timeline's pieces beyond `timeline_view`: one article row, the line that
// reports a running refresh, and the in-view stand-ins for the window toolbar
// (its two buttons and the search field) that the timeline shows when the back
// end never delivers window-toolbar events. UI thread only.

#include "vozidero_core/scene.hpp"
#include "zezi_pieces/list_state.hpp"
#include "zezi_pieces/piece.hpp"

namespace vozidero_views {

// The row of one article; every text, colour and id follows the row's signals,
// so a rebound row or a changed flag updates it in place.
[[nodiscard]] zezi_pieces::PieceBox article_row(zezi_pieces::RowState<vozidero::ArticleRow> row);

// "Refreshing { $done } of { $total }…" beside an indeterminate progress.
[[nodiscard]] zezi_pieces::PieceBox refresh_progress_line();
// Refresh and Mark All as Read as plain buttons.
[[nodiscard]] zezi_pieces::PieceBox fallback_toolbar_buttons();
// A text field on the window's search text.
[[nodiscard]] zezi_pieces::PieceBox fallback_search_field();
// True when the back end never delivers window-toolbar events, so the stand-ins show.
[[nodiscard]] bool window_toolbar_missing();

// A swipe action's look for the back end: the palette colour number in the
// second byte, the built-in symbol in the first.
[[nodiscard]] std::uint64_t swipe_appearance(std::uint8_t colour, std::uint8_t symbol);

}  // namespace vozidero_views
