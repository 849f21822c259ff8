#pragma once
// The executor of asynchronous tasks on the UI thread.
//
// A task is a coroutine of type `Async<void>` handed to `task_spawn`, which stores
// it under a fresh id (1, 2, ...) and polls it at once. There is no run queue and
// no executor thread: a task runs only inside `task_spawn` or in a poll posted to
// the UI thread by its waker. A waker carries nothing but the task id; waking it
// from any thread posts one poll of that id through the main poster.
//
// Coroutines compose: an `Async<T>` may `co_await` another `Async<U>`. At the
// bottom of every chain is a leaf: an awaitable made with `poll_fn`, whose poll
// function answers a value when it is ready and otherwise keeps the waker it is
// given and answers nothing. Every poll of the task asks the leaf again; only a
// value resumes the coroutine, so a spurious wake costs one poll and nothing else.
//
// Waiting for work done on another thread (an HTTP response, a timer) is the
// pattern `Completion<T>` packages:
//
//   zezi::Completion<Response> done;
//   start_on_worker(request, [done](Response r) mutable { done.complete(std::move(r)); });
//   Response response = co_await done.wait();   // resumes on the UI thread
//
// `complete` may run on any thread: it stores the value and wakes the task, whose
// poll then runs on the UI thread and resumes the coroutine there.
//
// A failure escaping a task's body ends the task and propagates out of the poll
// that ran it (and so to the posted-task runner's containment).

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace zezi {

using TaskId = std::uint64_t;

// Stores the future and polls it once; answers its id.
template <class T>
class Async;
TaskId task_spawn(Async<void> task);
// Polls the task once if it exists and is not being polled; else does nothing.
void task_poll(TaskId id);
// Removes the task and drops its coroutine; later polls of the id do nothing.
void task_cancel(TaskId id);
// Posts one poll of the id to the UI thread; callable from any thread. Stops the
// program when no main poster is installed.
void task_waker_wake(TaskId id);

// What spawning through the hook answers: the task's id, and a cancel that acts once.
class SpawnedTask {
public:
    explicit SpawnedTask(TaskId id) : m_id(id) {}
    TaskId id() const { return m_id; }
    void cancel()
    {
        if (std::exchange(m_cancelled, true)) return;
        task_cancel(m_id);
    }

private:
    TaskId m_id;
    bool m_cancelled = false;
};

// The executor hook the reactive runtime hands out to whoever spawns through it.
using SpawnHook = std::function<SpawnedTask(Async<void>)>;
// Installs `spawn_hook` as the calling thread's task spawner.
void install_task_spawner();
SpawnedTask spawn_hook(Async<void> task);

// Number of live tasks of the calling thread (tests and diagnostics).
std::size_t task_count();

class TaskWaker {
public:
    explicit TaskWaker(TaskId id) : m_id(id) {}
    TaskId id() const { return m_id; }
    void wake() const { task_waker_wake(m_id); }
    bool operator==(const TaskWaker&) const = default;

private:
    TaskId m_id;
};

namespace detail {

// The leaf a suspended task waits on: asked again at every poll; answers whether
// its value is now there (and the coroutine may resume).
struct SuspendedLeaf {
    std::coroutine_handle<> handle;
    std::function<bool(const TaskWaker&)> ready;
};

// The waker of the task being polled on this thread; a programming error outside a poll.
TaskWaker current_waker();
// Records where the task being polled suspended.
void suspend_current_task(SuspendedLeaf leaf);

template <class T>
struct AsyncPromise;

template <class Promise>
struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> h) noexcept
    {
        if (auto next = h.promise().continuation) return next;
        return std::noop_coroutine();
    }
    void await_resume() noexcept {}
};

struct AsyncPromiseBase {
    std::coroutine_handle<> continuation;
    std::exception_ptr failure;
    std::suspend_always initial_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { failure = std::current_exception(); }
};

