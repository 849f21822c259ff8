#pragma once
// A delay clock moved by hand, so tests of delayed posts and frame requests never
// sleep: delayed-post threads block until the test advances the time past their
// deadline. Installs itself for its lifetime.
//
//   rivi_dadu::testing::ManualDelayClock clock;
//   rivi_dadu::request_frame(...);
//   clock.wait_for_sleepers(1);
//   clock.advance(std::chrono::milliseconds(16));   // the frame task is posted now

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "rivi_dadu/posting.hpp"

namespace rivi_dadu::testing {

class ManualDelayClock {
public:
    ManualDelayClock();
    ~ManualDelayClock();  // restores the real clock
    ManualDelayClock(const ManualDelayClock&) = delete;
    ManualDelayClock& operator=(const ManualDelayClock&) = delete;

    void advance(std::chrono::milliseconds by);
    // Waits until `count` threads sleep on the clock; false after the timeout.
    bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until no thread sleeps on the clock any more.
    bool wait_until_idle(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace rivi_dadu::testing
