// Message dialogs, prompts, file choosers and opening URIs. Each presentation
// is keyed by the caller's sink; its completion erases the entry and reports
// once, always on the UI thread. A presentation that cannot be shown reports
// "no result" at once instead of leaving the caller waiting.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "shim/host.hpp"
#include "shim/renderer_choice.hpp"
#include "shim/test_hooks.hpp"
#include "shim/text_formats.hpp"
#include "zezi_base/log.hpp"

// After GTK: Xlib's macros (None, Status, ...) would clash with its headers.
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>

using namespace rivi_dadu_sys;

namespace {

// What is on show for one sink. The pointers are plain, so copying an entry takes no further
// reference: whoever takes an entry out of the table must pass it to `release` once. `picking` can
// be true while `chooser` is null, when a test hook answers in place of the native chooser.
struct Pending {
    GtkWindow* dialog = nullptr;             // dialogs and prompts; a reference is held
    GtkFileChooserNative* chooser = nullptr;  // file choosers; a reference is held
    bool picking = false;                     // a file pick awaits its answer
};

// The table has no lock, so it is for the UI thread alone; answers from other threads come in
// through `answer_pick`. References to an entry stay valid while other sinks are added or erased,
// as std::map guarantees.
std::map<ZeziResultSink, Pending>& pending()
{
    static std::map<ZeziResultSink, Pending> table;
    return table;
}

std::function<void(testing::FilePick)> g_file_chooser;
std::function<void(const std::string&)> g_uri_launcher;

// Returns what the handler returns, or 0 when none is set. The text pointer belongs to `result`,
// so it holds only for the length of the call.
int64_t report_result(ZeziResultSink sink, const PresentResult& result)
{
    if (ZeziXamlResultFn handler = handlers().on_result)
        return handler(sink, static_cast<int32_t>(result.kind), result.value, result.text.c_str());
    return 0;
}

// Erases the sink's entry; false when there was none (the result was reported already).
bool take(ZeziResultSink sink, Pending* out = nullptr)
{
    auto it = pending().find(sink);
    if (it == pending().end()) return false;
    if (out) *out = it->second;
    // Erasing before anything is reported is what makes a result single: a second completion for
    // the same sink finds no entry and stops.
    pending().erase(it);
    return true;
}

// Destroying takes the window or chooser off the screen, and the unref then gives back the
// reference the table's entry held. `gtk_window_destroy` does not emit "close-request", so this
// does not lead back into `complete_dialog`.
void release(const Pending& entry)
{
    if (entry.dialog) {
        gtk_window_destroy(entry.dialog);
        g_object_unref(entry.dialog);
    }
    if (entry.chooser) {
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(entry.chooser));
        g_object_unref(entry.chooser);
    }
}

// Counts dialogs and prompts alone; a file pick in progress does not stop a dialog from being
// shown.
bool dialog_open()
{
    for (const auto& [sink, entry] : pending())
        if (entry.dialog) return true;
    return false;
}

// --- dialogs and prompts ---

struct DialogCompletion {
    ZeziResultSink sink;
    std::size_t buttons = 0;          // message dialogs
    // Also the mark that tells the two kinds apart: non-null means a prompt. The field belongs to
    // the dialog window and must be read before that window is released.
    GtkEditable* entry = nullptr;     // prompts
};

// How a dialog was ended. `Other` covers the third button, a prompt's cancel button, Escape and
// the window's close button alike.
enum class Ending { Primary, Secondary, Other };

// The one way out for dialogs and prompts, reached from a button or from a close request. It takes
// the entry, works out the result, destroys the window and only then reports, so the handler runs
// with the table already free for another dialog.
void complete_dialog(const DialogCompletion& c, Ending ending) noexcept
{
    try {
        Pending entry;
        if (!take(c.sink, &entry)) return;
        PresentResult result;
        if (c.entry) {
            // Any other ending leaves `result` at its default, which stands for no result.
            // Confirming an empty field still gives a text result, with an empty string.
            if (ending == Ending::Primary) result = {ResultKind::Text, 0, gtk_editable_get_text(c.entry)};
        } else {
            // The third button and closing the window map to the same outcome; the button count
            // goes along to `dialog_result`, which makes the final result from both.
            const DialogOutcome outcome = ending == Ending::Primary     ? DialogOutcome::Primary
                                          : ending == Ending::Secondary ? DialogOutcome::Secondary
                                                                        : DialogOutcome::Dismissed;
            result = dialog_result(c.buttons, outcome);
        }
        release(entry);  // the result holds its own copy of the text
        // `c` lives in the data of the signal closure. GObject keeps that closure referenced while
        // its handler runs, so the sink can still be read here although the window is already
        // destroyed.
        report_result(c.sink, result);
    } catch (...) {
    }
}

