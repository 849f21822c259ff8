/*
 * Runs coroutine tasks from a table keyed by task id. task_spawn stores a task and polls it at
 * once; when it suspends, the awaited leaf is recorded in its frame, and a later wake posts
 * another poll to the main thread. During a poll the frame is taken out of the table and its entry
 * stays behind empty, so the table is not borrowed while task code runs and that code may spawn,
 * cancel or wake tasks.
 */
#include "zezi_core/executor.hpp"

#include <unordered_map>

#include "duro_vereveza/hooks.hpp"
#include "zezi_base/borrow_cell.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_core/thread_state.hpp"
#include "thread_parts.hpp"

namespace zezi {

namespace {

// One spawned task: its root coroutine and where it waits now.
struct TaskFrame {
    // Owned by this frame and destroyed with it, unless task_poll has taken the handle out first.
    std::coroutine_handle<detail::AsyncPromise<void>> root;
    // Where the next poll resumes: the root before its first run, afterwards the
    // leaf it is suspended on (asked first whether its value is there).
    std::optional<detail::SuspendedLeaf> leaf;
    bool started = false;

    explicit TaskFrame(std::coroutine_handle<detail::AsyncPromise<void>> h) : root(h) {}
    TaskFrame(const TaskFrame&) = delete;
    TaskFrame& operator=(const TaskFrame&) = delete;
    ~TaskFrame()
    {
        if (root) root.destroy();
    }
};

struct TaskTable {
    // A null frame marks a task that is being polled.
    BorrowCell<std::unordered_map<TaskId, std::unique_ptr<TaskFrame>>> tasks;
    TaskId next_task_id = 1;
};

TaskTable& table() { return ThreadSlot<TaskTable>::get(); }

}  // namespace

namespace detail {

void task_table_create() { (void)table(); }

void tasks_release()
{
    // Checks the slot's state first, so that teardown does not call get() on a table that is not
    // alive.
    if (ThreadSlot<TaskTable>::state() != SlotState::Alive) return;
    release_cell(table().tasks);
}

}  // namespace detail

namespace {

// The task being polled on this thread, and where it recorded its suspension.
struct CurrentPoll {
    TaskId id = 0;
    std::optional<detail::SuspendedLeaf>* leaf = nullptr;
};
thread_local CurrentPoll t_current;

// Leaves a null entry under the id. A nested poll of the same task then finds nothing to take and
// returns, while the id still counts as existing.
std::unique_ptr<TaskFrame> task_take(TaskId id)
{
    auto tasks = table().tasks.borrow_mut();
    auto it = tasks->find(id);
    if (it == tasks->end() || !it->second) return nullptr;
    return std::move(it->second);
}

void task_put_back(TaskId id, std::unique_ptr<TaskFrame> frame)
{
    // Declared outside the block so that a dropped frame is destroyed after the borrow ends.
    // Destroying a coroutine runs the destructors of its locals, which may come back to the table.
    std::unique_ptr<TaskFrame> dropped;
    {
        auto tasks = table().tasks.borrow_mut();
        auto it = tasks->find(id);
        if (it != tasks->end()) {
            dropped = std::exchange(it->second, std::move(frame));
        } else {
            dropped = std::move(frame);  // cancelled during its own poll
        }
    }
}

void task_remove(TaskId id)
{
    // Must stay above the borrow: locals are destroyed in reverse order, so the table is released
    // before the frame goes.
    std::unique_ptr<TaskFrame> dropped;
    auto tasks = table().tasks.borrow_mut();
    auto it = tasks->find(id);
    if (it == tasks->end()) return;
    dropped = std::move(it->second);
    tasks->erase(it);
}

// Runs the frame once; answers whether the task finished.
bool poll_frame(TaskId id, TaskFrame& frame)
{
    const TaskWaker waker(id);
    std::coroutine_handle<> resume;
    if (!frame.started) {
        frame.started = true;
        resume = frame.root;
    } else {
        if (!frame.leaf) panic("zezi: a task suspended on an awaitable that is not a task leaf");
        // Not ready yet, so the leaf stays recorded and the next poll asks it again.
        if (!frame.leaf->ready(waker)) return false;
        resume = frame.leaf->handle;
        // Cleared before resuming, because the resumed code may suspend again and record a new
        // leaf in the same place.
        frame.leaf.reset();
    }
    // Polls can nest, for example when a task spawns another. The outer task's record is put back
    // on return and also when resuming throws.
    const CurrentPoll outer = t_current;
    t_current = {id, &frame.leaf};
    struct Restore {
        CurrentPoll outer;
        ~Restore() { t_current = outer; }
    } restore{outer};
    resume.resume();
    return frame.root.done();
}

}  // namespace

namespace detail {

TaskWaker current_waker()
{
    if (!t_current.leaf) panic("zezi: a task leaf was awaited outside a task poll");
    return TaskWaker(t_current.id);
}

void suspend_current_task(SuspendedLeaf leaf)
{
    if (!t_current.leaf) panic("zezi: a task leaf was awaited outside a task poll");
    *t_current.leaf = std::move(leaf);
}

}  // namespace detail

TaskId task_spawn(Async<void> task)
{
    auto& t = table();
    const TaskId id = t.next_task_id++;
    auto frame = std::make_unique<TaskFrame>(task.release());
    std::unique_ptr<TaskFrame> dropped;
    {
        auto tasks = t.tasks.borrow_mut();
        auto& slot = (*tasks)[id];
        dropped = std::exchange(slot, std::move(frame));
    }
    // The first poll happens here, so a task that never suspends has already finished and left the
    // table when its id is returned. A failure in that first run is thrown to the caller of
    // task_spawn.
    task_poll(id);
    return id;
}

void task_poll(TaskId id)
{
    std::unique_ptr<TaskFrame> frame = task_take(id);
    if (!frame) return;
    bool finished;
    try {
        finished = poll_frame(id, *frame);
    } catch (...) {
        task_remove(id);
        throw;
    }
    if (!finished) {
        task_put_back(id, std::move(frame));
        return;
    }
    task_remove(id);
    // Taking the handle out keeps the frame's destructor from destroying the coroutine a second
    // time. The failure is copied first because it lives in the promise, which goes away with the
    // coroutine.
    auto root = std::exchange(frame->root, {});
    std::exception_ptr failure = root.promise().failure;
    root.destroy();
    if (failure) std::rethrow_exception(failure);
}

void task_cancel(TaskId id) { task_remove(id); }

void task_waker_wake(TaskId id)
{
    // Posts instead of polling directly, so the waker's caller does not run task code. If the task
    // is gone by then, the poll finds no frame and does nothing.
    duro_vereveza::post_to_main([id] { task_poll(id); });
}

SpawnedTask spawn_hook(Async<void> task) { return SpawnedTask(task_spawn(std::move(task))); }

void install_task_spawner()
{
    duro_vereveza::set_task_spawner(std::make_shared<SpawnHook>(&spawn_hook));
}

// Counts entries, so a task that is being polled is included although its frame is out of the
// table.
std::size_t task_count()
{
    auto tasks = table().tasks.borrow();
    return tasks->size();
}

}  // namespace zezi
