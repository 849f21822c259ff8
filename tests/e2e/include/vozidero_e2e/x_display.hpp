#pragma once
// The driver's own view of the X display: the program's top-level windows as a
// window manager sees them, a picture of one of them, and the close request a
// window manager sends when the user presses a window's close button. The
// automation server names only the main window; a window opened later is found,
// captured and closed from here.
//
//   auto display = XDisplay::open().value();
//   std::vector<XWindowId> windows = display.windows_of(pid);   // stacking order, topmost last
//   std::string png = display.capture_png(windows.back()).value();
//   display.request_close(windows.back());
//
// Xlib stays inside the source file (its macros clash with ordinary names).

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vozidero_e2e {

using XWindowId = std::uint64_t;

class XDisplay {
public:
    // The display named by DISPLAY.
    [[nodiscard]] static std::expected<XDisplay, std::string> open();

    // The mapped top-level windows whose `_NET_WM_PID` is `pid`, in stacking
    // order (the topmost last).
    std::vector<XWindowId> windows_of(pid_t pid);
    // The window's current contents as PNG bytes.
    [[nodiscard]] std::expected<std::string, std::string> capture_png(XWindowId window);
    // Sends the window the `WM_DELETE_WINDOW` request of the `WM_PROTOCOLS`
    // protocol; false when the window does not take part in it.
    bool request_close(XWindowId window);

private:
    struct Connection;
    explicit XDisplay(std::shared_ptr<Connection> connection) : m_connection(std::move(connection)) {}
    std::shared_ptr<Connection> m_connection;
};

}  // namespace vozidero_e2e
