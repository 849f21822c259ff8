#pragma once
// Buttons (a look or a tint, a title, an optional icon: a glyph of the icon font,
// a vector picture or a named picture) and image elements (a vector picture, a
// tinted icon or a raster picture). Missing pictures never fail an element. UI
// thread.

#include <optional>
#include <string>
#include <string_view>

#include "rivi_dadu/props.hpp"
#include "rivi_dadu/xaml_state.hpp"
#include "zezi_pieces/props.hpp"

namespace rivi_dadu {

XamlHandle create_button(const zezi_pieces::ButtonProps& props, NodeKey node);
void update_button(XamlHandle button, const zezi_pieces::ButtonUpdate& change);

// A picture by name becomes the first that exists of: a vector picture, a tinted
// icon (with a visible tint), a raster picture (the empty path when none is found).
XamlHandle create_image(const ImageProps& props);
// Never turns the element into a vector picture or an icon.
void update_image(XamlHandle image, const ImageChange& change);

// The whole text of the named vector picture; none when no file is found or it
// cannot be read as text.
std::optional<std::string> read_vector_text(std::string_view name);

void apply_button_style(XamlHandle button, const zezi_pieces::ButtonStyle& style);
void apply_button_content(XamlHandle button, std::string_view title, const zezi_pieces::IconValue& icon,
                          bool icon_only);

}  // namespace rivi_dadu
