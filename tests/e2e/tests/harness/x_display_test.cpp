// The driver's view of the X display against bare windows of this process's own:
// found by process id, placed on the screen, captured with their colours, and
// asked to close through the protocol a window manager uses. On an X server of
// its own (Xvfb): on the suite's shared display a window of a test running beside
// it may cover these, and a covered part has nothing to capture.
#include <gtest/gtest.h>

#include <cairo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "vozidero_e2e/x_display.hpp"

namespace vozidero_e2e {
namespace {

// A mapped 64×48 window of one colour at `x`, carrying this process's id. (A
// window's covered parts have no contents to capture, so they do not overlap.)
class OwnWindow {
public:
    OwnWindow(Display* display, int x, unsigned long colour, bool closable) : m_display(display)
    {
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), x, 0, 64, 48, 0, 0, colour);
        const unsigned long pid = static_cast<unsigned long>(::getpid());
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        if (closable) {
            Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
            XSetWMProtocols(display, window, &delete_window, 1);
        }
        XSelectInput(display, window, StructureNotifyMask);
        XMapWindow(display, window);
        XEvent event{};
        do XWindowEvent(display, window, StructureNotifyMask, &event);
        while (event.type != MapNotify);
    }
    ~OwnWindow() { XDestroyWindow(m_display, window); }
    OwnWindow(const OwnWindow&) = delete;
    OwnWindow& operator=(const OwnWindow&) = delete;

    Window window = 0;

private:
    Display* m_display;
};

// An Xvfb of the test's own, named by DISPLAY while it runs; it ends with the
// test program, also when that is killed.
class PrivateXServer {
public:
    PrivateXServer()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The number of the display it takes comes on descriptor 3.
            if (::dup2(ends[1], 3) < 0 || ::fcntl(3, F_SETFD, 0) != 0) ::_exit(127);
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "320x200x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ends[1]);
        std::string number;
        char c = 0;
        while (m_pid > 0 && ::read(ends[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(ends[0]);
        if (number.empty()) return;
        name = ":" + number;
        ::setenv("DISPLAY", name.c_str(), 1);
    }
    ~PrivateXServer()
    {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // Empty when the server did not start.
    std::string name;

private:
    pid_t m_pid = -1;
};

struct PngReader {
    const std::string& bytes;
    std::size_t at = 0;
};

cairo_status_t read_png(void* closure, unsigned char* data, unsigned int length) noexcept
{
    auto* reader = static_cast<PngReader*>(closure);
    if (reader->bytes.size() - reader->at < length) return CAIRO_STATUS_READ_ERROR;
    reader->bytes.copy(reinterpret_cast<char*>(data), length, reader->at);
    reader->at += length;
    return CAIRO_STATUS_SUCCESS;
}

TEST(XDisplay, FindsCapturesAndAsksToCloseOwnWindows)
{
    const PrivateXServer server;
    ASSERT_FALSE(server.name.empty()) << "Xvfb did not start";
    auto display = XDisplay::open();
    ASSERT_TRUE(display) << display.error();
    Display* own = XOpenDisplay(nullptr);
    ASSERT_TRUE(own);
    {
        OwnWindow red(own, 0, 0xff0000, true);
        OwnWindow blue(own, 100, 0x0000ff, false);
        XSync(own, False);
        EXPECT_EQ(display->windows_of(::getpid()), (std::vector<XWindowId>{red.window, blue.window}));
        EXPECT_TRUE(display->windows_of(::getpid() + 1).empty());
        const auto area = display->area_on_screen(blue.window);
        ASSERT_TRUE(area);
        EXPECT_EQ(std::vector<int>({area->x, area->y, area->width, area->height}), std::vector<int>({100, 0, 64, 48}));
        const ScreenArea screen = display->screen();
        EXPECT_EQ(std::vector<int>({screen.x, screen.y, screen.width, screen.height}), std::vector<int>({0, 0, 320, 200}));

        const struct {
            Window window;
            std::uint32_t colour;
        } cases[] = {{red.window, 0xff0000}, {blue.window, 0x0000ff}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.colour);
            auto png = display->capture_png(c.window);
            ASSERT_TRUE(png) << png.error();
            PngReader reader{*png};
            cairo_surface_t* image = cairo_image_surface_create_from_png_stream(read_png, &reader);
            ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
            EXPECT_EQ(cairo_image_surface_get_width(image), 64);
            EXPECT_EQ(cairo_image_surface_get_height(image), 48);
            const auto* middle = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(image) +
                                                                         24 * cairo_image_surface_get_stride(image)) +
                                 32;
            EXPECT_EQ(*middle & 0xffffff, c.colour);
            cairo_surface_destroy(image);
        }

        // Only a window that takes part in the protocol is asked, and it gets the request.
        EXPECT_FALSE(display->request_close(blue.window));
        ASSERT_TRUE(display->request_close(red.window));
        XEvent event{};
        bool received = false;
        for (int tries = 0; tries < 100 && !received; ++tries) {
            XSync(own, False);
            received = XCheckTypedWindowEvent(own, red.window, ClientMessage, &event);
            if (!received) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(received);
        EXPECT_EQ(static_cast<Atom>(event.xclient.data.l[0]), XInternAtom(own, "WM_DELETE_WINDOW", False));
    }
    XCloseDisplay(own);
}

}  // namespace
}  // namespace vozidero_e2e
