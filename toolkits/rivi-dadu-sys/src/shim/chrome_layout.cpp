/*
 * Stacks the bars from the top in DIPs, then takes their rounded physical height off the client
 * height to size the content.
 */
#include "shim/chrome_layout.hpp"

#include <cmath>

namespace rivi_dadu_sys {

ChromeLayout chrome_layout(const ChromeInput& input)
{
    ChromeLayout out;
    out.scale = input.scale > 0 ? input.scale : 1.0;
    out.bar_width = input.client_width / out.scale;
    const double menu_h = input.menu_height.value_or(0.0);
    const double tool_h = input.toolbar_height.value_or(0.0);
    out.toolbar_top = menu_h;
    out.content_top = menu_h + tool_h;
    // std::round rounds halves away from zero.
    const auto inset = static_cast<std::int64_t>(std::round((menu_h + tool_h) * out.scale));
    out.out_width = input.client_width;
    // With height 600, scale 1.5 and bars of 41 DIPs, 61.5 rounds to 62, leaving 538.
    out.out_height = input.client_height > inset ? static_cast<std::int32_t>(input.client_height - inset) : 0;
    out.content_height = out.out_height / out.scale;
    return out;
}

}  // namespace rivi_dadu_sys
