// Window icons from a file, and the program's window class. GTK 4 takes icon names only, so on X11 the icon's
// pixels go straight into _NET_WM_ICON (a large and a small size, as window
// managers and task bars expect); elsewhere the file's folder joins the icon
// theme's search path and the file's base name becomes the icon name.
#include <cstring>
#include <string>
#include <vector>

#include "shim/host.hpp"
#include "shim/text_formats.hpp"

// After our headers: Xlib defines macros such as None.
#include <X11/Xatom.h>
#include <gdk/x11/gdkx.h>

using namespace rivi_dadu_sys;

namespace {

constexpr int large_icon = 32;
constexpr int small_icon = 16;

// Appends one _NET_WM_ICON image: width, height, then non-premultiplied ARGB
// pixels, one per long as Xlib's 32-bit property format wants.
bool append_icon(std::vector<unsigned long>& data, const std::string& path, int size)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(path.c_str(), size, size, FALSE, nullptr);
    if (!pixbuf) return false;
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf)) : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    const int width = gdk_pixbuf_get_width(rgba), height = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    data.push_back(static_cast<unsigned long>(width));
    data.push_back(static_cast<unsigned long>(height));
    for (int y = 0; y < height; ++y) {
        const guchar* p = pixels + std::size_t(y) * stride;
        for (int x = 0; x < width; ++x, p += 4)
            data.push_back((static_cast<unsigned long>(p[3]) << 24) | (static_cast<unsigned long>(p[0]) << 16) |
                           (static_cast<unsigned long>(p[1]) << 8) | p[2]);
    }
    g_object_unref(rgba);
    g_object_unref(pixbuf);
    return true;
}

void set_icon_by_name(GtkWindow* window, const std::string& path)
{
    gchar* folder = g_path_get_dirname(path.c_str());
    gchar* base = g_path_get_basename(path.c_str());
    if (char* dot = std::strrchr(base, '.')) *dot = '\0';
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gtk_widget_get_display(GTK_WIDGET(window)));
    gtk_icon_theme_add_search_path(theme, folder);
    gtk_window_set_icon_name(window, base);
    g_free(folder);
    g_free(base);
}

}  // namespace

namespace rivi_dadu_sys {

void set_program_class()
{
    // GTK names an X11 window's class after the program name as it is; the
    // application's name, when the program gave one, is the class people read.
    GdkDisplay* display = gdk_display_get_default();
    const char* name = g_get_application_name();
    if (display && GDK_IS_X11_DISPLAY(display) && name) gdk_x11_display_set_program_class(display, name);
    // With a program name, GTK's file dialogs start adding to the desktop's list of
    // recently used files, which the reader never kept; its update after a save
    // left the window's next clicks unanswered, so the list stays off.
    g_object_set(gtk_settings_get_default(), "gtk-recent-files-enabled", FALSE, nullptr);
}

}  // namespace rivi_dadu_sys

extern "C" {

void zezi_xaml_window_set_icon(ZeziHostWindow window, const char* path) noexcept
{
    guarded([&] {
        if (!window || !window->window || !path || !*path) return;
        const std::string file = text_in(path);
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window->window));
        if (!surface || !GDK_IS_X11_SURFACE(surface)) {
            set_icon_by_name(window->window, file);
            return;
        }
        std::vector<unsigned long> data;
        append_icon(data, file, large_icon);
        append_icon(data, file, small_icon);
        if (data.empty()) return;
        GdkDisplay* display = gdk_surface_get_display(surface);
        Display* xdisplay = gdk_x11_display_get_xdisplay(display);
        XChangeProperty(xdisplay, gdk_x11_surface_get_xid(surface),
                        gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_ICON"), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
        XFlush(xdisplay);
    });
}

}  // extern "C"
