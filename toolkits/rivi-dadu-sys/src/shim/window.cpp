// The main window, the loop, posting, close requests and the chrome layout.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>

#include "shim/accelerators.hpp"
#include "shim/chrome_layout.hpp"
#include "shim/host.hpp"
#include "shim/loop_probe.hpp"
#include "shim/post_queue.hpp"
#include "shim/renderer_choice.hpp"
#include "shim/text_formats.hpp"

namespace rivi_dadu_sys {

namespace {

ZeziHostWindow g_main = nullptr;  // published at the end of creation; never freed
// zezi_xaml_quit sets both values and zezi_xaml_run reads them. They are atomic, so the quit may
// come from another thread than the loop's.
std::atomic<bool> g_quit_requested{false};
std::atomic<int> g_exit_code{0};

// Rethrows the exception in flight just to reach its message. A terminate without an exception, or
// with one not derived from std::exception, is reported as "unknown".
[[noreturn]] void on_terminate() noexcept
{
    const char* what = "unknown";
    try {
        if (auto failure = std::current_exception()) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "QUENDBG xaml unhandled: hr=0x%08X msg=%s\n", 0x8000FFFFu, what);
    std::fflush(stderr);
    std::abort();
}

// Compares addresses only and never reads through `record`, so it can be asked about a record that
// may no longer exist.
bool contains_secondary(WindowRecord* record)
{
    for (WindowRecord* w : secondary_windows())
        if (w == record) return true;
    return false;
}

// Runs from the post queue, some time after request_close pushed it, so the window may have gone
// in between. The program's handler is therefore not called from inside GTK's close signal.
void deliver_close(void* data) noexcept
{
    auto* record = static_cast<WindowRecord*>(data);
    if (record == g_main) {
        if (handlers().on_close) handlers().on_close();
        return;
    }
    // The order matters: the list is searched first, and `record` is read only once it is known to
    // be there.
    if (!contains_secondary(record) || !record->window) return;  // destroyed meanwhile
    // The window stays, as the main window does: the program may keep it open (it
    // asks first whether changes not saved may be lost) and destroys it otherwise.
    if (handlers().on_window2_close) handlers().on_window2_close(record->ctx);
}

gboolean on_close_request(GtkWindow*, gpointer data) noexcept
{
    request_close(static_cast<WindowRecord*>(data));
    return TRUE;  // the handler decides; the window stays
}

// The main window reports 2 for active and 3 for inactive, a secondary one 1 and 0. The main
// window is not compared with g_main, so its activation is reported even while it is still being
// created; a secondary window stays silent until it is in the list.
void on_active_changed(GObject* object, GParamSpec*, gpointer data) noexcept
{
    auto* record = static_cast<WindowRecord*>(data);
    const bool active = gtk_window_is_active(GTK_WINDOW(object));
    if (!record->secondary) {
        if (handlers().on_activate) handlers().on_activate(active ? 2 : 3);
    } else if (contains_secondary(record) && handlers().on_window2_activate) {
        handlers().on_window2_activate(record->ctx, active ? 1 : 0);
    }
}

gboolean on_key_pressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer) noexcept
{
    const auto key = virtual_key_from_keyval(keyval);
    if (!key) return FALSE;
    const AcceleratorEntry* entry = accelerator_table().match(*key, modifiers_from_state(state));
    // FALSE lets the key travel on to the focused widget, so typing works wherever no accelerator
    // matches. A matched key is consumed with TRUE.
    if (!entry || !entry->action) return FALSE;
    guarded([&] {
        auto action = entry->action;  // the action may rebuild the table
        action();
    });
    return TRUE;
}

// Pumps the loop until the window has painted once, at most `wait_ms`. Posted
// work waits: the program opens windows from inside its own tree operations.
void wait_for_first_frame(GtkWindow* window, int wait_ms)
{
    const PostHold hold;
    bool painted = false;
    // An unrealized window has no frame clock. Nothing can then set `painted`, and the loop below
    // runs for the full `wait_ms`.
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
    gulong id = 0;
    if (clock) {
        id = g_signal_connect(clock, "after-paint",
                              G_CALLBACK(+[](GdkFrameClock*, gpointer flag) noexcept { *static_cast<bool*>(flag) = true; }),
                              &painted);
    }
    // The clock counts microseconds, so 4000 ms become 4,000,000. It is monotonic, so a change of
    // the system time does not alter the wait.
    const gint64 deadline = g_get_monotonic_time() + gint64{wait_ms} * 1000;
    while (!painted && g_get_monotonic_time() < deadline) {
        // The iteration must not block, or an idle loop could sleep past the deadline. With
        // nothing to dispatch, a 1 ms sleep keeps the wait from spinning.
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    // The handler writes to `painted` on this stack frame, so it must be gone before the function
    // returns.
    if (clock) g_signal_handler_disconnect(clock, id);
}

// Takes the scale from the first monitor, because no window exists yet to ask. Every path returns
// a value above zero, so callers can divide by it.
double initial_scale()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return 1.0;
    GListModel* monitors = gdk_display_get_monitors(display);
    if (g_list_model_get_n_items(monitors) == 0) return 1.0;
    // The list hands out a reference of its own, which is released once the scale has been read.
    auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 0));
    const int scale = gdk_monitor_get_scale_factor(monitor);
    g_object_unref(monitor);
    return scale > 0 ? scale : 1.0;
}

}  // namespace

