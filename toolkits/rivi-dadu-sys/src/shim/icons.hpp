#pragma once
// The icon builder shared by buttons and toolbar items: an icon from a glyph
// code, a vector icon text or the name of a picture in the "images" folder
// beside the executable. Null when none of them yields an icon.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <gtk/gtk.h>

namespace rivi_dadu_sys {

// A vector icon text drawn as one shape, scaled into size × size from the top
// left, in the tint or else the widget's foreground colour; null when the text
// yields no geometry.
GtkWidget* vector_path_icon(const std::string& text, std::optional<std::uint32_t> tint, double size);

// A monochrome bitmap icon from the "images" folder beside the executable: the
// picture's alpha painted in the tint or else the widget's foreground colour;
// `size` fixes a square box, else the picture's own size. A missing picture
// draws nothing.
GtkWidget* bitmap_icon(const std::string& name, std::optional<std::uint32_t> tint, std::optional<int> size);

// The file of an "images" folder name beside the executable; none for a name
// that would leave the folder.
std::optional<std::filesystem::path> bundled_image(const std::string& name);

// The picture is drawn monochrome at 16 × 16, as a bitmap icon.
GtkWidget* icon_from_spec(const std::string& glyph, const std::string& vector, const std::string& image);

}  // namespace rivi_dadu_sys
