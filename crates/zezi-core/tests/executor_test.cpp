/*
 * Exercises the task executor: spawning polls a coroutine at once on the calling thread, and a
 * leaf that is not ready keeps a waker whose wake posts a later poll to the main loop. Gate serves
 * as the leaf in many cases: a test opens it, wakes the stored waker and lets ManualLoop run the
 * posted polls. Task ids and the task count belong to the thread, so cases that check them run
 * through on_fresh_thread, where ids start again at 1.
 */
#include "zezi_core/executor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "duro_vereveza/hooks.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core_testing/manual_loop.hpp"

namespace zezi {
namespace {

using testing::ManualLoop;
using testing::on_fresh_thread;

// A leaf whose readiness the test controls, counting how often it is polled.
struct Gate {
    // Read only during a poll, so opening the gate moves nothing by itself; the test must then
    // wake the task or call task_poll.
    bool open = false;
    int polls = 0;
    // Empty until the first poll and replaced on later ones. Tests may dereference it right after
    // task_spawn because spawning polls once.
    std::optional<TaskWaker> waker;
    // The lambda captures this, so the Gate must outlive a task waiting on it. Returning nullopt
    // means still pending; a value ends the wait with 7.
    auto wait()
    {
        return poll_fn([this](const TaskWaker& w) -> std::optional<int> {
            ++polls;
            waker = w;
            if (open) return 7;
            return std::nullopt;
        });
    }
};

// The frame keeps runs as a reference, so the counter must outlive the task. With nothing to
// await, the first poll is also the last.
Async<void> finish_at_once(int& runs)
{
    ++runs;
    co_return;
}

TEST(Executor, IdsCountFromOneAndReadyOnFirstPollLeavesNoEntry)
{
    on_fresh_thread([] {
        ManualLoop loop;
        int runs = 0;
        EXPECT_EQ(task_spawn(finish_at_once(runs)), 1u);
        // The first task is already gone here, yet its id is not handed out again.
        EXPECT_EQ(task_spawn(finish_at_once(runs)), 2u);
        EXPECT_EQ(runs, 2);
        EXPECT_EQ(task_count(), 0u);
        EXPECT_EQ(loop.pending(), 0u);
    });
}

Async<void> wait_on(Gate& gate, int& result)
{
    result = co_await gate.wait();
}

TEST(Executor, EachWakePostsOnePollAndOnlyAValueResumes)
{
    on_fresh_thread([] {
        ManualLoop loop;
        Gate gate;
        int result = 0;
        const TaskId id = task_spawn(wait_on(gate, result));
        EXPECT_EQ(gate.polls, 1);
        ASSERT_TRUE(gate.waker);
        EXPECT_EQ(gate.waker->id(), id);

        // Wakes are not merged: both post a job, although they name the same task.
        gate.waker->wake();
        gate.waker->wake();
        EXPECT_EQ(loop.pending(), 2u);  // never polled in place
        EXPECT_EQ(gate.polls, 1);
        loop.run_until_idle();
        EXPECT_EQ(gate.polls, 3);  // two wakes, two polls, still pending
        EXPECT_EQ(result, 0);
        EXPECT_EQ(task_count(), 1u);

        // The fourth poll finds the gate open, so the leaf yields 7, the coroutine runs to its end
        // and its entry goes.
        gate.open = true;
        gate.waker->wake();
        loop.run_until_idle();
        EXPECT_EQ(result, 7);
        EXPECT_EQ(task_count(), 0u);
    });
}

TEST(Executor, WakeAfterCancelDoesNothing)
{
    on_fresh_thread([] {
        ManualLoop loop;
        Gate gate;
        int result = 0;
        const TaskId id = task_spawn(wait_on(gate, result));
        task_cancel(id);
        EXPECT_EQ(task_count(), 0u);
        // Opened so that a stray poll would show up: it would raise polls to 2 and write 7 into
        // result.
        gate.open = true;
        gate.waker->wake();
        loop.run_until_idle();
        EXPECT_EQ(gate.polls, 1);
        EXPECT_EQ(result, 0);
    });
}

TEST(Executor, WakeFromAnotherThreadPollsOnTheLoopThread)
{
    on_fresh_thread([] {
        ManualLoop loop;
        Completion<std::thread::id> done;
        std::thread::id resumed_on;
        // The coroutine takes its own copy of done, and the worker below holds another. Completing
        // the worker's copy resumes this one, so the copies share their state.
        auto task = [](Completion<std::thread::id> done, std::thread::id& resumed_on) -> Async<void> {
            std::thread::id worker = co_await done.wait();
            EXPECT_NE(worker, std::this_thread::get_id());
            resumed_on = std::this_thread::get_id();
        };
        task_spawn(task(done, resumed_on));
        EXPECT_EQ(task_count(), 1u);
        std::thread worker([done]() mutable { done.complete(std::this_thread::get_id()); });
        worker.join();
        ASSERT_TRUE(loop.wait_for_pending(1));
        // A default std::thread::id names no thread, so it marks that the coroutine has not passed
        // its await.
        EXPECT_EQ(resumed_on, std::thread::id());  // not yet
        loop.run_until_idle();
        EXPECT_EQ(resumed_on, std::this_thread::get_id());
        EXPECT_EQ(task_count(), 0u);
    });
}

Async<int> add_one(Gate& gate)
{
    int v = co_await gate.wait();
    co_return v + 1;
}

// Both awaits use one gate that stays open once opened, so a single wake carries the task through
// both: each add_one gives 7 + 1 = 8, and out becomes 16.
Async<void> nested(Gate& gate, int& out)
{
    int a = co_await add_one(gate);
    int b = co_await add_one(gate);
    out = a + b;
}

TEST(Executor, NestedCoroutinesResumeAtTheirLeaf)
{
    on_fresh_thread([] {
        ManualLoop loop;
        Gate gate;
        int out = 0;
        task_spawn(nested(gate, out));
        gate.open = true;
        gate.waker->wake();
        loop.run_until_idle();
        EXPECT_EQ(out, 16);
        EXPECT_EQ(task_count(), 0u);
    });
}

TEST(Executor, CancelDuringOwnPollDropsTheTask)
{
    on_fresh_thread([] {
        ManualLoop loop;
        Gate gate;
        TaskId self = 0;
        auto task = [](Gate& gate, TaskId& self) -> Async<void> {
            task_cancel(self);
            co_await gate.wait();
        };
        // The coroutine reads self inside task_spawn, before the id is returned, so the id has to
        // be predicted: the first one on a fresh thread is 1.
        self = 1;
        EXPECT_EQ(task_spawn(task(gate, self)), 1u);
        // The coroutine goes on to the closed gate after cancelling itself and ends its poll
        // pending; that result must not put the entry back.
        EXPECT_EQ(task_count(), 0u);
    });
}

TEST(Executor, FailureEndsTheTaskAndPropagatesOutOfThePoll)
{
    on_fresh_thread([] {
        ManualLoop loop;
        Gate gate;
        auto task = [](Gate& gate) -> Async<void> {
            co_await gate.wait();
            panic("task failed");
        };
        const TaskId id = task_spawn(task(gate));
        gate.open = true;
        // Polled directly rather than through a wake, so the panic leaves task_poll here and can
        // be caught. The entry has to be removed on that path too.
        EXPECT_THROW(task_poll(id), Panic);
        EXPECT_EQ(task_count(), 0u);
    });
}

TEST(Executor, SpawnHookAnswersTheTaskIdAndCancelsOnce)
{
    on_fresh_thread([] {
        ManualLoop loop;
        // Has to come before the lookup below, which finds the hook this call installs.
        install_task_spawner();
        Gate gate;
        int result = 0;
        auto hook = duro_vereveza::task_spawner<SpawnHook>();
        ASSERT_TRUE(hook);
        const TaskId first = task_spawn(wait_on(gate, result));
        SpawnedTask spawned = (*hook)(wait_on(gate, result));
        EXPECT_EQ(spawned.id(), first + 1);
        EXPECT_EQ(task_count(), 2u);
        spawned.cancel();
        // A second cancel must find nothing to remove; the count of 1 afterwards is the task
        // spawned as first.
        spawned.cancel();
        EXPECT_EQ(task_count(), 1u);
        gate.open = true;
        task_poll(spawned.id());  // gone: nothing runs
        EXPECT_EQ(task_count(), 1u);
        task_poll(first);
        EXPECT_EQ(task_count(), 0u);
    });
}

TEST(Executor, ATaskSpawnedDuringAPollRunsToItsFirstWaitInside)
{
    on_fresh_thread([] {
        ManualLoop loop;
        Gate inner_gate;
        std::vector<std::string> log;
        auto inner = [](Gate& gate, std::vector<std::string>& log) -> Async<void> {
            log.push_back("inner starts");
            co_await gate.wait();
            log.push_back("inner ends");
        };
        auto outer = [&](Gate& gate, std::vector<std::string>& log) -> Async<void> {
            log.push_back("outer starts");
            // Runs inside the outer task's poll, so the executor must accept a spawn, with its own
            // immediate poll, while another poll is in progress. The outer task already holds id
            // 1.
            EXPECT_EQ(task_spawn(inner(gate, log)), 2u);
            log.push_back("outer ends");
            co_return;
        };
        EXPECT_EQ(task_spawn(outer(inner_gate, log)), 1u);
        EXPECT_EQ(log, (std::vector<std::string>{"outer starts", "inner starts", "outer ends"}));
        EXPECT_EQ(inner_gate.polls, 1);
        EXPECT_EQ(task_count(), 1u);
        inner_gate.open = true;
        inner_gate.waker->wake();
        loop.run_until_idle();
        EXPECT_EQ(log.back(), "inner ends");
        EXPECT_EQ(task_count(), 0u);
    });
}

TEST(Executor, WakingWithoutAMainPosterStopsTheProgram)
{
    // CTest runs each case in its own process, where no manual loop installed one.
    if (duro_vereveza::main_poster_installed()) GTEST_SKIP() << "a main poster is installed in this process";
    // A fresh thread does not help against an installed poster, since that belongs to the whole
    // process; hence the skip above.
    on_fresh_thread([] {
        try {
            // No task has this id, yet the call must still panic: posting comes before any lookup
            // of the task.
            task_waker_wake(1);
            ADD_FAILURE() << "no stop";
        } catch (const Panic& p) {
            EXPECT_STREQ(p.what(), "duro-vereveza: no main poster installed (backend not started)");
        }
    });
}

TEST(Executor, LeafOutsideATaskIsAProgrammingError)
{
    Gate gate;
    // Creating the awaiter outside a task is allowed; the panic comes only when await_ready looks
    // for the current task.
    auto awaiter = gate.wait();
    EXPECT_THROW((void)awaiter.await_ready(), Panic);
}

}  // namespace
}  // namespace zezi
