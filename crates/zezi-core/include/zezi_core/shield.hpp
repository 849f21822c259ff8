#pragma once
// Small accessors of the shell's per-thread state that other services call, and
// the connection of the event pump to the shell's registries.

#include "zezi_core/shell_types.hpp"

namespace zezi {

// Routes the pump's presentation results, menu and toolbar actions and lifecycle
// events to the shell on the calling thread. Done on the thread's first use of
// any shell service; calling it again re-installs the routes.
void install_shell_routes();

// Whether a handler shield is up. Nothing in this program raises one, so the
// answer is false; the read is tracked so a reactive caller would re-run.
bool shield_active();

// The new-window action's id, 0 before it is registered.
ActionId new_window_action_id();
// The settings action's id (0 in this program).
ActionId settings_action_id();

}  // namespace zezi
