// A timer clock that moves only when a test says so, and a timer service on it.
// `ManualTimers::advance` moves the clock, lets the timer thread run everything
// that became due, and returns once the thread waits again: tests assert "not
// yet" and "done" without sleeping.
#pragma once

#include "zezi_async/timer.hpp"

#include <atomic>
#include <memory>

namespace zezi_async::testing {

class ManualTimerClock final : public TimerClock {
public:
    TimerInstant now() const override;
    void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
              std::optional<TimerInstant> deadline) override;
    void advance(TimerDuration d);

private:
    mutable std::mutex m_mutex;
    TimerInstant m_now{1000, 0};
};

class ManualTimers {
public:
    ManualTimers();
    TimerService& service() { return *m_service; }
    std::shared_ptr<TimerService> shared() { return m_service; }
    TimerInstant now() const { return m_clock->now(); }
    // Moves the clock, then waits until every timer now due has run.
    void advance(TimerDuration d);
    void advance_secs(std::uint64_t secs) { advance({secs, 0}); }
    // Waits until the timer thread has nothing left to do at the current time.
    void settle() { m_service->settle(); }

private:
    std::shared_ptr<ManualTimerClock> m_clock;
    std::shared_ptr<TimerService> m_service;
};

} // namespace zezi_async::testing