// Does nothing once the native window is gone, although the record and its canvases live on.
// Otherwise it lays out first, so the handler hears the sizes that are now in force.
void relayout_and_report(WindowRecord& record)
{
    if (!record.window) return;
    const ResizeReport report = run_chrome_layout(record);
    if (!record.secondary) {
        if (handlers().on_resize) handlers().on_resize(report.width, report.height);
    } else if (handlers().on_window2_resize) {
        handlers().on_window2_resize(record.ctx, report.width, report.height);
    }
}

// Gives null for a widget that is in no window, and also for the main window's widgets until
// g_main is set at the end of creation.
WindowRecord* window_of_widget(GtkWidget* widget)
{
    GtkRoot* root = widget ? gtk_widget_get_root(widget) : nullptr;
    if (!root) return nullptr;
    if (g_main && g_main->window && GTK_WIDGET(g_main->window) == GTK_WIDGET(root)) return g_main;
    for (WindowRecord* w : secondary_windows())
        if (w->window && GTK_WIDGET(w->window) == GTK_WIDGET(root)) return w;
    return nullptr;
}

WindowRecord* main_window_record() { return g_main; }

WindowRecord* window_record(ZeziXamlWindow window) { return window; }

// Built on first use and returned by reference, so callers work on the one shared list.
std::vector<WindowRecord*>& secondary_windows()
{
    static std::vector<WindowRecord*> windows;
    return windows;
}

// Falls back to 1.0 for a destroyed or unrealized window, so run_chrome_layout can divide by the
// result.
double window_scale_of(const WindowRecord& record)
{
    if (!record.window || !gtk_widget_get_realized(GTK_WIDGET(record.window))) return 1.0;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(record.window));
    return scale > 0 ? scale : 1.0;
}

// Places the menu bar, the toolbar and the content from top to bottom. The client size goes into
// chrome_layout in device pixels, while the frames are set in GTK's logical units: a root 800
// units wide at scale 2 gives a client width of 1600 and a bar width of 800 again.
ResizeReport run_chrome_layout(WindowRecord& record)
{
    if (!record.root) return {};
    ChromeInput input;
    input.scale = window_scale_of(record);
    input.client_width = static_cast<std::int32_t>(std::lround(gtk_widget_get_width(GTK_WIDGET(record.root)) * input.scale));
    input.client_height = static_cast<std::int32_t>(std::lround(gtk_widget_get_height(GTK_WIDGET(record.root)) * input.scale));
    const int bar_width = static_cast<int>(std::lround(input.client_width / input.scale));
    int menu_h = 0, tool_h = 0;
    if (record.menubar) {
        // -1 asks for the height without a width limit. The toolbar below is measured at the real
        // bar width, as its height may depend on it. An absent bar keeps height 0 here.
        gtk_widget_measure(record.menubar, GTK_ORIENTATION_VERTICAL, -1, nullptr, &menu_h, nullptr, nullptr);
        input.menu_height = menu_h;
    }
    if (record.toolbar) {
        gtk_widget_measure(record.toolbar, GTK_ORIENTATION_VERTICAL, bar_width, nullptr, &tool_h, nullptr, nullptr);
        input.toolbar_height = tool_h;
    }
    const ChromeLayout layout = chrome_layout(input);
    if (record.menubar) set_frame(record.menubar, 0, 0, bar_width, menu_h);
    if (record.toolbar) set_frame(record.toolbar, 0, static_cast<int>(layout.toolbar_top), bar_width, tool_h);
    if (record.content)
        set_frame(GTK_WIDGET(record.content), 0, static_cast<int>(layout.content_top), bar_width,
                  static_cast<int>(std::lround(layout.content_height)));
    return {layout.out_width, layout.out_height};
}

// Both the window's close button and the program's own request come through here and end in
// deliver_close. Null is ignored.
void request_close(WindowRecord* record)
{
    if (record) post_queue_push(deliver_close, record);
}

