#include "zezi_async_testing/manual_clock.hpp"

namespace zezi_async::testing {

TimerInstant ManualTimerClock::now() const {
    std::lock_guard lock(m_mutex);
    return m_now;
}

void ManualTimerClock::wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            std::optional<TimerInstant>) {
    // Time moves only by `advance`, which is followed by a wake of the service.
    cv.wait(lock);
}

void ManualTimerClock::advance(TimerDuration d) {
    std::lock_guard lock(m_mutex);
    m_now = add(m_now, d);
}

ManualTimers::ManualTimers()
    : m_clock(std::make_shared<ManualTimerClock>()), m_service(std::make_shared<TimerService>(m_clock)) {}

void ManualTimers::advance(TimerDuration d) {
    m_clock->advance(d);
    m_service->wake();
    m_service->settle();
}

} // namespace zezi_async::testing
