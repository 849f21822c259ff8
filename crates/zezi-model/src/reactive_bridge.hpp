#pragma once
// The few services of the reactive runtime that the model store uses, in one place.

#include <cstdint>
#include <functional>
#include <optional>

namespace zezi_model::reactive {

// Opaque key of a reactive observer (an effect or memo).
struct ObserverKey {
    std::uint64_t bits = 0;
    bool operator==(const ObserverKey&) const = default;
};

// A watch entry's trigger with the owner created for it alone.
struct WatchTrigger {
    std::uint64_t owner = 0;
    std::uint64_t trigger = 0;
};

std::optional<ObserverKey> current_observer();
// A trigger inside a new owner that is a child of the thread's root owner.
WatchTrigger watch_trigger_new();
void watch_trigger_dispose(const WatchTrigger& t);
void trigger_notify(const WatchTrigger& t);
// Records a read of the trigger by the current observer.
void trigger_track(const WatchTrigger& t);
// Registers a cleanup on the current observer; false without a live observer.
bool on_cleanup(std::function<void()> cleanup);

}  // namespace zezi_model::reactive
