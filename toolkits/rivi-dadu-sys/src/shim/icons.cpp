#include "shim/icons.hpp"

#include <glib/gstdio.h>

#include "shim/glyphs.hpp"
#include "shim/menu_spec.hpp"

namespace rivi_dadu_sys {

namespace {

// A glyph's themed icon, or null when the theme has no icon for it (the
// button then shows its title rather than a missing-image picture).
GtkWidget* glyph_icon(const std::string& glyph)
{
    const auto code = read_glyph(glyph);
    const auto name = code ? glyph_icon_name(*code) : std::nullopt;
    GdkDisplay* display = gdk_display_get_default();
    if (!name || !display) return nullptr;
    const std::string icon_name(*name);
    if (!gtk_icon_theme_has_icon(gtk_icon_theme_get_for_display(display), icon_name.c_str())) return nullptr;
    return gtk_image_new_from_icon_name(icon_name.c_str());
}

}  // namespace

std::optional<std::filesystem::path> bundled_image(const std::string& name)
{
    const std::filesystem::path relative(name);
    if (relative.is_absolute()) return std::nullopt;
    for (const auto& part : relative)
        if (part == "..") return std::nullopt;
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return exe.parent_path() / "images" / relative;
}

GtkWidget* icon_from_spec(const std::string& glyph, const std::string& vector, const std::string& image)
{
    if (GtkWidget* icon = glyph_icon(glyph)) return icon;
    if (!vector.empty())
        if (GtkWidget* icon = vector_path_icon(vector, std::nullopt, 16)) return icon;
    if (image.empty()) return nullptr;
    // A picture that is not there leaves the title showing.
    const auto file = bundled_image(image);
    if (!file || !g_file_test(file->c_str(), G_FILE_TEST_IS_REGULAR)) return nullptr;
    return bitmap_icon(image, std::nullopt, 16);
}

}  // namespace rivi_dadu_sys
