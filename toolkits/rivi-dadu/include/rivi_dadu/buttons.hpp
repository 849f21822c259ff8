#pragma once
// Buttons (a look or a tint, a title, an optional icon: a glyph of the icon font,
// a vector picture or a named picture) and image elements (a vector picture, a
// tinted icon or a raster picture). Missing pictures never fail an element. UI
// thread.

#include <string_view>

#include "rivi_dadu/xaml_state.hpp"
#include "zezi_pieces/props.hpp"

namespace rivi_dadu {

XamlHandle create_button(const zezi_pieces::ButtonProps& props, NodeKey node);
void update_button(XamlHandle button, const zezi_pieces::ButtonUpdate& change);

void apply_button_style(XamlHandle button, const zezi_pieces::ButtonStyle& style);
void apply_button_content(XamlHandle button, std::string_view title, const zezi_pieces::IconValue& icon,
                          bool icon_only);

}  // namespace rivi_dadu
