#pragma once
// Small accessors of the shell's per-thread state that other services call, and
// the connection of the event pump to the shell's registries.

#include <memory>

#include "zezi_core/shell_types.hpp"

namespace zezi {

class ShellRoutes;

// The routes of the pump's presentation results, menu and toolbar actions and
// lifecycle events to the shell of the calling thread. The thread's context gets
// them when it is created, so no event finds the pump unconnected.
std::shared_ptr<ShellRoutes> shell_routes_new();
// Installs fresh routes on the calling thread (after a test replaced them).
void install_shell_routes();

// Whether a handler shield is up. Nothing in this program raises one, so the
// answer is false; the read is tracked so a reactive caller would re-run.
bool shield_active();

// The new-window action's id, 0 before it is registered.
ActionId new_window_action_id();
// The settings action's id (0 in this program).
ActionId settings_action_id();

}  // namespace zezi
