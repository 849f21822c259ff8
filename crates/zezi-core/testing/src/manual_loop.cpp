/*
 * Holds tasks in a mutex-guarded queue that posts fill and the test empties by hand. The loop
 * object and g_current share that queue, and the installed hook looks it up through g_current at
 * every post. A task leaves the queue before it runs and runs with the mutex free, so it may post
 * to the loop or query it. run_until_idle repeats run_turn, which in turn repeats run_next.
 */
#include "zezi_core_testing/manual_loop.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "zezi_base/panic.hpp"

namespace zezi::testing {

struct ManualLoop::Queue {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<LoopTask> tasks;
    bool running = false;
    // Evaluated while the constructor makes the queue, so it names the constructing thread.
    std::thread::id ui_thread = std::this_thread::get_id();

    void push(LoopTask task)
    {
        {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(task));
        }
        // Wakes every waiter, since each may wait for a different count.
        changed.notify_all();
    }
};

namespace {

std::mutex g_current_mutex;
std::shared_ptr<ManualLoop::Queue>* g_current = nullptr;  // guarded by g_current_mutex

}  // namespace

ManualLoop::ManualLoop() : m_queue(std::make_shared<Queue>())
{
    {
        std::lock_guard lock(g_current_mutex);
        if (g_current) panic("ManualLoop: another manual loop is still current");
        g_current = new std::shared_ptr<Queue>(m_queue);
    }
    // The lambda captures no loop, so it keeps working for later ones. Its own shared_ptr copy
    // keeps the queue alive if the loop goes away before the push.
    install_ui_hooks([](LoopTask task) {
        std::shared_ptr<Queue> queue;
        {
            std::lock_guard lock(g_current_mutex);
            if (g_current) queue = *g_current;
        }
        if (queue) queue->push(std::move(task));
    });
}

ManualLoop::~ManualLoop()
{
    {
        std::lock_guard lock(g_current_mutex);
        delete g_current;
        g_current = nullptr;
    }
    // Declared before the lock so that it is destroyed after it: the tasks' destructors then run
    // with the mutex free.
    std::deque<LoopTask> dropped;
    std::lock_guard lock(m_queue->mutex);
    dropped.swap(m_queue->tasks);
}

void ManualLoop::post(LoopTask task) { m_queue->push(std::move(task)); }

std::size_t ManualLoop::pending() const
{
    std::lock_guard lock(m_queue->mutex);
    return m_queue->tasks.size();
}

std::size_t ManualLoop::run_turn()
{
    std::size_t count;
    {
        // The count is fixed up front: with two tasks that each post one more, this turn runs two
        // and leaves two.
        std::lock_guard lock(m_queue->mutex);
        count = m_queue->tasks.size();
    }
    for (std::size_t i = 0; i < count; ++i) (void)run_next();
    return count;
}

bool ManualLoop::run_next()
{
    LoopTask task;
    {
        std::lock_guard lock(m_queue->mutex);
        if (m_queue->tasks.empty()) return false;
        task = std::move(m_queue->tasks.front());
        m_queue->tasks.pop_front();
        m_queue->running = true;
    }
    task();
    std::lock_guard lock(m_queue->mutex);
    m_queue->running = false;
    return true;
}

std::size_t ManualLoop::run_until_idle(std::size_t max_tasks)
{
    std::size_t total = 0;
    while (pending() > 0) {
        total += run_turn();
        // Checked between turns, so a turn of 15 tasks finishes even when max_tasks is 10.
        if (total > max_tasks) panic("ManualLoop: tasks keep posting tasks; the loop never goes idle");
    }
    return total;
}

bool ManualLoop::wait_for_pending(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_queue->mutex);
    return m_queue->changed.wait_for(lock, timeout, [&] { return m_queue->tasks.size() >= count; });
}

bool ManualLoop::running_task() const
{
    std::lock_guard lock(m_queue->mutex);
    return m_queue->running;
}

std::thread::id ManualLoop::ui_thread() const { return m_queue->ui_thread; }

}  // namespace zezi::testing