namespace {

// GtkWindow binds Ctrl+Shift+I and Ctrl+Shift+D to its interactive debugger, and
// its bindings run before the menu bar's shortcuts. Declining the binding lets the
// key go on to the program's own accelerators in every window (dialogs included,
// as their classes copy this one's); GTK_DEBUG=interactive still opens the debugger.
void leave_debugging_keys_to_the_program()
{
    // The static's initialiser runs once, however many windows are set up. The class reference is
    // kept for good, so the changed class is not unloaded.
    static const bool done = [] {
        auto* window_class = static_cast<GtkWindowClass*>(g_type_class_ref(GTK_TYPE_WINDOW));
        window_class->enable_debugging = [](GtkWindow*, gboolean) noexcept -> gboolean { return FALSE; };
        return true;
    }();
    (void)done;
}

}  // namespace

// Fills `record` and returns only after the first frame or the timeout, with a first layout done.
// The signal handlers keep the address of `record`, so it must not move and must outlive the
// window.
void setup_window(WindowRecord& record, const char* title, int width, int height, int wait_ms)
{
    leave_debugging_keys_to_the_program();
    const double scale = initial_scale();
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    record.window = window;
    gtk_window_set_title(window, text_in(title).c_str());
    // The requested size is in device pixels and GTK wants logical units: 1600 at scale 2 becomes
    // 800.
    gtk_window_set_default_size(window, static_cast<int>(std::lround(width / scale)),
                                static_cast<int>(std::lround(height / scale)));
    // The record keeps its canvases alive after the native window is destroyed.
    record.root = ZZ_CANVAS(g_object_ref_sink(canvas_new()));
    set_kind(GTK_WIDGET(record.root), Kind::Canvas);
    canvas_set_background(record.root, solid_background(theme_dark()));
    gtk_window_set_child(window, GTK_WIDGET(record.root));
    record.content = ZZ_CANVAS(g_object_ref_sink(canvas_new()));
    set_kind(GTK_WIDGET(record.content), Kind::Canvas);
    canvas_append(record.root, GTK_WIDGET(record.content));

    g_signal_connect(window, "close-request", G_CALLBACK(on_close_request), &record);
    g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active_changed), &record);
    GtkEventController* keys = gtk_event_controller_key_new();
    // In the capture phase the window sees a key before the focused widget does, so an accelerator
    // wins over, for example, a text field.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key_pressed), nullptr);
    gtk_widget_add_controller(GTK_WIDGET(window), keys);

    // Presenting realizes the window, which gives wait_for_first_frame its frame clock. The layout
    // comes after the wait, since the root has no size until it has been allocated one.
    gtk_window_present(window);
    wait_for_first_frame(window, wait_ms);
    run_chrome_layout(record);
    // Connected last, so size changes during the wait above do not reach the program's resize
    // handler through this callback.
    canvas_on_size_changed(record.root, [rec = &record](int, int) { relayout_and_report(*rec); });
}

}  // namespace rivi_dadu_sys

using namespace rivi_dadu_sys;

