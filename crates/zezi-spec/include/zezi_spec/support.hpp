#pragma once
// Small shared state and defaults of the native back end: the default window
// configuration, the per-thread node-removal hooks, key-enabled canvases and
// temporary-folder override, the process-wide frame clock, and deep-link routes.
// Per-thread stores are created on first use and dropped with their thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "zezi_core/types.hpp"

namespace zezi_spec {

// name "Zezi", no window title, 480 by 640, no minimum size, no localisation.
zezi::WindowConfig window_config_default();

using NodeRemovalHook = std::shared_ptr<const std::function<void(zezi::XamlHandle)>>;

// Appends a hook to the calling thread's list; hooks are never removed.
void add_node_removal_hook(NodeRemovalHook hook);
// Calls a snapshot of the thread's hooks in order: hooks added meanwhile run from
// the next notification on.
void notify_node_removed(zezi::XamlHandle element);

// Whether the canvas with this context takes key input (nothing adds one here).
bool canvas_accepts_keys(std::uint64_t ctx);

// The thread's override when set, else the system's temporary folder.
std::filesystem::path temp_dir();
void set_temp_dir_override(std::filesystem::path path);
// The base folder for relative file paths: the thread's override when set, else
// the process's current folder.
std::filesystem::path spec_local_get();

// Seconds since the first read in the process (monotonic); any thread.
double clock_seconds();

// The text after the first "://", or the whole text when it has none.
std::string deep_link_route(std::string_view link);

}  // namespace zezi_spec
