#pragma once
// Shared internals of the GTK host behind the flat interface.
//
// Threading: everything here runs on the UI thread, the thread that created the
// main window; only `zezi_xaml_post` (post_queue.hpp) is called from others.
// Handles: an ZeziXamlHandle is a heap cell holding one strong reference to a
// widget; every constructor or accessor makes a new cell. The widget's kind
// travels in its qdata so entry points can refuse the wrong kind quietly.
// Containment: every entry point is noexcept; guarded ones catch everything and
// return their neutral result (`guarded` below); every GLib/GTK callback is a
// noexcept trampoline.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "rivi_dadu_sys/zezi_xaml.h"
#include "shim/theme_rules.hpp"
#include "shim/zz_canvas.hpp"

struct ZeziXamlHandleCell {
    GtkWidget* widget;  // one strong reference
};

// One record shape for the main and the secondary windows, so the entry points
// that need only the window accept either.
struct ZeziXamlWindowRecord {
    GtkWindow* window = nullptr;  // null after destruction
    ZzCanvas* root = nullptr;     // window child; cover layer; draws the window background
    ZzCanvas* content = nullptr;  // the back end's views
    GtkWidget* menubar = nullptr;
    GtkWidget* toolbar = nullptr;
    bool secondary = false;
    std::uint64_t ctx = 0;
};

namespace rivi_dadu_sys {

enum class Kind : int {
    Unknown = 0,
    Canvas,      // container, window root or content canvas, scroll content
    Divider,
    Scroll,
    Label,
    Button,
    Toggle,
    Slider,
    TextBox,
    TextArea,
    DropDown,
    Segmented,
    Inline,
    ProgressBar,
    ProgressRing,
    Image,
};

void set_kind(GtkWidget* widget, Kind kind);
Kind kind_of(GtkWidget* widget);
// The kinds that take keyboard focus and an enabled state.
bool is_control(Kind kind);

// The widget's font size in pixels, from its Pango context (points at the
// context's resolution); 0 without a font.
double font_px(GtkWidget* widget);

// A new handle (a new reference; floating references are sunk).
ZeziXamlHandle make_handle(GtkWidget* widget);
// The handle's widget, or null for a null handle.
GtkWidget* widget_of(ZeziXamlHandle handle);
// The handle's widget when it has `kind`, else null.
GtkWidget* widget_of(ZeziXamlHandle handle, Kind kind);
ZzCanvas* canvas_of(ZeziXamlHandle handle);

using WindowRecord = ZeziXamlWindowRecord;

WindowRecord* main_window_record();
WindowRecord* window_record(ZeziXamlWindow window);  // ZeziHostWindow or ZeziSecondaryWindow

// Chrome layout of one window: places the bars and the content, returns the
// physical sizes the resize handlers receive.
struct ResizeReport {
    std::int32_t width = 0;
    std::int32_t height = 0;
};
ResizeReport run_chrome_layout(WindowRecord& record);
// Runs the chrome layout and reports the content size to the window's resize
// handler (main or secondary).
void relayout_and_report(WindowRecord& record);
// The window showing `widget`, or null.
WindowRecord* window_of_widget(GtkWidget* widget);
double window_scale_of(const WindowRecord& record);

// Handler slots (UI thread).
struct HandlerSlots {
    ZeziXamlCloseFn on_close = nullptr;
    ZeziXamlActivateFn on_activate = nullptr;
    ZeziXamlThemeFn on_theme = nullptr;
    ZeziXamlResizeFn on_resize = nullptr;
    ZeziXamlMenuFn on_menu = nullptr;
    ZeziXamlToolbarFn on_toolbar = nullptr;
    ZeziXamlResultFn on_result = nullptr;
    ZeziXamlLinkFn on_link = nullptr;
    ZeziXamlWindow2ResizeFn on_window2_resize = nullptr;
    ZeziXamlWindow2CloseFn on_window2_close = nullptr;
    ZeziXamlWindow2ActivateFn on_window2_activate = nullptr;
};
HandlerSlots& handlers();

// Shows the runs added to labels since they last showed theirs; done before
// every measurement and snapshot (labels.cpp).
void flush_label_runs();

// Theme state and its application to every window.
ThemeSources current_theme_sources();
bool theme_forced();
bool theme_dark();
void theme_read_override();
void theme_set_app_choice(ThemeChoice choice);
void apply_theme();  // root backgrounds and the toolkit's dark preference
void theme_watch_system(); // re-applies and calls the theme handler when the desktop's scheme changes
// Adds `css` to the styles of the program's display, above the theme's; false
// while no display is open (the caller asks again later).
bool add_display_style(const char* css);

// On X11, the application's name (when set) becomes the windows' class
// (window_icon.cpp).
void set_program_class();

// Secondary windows alive, in creation order.
std::vector<WindowRecord*>& secondary_windows();
// Builds a window's root and content canvases, its close, activate, key and
// size wiring, and shows it; waits for its first frame at most `wait_ms`.
void setup_window(WindowRecord& record, const char* title, int width, int height, int wait_ms);
// Forgets a destroyed window's toolbar items and segmented groups.
void toolbar_forget_window(WindowRecord* record);
// Hands a close request to the record's handler, always later, on the UI thread.
void request_close(WindowRecord* record);

// Runs `body` and returns its result; a failure inside gives `neutral`.
template <class R, class F>
R guarded(R neutral, F&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return neutral;
    }
}
template <class F>
void guarded(F&& body) noexcept
{
    try {
        body();
    } catch (...) {
    }
}

}  // namespace rivi_dadu_sys
