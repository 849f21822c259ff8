#include "shim/icons.hpp"

#include <glib/gstdio.h>

namespace rivi_dadu_sys {

GtkWidget* icon_from_spec(const std::string&, const std::string&, const std::string& image)
{
    // Glyph codes and vector icon texts have no icon source on this platform yet;
    // a button then shows its title.
    if (image.empty() || !g_file_test(image.c_str(), G_FILE_TEST_IS_REGULAR)) return nullptr;
    return gtk_image_new_from_file(image.c_str());
}

}  // namespace rivi_dadu_sys
