#pragma once
// A window manager on the display for the scenarios that need one (full screen,
// which only a window manager grants): Openbox, started as a child process and
// ended when the object goes, which hands the windows it framed back to the root.
// The other scenarios run without one, so it lives only as long as a scenario.
//
//   auto manager = WindowManager::start(display).value();   // running once it answers
//
// While it runs, the program's windows sit inside its frames, where
// `XDisplay::windows_of` finds them; a click above a window's top edge lands on
// its frame's title bar.

#include <expected>
#include <memory>
#include <string>

#include <sys/types.h>

#include "vozidero_e2e/x_display.hpp"

namespace vozidero_e2e {

class WindowManager {
public:
    // Starts Openbox on the display named by DISPLAY and waits until it has taken
    // the display over; fails when another manager runs or this one does not come up.
    [[nodiscard]] static std::expected<std::unique_ptr<WindowManager>, std::string> start(XDisplay& display);

    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

private:
    explicit WindowManager(pid_t pid) : m_pid(pid) {}
    pid_t m_pid;
};

}  // namespace vozidero_e2e
