#include "gui/gui_support.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace rivi_dadu_sys::testing {

std::uint32_t png_pixel(const std::string& path, int x, int y, int* width, int* height)
{
    GError* error = nullptr;
    GdkTexture* texture = gdk_texture_new_from_filename(path.c_str(), &error);
    if (!texture) {
        ADD_FAILURE() << "cannot read " << path << ": " << (error ? error->message : "?");
        g_clear_error(&error);
        return 0;
    }
    const int w = gdk_texture_get_width(texture);
    const int h = gdk_texture_get_height(texture);
    if (width) *width = w;
    if (height) *height = h;
    std::vector<guchar> pixels(std::size_t(w) * h * 4);
    gdk_texture_download(texture, pixels.data(), std::size_t(w) * 4);  // native-endian ARGB32
    g_object_unref(texture);
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    std::uint32_t value;
    std::memcpy(&value, &pixels[(std::size_t(y) * w + x) * 4], 4);
    return value;
}

void pump_frame()
{
    auto* window = static_cast<GtkWidget*>(zezi_xaml_main_window());
    if (!window) return;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
    if (!clock) return;
    int frames = 0;
    const gulong id = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer count) noexcept {
                                           ++*static_cast<int*>(count);
                                       }),
                                       &frames);
    gtk_widget_queue_draw(window);
    EXPECT_TRUE(pump_until([&] { return frames > 0; })) << "no frame was painted";
    g_signal_handler_disconnect(clock, id);
}

std::string temp_path(const std::string& name)
{
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "rivi-dadu-sys-XXXXXX").string();
        const char* made = g_mkdtemp(pattern.data());
        std::filesystem::path dir = made ? made : std::filesystem::temp_directory_path();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        return dir;
    }();
    return (folder / name).string();
}

}  // namespace rivi_dadu_sys::testing
