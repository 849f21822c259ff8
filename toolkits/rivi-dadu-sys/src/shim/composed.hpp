#pragma once
// Composed widgets (the navigation view, the inspector): a plain container
// whose children the owner places itself, from pure frame arithmetic, inside
// the allocation the framework gave it. It asks for no size of its own.

#include <gtk/gtk.h>

#include "shim/nav_model.hpp"

namespace rivi_dadu_sys {

// A container whose allocation calls `allocate(widget, width, height, baseline)`.
GtkWidget* composed_new(GtkCustomAllocateFunc allocate);
// Measures and allocates a visible child at `frame` (container coordinates).
void place_child(GtkWidget* child, const Frame& frame);
// A visible child's natural height at `width`; 0 for a hidden one.
int natural_height(GtkWidget* child, int width);

}  // namespace rivi_dadu_sys
