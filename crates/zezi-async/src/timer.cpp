/*
 * Turns requested delays into callbacks run by one detached thread. `schedule` puts a deadline in
 * a binary heap and the callback in a map under the same id; the thread sleeps until the heap's
 * root is due, pops it, and runs what the map still holds for that id. Cancelling therefore
 * touches only the map. One mutex guards the heap, the map and the flags, and is released while a
 * callback runs. `wake_epoch` counts requests to look again, and `settle` compares it with the
 * value the thread noted before it last waited.
 */
#include "zezi_async/timer.hpp"

#include <pthread.h>

#include <chrono>
#include <limits>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zezi_async {

TimerInstant add(TimerInstant at, TimerDuration d) {
    constexpr auto max_secs = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t nanos = std::uint64_t{at.nanos} + d.nanos;
    std::uint64_t carry = nanos / 1'000'000'000;
    nanos %= 1'000'000'000;
    // Each sum is tested by subtracting from the maximum, so the test itself cannot wrap. The
    // second half is reached only when the seconds fit, and catches a carry that does not: {max,
    // 600'000'000} plus {0, 500'000'000} saturates.
    if (at.secs > max_secs - d.secs || at.secs + d.secs > max_secs - carry)
        return {max_secs, 999'999'999};
    return {at.secs + d.secs + carry, static_cast<std::uint32_t>(nanos)};
}

namespace {

class SteadyClock final : public TimerClock {
public:
    TimerInstant now() const override {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
        auto n = static_cast<std::uint64_t>(ns);
        return {n / 1'000'000'000, static_cast<std::uint32_t>(n % 1'000'000'000)};
    }

    void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
              std::optional<TimerInstant> deadline) override {
        if (!deadline) {
            cv.wait(lock);
            return;
        }
        TimerInstant now_at = now();
        // Past this point the deadline is later than now, so the unsigned subtraction of seconds
        // below cannot wrap.
        if (*deadline <= now_at)
            return;
        // Waits are bounded to a day so a far deadline cannot overflow the wait's
        // own arithmetic; the loop simply waits again.
        std::uint64_t secs = deadline->secs - now_at.secs;
        // Signed, because the deadline's nanoseconds may be the smaller: from {3, 900'000'000} to
        // {5, 100'000'000} gives 2 s and -800'000'000 ns, a wait of 1.2 s.
        std::int64_t nanos = std::int64_t{deadline->nanos} - now_at.nanos;
        if (secs > 86'400)
            secs = 86'400;
        auto wait_for = std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos);
        cv.wait_for(lock, wait_for);
    }
};

} // namespace

// Named, not file-local: `Core` holds it, and a file-local type in a member would
// give the class a linkage of its own in a unity batch.
namespace detail {
struct TimerEntry {
    TimerInstant deadline;
    TimerId id;
    // Greater by deadline, then by id: the heap keeps the smallest at its root.
    friend bool operator>(TimerEntry const& a, TimerEntry const& b) {
        if (a.deadline != b.deadline)
            return a.deadline > b.deadline;
        return a.id > b.id;
    }
};
} // namespace detail
using detail::TimerEntry;

struct TimerService::Core {
    explicit Core(std::shared_ptr<TimerClock> c) : clock(std::move(c)) {}

    std::shared_ptr<TimerClock> clock;
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::condition_variable settled_cv;
    // A binary min-heap kept by `push` and `pop`. It may hold ids that `callbacks` no longer has.
    std::vector<TimerEntry> deadlines;
    // The callbacks still to run; an id missing here has been cancelled or taken by the thread.
    std::unordered_map<TimerId, TimerCallback> callbacks;
    TimerId next_id = 0;
    bool started = false;
    bool stopping = false;
    // For `settle`: the thread records the wake-ups it has seen before it waits.
    std::uint64_t wake_epoch = 0;
    // `idle` alone is not enough for `settle`: it stays true after a `schedule` or `wake` until
    // the thread gets its turn. The differing epochs reveal that gap.
    std::uint64_t seen_epoch = 0;
    bool idle = false;

    // Moves larger parents down into the hole and writes the entry once. Pushing 3 s, 1 s + 500 ns
    // and 1 s in turn leaves 1 s at the root with 3 s and 1 s + 500 ns below.
    void push(TimerEntry entry) {
        deadlines.push_back(entry);
        std::size_t i = deadlines.size() - 1;
        while (i > 0) {
            std::size_t parent = (i - 1) / 2;
            if (!(deadlines[parent] > entry))
                break;
            deadlines[i] = deadlines[parent];
            i = parent;
        }
        deadlines[i] = entry;
    }

    // Removes the root and sinks the last entry from the top, moving the smaller child up at each
    // level. The heap must not be empty.
    TimerEntry pop() {
        TimerEntry root = deadlines.front();
        TimerEntry last = deadlines.back();
        deadlines.pop_back();
        if (!deadlines.empty()) {
            std::size_t i = 0;
            std::size_t n = deadlines.size();
            for (;;) {
                std::size_t child = 2 * i + 1;
                if (child >= n)
                    break;
                if (child + 1 < n && deadlines[child] > deadlines[child + 1])
                    ++child;
                if (!(last > deadlines[child]))
                    break;
                deadlines[i] = deadlines[child];
                i = child;
            }
            deadlines[i] = last;
        }
        return root;
    }

