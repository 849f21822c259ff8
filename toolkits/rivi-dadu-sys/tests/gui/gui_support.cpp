/*
 * Shared helpers for the GUI tests: a guard that turns GLib criticals into test failures, a wait
 * for a painted frame, a pixel reader for PNG files, and throwaway files and pictures. A rendering
 * check places its elements, waits in pump_frame, writes a snapshot to a temp_path file and
 * compares colours through png_pixel. Problems are reported with GoogleTest's non-fatal macros, so
 * a helper still returns to its caller and a test that must stop has to assert for itself.
 */
#include "gui/gui_support.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <unistd.h>

namespace rivi_dadu_sys::testing {

namespace {

void fail_on_critical(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer) noexcept
{
    ADD_FAILURE() << domain << " critical: " << message;
}

}  // namespace

CriticalsFail::CriticalsFail()
{
    // A GLib log handler belongs to one domain, so each gets its own, and the returned id must be
    // kept with its domain because removal needs both.
    for (const char* domain : {"Gtk", "Gdk", "GLib-GObject"})
        m_handlers.emplace_back(domain, g_log_set_handler(domain, G_LOG_LEVEL_CRITICAL, fail_on_critical, nullptr));
}

CriticalsFail::~CriticalsFail()
{
    for (const auto& [domain, id] : m_handlers) g_log_remove_handler(domain, id);
}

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
    // The size is stored before this check, so a caller gets it even with coordinates outside the
    // picture. The 0 returned then equals a fully transparent pixel.
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    std::uint32_t value;
    // Rows are packed without padding: in an 800-pixel-wide picture, pixel (24, 24) starts at byte
    // (24 * 800 + 24) * 4 = 76896.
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
    // The handler is connected before the draw is queued, so that frame cannot be missed. It
    // writes to a local variable, so it must be disconnected before returning, even after a
    // timeout.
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

BundledPicture::BundledPicture()
{
    static int count = 0;
    const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "images";
    std::filesystem::create_directories(folder);
    // The process id keeps test programs running in parallel apart, and the counter separates
    // pictures within one process.
    name = "test-" + std::to_string(::getpid()) + "-" + std::to_string(++count) + ".png";
    file = folder / name;
    std::vector<std::uint32_t> pixels(16 * 16, 0xFFFFFFFFu);
    GBytes* raw = g_bytes_new(pixels.data(), pixels.size() * 4);
    GdkTexture* texture = gdk_memory_texture_new(16, 16, GDK_MEMORY_DEFAULT, raw, 16 * 4);
    g_bytes_unref(raw);
    EXPECT_TRUE(gdk_texture_save_to_png(texture, file.c_str()));
    g_object_unref(texture);
}

BundledPicture::~BundledPicture()
{
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

}  // namespace rivi_dadu_sys::testing
