#pragma once
// The driver's own view of the X display: the program's top-level windows as a
// window manager sees them, a picture of one of them, the close request a window
// manager sends when the user presses a window's close button, and the user's
// pointer and keyboard (XTest: the events come from the X server as a person's
// would). The automation server names only the main window; a window opened
// later is found, captured and closed from here.
//
//   auto display = XDisplay::open().value();
//   std::vector<XWindowId> windows = display.windows_of(pid);   // stacking order, topmost last
//   std::string png = display.capture_png(windows.back()).value();
//   display.request_close(windows.back());
//   bool focused = display.focus(windows.back(), std::chrono::seconds(60));
//   display.click(windows.front(), 120, 200);             // window coordinates
//   display.wheel(windows.front(), 700, 500, 10);         // ten notches down
//   display.chord("ctrl+shift+i");
//   display.type("harbour");
//
// Xlib stays inside the source file (its macros clash with ordinary names).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vozidero_e2e {

using XWindowId = std::uint64_t;

// What the screen shows over a window's area, one 0xRRGGBB value a pixel, row by row.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const
    {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
    bool operator==(const Picture&) const = default;
};

// A rectangle of the screen, in the root window's coordinates.
struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class XDisplay {
public:
    // The display named by DISPLAY.
    [[nodiscard]] static std::expected<XDisplay, std::string> open();

    // The mapped top-level windows whose `_NET_WM_PID` is `pid`, in stacking
    // order (the topmost last), also inside a window manager's frames.
    std::vector<XWindowId> windows_of(pid_t pid);
    // What the screen shows over the window's area (menus above it included), as
    // PNG bytes.
    [[nodiscard]] std::expected<std::string, std::string> capture_png(XWindowId window);
    // The same as pixels.
    [[nodiscard]] std::expected<Picture, std::string> capture(XWindowId window);
    // Where the window's contents are on the screen (inside a window manager's
    // frame, the frame left out); none when the window is gone.
    std::optional<ScreenArea> area_on_screen(XWindowId window);
    // The whole screen.
    ScreenArea screen();
    // The window's WM_CLASS: its instance name and its class name; none when
    // the window has none.
    std::optional<std::pair<std::string, std::string>> window_class(XWindowId window);
    // The window's title as the desktop shows it (`_NET_WM_NAME`); none without one.
    std::optional<std::string> window_title(XWindowId window);
    // How many menus and popovers show (mapped override-redirect windows: a
    // window manager leaves those alone).
    std::size_t popups_shown();
    // The top-left corner of the topmost menu or popover shown, in the window's
    // coordinates; none while none shows.
    std::optional<std::pair<int, int>> popup_corner(XWindowId window);
    // The names of the atoms in the window's `_NET_WM_STATE`, the states a window
    // manager gives it ("_NET_WM_STATE_FULLSCREEN", ...); empty without any.
    std::vector<std::string> window_state(XWindowId window);
    // Whether a window manager has taken the window into a frame of its own (its
    // parent is no longer the root).
    bool framed(XWindowId window);
    // Whether a window manager that follows the desktop conventions runs: the
    // root's `_NET_SUPPORTING_WM_CHECK` names a window that names itself.
    bool window_manager_running();
    // Sends the window the `WM_DELETE_WINDOW` request of the `WM_PROTOCOLS`
    // protocol; false when the window does not take part in it.
    bool request_close(XWindowId window);

    // Whether the server offers XTest, without which the input below does nothing.
    bool has_input();
    // Gives the window the input focus and raises it, as a window manager does
    // when the window is clicked (without one, Xvfb's focus stays where it was),
    // and waits until it has the focus, asking again every half second while it
    // has not (a window manager that is still taking the window into its frame
    // may hand the focus elsewhere); false when it has none after `limit`.
    [[nodiscard]] bool focus(XWindowId window, std::chrono::milliseconds limit);
    // Whether the input focus is on the window or inside it.
    bool has_focus(XWindowId window);
    // Lets go of every key and pointer button still held (a scenario that ended
    // half-way through a drag leaves one down) and rests the pointer in the
    // screen's bottom-right corner, away from the windows: what a scenario starts from.
    void let_go();
    // Moves the pointer to a point of the window.
    void move(XWindowId window, int x, int y);
    // Presses and releases a pointer button (1 primary, 3 secondary) at a point of
    // the window.
    void click(XWindowId window, int x, int y, unsigned button = 1);
    // Presses a pointer button at a point of the window and holds it (a drag
    // moves the pointer with `move` and ends with `release`).
    void press(XWindowId window, int x, int y, unsigned button = 1);
    // Lets go of a pointer button held by `press`, wherever the pointer is.
    void release(unsigned button = 1);
    // Turns the wheel by `notches` at a point of the window: down (button 5) when
    // positive, up (button 4) when negative.
    void wheel(XWindowId window, int x, int y, int notches);
    // Presses the keys of a chord and releases them in reverse order: modifier
    // names ("ctrl", "shift", "alt") and one key, a keysym name or a character,
    // joined by "+" ("ctrl+shift+i", "Escape", "ctrl+Return", "ctrl+slash").
    // False for a name the keyboard has no key for.
    bool chord(const std::string& keys);
    // Types ASCII text key by key, with Shift where the layout needs it.
    bool type(const std::string& text);

private:
    struct Connection;
    explicit XDisplay(std::shared_ptr<Connection> connection) : m_connection(std::move(connection)) {}
    std::shared_ptr<Connection> m_connection;
};

}  // namespace vozidero_e2e