template <class T>
struct AsyncPromise : AsyncPromiseBase {
    std::optional<T> value;
    Async<T> get_return_object();
    FinalAwaiter<AsyncPromise> final_suspend() noexcept { return {}; }
    template <class U>
    void return_value(U&& v) { value.emplace(std::forward<U>(v)); }
    T take()
    {
        if (failure) std::rethrow_exception(failure);
        return std::move(*value);
    }
};

template <>
struct AsyncPromise<void> : AsyncPromiseBase {
    Async<void> get_return_object();
    FinalAwaiter<AsyncPromise> final_suspend() noexcept { return {}; }
    void return_void() {}
    void take()
    {
        if (failure) std::rethrow_exception(failure);
    }
};

}  // namespace detail

// A lazily started coroutine producing a T. Owns its frame; awaiting it runs it
// to completion inside the awaiting task.
template <class T>
class [[nodiscard]] Async {
public:
    using promise_type = detail::AsyncPromise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    explicit Async(Handle h) : m_handle(h) {}
    Async(Async&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    Async& operator=(Async&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, {});
        }
        return *this;
    }
    Async(const Async&) = delete;
    Async& operator=(const Async&) = delete;
    ~Async() { reset(); }

    auto operator co_await() && noexcept
    {
        struct Awaiter {
            Handle child;
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<> parent) noexcept
            {
                child.promise().continuation = parent;
                return child;
            }
            T await_resume() { return child.promise().take(); }
        };
        return Awaiter{m_handle};
    }

    Handle release() { return std::exchange(m_handle, {}); }

private:
    void reset()
    {
        if (m_handle) m_handle.destroy();
        m_handle = {};
    }
    Handle m_handle;
};

namespace detail {
template <class T>
Async<T> AsyncPromise<T>::get_return_object() { return Async<T>(std::coroutine_handle<AsyncPromise<T>>::from_promise(*this)); }
inline Async<void> AsyncPromise<void>::get_return_object()
{
    return Async<void>(std::coroutine_handle<AsyncPromise<void>>::from_promise(*this));
}
}  // namespace detail

// A leaf awaitable from a poll function `std::optional<T>(const TaskWaker&)`: the
// function answers the value when ready, else keeps the waker to wake later.
template <class Poll>
auto poll_fn(Poll poll)
{
    using Value = typename std::invoke_result_t<Poll&, const TaskWaker&>::value_type;
    struct Awaiter {
        Poll poll;
        std::optional<Value> value;
        bool await_ready()
        {
            value = poll(detail::current_waker());
            return value.has_value();
        }
        void await_suspend(std::coroutine_handle<> h)
        {
            detail::suspend_current_task({h, [this](const TaskWaker& waker) {
                                              value = poll(waker);
                                              return value.has_value();
                                          }});
        }
        Value await_resume() { return std::move(*value); }
    };
    return Awaiter{std::move(poll), std::nullopt};
}

// A one-shot value completed from any thread and awaited by one task on the UI thread.
template <class T>
class Completion {
public:
    Completion() : m_state(std::make_shared<State>()) {}

    // Stores the value (the first one wins) and wakes the waiting task, if any.
    void complete(T value)
    {
        std::optional<TaskWaker> waker;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->completed) return;
            m_state->completed = true;
            m_state->value.emplace(std::move(value));
            waker = std::exchange(m_state->waker, std::nullopt);
        }
        if (waker) waker->wake();
    }

    bool is_complete() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->completed;
    }

    // Awaits the value inside a task. Await it once.
    auto wait()
    {
        return poll_fn([state = m_state](const TaskWaker& waker) -> std::optional<T> {
            std::lock_guard lock(state->mutex);
            if (state->value) return std::exchange(state->value, std::nullopt);
            state->waker = waker;
            return std::nullopt;
        });
    }

private:
    struct State {
        std::mutex mutex;
        std::optional<T> value;
        std::optional<TaskWaker> waker;
        bool completed = false;
    };
    std::shared_ptr<State> m_state;
};

}  // namespace zezi
