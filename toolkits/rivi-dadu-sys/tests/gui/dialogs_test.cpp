/*
 * Drives the dialog, prompt, file pick, link and notice entry points as a program would and checks
 * what they report back. A present call takes a sink, the tests answer by finding buttons by
 * widget name and emitting their signal, and on_result appends each report to g_results, which the
 * tests compare in order. SetUp empties that list and notes the UI thread; TearDown takes out the
 * file chooser and link launcher that some tests put in. Notices work differently: their call
 * blocks until the window closes, so a timer armed beforehand reads and ends them from inside.
 */
#include <string>
#include <thread>
#include <vector>

#include "gui/gui_support.hpp"
#include "shim/host.hpp"
#include "shim/test_hooks.hpp"
#include "zezi_base_testing/log_capture.hpp"

#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>

namespace rivi_dadu_sys::testing {
namespace {

// One report as it reached the handler. The expectations show the kinds: 0 is nothing chosen, 1 a
// button with its index in value, 2 a prompt's text, 3 a picked path.
struct Result {
    ZeziResultSink sink;
    int kind, value;
    std::string text;
    bool on_ui_thread;
    // The thread flag is left out of the comparison, so the true written in the expected values is
    // not checked by it. A test that cares about the thread has to look at on_ui_thread itself.
    bool operator==(const Result& o) const
    {
        return sink == o.sink && kind == o.kind && value == o.value && text == o.text;
    }
};
std::vector<Result> g_results;
std::thread::id g_ui_thread;

int64_t on_result(ZeziResultSink sink, int32_t kind, int32_t value, const char* text) noexcept
{
    // The text is copied into a std::string here, so the record does not depend on how long the
    // caller keeps its buffer. It must not be null, since a std::string cannot be built from a
    // null pointer.
    g_results.push_back({sink, kind, value, text, std::this_thread::get_id() == g_ui_thread});
    return 0;
}

class Dialogs : public HostWindowTest {
protected:
    void SetUp() override
    {
        HostWindowTest::SetUp();
        g_results.clear();
        g_ui_thread = std::this_thread::get_id();
        zezi_xaml_set_result_handler(on_result);
    }
    void TearDown() override
    {
        // The hooks that tests install capture their locals by reference. They are taken out
        // before the next test, or a later call would reach variables that are gone.
        set_file_chooser(nullptr);
        set_uri_launcher(nullptr);
        HostWindowTest::TearDown();
    }
    // Makes distinct made-up sinks, such as 0x1001 for sink(1). The tests use them as labels to
    // match a report to its request and do not read through them.
    ZeziResultSink sink(int n) { return reinterpret_cast<ZeziResultSink>(std::uintptr_t(0x1000 + n)); }
};

// Depth-first search that tests a widget before its children and returns the first match. The
// result is borrowed from the widget tree.
GtkWidget* find_named(GtkWidget* widget, const char* name)
{
    if (g_strcmp0(gtk_widget_get_name(widget), name) == 0) return widget;
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
        if (GtkWidget* found = find_named(c, name)) return found;
    return nullptr;
}

// The named widget in any open window.
GtkWidget* find_in_windows(const char* name)
{
    // GTK owns this list, so it is not released here, while each item fetched from it comes with a
    // reference that the loop gives back. The widget found stays valid because its window still
    // holds it.
    GListModel* windows = gtk_window_get_toplevels();
    GtkWidget* found = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(windows) && !found; ++i) {
        auto* window = static_cast<GtkWidget*>(g_list_model_get_item(windows, i));
        // Hidden windows are skipped, so a dialog that is kept but no longer shown counts as gone.
        if (gtk_widget_get_visible(window)) found = find_named(window, name);
        g_object_unref(window);
    }
    return found;
}

void click(const char* name)
{
    GtkWidget* button = find_in_windows(name);
    // A failed assertion leaves this helper but not the test that called it, so the test goes on
    // to its own checks.
    ASSERT_NE(button, nullptr) << name;
    // Emitting the signal runs the handlers before this line returns, with no pointer event and no
    // turn of the main loop. The tests can therefore read g_results right after a click.
    g_signal_emit_by_name(button, "clicked");
}

void close_dialog()
{
    // The first button serves as a handle on the dialog: its root is the window to close.
    GtkWidget* button = find_in_windows("zezi-dialog-button-0");
    ASSERT_NE(button, nullptr);
    gtk_window_close(GTK_WINDOW(gtk_widget_get_root(button)));  // Escape and the close button end here
}

TEST_F(Dialogs, ButtonsReportTheirIndex)
{
    zezi_xaml_present_dialog(sink(1), "Delete?", "It cannot be undone.", "Delete\x1F" "Keep\x1F" "Later", "", window);
    // Presenting returns while the dialog is still open, so there is nothing to report until a
    // button is pressed.
    EXPECT_TRUE(g_results.empty());
    click("zezi-dialog-button-1");
    EXPECT_EQ(g_results, (std::vector<Result>{{sink(1), 1, 1, "", true}}));
    EXPECT_EQ(find_in_windows("zezi-dialog-button-0"), nullptr) << "the dialog is gone";
}

TEST_F(Dialogs, ClosingCountsAsTheThirdButtonOnlyWithThree)
{
    // The titles are joined by the 0x1F separator. The literals are split after it because a hex
    // escape takes in every hex digit that follows, so B or C written directly behind it would
    // become part of the escape.
    zezi_xaml_present_dialog(sink(1), "T", "", "A\x1F" "B\x1F" "C", nullptr, window);
    close_dialog();
    zezi_xaml_present_dialog(sink(2), "T", "", "A\x1F" "B", nullptr, window);
    close_dialog();
    // An empty middle title leaves two buttons: the third title is the secondary.
    zezi_xaml_present_dialog(sink(3), "T", "", "A\x1F\x1F" "C", nullptr, window);
    EXPECT_EQ(find_in_windows("zezi-dialog-button-2"), nullptr);
    click("zezi-dialog-button-1");
    // Closing reports index 2 with three buttons but kind 0 with two. In the last dialog C moved
    // up to second place, so its click reports index 1.
    EXPECT_EQ(g_results, (std::vector<Result>{{sink(1), 1, 2, "", true}, {sink(2), 0, 0, "", true},
                                              {sink(3), 1, 1, "", true}}));
}

TEST_F(Dialogs, WithoutAWindowOrBesideAnOpenDialogTheResultIsNoneAtOnce)
{
    zezi_xaml_present_dialog(sink(1), "T", "", "OK", nullptr, nullptr);
    // With no window to stand over, the result has arrived by the time the call returns, without
    // running the loop.
    EXPECT_EQ(g_results, (std::vector<Result>{{sink(1), 0, 0, "", true}}));
    zezi_xaml_present_dialog(sink(2), "T", "", "OK", nullptr, window);
    zezi_xaml_present_prompt(sink(3), "T", "", "", "", "", "", window);  // cannot be shown beside the first
    // The refused prompt has reported while the dialog before it is still open, so sink 3 comes
    // ahead of sink 2. The size is asserted because the next line indexes the list.
    ASSERT_EQ(g_results.size(), 2u);
    EXPECT_EQ(g_results[1], (Result{sink(3), 0, 0, "", true}));
    // The refusal left the first dialog working: its button still answers under its own sink.
    click("zezi-dialog-button-0");
    EXPECT_EQ(g_results.back(), (Result{sink(2), 1, 0, "", true}));
}

TEST_F(Dialogs, PromptsReportTheirTextOrNothing)
{
    // Both button titles are null here and empty for the third prompt. Either way button 0
    // confirms and button 1 cancels.
    zezi_xaml_present_prompt(sink(1), "Rename", "New name:", "Name", "", nullptr, nullptr, window);
    click("zezi-dialog-button-0");  // OK with an empty box: a text, not a cancel
    zezi_xaml_present_prompt(sink(2), "Rename", "", "", "Old", "Save", "Back", window);
    GtkWidget* entry = find_in_windows("zezi-prompt-entry");
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry)), "Old");
    // The two escaped bytes are one accented letter in UTF-8, which must come back unchanged in
    // the report.
    gtk_editable_set_text(GTK_EDITABLE(entry), "New \xC3\xA9");
    click("zezi-dialog-button-0");
    zezi_xaml_present_prompt(sink(3), "Rename", "", "", "x", "", "", window);
    click("zezi-dialog-button-1");
    EXPECT_EQ(g_results, (std::vector<Result>{{sink(1), 2, 0, "", true}, {sink(2), 2, 0, "New \xC3\xA9", true},
                                              {sink(3), 0, 0, "", true}}));
}

