#include "zezi_core/shield.hpp"

#include <memory>

#include "duro_vereveza/owner.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/lifecycle.hpp"
#include "zezi_core/menu.hpp"
#include "zezi_core/present.hpp"
#include "zezi_core/toolbar.hpp"
#include "shell_state.hpp"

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

ShellState& shell()
{
    // The first use on a thread also connects the pump to this thread's registries;
    // before that there is nothing an event could reach.
    static thread_local bool routed = false;
    ShellState& state = ThreadSlot<ShellState>::get();
    if (!routed) {
        routed = true;
        install_shell_routes();
    }
    return state;
}

}  // namespace detail

void install_shell_routes() { set_shell_routes(std::make_shared<Routes>()); }

bool shield_active()
{
    detail::ShellState& s = detail::shell();
    if (!s.shield_trigger) {
        s.shield_trigger = duro_vereveza::with_owner(duro_vereveza::root_owner(), [] { return duro_vereveza::trigger_new(); });
    }
    s.shield_trigger->track();
    return !s.shield_layers.borrow()->empty();
}

ActionId new_window_action_id() { return detail::shell().new_window_action; }

ActionId settings_action_id() { return detail::shell().settings_action; }

}  // namespace zezi
