/*
 * Passes each call straight on to the reactive runtime and keeps no state of its own. A new
 * trigger has no owner to free it, so tracking and notifying belong between watch_trigger_new and
 * watch_trigger_dispose.
 */
#include "reactive_bridge.hpp"

#include "duro_vereveza/owner.hpp"
#include "duro_vereveza/runtime.hpp"

namespace zezi_model::reactive {

namespace dv = duro_vereveza;

std::optional<ObserverKey> current_observer() { return dv::current_observer(); }

WatchTrigger watch_trigger_new() { return WatchTrigger{dv::trigger_new_unowned()}; }

void watch_trigger_dispose(const WatchTrigger& t) { dv::trigger_dispose(t.trigger); }

void trigger_notify(const WatchTrigger& t) { dv::trigger_notify(t.trigger); }

void trigger_track(const WatchTrigger& t) { dv::runtime_track(t.trigger.key); }

bool on_cleanup(std::function<void()> cleanup) { return dv::on_effect_cleanup(std::move(cleanup)); }

}  // namespace zezi_model::reactive
