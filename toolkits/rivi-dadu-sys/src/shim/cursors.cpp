// The element cursor: GTK keeps the request on the widget and shows the
// innermost request under the pointer, so nothing outlives the element.
#include "shim/cursors.hpp"

#include <array>
#include <string>

#include "shim/host.hpp"

namespace rivi_dadu_sys {

std::optional<std::string_view> cursor_name(std::int32_t code)
{
    // The pin and person cursors have no counterpart in cursor themes: arrow.
    static constexpr std::array<std::string_view, 18> names{
        "",          "default",  "text",        "wait",    "crosshair", "n-resize", "nwse-resize", "nesw-resize", "ew-resize",
        "ns-resize", "move",     "not-allowed", "pointer", "progress",  "help",     "default",     "default",     "none",
    };
    if (code == 0) return std::nullopt;
    if (code < 0 || code >= std::int32_t(names.size())) return names[1];
    return names[std::size_t(code)];
}

}  // namespace rivi_dadu_sys

using namespace rivi_dadu_sys;

extern "C" {

void zezi_xaml_set_cursor(ZeziXamlHandle element, int32_t code) noexcept
{
    GtkWidget* widget = widget_of(element);
    if (!widget) return;
    const auto name = cursor_name(code);
    gtk_widget_set_cursor_from_name(widget, name ? std::string(*name).c_str() : nullptr);
}

}  // extern "C"