    // Takes the shared pointer by value, so the detached thread keeps `Core` alive after the
    // service is gone.
    static void run(std::shared_ptr<Core> core) {
        pthread_setname_np(pthread_self(), "zezi-timers");
        std::unique_lock lock(core->mutex);
        while (!core->stopping) {
            core->idle = false;
            // Read under the same lock as the heap and the clock, so it tells exactly which
            // requests this turn has taken into account.
            std::uint64_t epoch = core->wake_epoch;
            if (core->deadlines.empty()) {
                core->wait(lock, epoch, std::nullopt);
                continue;
            }
            TimerInstant now = core->clock->now();
            TimerInstant due = core->deadlines.front().deadline;
            // A deadline equal to the current time counts as due. One entry is handled per turn,
            // and the clock is read again before the next.
            if (now < due) {
                core->wait(lock, epoch, due);
                continue;
            }
            TimerEntry entry = core->pop();
            auto found = core->callbacks.find(entry.id);
            if (found == core->callbacks.end())
                continue;
            // Moved out and erased before the lock is released, so a `cancel` from here on finds
            // nothing and the callback cannot be destroyed while it runs.
            TimerCallback callback = std::move(found->second);
            core->callbacks.erase(found);
            lock.unlock();
            callback();
            callback = nullptr; // released outside the lock as well
            lock.lock();
        }
    }

    void wait(std::unique_lock<std::mutex>& lock, std::uint64_t epoch, std::optional<TimerInstant> deadline) {
        // Published before the lock is given up in the clock's wait, so `settle` sees the epoch
        // and the idle flag together.
        seen_epoch = epoch;
        idle = true;
        settled_cv.notify_all();
        if (wake_epoch != epoch)
            return; // woken meanwhile: recompute at once
        clock->wait(cv, lock, deadline);
    }
};

TimerService::TimerService(std::shared_ptr<TimerClock> clock) : m_core(std::make_shared<Core>(std::move(clock))) {}

// Does not join: a callback already running goes on to its end, and the thread sees `stopping`
// once it takes the lock again.
TimerService::~TimerService() {
    // Declared outside the locked block so that the dropped callbacks, and whatever they captured,
    // are destroyed after the mutex is released.
    std::unordered_map<TimerId, TimerCallback> dropped;
    {
        std::lock_guard lock(m_core->mutex);
        m_core->stopping = true;
        dropped.swap(m_core->callbacks);
        ++m_core->wake_epoch;
        m_core->cv.notify_all();
        m_core->settled_cv.notify_all();
    }
}

TimerId TimerService::schedule(TimerDuration duration, TimerCallback callback) {
    std::lock_guard lock(m_core->mutex);
    TimerId id = ++m_core->next_id;
    TimerInstant deadline = add(m_core->clock->now(), duration);
    m_core->push({deadline, id});
    m_core->callbacks.emplace(id, std::move(callback));
    // The new thread blocks on the mutex held here, so it first sees the heap with this timer
    // already in it.
    if (!m_core->started) {
        try {
            std::thread(&Core::run, m_core).detach();
            m_core->started = true;
        } catch (std::system_error const&) {
            // Retried by the next schedule; until then nothing fires.
        }
    }
    // The new deadline may be earlier than the one the thread is waiting for, so it must work out
    // its wait again.
    ++m_core->wake_epoch;
    m_core->cv.notify_one();
    return id;
}

void TimerService::cancel(TimerId id) {
    std::lock_guard lock(m_core->mutex);
    // Dropping the callback only releases what it captured.
    m_core->callbacks.erase(id);
}

void TimerService::wake() {
    std::lock_guard lock(m_core->mutex);
    ++m_core->wake_epoch;
    m_core->cv.notify_one();
}

void TimerService::settle() {
    std::unique_lock lock(m_core->mutex);
    m_core->settled_cv.wait(lock, [&] {
        return !m_core->started || m_core->stopping ||
               (m_core->idle && m_core->seen_epoch == m_core->wake_epoch);
    });
}

// Counts the map and not the heap, so cancelled timers and a callback now running are left out.
std::size_t TimerService::pending() const {
    std::lock_guard lock(m_core->mutex);
    return m_core->callbacks.size();
}

std::shared_ptr<TimerClock> steady_timer_clock() {
    static std::shared_ptr<TimerClock> clock = std::make_shared<SteadyClock>();
    return clock;
}

TimerService& timer_service() {
    // Never destroyed: its thread runs until the process ends.
    static TimerService* service = new TimerService(steady_timer_clock());
    return *service;
}

TimerId schedule(TimerDuration duration, TimerCallback callback) {
    return timer_service().schedule(duration, std::move(callback));
}

void cancel(TimerId id) { timer_service().cancel(id); }

} // namespace zezi_async