TEST_F(Dialogs, CancellingReportsOnceThroughTheCompletion)
{
    zezi_xaml_present_prompt(sink(1), "T", "", "", "text", "", "", window);
    // The first cancel ends the prompt with kind 0, and the second finds nothing pending under
    // that sink.
    zezi_xaml_cancel_pending(sink(1));
    zezi_xaml_cancel_pending(sink(1));
    zezi_xaml_cancel_pending(sink(9));  // unknown: ignored
    // Gives a second report that might still be queued the chance to arrive before the count is
    // checked.
    pump_idle();
    EXPECT_EQ(g_results, (std::vector<Result>{{sink(1), 0, 0, "", true}}));
}

TEST_F(Dialogs, FilePicksCompleteOnTheUiThread)
{
    std::vector<FilePick> picks;
    // Stands in for the real file dialog: each request is kept, and the test answers it later by
    // calling its complete function.
    set_file_chooser([&](FilePick pick) { picks.push_back(std::move(pick)); });
    zezi_xaml_present_file_open(sink(1), "Import", "OPML|opml,,xml", window);
    ASSERT_EQ(picks.size(), 1u);
    EXPECT_FALSE(picks[0].save);
    // The filter is a label, a bar and extensions parted by commas. The empty extension between
    // the two commas yields no pattern.
    EXPECT_EQ(picks[0].open_patterns, (std::vector<std::string>{"*.opml", "*.xml"}));
    // A second pick while one is pending reports nothing picked, at once.
    zezi_xaml_present_file_save(sink(2), "Export", "feeds.opml", "", window);
    EXPECT_EQ(g_results, (std::vector<Result>{{sink(2), 0, 0, "", true}}));
    // The answer comes from another thread, which has finished by the next line. A list still
    // holding one entry then shows that the report was queued rather than made on that thread.
    std::thread([&] { picks[0].complete("/home/reader/feeds.opml"); }).join();
    EXPECT_EQ(g_results.size(), 1u) << "the answer waits for the UI thread's loop";
    ASSERT_TRUE(pump_until([] { return g_results.size() == 2; }));
    EXPECT_EQ(g_results[1], (Result{sink(1), 3, 0, "/home/reader/feeds.opml", true}));
    // Checked separately because comparing two results ignores the thread.
    EXPECT_TRUE(g_results[1].on_ui_thread);

    zezi_xaml_present_file_save(sink(3), "Export", "feeds.opml", "", window);
    ASSERT_EQ(picks.size(), 2u);
    EXPECT_TRUE(picks[1].save);
    EXPECT_EQ(picks[1].default_name, "feeds.opml");
    ASSERT_EQ(picks[1].save_choices.size(), 1u);
    // A save without any filter still offers one choice, labelled Any.
    EXPECT_EQ(picks[1].save_choices[0].label, "Any");
    zezi_xaml_cancel_pending(sink(3));
    // Unlike the refusal above, this cancel is waited for with the loop running.
    ASSERT_TRUE(pump_until([] { return g_results.size() == 3; }));
    EXPECT_EQ(g_results[2], (Result{sink(3), 0, 0, "", true}));
    picks[1].complete("/late/answer");  // after the cancel: reported nowhere
    pump_idle();
    EXPECT_EQ(g_results.size(), 3u);

    zezi_xaml_present_file_open(sink(4), "Import", "", nullptr);
    EXPECT_EQ(g_results.back(), (Result{sink(4), 0, 0, "", true}));
}

