/*
 * Checks the life of the host's windows: opening, sizes, posted work, quitting, close requests,
 * themes, icons and secondary windows. Work and events go through the main loop, so a typical test
 * makes a call, checks that nothing has happened yet, then pumps the loop until the effect shows.
 * Callbacks are captureless lambdas or plain functions, because the C interface takes function
 * pointers, so what they record lives in statics or travels through the data pointer. The tests
 * without the fixture need control over the state before a window exists, such as the environment.
 */
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "gui/gui_support.hpp"
#include "shim/host.hpp"

#include <X11/Xatom.h>
#include <gdk/x11/gdkx.h>

namespace rivi_dadu_sys::testing {
namespace {

// The sizes start at -1, which no report gives, so a handler that was not called cannot pass for
// one that reported 0.
struct Resize {
    int width = -1, height = -1, calls = 0;
};
// Nothing resets this between tests. The check for exactly one call holds only if no earlier test
// in the same process has used the handler.
Resize g_resize;
void on_window_resize(int32_t width, int32_t height) noexcept
{
    g_resize.width = width;
    g_resize.height = height;
    ++g_resize.calls;
}

TEST(HostWindowBefore, PostBeforeTheWindowExistsIsRefused)
{
    static bool ran = false;
    // A refused post returns 0 and the task is dropped, so ran has to stay false.
    EXPECT_EQ(zezi_xaml_post([](void*) noexcept { ran = true; }, nullptr), 0);
    EXPECT_EQ(zezi_xaml_window_scale(nullptr), 1.0);
    // The 7s show that a null window makes the call write zeros and not leave the outputs as they
    // were.
    double w = 7, h = 7;
    zezi_xaml_window_size(nullptr, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_FALSE(ran);
}

TEST(HostWindowBefore, WithoutADisplayCreationFailsWithOneLine)
{
    // GTK finds the X server through this variable, so it has to go before the first window is
    // asked for. It stays unset for the rest of the process.
    g_unsetenv("DISPLAY");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(zezi_xaml_window_new("No display", 640, 480, 0, 0), nullptr);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("rivi-dadu: XAML Islands init failed: hr=0x80004005"), std::string::npos) << printed;
    EXPECT_EQ(zezi_xaml_post([](void*) noexcept {}, nullptr), 0);
}

using HostWindow = HostWindowTest;

TEST_F(HostWindow, OpensAtTheRequestedClientSizeWithItsMinimum)
{
    double w = 0, h = 0;
    zezi_xaml_window_size(window, &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    EXPECT_EQ(zezi_xaml_window_scale(window), 1.0);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(zezi_xaml_main_window())));

    // The resize handler hears the current size at registration, synchronously.
    zezi_xaml_window_on_resize(nullptr, on_window_resize);
    EXPECT_EQ(g_resize.calls, 1);
    EXPECT_EQ(g_resize.width, 800);
    EXPECT_EQ(g_resize.height, 600);

    // The minimum is asked from the widget itself, as GTK would when it lays the window out. With
    // -1 the other dimension is left open.
    int min_w = 0, min_h = 0;
    GtkWidget* toplevel = GTK_WIDGET(zezi_xaml_main_window());
    gtk_widget_measure(toplevel, GTK_ORIENTATION_HORIZONTAL, -1, &min_w, nullptr, nullptr, nullptr);
    gtk_widget_measure(toplevel, GTK_ORIENTATION_VERTICAL, -1, &min_h, nullptr, nullptr, nullptr);
    EXPECT_EQ(min_w, 400);
    EXPECT_EQ(min_h, 300);