// Data of one button's "clicked" handler. Each button has its own heap copy, freed when its
// closure goes.
struct ButtonData {
    DialogCompletion completion;
    Ending ending;
};

void on_dialog_button(GtkButton*, gpointer data) noexcept
{
    const auto* d = static_cast<ButtonData*>(data);
    complete_dialog(d->completion, d->ending);
}

gboolean on_dialog_close_request(GtkWindow*, gpointer data) noexcept
{
    complete_dialog(*static_cast<DialogCompletion*>(data), Ending::Other);
    return TRUE;  // completion destroys the window itself
}

// A modal window over `parent` with a title, an optional body and a row of buttons.
GtkWindow* build_dialog(GtkWindow* parent, const std::string& title, GtkWidget* body,
                        const DialogCompletion& completion, const std::vector<std::pair<std::string, Ending>>& buttons)
{
    GtkWindow* dialog = GTK_WINDOW(gtk_window_new());
    // This is the reference that the table's entry holds and `release` gives back.
    g_object_ref_sink(dialog);
    gtk_window_set_modal(dialog, TRUE);
    gtk_window_set_resizable(dialog, FALSE);
    if (parent) gtk_window_set_transient_for(dialog, parent);
    gtk_window_set_title(dialog, title.c_str());
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    for (auto margin : {gtk_widget_set_margin_top, gtk_widget_set_margin_bottom, gtk_widget_set_margin_start,
                        gtk_widget_set_margin_end})
        margin(column, 18);
    if (body) gtk_box_append(GTK_BOX(column), body);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_halign(row, GTK_ALIGN_END);
    // The position decides the widget name and the default: index 0 becomes
    // "zezi-dialog-button-0", is highlighted and answers Enter. With an empty list there is no
    // default, and only Escape or the window's close button ends the dialog.
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        GtkWidget* button = gtk_button_new_with_label(buttons[i].first.c_str());
        gtk_widget_set_name(button, ("zezi-dialog-button-" + std::to_string(i)).c_str());
        if (i == 0) {
            gtk_widget_add_css_class(button, "suggested-action");
            // Enter in the prompt's field (it activates the default) chooses it.
            gtk_window_set_default_widget(dialog, button);
        }
        // The completion is copied because `completion` is usually the caller's temporary and the
        // click comes long after this function has returned.
        g_signal_connect_data(button, "clicked", G_CALLBACK(on_dialog_button), new ButtonData{completion, buttons[i].second},
                              [](gpointer p, GClosure*) noexcept { delete static_cast<ButtonData*>(p); },
                              GConnectFlags(0));
        gtk_box_append(GTK_BOX(row), button);
    }
    gtk_box_append(GTK_BOX(column), row);
    gtk_window_set_child(dialog, column);
    // The close handler gets a copy of its own as well, so its lifetime does not depend on the
    // buttons.
    g_signal_connect_data(dialog, "close-request", G_CALLBACK(on_dialog_close_request), new DialogCompletion(completion),
                          [](gpointer p, GClosure*) noexcept { delete static_cast<DialogCompletion*>(p); },
                          GConnectFlags(0));
    // Escape closes the dialog like its window's close button.
    GtkEventController* shortcuts = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(shortcuts),
                                         gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                                                          gtk_named_action_new("window.close")));
    // The widget takes over the controller here, as the controller took over the shortcut, so
    // neither is unreferenced.
    gtk_widget_add_controller(GTK_WIDGET(dialog), shortcuts);
    return dialog;
}

// A host window counts only when it exists and has both its root and its GTK window.
bool can_present(ZeziHostWindow window) { return window && window->root && window->window; }

// --- file choosers ---

struct PickAnswer {
    ZeziResultSink sink;
    std::string path;
};

