// The timer service: one-shot callbacks run on a thread of their own
// ("zezi-timers") once a duration has passed. The HTTP client arms its
// whole-request limits and hook answer limits here and cancels them when they are
// no longer needed.
//
// Invariants: ids start at 1 and are never reused; a callback runs at most once,
// always outside the service's lock (so it may schedule, cancel, or take locks
// held by threads that call `cancel`); two timers due at the same instant fire in
// the order they were scheduled. Cancelling is O(1) and leaves the heap entry,
// which is skipped when it comes due.
//
// Lock order: callers may hold their own locks while calling `cancel` or
// `schedule`; the service never holds its lock while running a callback.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace zezi_async {

using TimerId = std::uint64_t;

// A length of time or a monotonic instant: whole seconds and nanoseconds below
// one billion.
struct TimerDuration {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;
    friend constexpr bool operator==(TimerDuration, TimerDuration) = default;
    friend constexpr auto operator<=>(TimerDuration, TimerDuration) = default;
};
using TimerInstant = TimerDuration;

// Sum that saturates at the largest representable instant.
TimerInstant add(TimerInstant at, TimerDuration d);

using TimerCallback = std::move_only_function<void()>;

// Where the service reads time and how its thread waits for a deadline. The
// steady clock is the real one; tests use a manual clock (zezi-async testing).
class TimerClock {
public:
    virtual ~TimerClock() = default;
    virtual TimerInstant now() const = 0;
    // Waits on `cv` (with `lock` held on entry and exit) until notified or, when
    // `deadline` is given, until this clock reaches it. Spurious returns are fine.
    virtual void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                      std::optional<TimerInstant> deadline) = 0;
};

// The monotonic clock of the system.
std::shared_ptr<TimerClock> steady_timer_clock();

class TimerService {
public:
    explicit TimerService(std::shared_ptr<TimerClock> clock);
    // Stops the thread (if any) at its next turn; pending callbacks are dropped.
    ~TimerService();
    TimerService(TimerService const&) = delete;
    TimerService& operator=(TimerService const&) = delete;

    // Runs `callback` once on the timer thread when `duration` has passed.
    TimerId schedule(TimerDuration duration, TimerCallback callback);
    // Drops the callback if it has not run; an id that fired or was cancelled is ignored.
    void cancel(TimerId id);

    // For a clock that is moved by hand: make the thread read the clock again.
    void wake();
    // Blocks until the timer thread has read the clock since the last schedule or
    // wake, run everything due, and gone back to waiting. Returns at once when the
    // thread was never started. For tests with a manual clock.
    void settle();

    // Number of callbacks still pending.
    std::size_t pending() const;

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};

// The process-wide service on the steady clock, created on first use; its thread
// starts with the first `schedule` and runs until the process ends.
TimerService& timer_service();

// Shorthands for the process-wide service.
TimerId schedule(TimerDuration duration, TimerCallback callback);
void cancel(TimerId id);

} // namespace zezi_async
