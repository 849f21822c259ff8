#include "reactive_bridge.hpp"

namespace zezi_model::reactive {

std::optional<ObserverKey> current_observer() { return std::nullopt; }
WatchTrigger watch_trigger_new() { return {}; }
void watch_trigger_dispose(const WatchTrigger&) {}
void trigger_notify(const WatchTrigger&) {}
void trigger_track(const WatchTrigger&) {}
bool on_cleanup(std::function<void()>) { return false; }

}  // namespace zezi_model::reactive
