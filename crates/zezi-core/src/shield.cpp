/*
 * Gives access to the thread's ShellState, empties it in parts during teardown, and routes shell
 * events to their services. set_shell_routes receives a Routes object that holds no state and
 * forwards each call to a free function. The remaining functions read single values from the same
 * record.
 */
#include "zezi_core/shield.hpp"

#include <memory>

#include "duro_vereveza/owner.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/lifecycle.hpp"
#include "zezi_core/menu.hpp"
#include "zezi_core/present.hpp"
#include "zezi_core/toolbar.hpp"
#include "shell_state.hpp"
#include "thread_parts.hpp"

namespace zezi {

namespace {

class Routes final : public ShellRoutes {
public:
    void deliver_present(std::uint64_t id, PresentResult result) override { present_deliver(id, std::move(result)); }
    void dispatch_menu_action(std::uint64_t action) override { menu_dispatch_action(action); }
    ToolbarHandler find_toolbar_action(std::uint64_t item) override { return toolbar_action_find(item); }
    void dispatch_lifecycle(LifecyclePhase phase) override { lifecycle_dispatch(phase); }
};

}  // namespace

namespace detail {

ShellState& shell() { return ThreadSlot<ShellState>::get(); }

void shell_state_create() { (void)ThreadSlot<ShellState>::get(); }

// Releases one group of members per call, so the caller decides the order. Id counters and stored
// action ids are left as they are.
void shell_release(ShellPart part)
{
    // Tested before shell() is called, so that teardown does not reach for a record that is not
    // alive.
    if (ThreadSlot<ShellState>::state() != SlotState::Alive) return;
    ShellState& s = shell();
    switch (part) {
    case ShellPart::Lifecycle:
        release_cell(s.lifecycle_handlers);
        release_cell(s.lifecycle_warned);
        return;
    case ShellPart::Menus:
        release_cell(s.installed_menus);
        release_cell(s.installed_ids);
        release_cell(s.handlers);
        return;
    case ShellPart::Presentations:
        release_cell(s.presentations);
        return;
    case ShellPart::Shield:
        release_cell(s.shield_layers_outer);
        release_cell(s.shield_layers);
        s.shield_trigger.reset();
        return;
    case ShellPart::Toolbar:
        release_cell(s.installed_toolbars);
        release_cell(s.toolbar_scopes);
        release_cell(s.toolbar_actions);
        release_cell(s.contributions);
        return;
    case ShellPart::Windows:
        release_cell(s.windows);
        release_cell(s.window_config);
        release_cell(s.window_content);
        release_cell(s.close_guard);
        // Ambient values are keyed by node and go together with the windows.
        release_cell(s.ambient_table);
        s.current_window_trigger.reset();
        return;
    }
}

}  // namespace detail

std::shared_ptr<ShellRoutes> shell_routes_new() { return std::make_shared<Routes>(); }

void install_shell_routes() { set_shell_routes(shell_routes_new()); }

bool shield_active()
{
    detail::ShellState& s = detail::shell();
    // The trigger is made on first use and under the root owner, so it does not belong to
    // whichever scope happens to ask first.
    if (!s.shield_trigger) {
        s.shield_trigger = duro_vereveza::with_owner(duro_vereveza::root_owner(), [] { return duro_vereveza::trigger_new(); });
    }
    // Tracking comes before the read, so a reactive caller is subscribed even when the answer is
    // false.
    s.shield_trigger->track();
    return !s.shield_layers.borrow()->empty();
}

ActionId new_window_action_id() { return detail::shell().new_window_action; }

ActionId settings_action_id() { return detail::shell().settings_action; }

}  // namespace zezi
