/*
 * Stores the hooks through which the runtime reaches its host. The main poster and the spawner are
 * shared by the process, set once and read without a lock, while the drain scheduler and the task
 * spawner live in the calling thread's runtime and can be replaced.
 */
#include "duro_vereveza/hooks.hpp"

#include <atomic>
#include <thread>

#include "zezi_base/panic.hpp"

namespace duro_vereveza {

namespace {

// A process-wide slot set at most once (0 empty, 1 being set, 2 set). The value
// lives until the process ends.
template <class T>
class SetOnce {
public:
    void set(T value)
    {
        int expected = 0;
        if (!m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return;  // first wins
        m_value = new T(std::move(value));
        // Pairs with the acquire load in `get`: a reader that sees 2 also sees the finished value,
        // and one that comes during state 1 gets null.
        m_state.store(2, std::memory_order_release);
    }
    const T* get() const { return m_state.load(std::memory_order_acquire) == 2 ? m_value : nullptr; }

private:
    std::atomic<int> m_state{0};
    T* m_value = nullptr;
};

SetOnce<MainPoster> g_main_poster;
SetOnce<Spawner> g_spawner;

}  // namespace

void set_main_poster(MainPoster poster) { g_main_poster.set(std::move(poster)); }

void set_spawner(Spawner spawner) { g_spawner.set(std::move(spawner)); }

const Spawner* installed_spawner() { return g_spawner.get(); }

bool main_poster_installed() { return g_main_poster.get() != nullptr; }

void post_to_main(Task task)
{
    const MainPoster* poster = g_main_poster.get();
    if (!poster) zezi::panic("duro-vereveza: no main poster installed (backend not started)");
    (*poster)(std::move(task));
}

void set_drain_scheduler(std::function<void()> hook)
{
    Hook previous = std::make_shared<const std::function<void()>>(std::move(hook));
    {
        auto rt = runtime_tls().borrow_mut();
        std::swap(rt->drain_scheduler, previous);
    }
    // `previous` is released here, outside the borrow.
}

namespace detail {

void set_task_spawner_erased(std::shared_ptr<void> hook, std::type_index type)
{
    {
        auto rt = runtime_tls().borrow_mut();
        // The old hook leaves in the parameter and is released after the borrow has closed.
        std::swap(rt->task_spawner, hook);
        rt->task_spawner_type = type;
    }
}

std::shared_ptr<void> task_spawner_erased(std::type_index type)
{
    auto rt = runtime_tls().borrow();
    // The pointer is untyped, so a request under another type gets null rather than a pointer it
    // would misread.
    if (rt->task_spawner_type != type) return nullptr;
    return rt->task_spawner;
}

}  // namespace detail

}  // namespace duro_vereveza
