// Colours, the palettes and the localised text source.
#include "zezi_pieces/source.hpp"

#include <array>

#include "zezi_base/panic.hpp"
#include "zezi_core/theme.hpp"

namespace zezi_pieces {

namespace {

// Supplies colours from a light and a dark table, and text from localised messages. palette and
// message_into_text wrap their lookups in sources that work out the value on each evaluation, so
// the dark setting is read then and not when the source is made.
struct Rgb {
    std::uint8_t r, g, b;
};

constexpr std::array<Rgb, 9> kLight{{{255, 255, 255},
                                     {245, 245, 247},
                                     {28, 28, 30},
                                     {116, 116, 122},
                                     {47, 111, 222},
                                     {226, 226, 230},
                                     {47, 111, 222},
                                     {192, 57, 43},
                                     {232, 148, 10}}};
// Must keep the order and length of kLight: one index serves both tables, and the range checks
// look at kLight alone.
constexpr std::array<Rgb, 9> kDark{{{27, 29, 31},
                                    {35, 38, 41},
                                    {242, 242, 244},
                                    {154, 154, 161},
                                    {76, 141, 255},
                                    {51, 54, 58},
                                    {76, 141, 255},
                                    {255, 107, 94},
                                    {240, 166, 46}}};

}  // namespace

Color palette_color(std::uint8_t entry, bool dark)
{
    if (entry >= kLight.size()) zezi::panic("zezi_pieces: palette entry out of range");
    const Rgb rgb = (dark ? kDark : kLight)[entry];
    // Bytes become fractions of 1: entry 4 in dark gives 76/255, 141/255 and 1, fully opaque.
    return Color{rgb.r / 255.0, rgb.g / 255.0, rgb.b / 255.0, 1.0};
}

Source<Color> palette(std::uint8_t entry)
{
    // Checked here as well, so a bad entry fails where the source is made and not at its first
    // evaluation.
    if (entry >= kLight.size()) zezi::panic("zezi_pieces: palette entry out of range");
    return Source<Color>([entry] { return palette_color(entry, zezi::ambient_is_dark()); });
}

TextSource message_into_text(zezi_l10n::Message message)
{
    return TextSource([message = std::move(message)] { return zezi_l10n::message_format(message); });
}

}  // namespace zezi_pieces
