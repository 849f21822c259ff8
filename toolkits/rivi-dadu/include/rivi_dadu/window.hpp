#pragma once
// Start-up and run of the main window: the window is made through the host, the
// program's fonts and images are staged beside the executable, the window-level
// callbacks are registered around the application closure (which builds the tree
// and installs the event sink), and the host's loop runs until quit. UI thread,
// once per process.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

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

// Secondary windows, named by their root element. Sizes go to the host truncated.
// None when the host cannot make the window. An ordinary window (kind 0) gets the
// current menu bar.
std::optional<XamlHandle> open_secondary_window(NodeKey root, const zezi::WindowConfig& config, std::uint8_t kind);
// Asks the window to close through its ordinary close path (its close callback);
// the window stays until its root element is released.
void close_secondary_window(XamlHandle root);
void activate_secondary_window(XamlHandle root);
// An element that is no secondary window's root titles the main window.
void set_window_title_native(XamlHandle root, std::string_view title);

bool system_is_dark();
void open_uri(std::string_view uri);
// Shows a message in a window of its own and returns once it is closed; false when
// no window could be made. For a start that ends without a main window (not while
// the main window's loop runs).
bool show_notice(std::string_view title, std::string_view message, std::string_view button);
// The element's height at `width`, for kinds whose height follows their width.
std::optional<double> native_height_for_width(XamlHandle element, std::string_view kind, double width);

}  // namespace rivi_dadu