TEST_F(Dialogs, OnlyWebAndMailLinksReachTheLauncher)
{
    std::vector<std::string> launched;
    set_uri_launcher([&](const std::string& uri) { launched.push_back(uri); });
    // Must exist before the calls below, since it is their warnings that are counted.
    zezi::testing::LogCapture log;
    zezi_xaml_open_uri("https://example.org/article?id=1");
    zezi_xaml_open_uri("mailto:editor@example.org");
    zezi_xaml_open_uri("file:///home/reader/.ssh/id_rsa");
    zezi_xaml_open_uri(nullptr);
    EXPECT_EQ(launched, (std::vector<std::string>{"https://example.org/article?id=1", "mailto:editor@example.org"}));
    EXPECT_TRUE(log.contains("\"file\""));
    EXPECT_FALSE(log.contains("id_rsa")) << "only the scheme is logged";
    // One warning is for the file link and one for the null link; the two that were launched add
    // none.
    EXPECT_EQ(log.count(zezi::LogLevel::Warn), 2u);
}

// What the notice showed, and how the test ends it once it shows.
struct NoticeSeen {
    // The one field the test sets beforehand; end_notice fills in the others. An empty title
    // afterwards means that the timer did not get to finish.
    bool by_button = true;
    std::string title;
    std::string message;
    std::string button;
    GdkRectangle placed{};  // where the X server has the notice, once it shows
    GdkRectangle screen{};
};