    // A later size change reaches the handler from the loop, not from inside layout.
    gtk_window_set_default_size(GTK_WINDOW(toplevel), 900, 700);
    gtk_widget_queue_resize(toplevel);
    ASSERT_TRUE(pump_until([] { return g_resize.width == 900 && g_resize.height == 700; }));
    zezi_xaml_window_size(window, &w, &h);
    EXPECT_EQ(w, 900);
    EXPECT_EQ(h, 700);
}

TEST_F(HostWindow, PostsFromSeveralThreadsRunInOrderOnTheUiThread)
{
    // The poster allocates each task and gives it away with a successful post: the callback then
    // deletes it. When the post is refused the poster still owns it and deletes it itself.
    struct Task {
        int ticket;
        std::vector<int>* ran;
        std::thread::id* ran_on;
    };
    // No lock guards these two, because only tasks on the UI thread write them and the posters
    // merely pass their addresses along.
    std::vector<int> ran;
    std::thread::id ran_on;
    std::mutex order;  // posting under one lock fixes the order the tickets were posted in
    int next_ticket = 0;
    constexpr int threads = 4, per_thread = 50;
    std::atomic<int> refused{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < per_thread; ++i) {
                // The lock covers both taking the ticket and posting it. With the post outside, a
                // thread could take ticket 5 and post it after another thread's 6, and the order
                // check would fail without any fault in the queue.
                std::lock_guard lock(order);
                auto* task = new Task{next_ticket++, &ran, &ran_on};
                const int posted = zezi_xaml_post(
                    [](void* data) noexcept {
                        auto* task = static_cast<Task*>(data);
                        task->ran->push_back(task->ticket);
                        *task->ran_on = std::this_thread::get_id();
                        delete task;
                    },
                    task);
                if (!posted) {
                    ++refused;
                    delete task;
                }
            }
        });
    }
    // Joining first means all 200 posts are made before the loop starts, so an empty list here
    // shows that posting from another thread runs nothing by itself.
    for (std::thread& poster : posters) poster.join();
    EXPECT_EQ(refused, 0);
    EXPECT_TRUE(ran.empty()) << "posted tasks run only from the loop";
    // The quit goes in behind the 200 tickets. As tasks run in the order posted, the run returns
    // only after ticket 199, and no timeout is needed.
    ASSERT_TRUE(zezi_xaml_post([](void*) noexcept { zezi_xaml_quit(0); }, nullptr));
    zezi_xaml_run(window);
    ASSERT_EQ(ran.size(), std::size_t(threads * per_thread));
    for (int i = 0; i < threads * per_thread; ++i) ASSERT_EQ(ran[std::size_t(i)], i);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST_F(HostWindow, PostOnTheUiThreadNeverRunsInline)
{
    // The task has no captures, so its counter must be static. A zero right after the post shows
    // that the call does not take a shortcut when it is already on the UI thread.
    static int runs = 0;
    ASSERT_TRUE(zezi_xaml_post([](void*) noexcept { ++runs; }, nullptr));
    EXPECT_EQ(runs, 0);
    ASSERT_TRUE(pump_until([] { return runs == 1; }));
}

// A chain of posted tasks, each posting the next as chunked work does, lets the
// frame clock run between its links instead of holding every frame back.
TEST_F(HostWindow, FramesGoOnWhileAChainOfPostedTasksRuns)
{
    // Twenty-five links of 20 ms make a chain of about half a second. The last link takes left
    // from 1 to 0 and posts nothing more, which ends it.
    struct Chain {
        int left = 25;
        int frames_during = 0;
    };
    static Chain chain;
    // Being static, link can be named inside its own lambda without a capture, which keeps the
    // lambda convertible to a plain function pointer.
    static ZeziXamlPostFn link = [](void*) noexcept {
        g_usleep(20000);  // longer than a frame
        if (--chain.left > 0) zezi_xaml_post(link, nullptr);
    };
    GtkWidget* toplevel = GTK_WIDGET(zezi_xaml_main_window());
    const guint tick = gtk_widget_add_tick_callback(
        toplevel,
        [](GtkWidget*, GdkFrameClock*, gpointer) noexcept -> gboolean {
            // Only frames between the first link and the last count. Those before the chain starts
            // see 25 and those after it see 0, and neither says whether posted work holds frames
            // back.
            if (chain.left > 0 && chain.left < 25) ++chain.frames_during;
            return G_SOURCE_CONTINUE;
        },
        nullptr, nullptr);
    // A frame is drawn first, so that the clock is already going when the chain begins.
    pump_frame();
    ASSERT_TRUE(zezi_xaml_post(link, nullptr));
    ASSERT_TRUE(pump_until([] { return chain.left == 0; }));
    gtk_widget_remove_tick_callback(toplevel, tick);
    // The bound is far below the 24 gaps between the links, so a slow machine still passes, while
    // a queue that starves the frame clock gives none.
    EXPECT_GE(chain.frames_during, 3);
}

