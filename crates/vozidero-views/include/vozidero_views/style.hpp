#pragma once
// How the views take the application's colours and text styles: a colour by its
// `app_palette` number, following the system theme, and a label style by its
// number. UI thread only (the theme read is reactive).

#include <cstdint>
#include <string_view>

#include "vozidero_app/timeline.hpp"
#include "zezi_pieces/props.hpp"
#include "zezi_pieces/source.hpp"

namespace vozidero_views {

// The colour for the current theme, as the pieces take it.
[[nodiscard]] zezi_pieces::Color app_colour_now(vozidero_app::PaletteColour colour);
// A reactive colour that follows theme changes.
[[nodiscard]] zezi_pieces::Source<zezi_pieces::Color> app_colour(vozidero_app::PaletteColour colour);
// The message's text in the current locale, following locale changes.
[[nodiscard]] zezi_pieces::TextSource message_text(std::string_view id);
// Label text style 0..12 with the style's own size.
[[nodiscard]] zezi_pieces::Font text_style(std::uint8_t style);

}  // namespace vozidero_views