// Runs once per queued answer. If the sink has been completed in the meantime, `take` fails and
// the answer is dropped, so a cancel racing with the user's choice still gives one report: the
// first in the queue wins.
gboolean deliver_pick(gpointer data) noexcept
{
    auto* answer = static_cast<PickAnswer*>(data);
    try {
        Pending entry;
        if (take(answer->sink, &entry)) {
            release(entry);
            report_result(answer->sink, answer->path.empty()
                                            ? PresentResult{}
                                            : PresentResult{ResultKind::Paths, 0, answer->path});
        }
    } catch (...) {
    }
    // Placed after the catch so that the answer is freed even when the step above throws.
    delete answer;
    return G_SOURCE_REMOVE;
}

// Any thread: the answer always reaches the result handler from the UI thread's loop.
void answer_pick(ZeziResultSink sink, std::string path)
{
    // GLib allows adding an idle source from any thread. The default priority lets the answer run
    // alongside ordinary events instead of waiting until the loop has nothing else to do.
    g_idle_add_full(G_PRIORITY_DEFAULT, deliver_pick, new PickAnswer{sink, std::move(path)}, nullptr);
}

void on_chooser_response(GtkNativeDialog* dialog, int response, gpointer sink) noexcept
{
    char* local = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
            // This is null for a file with no local path, such as one on some remote locations;
            // the pick is then answered as cancelled.
            local = g_file_get_path(file);
            g_object_unref(file);
        }
    }
    // The answer is queued, not reported here, because reporting also releases the chooser, and
    // this handler is still running inside that chooser's own signal.
    guarded([&] { answer_pick(sink, local ? local : ""); });
    g_free(local);
}

void present_file(ZeziResultSink sink, bool save, const char* default_name, const char* filter, ZeziHostWindow window)
{
    // One pick at a time over all sinks: a second one is refused at once with no result. An entry
    // under the same sink does not count as another.
    const bool another_pending = [&] {
        for (const auto& [other, entry] : pending())
            if (other != sink && entry.picking) return true;
        return false;
    }();
    pending()[sink];
    if (!can_present(window) || another_pending) {
        take(sink);
        report_result(sink, {});
        return;
    }
    try {
        const std::string units = text_in(filter);
        // Both forms of the filter are worked out from the same string, so a test hook sees them
        // whichever kind of pick it is; the native chooser below uses only the one that fits
        // `save`.
        testing::FilePick pick{save, open_patterns(units), save_choices(units), text_in(default_name), {}};
        // Set before any chooser exists, since `zezi_xaml_cancel_pending` goes by this flag and
        // must also work for a pick handed to the hook.
        pending()[sink].picking = true;
        // The hook replaces the native chooser but answers through the same queue, so it may call
        // `complete` from any thread, even before it returns.
        if (g_file_chooser) {
            pick.complete = [sink](std::string path) { answer_pick(sink, std::move(path)); };
            g_file_chooser(std::move(pick));
            return;
        }
        GtkFileChooserNative* chooser =
            gtk_file_chooser_native_new(nullptr, window->window,
                                        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
                                        nullptr);
        // Stored before the chooser is set up: if a later step throws, the catch below finds it in
        // the entry and releases it.
        pending()[sink].chooser = chooser;
        GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
        // Null when the user has no documents directory set; the chooser then picks its own
        // starting folder.
        if (const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) {
            GFile* folder = g_file_new_for_path(documents);
            gtk_file_chooser_set_current_folder(files, folder, nullptr);
            g_object_unref(folder);
        }
        if (save) {
            // Saving offers one filter per choice, for the user to switch between. Opening,
            // further down, puts all patterns into a single filter, so files of every accepted
            // kind show together.
            for (const FileFilterChoice& choice : pick.save_choices) {
                GtkFileFilter* f = gtk_file_filter_new();
                gtk_file_filter_set_name(f, choice.label.c_str());
                for (const std::string& pattern : choice.patterns) gtk_file_filter_add_pattern(f, pattern.c_str());
                gtk_file_chooser_add_filter(files, f);
                g_object_unref(f);
            }
            if (!pick.default_name.empty()) gtk_file_chooser_set_current_name(files, pick.default_name.c_str());
        } else {
            GtkFileFilter* f = gtk_file_filter_new();
            for (const std::string& pattern : pick.open_patterns) gtk_file_filter_add_pattern(f, pattern.c_str());
            gtk_file_chooser_add_filter(files, f);
            g_object_unref(f);
        }
        // The sink itself is the handler's data, so nothing has to be freed with the connection.
        g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), sink);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    } catch (...) {
        Pending entry;
        // The entry may already be gone, in which case the result was reported and must not be
        // reported again.
        if (take(sink, &entry)) {
            release(entry);
            report_result(sink, {});
        }
    }
}

