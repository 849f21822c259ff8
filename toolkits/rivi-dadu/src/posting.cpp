/*
 * Carries tasks to the host's UI loop at once, after a delay, or as a frame callback. Posts go
 * through one shared queue that holds them while the target is Pending and hands them over in
 * order once set_post_target changes it. A frame request parks its callback in a ThreadSlot, then
 * starts a detached thread that sleeps and posts frame_task, which takes the callback out and runs
 * it. Tasks the host refuses are logged and destroyed unrun.
 */
#include "rivi_dadu/posting.hpp"

#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "rivi_dadu_sys/zezi_xaml.h"
#include "zezi_base/borrow_cell.hpp"
#include "zezi_base/log.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_core/thread_state.hpp"
#include "zezi_spec/support.hpp"

namespace rivi_dadu {

namespace {

struct PostQueue {
    std::mutex mutex;  // held while posting, so waiting tasks keep their place
    PostTarget target = PostTarget::Pending;
    std::deque<zezi::LoopTask> waiting;
};

// Never destroyed: detached frame threads may still post while the process exits.
PostQueue& post_queue()
{
    static auto* queue = new PostQueue;
    return *queue;
}

void run_cell(void* cell) noexcept
{
    // Takes back the ownership that host_post gave up, so the task is freed once it has run.
    std::unique_ptr<zezi::LoopTask> task(static_cast<zezi::LoopTask*>(cell));
    (*task)();
}

// Hands the task to the host; gives it back when the host refuses it.
std::optional<zezi::LoopTask> host_post(zezi::LoopTask task)
{
    auto cell = std::make_unique<zezi::LoopTask>(std::move(task));
    // A nonzero result means the host accepted the cell. On zero the unique_ptr still owns it, and
    // the task is moved back to the caller.
    if (zezi_xaml_post(&run_cell, cell.get()) != 0) {
        // release() forgets the pointer without touching the task, so it does not matter if
        // run_cell has already run and freed it.
        cell.release();  // the host's now; freed by run_cell
        return std::nullopt;
    }
    return std::move(*cell);
}

// Whatever the task captured is destroyed here. Both callers have let go of the queue's mutex by
// then, so a destructor that posts again does not lock it twice.
void drop_refused(zezi::LoopTask task)
{
    ZEZI_WARN("zezi_xaml", "rivi-dadu: the host refused a posted task; it was dropped unrun");
    zezi::LoopTask released = std::move(task);
}

struct FrameSlot {
    zezi::BorrowCell<std::optional<FrameCallback>> callback;
};

void frame_task() noexcept
{
    zezi::run_posted_pair([] {
        // The callback is moved out and the borrow ends with this statement, so the callback can
        // itself call request_frame. An empty slot means an earlier frame task already took the
        // callback, and nothing runs.
        std::optional<FrameCallback> callback =
            std::exchange(*zezi::ThreadSlot<FrameSlot>::get().callback.borrow_mut(), std::nullopt);
        if (callback) (*callback)(zezi_spec::clock_seconds());
    });
}

struct ClockSlot {
    std::mutex mutex;
    std::shared_ptr<DelayClock> clock;  // none: the real clock
};

// Never destroyed, like the post queue: a delayed post may start during exit.
ClockSlot& clock_slot()
{
    static auto* slot = new ClockSlot;
    return *slot;
}

}  // namespace

void post_to_ui(zezi::LoopTask task)
{
    PostQueue& queue = post_queue();
    std::unique_lock lock(queue.mutex);
    if (queue.target == PostTarget::Pending) {
        // Before the window the host refuses every post: keep the order by waiting.
        queue.waiting.push_back(std::move(task));
        return;
    }
    std::optional<zezi::LoopTask> refused = host_post(std::move(task));
    lock.unlock();
    if (refused) drop_refused(std::move(*refused));
}

void post_to_ui(zezi::PostedTask task)
{
    // The lambda is mutable because running it moves the captured task out, so it can do its work
    // once.
    post_to_ui(zezi::LoopTask([task = std::move(task)]() mutable noexcept { zezi::run_posted_pair(std::move(task)); }));
}

void set_post_target(PostTarget target)
{
    PostQueue& queue = post_queue();
    std::deque<zezi::LoopTask> refused;
    {
        std::lock_guard lock(queue.mutex);
        queue.target = target;
        // The mutex stays held for the whole drain, so a post from another thread cannot overtake
        // the waiting tasks. Setting Pending leaves the queue as it is.
        while (target != PostTarget::Pending && !queue.waiting.empty()) {
            zezi::LoopTask task = std::move(queue.waiting.front());
            queue.waiting.pop_front();
            if (std::optional<zezi::LoopTask> back = host_post(std::move(task))) refused.push_back(std::move(*back));
        }
    }
    for (zezi::LoopTask& task : refused) drop_refused(std::move(task));
}

void set_delay_clock(std::shared_ptr<DelayClock> clock)
{
    ClockSlot& slot = clock_slot();
    std::lock_guard lock(slot.mutex);
    slot.clock = std::move(clock);
}

void post_after_delay(zezi::LoopTask task, std::uint32_t delay_ms)
{
    // The clock is copied out under the lock and used after it. The sleep then does not block
    // set_delay_clock, and the shared pointer keeps the clock alive if it is replaced meanwhile.
    std::shared_ptr<DelayClock> clock;
    {
        ClockSlot& slot = clock_slot();
        std::lock_guard lock(slot.mutex);
        clock = slot.clock;
    }
    const std::chrono::milliseconds delay(delay_ms);
    if (clock) clock->sleep_for(delay);
    else std::this_thread::sleep_for(delay);
    post_to_ui(std::move(task));
}

// A second request before the frame runs replaces the first callback. Both threads still post a
// frame task: the first to run takes the newer callback and the other finds the slot empty.
void request_frame(FrameCallback callback)
{
    {
        // Declared before the borrow so that it is destroyed after it: the replaced callback's
        // destructor then runs with the slot no longer borrowed.
        std::optional<FrameCallback> previous;
        auto slot = zezi::ThreadSlot<FrameSlot>::get().callback.borrow_mut();
        previous = std::exchange(*slot, std::move(callback));
    }
    try {
        std::thread([] { post_after_delay(zezi::LoopTask(&frame_task), kFrameDelayMs); }).detach();
    } catch (const std::system_error& e) {
        zezi::panic(std::string("failed to spawn thread: ") + e.what());
    }
}

}  // namespace rivi_dadu
