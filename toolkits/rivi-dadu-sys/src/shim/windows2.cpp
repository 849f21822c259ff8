// Secondary windows: their own root and content canvases, a context value for
// their handlers, the main window's theme rules and loop.
#include <algorithm>
#include <cstdio>

#include "shim/host.hpp"
#include "shim/post_queue.hpp"
#include "shim/renderer_choice.hpp"

using namespace rivi_dadu_sys;

extern "C" {

ZeziSecondaryWindow zezi_xaml_window_new2(const char* title, int32_t width, int32_t height, uint64_t ctx,
                                       int32_t flags) noexcept
{
    if (!host_gtk_init()) return nullptr;  // no window can be made: no message
    ZeziSecondaryWindow record = nullptr;
    try {
        record = new WindowRecord;
        record->secondary = true;
        record->ctx = ctx;
        secondary_windows().push_back(record);
        setup_window(*record, title, width, height, 2000);
        if (flags != 0) {
            // A fixed-size tool window above the main window.
            gtk_window_set_resizable(record->window, FALSE);
            if (WindowRecord* main = main_window_record(); main && main->window)
                gtk_window_set_transient_for(record->window, main->window);
        }
        return record;
    } catch (...) {
        std::fprintf(stderr, "rivi-dadu: secondary window init failed\n");
        std::fflush(stderr);
        if (record) {
            std::erase(secondary_windows(), record);
            if (record->window) gtk_window_destroy(record->window);
            g_clear_object(&record->content);
            g_clear_object(&record->root);
            delete record;
        }
        return nullptr;
    }
}

ZeziXamlHandle zezi_xaml_window2_root(ZeziSecondaryWindow window) noexcept
{
    return make_handle(GTK_WIDGET(window->content));
}

void zezi_xaml_window2_destroy(ZeziSecondaryWindow window) noexcept
{
    if (!window) return;
    std::erase(secondary_windows(), window);
    toolbar_forget_window(window);
    g_clear_object(&window->menubar);
    g_clear_object(&window->toolbar);
    if (window->root) canvas_on_size_changed(window->root, nullptr);
    if (window->window) {
        g_signal_handlers_disconnect_by_data(window->window, window);
        gtk_window_destroy(window->window);
    }
    g_clear_object(&window->content);
    g_clear_object(&window->root);
    delete window;
    // The main window went first: the last window ends posting, as the main window's would.
    if (WindowRecord* main = main_window_record(); main && !main->window && secondary_windows().empty())
        post_queue_close();
}

void zezi_xaml_set_window2_handlers(ZeziXamlWindow2ResizeFn on_resize, ZeziXamlWindow2CloseFn on_close, ZeziXamlWindow2ActivateFn on_activate) noexcept
{
    handlers().on_window2_resize = on_resize;
    handlers().on_window2_close = on_close;
    handlers().on_window2_activate = on_activate;
}

}  // extern "C"