TEST_F(HostWindow, QuitEndsRunAndLeavesQueuedTasksQueued)
{
    static bool later_ran = false;
    ASSERT_TRUE(zezi_xaml_post(
        [](void*) noexcept {
            // The second task is queued before the quit is asked for. A loop that emptied its
            // queue before returning would run it and set the flag.
            zezi_xaml_post([](void*) noexcept { later_ran = true; }, nullptr);
            zezi_xaml_quit(3);
        },
        nullptr));
    zezi_xaml_run(window);
    EXPECT_FALSE(later_ran);
}

TEST_F(HostWindow, DestroyingTheWindowClosesPostingButNotTheLoop)
{
    // The window is destroyed but the test goes on using its record. Each call after this must
    // find the native window gone and still return normally.
    zezi_xaml_destroy_window();
    EXPECT_EQ(zezi_xaml_main_window(), nullptr);
    EXPECT_EQ(zezi_xaml_post([](void*) noexcept {}, nullptr), 0);
    // Starting from 1 shows that the size is written as zero and not left untouched.
    double w = 1, h = 1;
    zezi_xaml_window_size(window, &w, &h);
    EXPECT_EQ(w, 0);
    zezi_xaml_set_theme(2);  // the record and its canvases outlive the native window
    zezi_xaml_window_on_resize(window, on_window_resize);
    zezi_xaml_window_set_title(window, "gone");
    // The quit comes before the run, so the request has to be kept until the loop starts.
    // Otherwise the next call would not return.
    zezi_xaml_quit(0);
    zezi_xaml_run(window);  // returns: the loop still runs and still quits
}

// The program opens a window from inside its own work, and the window pumps the
// loop until its first frame: work posted before it runs once the opening has
// returned, not inside it.
TEST_F(HostWindow, WorkPostedBeforeASecondWindowOpensRunsAfterTheOpening)
{
    static int ran = 0;
    ran = 0;
    ASSERT_EQ(zezi_xaml_post([](void*) noexcept { ++ran; }, nullptr), 1);
    // Opening pumps the loop until the first frame, with the task above already queued. The zero
    // checked below shows that the task is held back meanwhile, so the caller's work is not
    // entered again halfway through.
    ZeziSecondaryWindow second = zezi_xaml_window_new2("Second", 300, 200, 3, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ran, 0) << "posted work ran inside the window's opening";
    EXPECT_TRUE(pump_until([] { return ran == 1; }));
    zezi_xaml_window2_destroy(second);
}

// The main window closed first while a later window stays: the program goes on in
// that window, so its posted work and its close requests still run; posting ends
// with the last window.
TEST_F(HostWindow, DestroyingTheMainWindowBeforeASecondOneLeavesPostingToTheSecond)
{
    static int ran = 0;
    static int second_closes = 0;
    second_closes = 0;
    // The context is the fourth argument given when the window is opened, here 5. A request with
    // another one adds 100, so it cannot be taken for the single close expected.
    zezi_xaml_set_window2_handlers(nullptr, [](uint64_t ctx) noexcept { second_closes += ctx == 5 ? 1 : 100; },
                                   nullptr);
    ZeziSecondaryWindow second = zezi_xaml_window_new2("Second", 300, 200, 5, 0);
    ASSERT_NE(second, nullptr);
    zezi_xaml_destroy_window();
    EXPECT_EQ(zezi_xaml_main_window(), nullptr);

    ASSERT_EQ(zezi_xaml_post([](void*) noexcept { ++ran; }, nullptr), 1) << "posting ended with the first window";
    ASSERT_TRUE(pump_until([] { return ran == 1; }));
    // Ctrl+W and the frame's close button both come as close requests.
    zezi_xaml_window_request_close(second);
    ASSERT_TRUE(pump_until([] { return second_closes == 1; }));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(second->window))) << "the program destroys it when it closes";

    zezi_xaml_window2_destroy(second);
    // This post must be refused now that the second window is gone too. The final check that ran
    // is still 1 confirms that the refused task was not queued after all.
    EXPECT_EQ(zezi_xaml_post([](void*) noexcept { ++ran; }, nullptr), 0) << "no window is left";
    zezi_xaml_quit(0);
    zezi_xaml_run(window);
    EXPECT_EQ(ran, 1);
    // The handlers belong to the process and not to a window, so they are taken out again for
    // whatever runs next.
    zezi_xaml_set_window2_handlers(nullptr, nullptr, nullptr);
}

