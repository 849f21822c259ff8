#pragma once
// The icon builder shared by buttons (and, later, toolbar items and menus): an
// icon from a glyph code, a vector icon text or an image file. Null when none
// of them yields an icon.

#include <string>

#include <gtk/gtk.h>

namespace rivi_dadu_sys {

GtkWidget* icon_from_spec(const std::string& glyph, const std::string& vector, const std::string& image);

}  // namespace rivi_dadu_sys
