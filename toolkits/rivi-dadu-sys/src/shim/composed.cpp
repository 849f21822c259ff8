#include "shim/composed.hpp"

#include <algorithm>

namespace rivi_dadu_sys {

namespace {

void measure_nothing(GtkWidget*, GtkOrientation, int, int* minimum, int* natural, int* minimum_baseline,
                     int* natural_baseline) noexcept
{
    *minimum = *natural = 0;
    *minimum_baseline = *natural_baseline = -1;
}

}  // namespace

GtkWidget* composed_new(GtkCustomAllocateFunc allocate)
{
    // A box only for its child handling; the layout is replaced wholesale.
    GtkWidget* container = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_layout_manager(container, gtk_custom_layout_new(nullptr, measure_nothing, allocate));
    gtk_widget_set_overflow(container, GTK_OVERFLOW_HIDDEN);
    return container;
}

void place_child(GtkWidget* child, const Frame& frame)
{
    if (!gtk_widget_should_layout(child)) return;
    // A frame below the child's minimum would break its own layout: the child
    // gets its minimum and the container's overflow clip cuts it.
    int min_width = 0, min_height = 0, natural = 0;
    gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &min_width, &natural, nullptr, nullptr);
    const int width = std::max(frame.width, min_width);
    gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, width, &min_height, &natural, nullptr, nullptr);
    const graphene_point_t origin{float(frame.x), float(frame.y)};
    gtk_widget_allocate(child, width, std::max(frame.height, min_height), -1, gsk_transform_translate(nullptr, &origin));
}

int natural_height(GtkWidget* child, int width)
{
    if (!gtk_widget_should_layout(child)) return 0;
    int minimum = 0, natural = 0;
    gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, width, &minimum, &natural, nullptr, nullptr);
    return natural;
}

}  // namespace rivi_dadu_sys
