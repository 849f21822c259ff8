/*
 * Implements a clock whose time moves only when a test says so. One mutex and one condition
 * variable guard the time and the sleeper count: sleepers wait for their deadline, `advance` moves
 * the time and wakes them, and the two waiting methods watch the count.
 */
#include "rivi_dadu_testing/manual_delay_clock.hpp"

namespace rivi_dadu::testing {

struct ManualDelayClock::State final : DelayClock {
    std::mutex mutex;
    std::condition_variable changed;
    std::chrono::milliseconds now{0};
    std::size_t sleepers = 0;

    void sleep_for(std::chrono::milliseconds delay) override
    {
        std::unique_lock lock(mutex);
        // Fixed on entry: a sleep of 16 ms begun at 10 ends once the time reaches 26.
        const auto deadline = now + delay;
        ++sleepers;
        changed.notify_all();
        changed.wait(lock, [&] { return now >= deadline; });
        --sleepers;
        changed.notify_all();
    }
};

ManualDelayClock::ManualDelayClock() : m_state(std::make_shared<State>()) { set_delay_clock(m_state); }

ManualDelayClock::~ManualDelayClock()
{
    // Let every sleeper go before the real clock returns.
    advance(std::chrono::hours(24));
    // The default timeout bounds this wait, so a stuck thread cannot hang the teardown.
    wait_until_idle();
    set_delay_clock(nullptr);
}

void ManualDelayClock::advance(std::chrono::milliseconds by)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->now += by;
    }
    m_state->changed.notify_all();
}

bool ManualDelayClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, timeout, [&] { return m_state->sleepers >= count; });
}

bool ManualDelayClock::wait_until_idle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, timeout, [&] { return m_state->sleepers == 0; });
}

}  // namespace rivi_dadu::testing