// The window's rectangle on the X screen, read from the server itself.
GdkRectangle x_placement(GtkWindow* window)
{
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    Display* xdisplay = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    // Needs the X11 backend of GDK, as a surface of another backend has no X window id.
    const Window xid = gdk_x11_surface_get_xid(surface);
    XWindowAttributes attributes{};
    XGetWindowAttributes(xdisplay, xid, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    // A window manager may put the window inside a frame, which makes the position in its
    // attributes relative to that frame. Translating its corner (0, 0) to the root window gives
    // the place on the screen instead.
    XTranslateCoordinates(xdisplay, xid, attributes.root, 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

// Timer callback that runs inside the notice's own loop. It asks to be called again until the
// notice is on screen, then records it, closes it and ends the timer.
gboolean end_notice(gpointer data) noexcept
{
    auto* seen = static_cast<NoticeSeen*>(data);
    GtkWidget* message = find_in_windows("zezi-notice-message");
    GtkWidget* button = find_in_windows("zezi-notice-button");
    if (!message || !button) return G_SOURCE_CONTINUE;
    GtkWindow* window = GTK_WINDOW(gtk_widget_get_root(message));
    // Before it is mapped, the window has no settled place on the screen to read.
    if (!gtk_widget_get_mapped(GTK_WIDGET(window))) return G_SOURCE_CONTINUE;
    seen->placed = x_placement(window);
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    // The item comes with a reference, given back below. The first monitor is taken as the screen
    // the notice is measured against.
    GdkMonitor* monitor = GDK_MONITOR(g_list_model_get_item(gdk_display_get_monitors(display), 0));
    gdk_monitor_get_geometry(monitor, &seen->screen);
    g_object_unref(monitor);
    // The texts are copied before the window is closed, because the pointers GTK returns belong to
    // its widgets.
    seen->title = gtk_window_get_title(window);
    seen->message = gtk_label_get_text(GTK_LABEL(message));
    seen->button = gtk_button_get_label(GTK_BUTTON(button));
    if (seen->by_button)
        g_signal_emit_by_name(button, "clicked");
    else
        gtk_window_close(window);  // as the window's close button does
    return G_SOURCE_REMOVE;
}

TEST_F(Dialogs, ANoticeShowsWithoutTheMainWindowUntilItIsClosed)
{
    for (const bool by_button : {true, false}) {
        SCOPED_TRACE(by_button ? "its button" : "its close button");
        NoticeSeen seen{.by_button = by_button};
        // Armed before the notice is shown, because the next call does not return until something
        // closes the window.
        const guint source = g_timeout_add(20, end_notice, &seen);
        EXPECT_EQ(zezi_xaml_show_notice("In Use", "Another one holds it.", "Close"), 0);
        EXPECT_EQ(seen.title, "In Use");
        EXPECT_EQ(seen.message, "Another one holds it.");
        EXPECT_EQ(seen.button, "Close");
        EXPECT_EQ(find_in_windows("zezi-notice-message"), nullptr);
        // An empty title means the timer is still armed and would write into seen after its scope
        // ends. Once the callback has finished, GLib has dropped the source and removing it again
        // would be an error.
        if (seen.title.empty()) g_source_remove(source);
    }
}

// Shown before any window of the program, the notice has no parent to stand over:
// it opens in the middle of the screen, all of it on the screen.
TEST_F(Dialogs, ANoticeOpensInTheMiddleOfTheScreen)
{
    NoticeSeen seen;
    const guint source = g_timeout_add(20, end_notice, &seen);
    ASSERT_EQ(zezi_xaml_show_notice("In Use", "Another one holds the library in a folder that cannot be written.", "Close"),
              0);
    if (seen.title.empty()) g_source_remove(source);
    const GdkRectangle& w = seen.placed;
    // The rectangle starts out as zeros, so this shows that a real size was read before the
    // positions are compared.
    ASSERT_GT(w.width, 1);
    ASSERT_GT(seen.screen.width, w.width);
    // Compares the two centres: a notice 400 wide at x 300 on a screen 1000 wide has its middle at
    // 500, as the screen does. The tolerance of 2 takes up halves lost in integer division.
    EXPECT_NEAR(w.x + w.width / 2, seen.screen.x + seen.screen.width / 2, 2) << w.x << "," << w.y;
    EXPECT_NEAR(w.y + w.height / 2, seen.screen.y + seen.screen.height / 2, 2) << w.x << "," << w.y;
    EXPECT_LE(w.y + w.height, seen.screen.y + seen.screen.height);
}

}  // namespace
}  // namespace rivi_dadu_sys::testing