extern "C" {

// Creates the main window and gives null when no display opens or an exception is thrown. The
// terminate handler, program class and theme are set up before the window, whose background
// already depends on the theme.
ZeziHostWindow zezi_xaml_window_new(const char* title, int32_t width, int32_t height, int32_t min_width,
                                 int32_t min_height) noexcept
{
    try {
        if (!host_gtk_init()) {
            std::fprintf(stderr, "rivi-dadu: XAML Islands init failed: hr=0x%08X %s\n", 0x80004005u,
                         "no display could be opened");
            std::fflush(stderr);
            return nullptr;
        }
        std::set_terminate(on_terminate);
        set_program_class();
        theme_read_override();
        theme_watch_system();
        auto* record = new WindowRecord;
        const double scale = initial_scale();
        setup_window(*record, title, width, height, 4000);
        // The root's size request is the window's minimum size.
        gtk_widget_set_size_request(GTK_WIDGET(record->root),
                                    min_width > 0 ? static_cast<int>(std::lround(min_width / scale)) : -1,
                                    min_height > 0 ? static_cast<int>(std::lround(min_height / scale)) : -1);
        apply_theme();
        // Published before posting opens, so a close request taken from the queue finds the main
        // window and is not dropped as an unknown record.
        g_main = record;
        post_queue_open();
        if (loop_probe_wanted()) loop_probe_start(record->window);
        return record;
    } catch (...) {
        std::fprintf(stderr, "rivi-dadu: XAML Islands init failed (an exception of unknown kind)\n");
        std::fflush(stderr);
        return nullptr;
    }
}

// The program's tree hangs below the content canvas, which leaves out the menu bar and toolbar;
// the cover layer is the root canvas around all of them. `window` must not be null here.
ZeziXamlHandle zezi_xaml_window_root(ZeziHostWindow window) noexcept
{
    return make_handle(GTK_WIDGET(window->content));
}

ZeziXamlHandle zezi_xaml_window_cover_layer(ZeziHostWindow window) noexcept
{
    return window && window->root ? make_handle(GTK_WIDGET(window->root)) : nullptr;
}

// A null window means the main one. The size is in logical units, not multiplied by the scale, and
// is 0 by 0 once the window is destroyed; either output pointer may be null.
void zezi_xaml_window_size(ZeziXamlWindow window, double* width, double* height) noexcept
{
    const WindowRecord* record = window ? window_record(window) : main_window_record();
    double w = 0, h = 0;
    if (record && record->root && record->window) {
        w = gtk_widget_get_width(GTK_WIDGET(record->root));
        h = gtk_widget_get_height(GTK_WIDGET(record->root));
    }
    if (width) *width = w;
    if (height) *height = h;
}

double zezi_xaml_window_scale(ZeziXamlWindow window) noexcept
{
    const WindowRecord* record = window ? window_record(window) : main_window_record();
    return record ? window_scale_of(*record) : 1.0;
}

// Unlike the size and scale queries, null does not stand for the main window here: the call then
// does nothing.
void zezi_xaml_window_set_title(ZeziXamlWindow window, const char* title) noexcept
{
    WindowRecord* record = window_record(window);
    if (record && record->window) gtk_window_set_title(record->window, text_in(title).c_str());
}

void zezi_xaml_window_show(ZeziHostWindow window) noexcept
{
    if (window && window->window) gtk_window_present(window->window);
}

void zezi_xaml_window_activate(ZeziXamlWindow window) noexcept
{
    WindowRecord* record = window_record(window);
    if (record && record->window) gtk_window_present(record->window);
}

void zezi_xaml_window_request_close(ZeziXamlWindow window) noexcept { request_close(window_record(window)); }

void zezi_xaml_destroy_window(void) noexcept
{
    if (!g_main || !g_main->window) return;
    // The field is cleared before GTK tears the window down, so code that runs during the
    // destruction already sees it as gone, and a second call returns early. The record stays
    // allocated.
    GtkWindow* window = std::exchange(g_main->window, nullptr);
    // Posting is the whole program's: it ends with the last window, not with the first.
    if (secondary_windows().empty()) post_queue_close();
    gtk_window_destroy(window);
}

void* zezi_xaml_main_window(void) noexcept { return g_main ? g_main->window : nullptr; }

// Calls the new handler at once with the current layout, so a program that registers after
// creation still learns the first size. Null removes the handler.
void zezi_xaml_window_on_resize(ZeziHostWindow, ZeziXamlResizeFn handler) noexcept
{
    handlers().on_resize = handler;
    if (g_main && g_main->window && handler) {
        const ResizeReport report = run_chrome_layout(*g_main);
        handler(report.width, report.height);
    }
}

// Gives 1 when the work was queued and 0 when the queue refused it.
int32_t zezi_xaml_post(ZeziXamlPostFn fn, void* data) noexcept { return post_queue_push(fn, data) ? 1 : 0; }

// Blocks in each iteration until something happens. A quit requested before the call ends it at
// once with that exit code.
int32_t zezi_xaml_run(ZeziHostWindow) noexcept
{
    while (!g_quit_requested.load()) g_main_context_iteration(nullptr, TRUE);
    // Cleared so that a later run does not stop immediately on the old request.
    g_quit_requested = false;
    return g_exit_code.load();
}

void zezi_xaml_quit(int32_t code) noexcept
{
    // The code is stored before the flag, so a loop that sees the flag also reads this code. The
    // wakeup is needed because a blocked iteration would not look at the flag until some other
    // event arrived.
    g_exit_code = code;
    g_quit_requested = true;
    g_main_context_wakeup(nullptr);
}

// Each setter replaces the one handler of its kind for the whole program. Unlike the resize
// handler, none of them is called back with the current state. A null close or activate handler
// just silences those reports.
void zezi_xaml_set_close_handler(ZeziXamlCloseFn fn) noexcept { handlers().on_close = fn; }
void zezi_xaml_set_activate_handler(ZeziXamlActivateFn fn) noexcept { handlers().on_activate = fn; }
void zezi_xaml_set_theme_handler(ZeziXamlThemeFn fn) noexcept { handlers().on_theme = fn; }
void zezi_xaml_set_menu_handler(ZeziXamlMenuFn fn) noexcept { handlers().on_menu = fn; }
void zezi_xaml_set_toolbar_handler(ZeziXamlToolbarFn fn) noexcept { handlers().on_toolbar = fn; }
void zezi_xaml_set_result_handler(ZeziXamlResultFn fn) noexcept { handlers().on_result = fn; }
void zezi_xaml_set_link_handler(ZeziXamlLinkFn fn) noexcept { handlers().on_link = fn; }

}  // extern "C"
