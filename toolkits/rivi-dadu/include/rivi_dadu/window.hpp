#pragma once
// Start-up and run of the main window: the window is made through the host, the
// program's fonts and images are staged beside the executable, the window-level
// callbacks are registered around the application closure (which builds the tree
// and installs the event sink), and the host's loop runs until quit. UI thread,
// once per process.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "rivi_dadu/xaml_state.hpp"
#include "rivi_dadu_sys/zezi_xaml.h"
#include "zezi_core/types.hpp"

namespace rivi_dadu {

struct MainWindow {
    ZeziHostWindow window = nullptr;
    XamlHandle root;
};

// Gets the window, its root element and the configured initial size.
using AppClosure = std::move_only_function<void(MainWindow window, double width, double height)>;

// The process exit status of a start-up: 0 once the loop has ended, 1 when the
// main window could not be made (the closure is then dropped unrun).
int run_xaml_window(const zezi::WindowConfig& config, AppClosure app);

// Copies each font into `<exe_dir>/fonts` (replacing what is there), skipping a
// font already in place; one warning per font that cannot be staged.
void stage_fonts(const std::filesystem::path& exe_dir, std::span<const std::filesystem::path> fonts);
// Copies the regular files directly inside each root into `<exe_dir>/images`;
// failures are ignored.
void stage_images(const std::filesystem::path& exe_dir, std::span<const std::filesystem::path> roots);

}  // namespace rivi_dadu
