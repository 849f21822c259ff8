#pragma once
// The few services of the reactive runtime that the watchers use, in one place.

#include <functional>
#include <optional>

#include "duro_vereveza/keys.hpp"
#include "duro_vereveza/signal.hpp"

namespace zezi_model::reactive {

using ObserverKey = duro_vereveza::ReactiveKey;

// A watch entry's trigger.
struct WatchTrigger {
    duro_vereveza::Trigger trigger;
};

std::optional<ObserverKey> current_observer();
// A trigger of no owner, so it belongs to no reader's scope; the entry disposes
// of it when its last observer goes.
WatchTrigger watch_trigger_new();
void watch_trigger_dispose(const WatchTrigger& t);
void trigger_notify(const WatchTrigger& t);
// Records a read of the trigger by the current observer.
void trigger_track(const WatchTrigger& t);
// Registers a cleanup on the running observer; false without one.
bool on_cleanup(std::function<void()> cleanup);

}  // namespace zezi_model::reactive
