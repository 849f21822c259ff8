#pragma once
// Animated properties: at most one animation per (widget, property name); a new
// start or a stop replaces the running one. Values advance on the widget's
// frame clock, so an unmapped widget's animation waits until it is shown.

#include <cstdint>
#include <functional>
#include <string>

#include <gtk/gtk.h>

namespace rivi_dadu_sys {

void stop_animation(GtkWidget* widget, const std::string& name);
// Runs apply(widget, value) on every frame from `from` to `to` over duration_ms
// with the easing of `easing_code`; the last call has `to`.
void start_animation(GtkWidget* widget, const std::string& name, double from, double to, std::int32_t duration_ms,
                     std::int64_t easing_code, std::function<void(GtkWidget*, double)> apply);

}  // namespace rivi_dadu_sys
