#pragma once
// Effects and the turn drain.
//
//   auto key = effect_new([=] { label.set(fmt::format("{}", count.get())); }, 0);
//   batch([&] { a.set(1); b.set(2); });   // one drain when the outermost batch ends
//   drain_turn();                          // what the posted drain task runs
//
// An effect runs once at creation and again in a drain after any signal it read
// was written. A drain runs the queued effects in waves ordered by (priority class,
// owner depth, creation order), caps each effect at 100 runs per round (one WARN
// naming its creation location), runs the turn-end callbacks after every round and
// stops after 8 rounds (one WARN). Bodies, cleanups and callbacks run with no
// runtime borrow held, so they may use the runtime freely. UI thread only.

#include <cstdint>
#include <functional>
#include <source_location>
#include <type_traits>
#include <utility>

#include "duro_vereveza/keys.hpp"

namespace duro_vereveza {

inline constexpr std::uint32_t kEffectRerunCap = 100;
inline constexpr std::uint32_t kDrainRoundLimit = 8;

// Creates an effect of priority class `priority` (0 runs before 1) under the
// current owner and runs it once at once.
ReactiveKey effect_new(std::function<void()> body, std::uint8_t priority,
                       std::source_location loc = std::source_location::current());

void drain_turn();

// Registers a callback run after every drain round, for the life of the runtime.
void on_turn_end(std::function<void()> callback);

// Asks for the turn-end callbacks to run soon, for a change that no effect may
// follow (a write that nothing reads): at the end of the drain round under way or
// of the outermost batch, else in a drain task posted as after a signal write.
void request_turn_end();

// Back to the resting state after a contained failure: no drain running or asked
// for, no batch, no observers, no pending effects, the root owner current. Effects
// that were queued or dirty are set clean, so the next write to one of their
// sources runs them again.
void runtime_reset_after_panic();

namespace detail {
// Raises the batch depth; a borrowed runtime is a programming error.
void batch_enter();
// Lowers the depth (never below 0); answers whether a drain is due.
bool batch_leave();
}  // namespace detail

// Runs `work` with the drain deferred; the outermost batch drains at its end,
// unless a drain is already running. When `work` unwinds, only the depth is
// lowered and the unwinding goes on.
template <class F>
decltype(auto) batch(F&& work)
{
    detail::batch_enter();
    struct OnUnwind {
        bool armed = true;
        ~OnUnwind()
        {
            if (armed) (void)detail::batch_leave();
        }
    } guard;
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        std::forward<F>(work)();
        guard.armed = false;
        if (detail::batch_leave()) drain_turn();
    } else {
        decltype(auto) result = std::forward<F>(work)();
        guard.armed = false;
        if (detail::batch_leave()) drain_turn();
        return result;
    }
}

}  // namespace duro_vereveza
