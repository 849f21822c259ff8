#include "zezi_core/worker.hpp"

#include <condition_variable>
#include <deque>
#include <thread>
#include <vector>

namespace zezi {

namespace {

// The worker threads and their queue. A thread starts when work is queued that no
// idle thread waits for, up to kWorkerThreads; each waits for more until the
// process ends.
class WorkerPool {
public:
    ~WorkerPool()
    {
        std::deque<std::move_only_function<void()>> dropped;
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            dropped.swap(m_jobs);
        }
        m_ready.notify_all();
        for (std::thread& thread : m_threads) thread.join();
    }

    void queue(std::move_only_function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
            if (m_jobs.size() > m_idle && m_threads.size() < kWorkerThreads) m_threads.emplace_back([this] { work(); });
        }
        m_ready.notify_one();
    }

private:
    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_ready.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
            --m_idle;
            if (m_stopping) return;
            std::move_only_function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // what it captured goes before the next wait
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::move_only_function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    unsigned m_idle = 0;
    bool m_stopping = false;
};

}  // namespace

void detail::worker_queue(std::move_only_function<void()> job)
{
    static WorkerPool pool;
    pool.queue(std::move(job));
}

}  // namespace zezi