TEST_F(HostWindow, CloseRequestsReachTheHandlerLaterAndTheWindowStays)
{
    static int closes = 0;
    zezi_xaml_set_close_handler([]() noexcept { ++closes; });
    zezi_xaml_window_request_close(window);
    EXPECT_EQ(closes, 0) << "a close request is always posted";
    ASSERT_TRUE(pump_until([] { return closes == 1; }));
    // The window manager's close button takes the same path.
    gtk_window_close(GTK_WINDOW(zezi_xaml_main_window()));
    EXPECT_EQ(closes, 1);
    ASSERT_TRUE(pump_until([] { return closes == 2; }));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(zezi_xaml_main_window())));
}

TEST_F(HostWindow, CloseWithoutAHandlerChangesNothing)
{
    zezi_xaml_set_close_handler(nullptr);
    zezi_xaml_window_request_close(window);
    // Pumping gives the queued request its chance to run, so the check afterwards covers its
    // effect and not just the posting.
    pump_idle();
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(zezi_xaml_main_window())));
}

TEST_F(HostWindow, ThemeFollowsTheApplicationUnlessOverridden)
{
    // GSETTINGS_BACKEND=memory: the desktop says "default", which is light.
    EXPECT_EQ(zezi_xaml_theme_is_dark(), 0);
    EXPECT_EQ(canvas_background(window->root), 0xFFF3F3F3u);
    // The value 2 asks for dark. The root canvas changes within the call, with no pumping in
    // between.
    zezi_xaml_set_theme(2);
    EXPECT_EQ(zezi_xaml_theme_is_dark(), 1);
    EXPECT_EQ(canvas_background(window->root), 0xFF202020u);
    // The byte \xFF is not valid UTF-8, which GTK needs for a title, so it is expected to come out
    // as the replacement character U+FFFD, bytes EF BF BD. The window opens after the theme was
    // set and must start out dark.
    ZeziSecondaryWindow second = zezi_xaml_window_new2("Second \xFF", 200, 100, 1, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(gtk_window_get_title(second->window), "Second \xEF\xBF\xBD");
    EXPECT_EQ(canvas_background(second->root), 0xFF202020u);
    // The value 7 is not a known theme and falls back to what the desktop says, which is light
    // here. Both open windows have to be repainted, not only the main one.
    zezi_xaml_set_theme(7);
    EXPECT_EQ(zezi_xaml_theme_is_dark(), 0);
    EXPECT_EQ(canvas_background(window->root), 0xFFF3F3F3u);
    EXPECT_EQ(canvas_background(second->root), 0xFFF3F3F3u);
    zezi_xaml_window2_destroy(second);
}

TEST_F(HostWindow, TheDesktopSchemeChangeReappliesAndNotifies)
{
    static int notified = 0;
    zezi_xaml_set_theme_handler([]() noexcept { ++notified; });
    GSettings* desktop = g_settings_new("org.gnome.desktop.interface");
    // The memory backend keeps this change inside the process, so the real desktop setting is not
    // touched. The host hears of it as a change signal, hence the wait, and must have the new
    // colours in place once it notifies.
    g_settings_set_string(desktop, "color-scheme", "prefer-dark");
    ASSERT_TRUE(pump_until([] { return notified == 1; }));
    EXPECT_EQ(zezi_xaml_theme_is_dark(), 1);
    EXPECT_EQ(canvas_background(window->root), 0xFF202020u);
    g_object_unref(desktop);
}

TEST_F(HostWindow, IconFilesBecomeTheWindowManagersIcons)
{
    // The icon file is made by the test itself: one colour covers the whole 800 by 600 client
    // area, and a snapshot saves it. Any scaling of such a picture keeps its colour, so a single
    // pixel is enough to check.
    ZeziXamlHandle swatch = zezi_xaml_container_new();
    zezi_xaml_append_child(root, swatch);
    zezi_xaml_set_frame(swatch, 0, 0, 800, 600);
    zezi_xaml_container_set_bg(swatch, 0xFF336699u);
    const std::string icon = temp_path("icon.png");
    ASSERT_EQ(zezi_xaml_snapshot(window, icon.c_str()), 0);
    // An empty path and a null window come first and must do no harm. The real icon is set last,
    // so the property read below has to come from that call.
    zezi_xaml_window_set_icon(window, "");  // nothing
    zezi_xaml_window_set_icon(nullptr, icon.c_str());
    zezi_xaml_window_set_icon(window, icon.c_str());

    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(zezi_xaml_main_window()));
    GdkDisplay* display = gdk_surface_get_display(surface);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The window manager reads icons from this property: width, height, then one ARGB value per
    // pixel, with the sizes one after another. The length limit counts 32-bit units, and 1 << 20
    // is far above what two small icons need.
    ASSERT_EQ(XGetWindowProperty(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface),
                                 gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_ICON"), 0, 1 << 20, False,
                                 XA_CARDINAL, &type, &format, &count, &after, &data),
              Success);
    ASSERT_NE(data, nullptr);
    // Xlib returns 32-bit items as an array of unsigned long, whose size differs between
    // platforms, so the data must not be read as uint32_t.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    // The 32 pixel icon takes 2 + 1024 values and the 16 pixel one 2 + 256, which makes 1284. The
    // second icon's width therefore stands at index 1026.
    ASSERT_EQ(count, 2u + 32 * 32 + 2u + 16 * 16);
    EXPECT_EQ(values[0], 32u);
    EXPECT_EQ(values[1], 32u);
    EXPECT_EQ(values[2] & 0xFFFFFFFFu, 0xFF336699u);  // Xlib may sign-extend 32-bit items
    EXPECT_EQ(values[2 + 32 * 32], 16u);
    XFree(data);
    zezi_xaml_release(swatch);
}

