/*
 * Exercises the timer service mostly on a clock moved by hand, so that firing times are exact and
 * no test sleeps. Timers are scheduled from the test thread, the clock is advanced, and the
 * advance returns once the timer thread has run what is due and waits again; only then are the
 * recorded names compared. One test uses the process-wide service on real time and waits on a
 * future instead. The last checks the carry and saturation of `add`.
 */
#include "zezi_async/timer.hpp"
#include "zezi_async_testing/manual_clock.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace zezi_async {
namespace {

using testing::ManualTimers;

// Records which timers ran, in order, from the timer thread.
struct Log {
    // `add` runs on the timer thread while `get` runs on the test thread, which receives a copy.
    std::mutex mutex;
    std::vector<std::string> entries;
    void add(std::string s) {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(s));
    }
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return entries;
    }
};

// The third timer is due first but still gets id 3: ids follow the order of scheduling, not the
// deadlines.
TEST(TimerService, IdsStartAtOneAndGrow) {
    ManualTimers timers;
    EXPECT_EQ(timers.service().schedule({5, 0}, [] {}), 1u);
    EXPECT_EQ(timers.service().schedule({5, 0}, [] {}), 2u);
    EXPECT_EQ(timers.service().schedule({1, 0}, [] {}), 3u);
}

TEST(TimerService, SameDeadlineFiresInIdOrder) {
    ManualTimers timers;
    Log log;
    for (int i = 0; i < 5; ++i)
        timers.service().schedule({2, 0}, [&log, i] { log.add(std::to_string(i)); });
    // Stops one nanosecond short of the 2 s deadline; the next step of 1 ns lands exactly on it,
    // which must be enough to fire.
    timers.advance({1, 999'999'999});
    EXPECT_TRUE(log.get().empty());
    timers.advance({0, 1});
    EXPECT_EQ(log.get(), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
}

// Scheduled out of order and released by a single advance, so the order comes from the heap alone.
// The 500 ns between two of them shows that nanoseconds count in the comparison.
TEST(TimerService, FiresInDeadlineOrder) {
    ManualTimers timers;
    Log log;
    timers.service().schedule({3, 0}, [&] { log.add("3s"); });
    timers.service().schedule({1, 500}, [&] { log.add("1s+"); });
    timers.service().schedule({1, 0}, [&] { log.add("1s"); });
    timers.advance_secs(5);
    EXPECT_EQ(log.get(), (std::vector<std::string>{"1s", "1s+", "3s"}));
}

TEST(TimerService, ZeroDurationFiresAfterEarlierDeadlines) {
    ManualTimers timers;
    Log log;
    timers.service().schedule({1, 0}, [&] { log.add("earlier"); });
    timers.advance_secs(2);
    EXPECT_EQ(log.get(), (std::vector<std::string>{"earlier"}));
    timers.service().schedule({0, 0}, [&] { log.add("zero"); });
    // The clock does not move: a zero duration is due at the present time, and scheduling has
    // already woken the thread.
    timers.settle();
    EXPECT_EQ(log.get(), (std::vector<std::string>{"earlier", "zero"}));
}

TEST(TimerService, CancelBeforeAfterAndTwice) {
    struct Case {
        char const* name;
        bool cancel_before;
        // Cancels made after the first advance, when the deadline has passed.
        int extra_cancels;
    };
    Case const cases[] = {
        {"cancel before it fires", true, 0},
        {"cancel twice before", true, 1},
        {"cancel after it fired", false, 1},
        {"cancel twice after", false, 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ManualTimers timers;
        Log log;
        TimerId id = timers.service().schedule({1, 0}, [&] { log.add("fired"); });
        // Shares the deadline of the timer under test, to show that cancelling one id leaves its
        // neighbour in place.
        TimerId other = timers.service().schedule({1, 0}, [&] { log.add("other"); });
        if (c.cancel_before) {
            timers.service().cancel(id);
            EXPECT_EQ(timers.service().pending(), 1u);
        }
        timers.advance_secs(1);
        for (int i = 0; i < c.extra_cancels; ++i)
            timers.service().cancel(id);
        // A second advance would reveal a callback that ran twice.
        timers.advance_secs(1);
        if (c.cancel_before)
            EXPECT_EQ(log.get(), (std::vector<std::string>{"other"}));
        else
            EXPECT_EQ(log.get(), (std::vector<std::string>{"fired", "other"}));
        EXPECT_EQ(timers.service().pending(), 0u);
        (void)other;
    }
}

TEST(TimerService, CancelledCallbackIsReleasedWithoutRunning) {
    ManualTimers timers;
    auto token = std::make_shared<int>(7);
    std::weak_ptr<int> watch = token;
    bool ran = false;
    // The move leaves the callback as the token's only owner, so `watch` expires exactly when the
    // callback is destroyed.
    TimerId id = timers.service().schedule({1, 0}, [token = std::move(token), &ran] { ran = true; });
    EXPECT_FALSE(watch.expired());
    timers.service().cancel(id);
    EXPECT_TRUE(watch.expired());
    timers.advance_secs(2);
    EXPECT_FALSE(ran);
}

TEST(TimerService, CallbackThatSchedulesAndCancelsDoesNotDeadlock) {
    ManualTimers timers;
    Log log;
    TimerService& service = timers.service();
    TimerId victim = service.schedule({10, 0}, [&] { log.add("victim"); });
    service.schedule({1, 0}, [&] {
        log.add("first");
        service.cancel(victim);
        // Due at once, so the same advance must run it before returning: the thread does not
        // report itself idle while the heap has a due entry.
        service.schedule({0, 0}, [&] { log.add("second"); });
    });
    timers.advance_secs(1);
    EXPECT_EQ(log.get(), (std::vector<std::string>{"first", "second"}));
    // Goes past the victim's 10 s deadline, where its leftover heap entry is popped and skipped.
    timers.advance_secs(20);
    EXPECT_EQ(log.get(), (std::vector<std::string>{"first", "second"}));
}

TEST(TimerService, EarlierDeadlineWhileWaitingFiresAtItsOwnTime) {
    ManualTimers timers;
    Log log;
    timers.service().schedule({10, 0}, [&] { log.add("late"); });
    // Without this the thread might first look at the heap after both timers are in it, and the
    // wake from a longer wait would go untested.
    timers.settle(); // the thread now waits for the 10 s deadline
    timers.service().schedule({2, 0}, [&] { log.add("early"); });
    timers.advance_secs(2);
    EXPECT_EQ(log.get(), (std::vector<std::string>{"early"}));
    timers.advance_secs(8);
    EXPECT_EQ(log.get(), (std::vector<std::string>{"early", "late"}));
}

TEST(TimerService, CallbackRunsOnTheTimerThread) {
    ManualTimers timers;
    std::promise<std::string> name;
    timers.service().schedule({0, 0}, [&] {
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name.set_value(buf);
    });
    // Returns after the callback has run, so the future is ready when it is read.
    timers.settle();
    EXPECT_EQ(name.get_future().get(), "zezi-timers");
}

TEST(TimerService, ProcessWideServiceRunsOnTheSteadyClock) {
    std::promise<void> fired;
    TimerId id = schedule({0, 0}, [&] { fired.set_value(); });
    // The id counter is shared by the whole process, so an exact value cannot be expected.
    EXPECT_GE(id, 1u);
    fired.get_future().wait();
    cancel(id); // already fired: nothing happens
}

TEST(TimerArithmetic, AddCarriesAndSaturates) {
    // 600'000'000 + 500'000'000 ns is 1.1 s: one second carries and 100'000'000 ns remain.
    EXPECT_EQ(add({1, 600'000'000}, {2, 500'000'000}), (TimerInstant{4, 100'000'000}));
    auto max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(add({max, 0}, {1, 0}), (TimerInstant{max, 999'999'999}));
    // The carry brings the seconds exactly to the maximum, which still fits and must not saturate;
    // the next case starts one second higher and does.
    EXPECT_EQ(add({max - 1, 600'000'000}, {0, 500'000'000}), (TimerInstant{max, 100'000'000}));
    EXPECT_EQ(add({max, 600'000'000}, {0, 500'000'000}), (TimerInstant{max, 999'999'999}));
}

} // namespace
} // namespace zezi_async