// --- the notice of a start without a main window ---

void on_notice_destroyed(GtkWidget*, gpointer loop) noexcept { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

// Destroying the window emits "destroy", which ends the notice's loop through
// `on_notice_destroyed`.
void on_notice_button(GtkButton*, gpointer window) noexcept { gtk_window_destroy(GTK_WINDOW(window)); }

// A window with no parent is put where the X server or the window manager likes
// (a corner, or partly off the screen); a notice shown before any other window
// asks for the middle of the screen instead. Wayland compositors place it themselves.
void centre_on_screen(GtkWindow* window)
{
    // Realizing creates the surface, and with it the X window, without showing it, so the position
    // can be set before the window first appears.
    gtk_widget_realize(GTK_WIDGET(window));
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return;
    GdkDisplay* display = gdk_surface_get_display(surface);
    GListModel* monitors = gdk_display_get_monitors(display);
    GdkMonitor* monitor = gdk_x11_display_get_primary_monitor(display);
    // The primary monitor is borrowed, while `g_list_model_get_item` returns a reference of its
    // own. Taking one here lets the single unref below serve both cases.
    if (monitor) g_object_ref(monitor);
    else if (g_list_model_get_n_items(monitors) > 0) monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0));
    if (!monitor) return;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    g_object_unref(monitor);
    int width = 0, height = 0;
    gtk_widget_measure(GTK_WIDGET(window), GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &width, nullptr, nullptr);
    // The height is measured for the width just found, because the message wraps and its height
    // depends on how wide it is.
    gtk_widget_measure(GTK_WIDGET(window), GTK_ORIENTATION_VERTICAL, width, nullptr, &height, nullptr, nullptr);
    const int scale = gdk_surface_get_scale_factor(surface);
    // GDK counts in application pixels and X in device pixels, hence the scale. On a 1920 wide
    // monitor at x 0, a 480 wide window gives (1920 - 480) / 2 = 720, which is 1440 at scale 2. A
    // window wider than the monitor would give a negative offset; the maximum with 0 puts it at
    // the monitor's left edge.
    const int x = (area.x + std::max(0, (area.width - width) / 2)) * scale;
    const int y = (area.y + std::max(0, (area.height - height) / 2)) * scale;
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    const Window xid = gdk_x11_surface_get_xid(surface);
    XMoveWindow(xdisplay, xid, x, y);
    // Window managers keep a position the program asked for only when it says so.
    XSizeHints* hints = XAllocSizeHints();
    long supplied = 0;
    // The hints already on the window are read first and then added to, because setting them
    // replaces the whole property and would otherwise drop those set before, such as size limits.
    XGetWMNormalHints(xdisplay, xid, hints, &supplied);
    hints->flags |= PPosition | USPosition;
    hints->x = x;
    hints->y = y;
    XSetWMNormalHints(xdisplay, xid, hints);
    XFree(hints);
    // Xlib buffers requests; this sends the move and the hints now.
    XFlush(xdisplay);
}

std::string scheme_of(const std::string& uri)
{
    const std::size_t colon = uri.find(':');
    return colon == std::string::npos || colon > 32 ? std::string("(none)") : uri.substr(0, colon);
}

}  // namespace

namespace rivi_dadu_sys::testing {
// An empty function brings the native chooser back.
void set_file_chooser(std::function<void(FilePick)> chooser) { g_file_chooser = std::move(chooser); }
void set_uri_launcher(std::function<void(const std::string&)> launcher) { g_uri_launcher = std::move(launcher); }
}  // namespace rivi_dadu_sys::testing

