/*
 * Keeps per-thread state (node removal hooks, canvases that take keys, a directory override) and
 * offers stateless helpers for colours, window defaults, time and links. The state sits in one
 * thread-local struct that the accessors reach through stores(), borrowing one cell at a time, so
 * what one thread registers or overrides stays invisible to the others. The path getters consult
 * the override first and turn to the file system only when it is unset.
 */
#include "zezi_spec/support.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <unordered_set>
#include <vector>

#include "zezi_base/borrow_cell.hpp"
#include "zezi_spec/color.hpp"

namespace zezi_spec {

namespace {

struct ThreadStores {
    zezi::BorrowCell<std::vector<NodeRemovalHook>> removal_hooks;
    zezi::BorrowCell<std::unordered_set<std::uint64_t>> key_canvases;
    zezi::BorrowCell<std::optional<std::filesystem::path>> temp_override;
};

ThreadStores& stores()
{
    thread_local ThreadStores s;
    return s;
}

// NaN and negatives become 0 here because color_to_argb casts the result to an unsigned integer,
// which is undefined for such values. Fractions are cut, not rounded: 0.5 gives 127.
double channel_byte(double value)
{
    if (std::isnan(value) || value < 0) return 0;
    if (value > 1) return 255;
    return std::trunc(value * 255);
}

double linear_channel(double value)
{
    const double v = std::clamp(value, 0.0, 1.0);
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

}  // namespace

std::uint32_t color_to_argb(Color color)
{
    const auto byte = [](double v) { return static_cast<std::uint32_t>(channel_byte(v)); };
    return byte(color.alpha) << 24 | byte(color.red) << 16 | byte(color.green) << 8 | byte(color.blue);
}

Color contrast_text_color(Color background)
{
    const double l = 0.2126 * linear_channel(background.red) + 0.7152 * linear_channel(background.green) +
                     0.0722 * linear_channel(background.blue);
    // The contrast ratio is x / 0.05 for black text and 1.05 / x for white, and a tie goes to
    // black. Grey 0.5 has a luminance near 0.214, so black wins with 5.28 against 3.98.
    const double x = l + 0.05;
    // A NaN luminance fails the comparison and gives white.
    if (x / 0.05 >= 1.05 / x) return Color{0, 0, 0, 1};
    return Color{1, 1, 1, 1};
}

zezi::WindowConfig window_config_default()
{
    zezi::WindowConfig config;
    config.title = "Zezi";  // the name; `extra_text` holds the window title, none here
    config.width = 480;
    config.height = 640;
    return config;
}

void add_node_removal_hook(NodeRemovalHook hook) { stores().removal_hooks.borrow_mut()->push_back(std::move(hook)); }

void notify_node_removed(zezi::XamlHandle element)
{
    // The copy ends the borrow before a hook runs, so a hook may add another without invalidating
    // this loop; the new one first runs at the next notification.
    const std::vector<NodeRemovalHook> snapshot = *stores().removal_hooks.borrow();
    for (const NodeRemovalHook& hook : snapshot) (*hook)(element);
}

bool canvas_accepts_keys(std::uint64_t ctx) { return stores().key_canvases.borrow()->contains(ctx); }

std::filesystem::path temp_dir()
{
    if (const auto& override_path = *stores().temp_override.borrow()) return *override_path;
    std::error_code error;
    std::filesystem::path path = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path("/tmp") : path;
}

void set_temp_dir_override(std::filesystem::path path) { *stores().temp_override.borrow_mut() = std::move(path); }

std::filesystem::path spec_local_get()
{
    if (const auto& override_path = *stores().temp_override.borrow()) return *override_path;
    std::error_code error;
    std::filesystem::path path = std::filesystem::current_path(error);
    return error ? std::filesystem::path("/") : path;
}

double clock_seconds()
{
    // Set by the first call on whichever thread makes it and shared by all threads, so that call
    // returns a value near zero.
    static const std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::steady_clock::now() - origin;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

std::string deep_link_route(std::string_view link)
{
    const std::size_t at = link.find("://");
    return std::string(at == std::string_view::npos ? link : link.substr(at + 3));
}

}  // namespace zezi_spec
