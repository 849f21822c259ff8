#include "reactive_bridge.hpp"

#include "duro_vereveza/owner.hpp"
#include "duro_vereveza/runtime.hpp"

namespace zezi_model::reactive {

namespace dv = duro_vereveza;

std::optional<ObserverKey> current_observer() { return dv::current_observer(); }

WatchTrigger watch_trigger_new()
{
    const dv::OwnerKey owner = dv::owner_new_child_of(dv::root_owner());
    const dv::Trigger trigger = dv::with_owner(owner, [] { return dv::trigger_new(); });
    return WatchTrigger{owner, trigger};
}

void watch_trigger_dispose(const WatchTrigger& t) { dv::owner_dispose(t.owner); }

void trigger_notify(const WatchTrigger& t) { dv::trigger_notify(t.trigger); }

void trigger_track(const WatchTrigger& t) { dv::runtime_track(t.trigger.key); }

bool on_cleanup(std::function<void()> cleanup) { return dv::on_effect_cleanup(std::move(cleanup)); }

}  // namespace zezi_model::reactive
