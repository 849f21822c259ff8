#pragma once
// Getting work onto the UI thread through the host: `post_to_ui` from any thread,
// delayed posts, and the frame request (a callback about 16 ms later, only the
// latest of a burst running).
//
// The host refuses posts before the main window exists and after it was
// destroyed. While the window is pending, tasks wait and are posted in order
// when it opens; a task the host refuses later is dropped with a warning (its
// captures are released on the posting thread).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "zezi_core/posting.hpp"

namespace rivi_dadu {

// Any thread. The task runs later on the UI thread, in posting order.
void post_to_ui(zezi::LoopTask task);
// The same for a task without its own containment: it runs inside the FFI guard.
void post_to_ui(zezi::PostedTask task);

// Where posts go. Pending at start; the window start-up sets Open once the main
// window exists (waiting tasks are posted then), its destruction Closed.
enum class PostTarget : std::uint8_t { Pending, Open, Closed };
void set_post_target(PostTarget target);

// What delayed posts wait on; the real clock sleeps. Tests install a manual one.
class DelayClock {
public:
    virtual ~DelayClock() = default;
    virtual void sleep_for(std::chrono::milliseconds delay) = 0;
};
// Process-wide; null restores the real clock.
void set_delay_clock(std::shared_ptr<DelayClock> clock);

// The body of a delayed-post thread: waits `delay_ms`, then posts like `post_to_ui`.
void post_after_delay(zezi::LoopTask task, std::uint32_t delay_ms);

inline constexpr std::uint32_t kFrameDelayMs = 16;

// A frame callback gets the frame clock's time in seconds.
using FrameCallback = std::move_only_function<void(double seconds)>;

// UI thread. Keeps the callback in the thread's frame slot (a pending one is
// dropped unrun) and starts a delayed post of the frame task, which runs whatever
// callback the slot then holds.
void request_frame(FrameCallback callback);

}  // namespace rivi_dadu
