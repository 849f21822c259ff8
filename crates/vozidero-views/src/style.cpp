/*
 * Turns the app's palette, message ids and style numbers into the values pages give to their
 * pieces. app_colour wraps app_colour_now in a closure, so light or dark is decided when the
 * colour is read, not when the piece is built.
 */
#include "vozidero_views/style.hpp"

#include "zezi_core/theme.hpp"
#include "zezi_l10n/message.hpp"

namespace vozidero_views {

zezi_pieces::Color app_colour_now(vozidero_app::PaletteColour colour)
{
    const vozidero_app::Theme theme = zezi::ambient_is_dark() ? vozidero_app::Theme::Dark : vozidero_app::Theme::Light;
    const vozidero_app::Rgb8 rgb = vozidero_app::app_palette(colour, theme);
    return zezi_pieces::Color{vozidero_app::unit_channel(rgb.red), vozidero_app::unit_channel(rgb.green),
                              vozidero_app::unit_channel(rgb.blue), 1.0};
}

zezi_pieces::Source<zezi_pieces::Color> app_colour(vozidero_app::PaletteColour colour)
{
    return zezi_pieces::Source<zezi_pieces::Color>([colour] { return app_colour_now(colour); });
}

zezi_pieces::TextSource message_text(std::string_view id)
{
    return zezi_pieces::message_into_text(zezi_l10n::message_new(id));
}

zezi_pieces::Font text_style(std::uint8_t style)
{
    // The number is cast without a range check, so callers must pass a FontKind value.
    return zezi_pieces::Font{static_cast<zezi_pieces::FontKind>(style)};
}

}  // namespace vozidero_views
