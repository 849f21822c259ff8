#pragma once
// Heavy pure work off the UI thread, awaited by a task:
//
//   zezi::Async<Parsed> parse_off_loop(std::string bytes)   // not a coroutine
//   {
//       return zezi::on_worker<Parsed>([bytes = std::move(bytes)] { return parse(bytes); });
//   }
//   Parsed parsed = co_await parse_off_loop(std::move(bytes));
//
// (g++ 12 may destroy twice a lambda that captures by value when it is made in a
// co_await expression: make the work outside the coroutine, as above.)
//
// The work runs on one of a few process-wide worker threads (kWorkerThreads: as
// many pieces of work run at once, the rest queue in order) and the task resumes
// on the UI thread with its value; a failure it throws is rethrown in the task.
// The work gets only what it captures and must touch nothing of the UI thread
// (the reactive runtime, the tree, the store): it hands back a plain value.
//
// A task dropped while it awaits (cancelled, or its thread ending) lets go of the
// work: queued, it never runs; running, it finishes and its value is dropped on
// the worker, with no wake. At process exit the queue is dropped and the running
// work is waited for.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "zezi_core/executor.hpp"

namespace zezi {

// Few: the work is meant to be heavy (a big feed document's reading peaks at
// hundreds of megabytes), and the UI thread stays free whatever the number.
inline constexpr unsigned kWorkerThreads = 2;

namespace detail {

// Queues `job` for the next free worker thread (started on first use).
void worker_queue(std::move_only_function<void()> job);

// The work's outcome: its value, or what it threw.
template <class T>
struct WorkerOutcome {
    std::optional<T> value;
    std::exception_ptr failure;
};

// What the work and its awaiting task share; freed when both let go.
template <class T>
class WorkerSlot {
public:
    void run(std::move_only_function<T()>& work)
    {
        if (abandoned()) return;
        WorkerOutcome<T> outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        std::optional<TaskWaker> waker;
        {
            std::lock_guard lock(m_mutex);
            if (m_abandoned) return;
            m_outcome = std::move(outcome);
            waker = std::exchange(m_waker, std::nullopt);
        }
        if (waker) waker->wake();
    }

    std::optional<WorkerOutcome<T>> poll(const TaskWaker& waker)
    {
        std::lock_guard lock(m_mutex);
        if (!m_outcome) m_waker = waker;
        return std::exchange(m_outcome, std::nullopt);
    }

    void abandon()
    {
        std::lock_guard lock(m_mutex);
        m_abandoned = true;
    }

private:
    bool abandoned()
    {
        std::lock_guard lock(m_mutex);
        return m_abandoned;
    }

    std::mutex m_mutex;
    std::optional<WorkerOutcome<T>> m_outcome;
    std::optional<TaskWaker> m_waker;
    bool m_abandoned = false;
};

// The awaitable of the outcome; made outside the coroutine, whose temporaries g++ 12
// may destroy twice.
template <class T>
auto worker_wait(std::shared_ptr<WorkerSlot<T>> slot)
{
    return poll_fn([slot = std::move(slot)](const TaskWaker& waker) { return slot->poll(waker); });
}

// Abandons the slot when the awaiting coroutine's frame goes, however it goes.
template <class T>
struct WorkerClaim {
    explicit WorkerClaim(std::shared_ptr<WorkerSlot<T>> held) : slot(std::move(held)) {}
    WorkerClaim(const WorkerClaim&) = delete;
    WorkerClaim& operator=(const WorkerClaim&) = delete;
    ~WorkerClaim() { slot->abandon(); }
    std::shared_ptr<WorkerSlot<T>> slot;
};

}  // namespace detail

// Queues `job` for a worker thread with no task awaiting it: for work that hands
// its outcome on by itself (through a slot it shares, waking whoever waits). It
// must not throw; at process exit a queued job is dropped, as above.
inline void worker_post(std::move_only_function<void()> job) { detail::worker_queue(std::move(job)); }

template <class T>
Async<T> on_worker(std::move_only_function<T()> work)
{
    detail::WorkerClaim<T> claim(std::make_shared<detail::WorkerSlot<T>>());
    detail::worker_queue([slot = claim.slot, work = std::move(work)]() mutable { slot->run(work); });
    detail::WorkerOutcome<T> outcome = co_await detail::worker_wait(claim.slot);
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    co_return std::move(*outcome.value);
}

}  // namespace zezi