extern "C" {

// Returns 0 once the dialog is on show, with the result following through the handler. When it is
// refused, the handler is called before this returns and its value is passed on.
int64_t zezi_xaml_present_dialog(ZeziResultSink sink, const char* title, const char* message, const char* buttons,
                                 const char*, ZeziHostWindow window) noexcept
{
    return guarded<int64_t>(0, [&]() -> int64_t {
        // One modal dialog at a time: one that cannot be shown reports no result at once.
        if (!can_present(window) || dialog_open()) return report_result(sink, {});
        std::vector<std::string> titles = split_units(text_in(buttons));
        // There are only three endings, given out by position: the first title is primary, the
        // second secondary, the third other. With four titles the last is dropped, and the count
        // passed to the completion is 3.
        if (titles.size() > 3) titles.resize(3);
        const Ending endings[] = {Ending::Primary, Ending::Secondary, Ending::Other};
        std::vector<std::pair<std::string, Ending>> row;
        for (std::size_t i = 0; i < titles.size(); ++i) row.emplace_back(titles[i], endings[i]);
        const std::string text = text_in(message);
        GtkWidget* body = nullptr;
        // An empty message adds no label, so the dialog holds just its buttons.
        if (!text.empty()) {
            body = gtk_label_new(text.c_str());
            gtk_label_set_wrap(GTK_LABEL(body), TRUE);
            gtk_label_set_xalign(GTK_LABEL(body), 0.0f);
            gtk_label_set_max_width_chars(GTK_LABEL(body), 60);
        }
        GtkWindow* dialog = build_dialog(window->window, text_in(title), body, {sink, titles.size(), nullptr}, row);
        // The entry has to be filled before the user can answer, since `complete_dialog` reports
        // nothing for a sink it cannot find in the table.
        Pending& entry = pending()[sink];
        if (entry.dialog) release(Pending{entry.dialog, nullptr, false});
        entry.dialog = dialog;
        gtk_window_present(dialog);
        return 0;
    });
}

// Follows the same course as a message dialog and shares its limit of one at a time, but with a
// text field in the body and two fixed buttons. Confirming gives the field's text; every other
// ending gives no result.
int64_t zezi_xaml_present_prompt(ZeziResultSink sink, const char* title, const char* message, const char* placeholder,
                                 const char* text, const char* ok, const char* cancel, ZeziHostWindow window) noexcept
{
    return guarded<int64_t>(0, [&]() -> int64_t {
        if (!can_present(window) || dialog_open()) return report_result(sink, {});
        GtkWidget* body = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
        if (const std::string note = text_in(message); !note.empty()) {
            GtkWidget* label = gtk_label_new(note.c_str());
            gtk_label_set_wrap(GTK_LABEL(label), TRUE);
            gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
            gtk_box_append(GTK_BOX(body), label);
        }
        GtkWidget* entry = gtk_entry_new();
        gtk_widget_set_name(entry, "zezi-prompt-entry");
        gtk_entry_set_placeholder_text(GTK_ENTRY(entry), text_in(placeholder).c_str());
        gtk_editable_set_text(GTK_EDITABLE(entry), text_in(text).c_str());
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_box_append(GTK_BOX(body), entry);
        std::string ok_title = text_in(ok), cancel_title = text_in(cancel);
        // Empty titles fall back to fixed English ones, so neither button is ever blank.
        if (ok_title.empty()) ok_title = "OK";
        if (cancel_title.empty()) cancel_title = "Cancel";
        // The button count is 0 because a prompt's completion does not use it; the field's pointer
        // is what selects the text result.
        GtkWindow* dialog = build_dialog(window->window, text_in(title), body, {sink, 0, GTK_EDITABLE(entry)},
                                         {{ok_title, Ending::Primary}, {cancel_title, Ending::Other}});
        Pending& slot = pending()[sink];
        if (slot.dialog) release(Pending{slot.dialog, nullptr, false});
        slot.dialog = dialog;
        gtk_window_present(dialog);
        // Puts the cursor in the field, so that the user can type straight away.
        gtk_widget_grab_focus(entry);
        return 0;
    });
}

void zezi_xaml_present_file_open(ZeziResultSink sink, const char*, const char* filter, ZeziHostWindow window) noexcept
{
    guarded([&] { present_file(sink, false, nullptr, filter, window); });
}

void zezi_xaml_present_file_save(ZeziResultSink sink, const char*, const char* default_name, const char* filter,
                                 ZeziHostWindow window) noexcept
{
    guarded([&] { present_file(sink, true, default_name, filter, window); });
}

// Does nothing for a sink that is not pending. A dialog completes through its own close request,
// while a file pick is answered through the queue, so its result arrives after this call has
// returned.
void zezi_xaml_cancel_pending(ZeziResultSink sink) noexcept
{
    guarded([&] {
        auto it = pending().find(sink);
        if (it == pending().end()) return;
        if (it->second.dialog) {
            // The close request can erase the entry during this call, so `it` must not be used
            // afterwards.
            gtk_window_close(it->second.dialog);  // completes as dismissed
        } else if (it->second.picking) {
            // Hiding a native dialog emits no response, so the cancelled answer has to be queued
            // by hand. Under the test hook there is no chooser to hide, only the answer to give.
            if (it->second.chooser) gtk_native_dialog_hide(GTK_NATIVE_DIALOG(it->second.chooser));
            answer_pick(sink, {});  // completes as cancelled, from the loop
        }
    });
}

// Blocks the caller in a main loop of its own until the notice is closed, then returns 0; -1 means
// GTK could not be started or a step threw. It needs no host window and does not use the table of
// pending results.
int32_t zezi_xaml_show_notice(const char* title, const char* message, const char* button) noexcept
{
    return guarded<int32_t>(-1, [&]() -> int32_t {
        if (!host_gtk_init()) return -1;
        GtkWindow* window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_resizable(window, FALSE);
        gtk_window_set_title(window, text_in(title).c_str());
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
        for (auto margin : {gtk_widget_set_margin_top, gtk_widget_set_margin_bottom, gtk_widget_set_margin_start,
                            gtk_widget_set_margin_end})
            margin(column, 18);
        GtkWidget* body = gtk_label_new(text_in(message).c_str());
        gtk_widget_set_name(body, "zezi-notice-message");
        gtk_label_set_wrap(GTK_LABEL(body), TRUE);
        gtk_label_set_xalign(GTK_LABEL(body), 0.0f);
        gtk_label_set_max_width_chars(GTK_LABEL(body), 60);
        gtk_box_append(GTK_BOX(column), body);
        std::string button_title = text_in(button);
        if (button_title.empty()) button_title = "OK";
        GtkWidget* close = gtk_button_new_with_label(button_title.c_str());
        gtk_widget_set_name(close, "zezi-notice-button");
        gtk_widget_set_halign(close, GTK_ALIGN_END);
        gtk_widget_add_css_class(close, "suggested-action");
        // The window is passed without a reference: the button is inside it, so the window
        // outlives any click on the button.
        g_signal_connect(close, "clicked", G_CALLBACK(on_notice_button), window);
        gtk_box_append(GTK_BOX(column), close);
        gtk_window_set_child(window, column);
        gtk_window_set_default_widget(window, close);
        GtkEventController* shortcuts = gtk_shortcut_controller_new();
        gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(shortcuts),
                                             gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                                                              gtk_named_action_new("window.close")));
        gtk_widget_add_controller(GTK_WIDGET(window), shortcuts);
        // The window closes (and is destroyed) through its button, Escape or its close button.
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        // Every way of closing ends in "destroy", which makes it the one signal that has to stop
        // the loop.
        g_signal_connect(window, "destroy", G_CALLBACK(on_notice_destroyed), loop);
        // Comes after the content is in place, because centring measures the window, and before
        // presenting, so the notice does not jump.
        centre_on_screen(window);
        gtk_window_present(window);
        g_main_loop_run(loop);
        g_main_loop_unref(loop);
        return 0;
    });
}

void zezi_xaml_open_uri(const char* uri) noexcept
{
    guarded([&] {
        const std::string target = text_in(uri);
        // The check stands before the test hook, so the hook too is given only links that would
        // really be opened.
        if (!uri_allowed_for_launch(target)) {
            // Only the scheme is logged: the rest of a link may carry private data.
            ZEZI_WARN("rivi_dadu_sys", "open_uri refused a link of scheme \"{}\": only http, https and mailto open",
                      scheme_of(target));
            return;
        }
        if (g_uri_launcher) {
            g_uri_launcher(target);
            return;
        }
        // Returns at once. With no callback given, a launch that fails is not reported to the
        // caller.
        g_app_info_launch_default_for_uri_async(target.c_str(), nullptr, nullptr, nullptr, nullptr);
    });
}

}  // extern "C"