TEST(HostWindowOverride, ZeziThemeBeatsTheApplication)
{
    // The variable is set before the window opens, which is why this test opens one itself. With
    // it in place the request for dark below must change nothing.
    g_setenv("ZEZI_THEME", "light", TRUE);
    ZeziHostWindow window = zezi_xaml_window_new("Override", 320, 200, 0, 0);
    ASSERT_NE(window, nullptr);
    zezi_xaml_set_theme(2);
    EXPECT_EQ(zezi_xaml_theme_is_dark(), 0);
    EXPECT_EQ(canvas_background(window->root), 0xFFF3F3F3u);
}

TEST_F(HostWindow, SecondaryWindowsReportTheirContext)
{
    static std::vector<std::uint64_t> closed;
    static std::vector<std::pair<std::uint64_t, int>> resized;
    zezi_xaml_set_window2_handlers([](uint64_t ctx, int32_t w, int32_t) noexcept { resized.emplace_back(ctx, w); },
                                   [](uint64_t ctx) noexcept { closed.push_back(ctx); }, nullptr);
    // The last argument is 0 here and 1 for the next window. With 1 the window cannot be resized
    // and is kept above the main one as its transient.
    ZeziSecondaryWindow seven = zezi_xaml_window_new2("Seven", 300, 200, 7, 0);
    ZeziSecondaryWindow nine = zezi_xaml_window_new2("Nine", 320, 240, 9, 1);
    ASSERT_NE(seven, nullptr);
    ASSERT_NE(nine, nullptr);
    EXPECT_FALSE(gtk_window_get_resizable(nine->window));
    EXPECT_EQ(gtk_window_get_transient_for(nine->window), GTK_WINDOW(zezi_xaml_main_window()));
    double w = 0, h = 0;
    zezi_xaml_window_size(seven, &w, &h);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 200);

    zezi_xaml_window_request_close(nine);
    ASSERT_TRUE(pump_until([] { return !closed.empty(); }));
    EXPECT_EQ(closed, std::vector<std::uint64_t>{9});
    // The handler decides: the window stays until the program destroys it.
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(nine->window)));
    zezi_xaml_window_activate(nine);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(nine->window)));

    // Only the width differs from the opening size, and the report must carry context 7 and not 9.
    gtk_window_set_default_size(seven->window, 350, 200);
    ASSERT_TRUE(pump_until([] { return !resized.empty(); }));
    EXPECT_EQ(resized.back(), (std::pair<std::uint64_t, int>{7, 350}));

    // Destroying does not call the close handler, even for a request still queued.
    zezi_xaml_window_request_close(seven);
    zezi_xaml_window2_destroy(seven);
    pump_idle();
    EXPECT_EQ(closed, std::vector<std::uint64_t>{9});
    zezi_xaml_window2_destroy(nine);
}

}  // namespace
}  // namespace rivi_dadu_sys::testing
