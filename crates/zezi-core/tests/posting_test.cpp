/*
 * Checks how work posted to the UI thread is queued, run and contained when it fails, with a loop
 * that the test turns by hand. The test bodies run on a fresh thread, so thread-local runtime
 * state starts empty, and they need a live ManualLoop before posting because a post with no
 * current loop is dropped. Tasks wait until run_turn or run_until_idle is called, which lets a
 * test inspect the state between posting and running. Signal writes take the same road: a write
 * queues the dependent effects and asks for one drain task, which the loop runs later.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "duro_vereveza/duro_vereveza.hpp"
#include "zezi_base_testing/log_capture.hpp"
#include "zezi_core/posting.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core_testing/manual_loop.hpp"

namespace zezi {
namespace {

using duro_vereveza::drain_turn;
using duro_vereveza::effect_new;
using duro_vereveza::post_to_main;
using duro_vereveza::runtime_tls;
using duro_vereveza::signal_new;
using testing::LogCapture;
using testing::ManualLoop;
using testing::on_fresh_thread;

// Tests compare this text plus the cause with a complete log line, so a change to the wording, the
// dash or the double space after WARN fails them.
constexpr const char* kContainedPrefix =
    "WARN  revo_duvi: a posted main-thread task panicked and was contained — the app continues, but reactive/UI "
    "state may be inconsistent until the next interaction. Cause: ";

TEST(PostToMain, PostsFromSeveralThreadsRunInOrderOnTheLoopThread)
{
    on_fresh_thread([] {
        ManualLoop loop;
        constexpr int kThreads = 4, kPerThread = 50;
        std::mutex order_mutex;  // makes the posting order observable
        int next = 0;
        std::vector<int> ran;
        std::vector<std::thread::id> ran_on;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < kPerThread; ++i) {
                    // The lock spans both taking the number and posting it. If it were released in
                    // between, two threads could post in the opposite order to their numbers and
                    // the final comparison would fail at random.
                    std::lock_guard lock(order_mutex);
                    const int seq = next++;
                    post_to_main([&ran, &ran_on, seq] {
                        ran.push_back(seq);
                        ran_on.push_back(std::this_thread::get_id());
                    });
                }
            });
        }
        for (auto& thread : threads) thread.join();
        // Four threads with 50 posts each give 200 tasks. The fatal assertion ends the body here,
        // because the order check below means nothing if some posts never arrived.
        ASSERT_TRUE(loop.wait_for_pending(kThreads * kPerThread));
        // Reading ran without a lock is sound because the tasks that fill it run on this same
        // thread, inside run_until_idle.
        EXPECT_TRUE(ran.empty());  // not yet
        EXPECT_EQ(loop.run_until_idle(), static_cast<std::size_t>(kThreads * kPerThread));
        std::vector<int> expected(kThreads * kPerThread);
        for (int i = 0; i < kThreads * kPerThread; ++i) expected[i] = i;
        EXPECT_EQ(ran, expected);
        // The order check alone would also pass if tasks ran on a posting thread, so the thread of
        // each run is checked separately.
        for (const auto id : ran_on) EXPECT_EQ(id, loop.ui_thread());
    });
}

TEST(PostToMain, ATaskPostedFromTheLoopThreadRunsOnALaterTurnNeverInline)
{
    on_fresh_thread([] {
        ManualLoop loop;
        std::vector<std::string> events;
        post_to_main([&] {
            EXPECT_TRUE(loop.running_task());
            // If this post ran its task inline, "second" would enter events before the line pushed
            // just below.
            post_to_main([&] { events.push_back("second"); });
            events.push_back("first returned from posting");
        });
        EXPECT_FALSE(loop.running_task());
        EXPECT_TRUE(events.empty());
        // One turn takes the outer task and leaves the task it posted for the next turn, so one
        // remains pending and "second" is still absent.
        EXPECT_EQ(loop.run_turn(), 1u);
        EXPECT_EQ(events, (std::vector<std::string>{"first returned from posting"}));
        EXPECT_EQ(loop.pending(), 1u);
        EXPECT_EQ(loop.run_turn(), 1u);
        EXPECT_EQ(events.back(), "second");
    });
}

TEST(PostedTask, AFailureIsContainedWithOneWarningAndTheNextTaskStillRuns)
{
    struct Case {
        const char* label;
        std::function<void()> fail;
        std::string cause;
    };
    // The cause is the panic's own text when zezi::panic was used. A standard exception loses its
    // message and, like a thrown int, is reported as "unknown panic".
    const std::vector<Case> cases = {
        {"panic", [] { zezi::panic("model store poisoned"); }, "model store poisoned"},
        {"standard exception", [] { throw std::runtime_error("disk gone"); }, "unknown panic"},
        {"non-text value", [] { throw 42; }, "unknown panic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        on_fresh_thread([&] {
            ManualLoop loop;
            LogCapture log;
            bool second_ran = false;
            post_to_main(c.fail);
            post_to_main([&] { second_ran = true; });
            loop.run_until_idle();
            // Comparing the whole list, not searching it, also proves that the failure logs a
            // single line and that the second task logs nothing.
            EXPECT_EQ(log.lines(), (std::vector<std::string>{kContainedPrefix + c.cause}));
            EXPECT_TRUE(second_ran);
        });
    }
}

TEST(PostedTask, AFailureResetsTheRuntimeEvenWhenWarningsAreOff)
{
    on_fresh_thread([] {
        ManualLoop loop;
        // Raising the threshold to Error filters out the containment warning, so the checks below
        // show that the reset does not depend on the warning being written.
        LogCapture log(LogLevel::Error);
        const auto source = signal_new(0);
        // Creating the effect runs it once straight away, which accounts for the 1 expected after
        // the failed task.
        int runs = 0;
        (void)effect_new([&] { (void)source.get(); ++runs; }, 1);
        post_to_main([&] {
            source.set(1);  // queues the effect (and asks for a drain task)
            // Entered without a matching exit, so the failure leaves a batch depth of 1 that the
            // reset has to bring back to 0.
            duro_vereveza::detail::batch_enter();
            zezi::panic("handler failed");
        });
        loop.run_until_idle();
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(runs, 1);  // the pending effect was dropped by the reset
        {
            // The borrow lives in its own block so that it is released before the write below
            // needs the same runtime.
            auto rt = runtime_tls().borrow();
            EXPECT_EQ(rt->batch_depth, 0u);
            EXPECT_TRUE(rt->pending_effects.empty());
        }
        source.set(2);  // a new write asks for a drain again and re-arms the effect
        EXPECT_EQ(loop.pending(), 1u);
        loop.run_until_idle();
        EXPECT_EQ(runs, 2);
    });
}

TEST(PostedPair, ADirectlyPostedFailureLogsOneErrorAndDoesNotReset)
{
    struct Case {
        const char* label;
        std::function<void()> fail;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"panic", [] { zezi::panic("frame failed"); },
         "ERROR zezi_spec::ffi_guard: panic contained at an FFI boundary: frame failed"},
        {"standard exception", [] { throw std::runtime_error("disk gone"); },
         "ERROR zezi_spec::ffi_guard: panic contained at an FFI boundary: <non-string panic>"},
        {"non-text value", [] { throw 7; },
         "ERROR zezi_spec::ffi_guard: panic contained at an FFI boundary: <non-string panic>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        on_fresh_thread([&] {
            ManualLoop loop;
            LogCapture log;
            // Posting straight to the loop bypasses post_to_main, so the failure meets the
            // handling inside run_posted_pair: an ERROR line and no reset. As the closure is
            // noexcept, an exception that got past run_posted_pair would terminate the process.
            loop.post([&]() noexcept {
                run_posted_pair([&] {
                    // Leaves a visible mark in the runtime: a reset would return the depth to 0,
                    // so finding 1 afterwards shows that none took place.
                    duro_vereveza::detail::batch_enter();
                    c.fail();
                });
            });
            loop.run_until_idle();
            EXPECT_EQ(log.lines(), (std::vector<std::string>{c.line}));
            EXPECT_EQ(runtime_tls().borrow()->batch_depth, 1u);  // not reset
        });
    }
}

TEST(DrainScheduler, OneDrainTaskPerBurstOfWrites)
{
    on_fresh_thread([] {
        ManualLoop loop;
        const auto a = signal_new(0);
        const auto b = signal_new(std::string());
        std::vector<std::string> seen;
        (void)effect_new([&] { seen.push_back(std::to_string(a.get()) + b.get()); }, 1);
        // Twenty writes to two signals share one pending drain. The effect ran with "0" at
        // creation and runs once more with the last values, a = 10 and b = "x", giving "10x" and
        // no intermediate strings.
        for (int i = 1; i <= 10; ++i) {
            a.set(i);
            b.set("x");
        }
        EXPECT_EQ(loop.pending(), 1u);
        EXPECT_EQ(seen.size(), 1u);  // not yet
        loop.run_until_idle();
        EXPECT_EQ(seen, (std::vector<std::string>{"0", "10x"}));
        // Once a drain has run, the next write must ask for a new one. A request still counted as
        // outstanding would leave the loop empty and the effect stale.
        a.set(11);
        EXPECT_EQ(loop.pending(), 1u);
    });
}

TEST(DrainScheduler, AFailingEffectInAPostedDrainIsContainedAndRunsAgainOnTheNextWrite)
{
    on_fresh_thread([] {
        ManualLoop loop;
        LogCapture log;
        const auto source = signal_new(0);
        int runs = 0;
        (void)effect_new([&] {
            // Counted before the possible panic, so the failed run is included: creation, the
            // failure at 1 and the success at 2 make 3.
            ++runs;
            if (source.get() == 1) zezi::panic("effect failed");
        }, 1);
        source.set(1);
        loop.run_until_idle();
        EXPECT_EQ(log.lines(), (std::vector<std::string>{std::string(kContainedPrefix) + "effect failed"}));
        // The drain ended through an exception, yet the flag must be cleared, and the effect must
        // keep its subscription for the write of 2 to reach it.
        EXPECT_FALSE(runtime_tls().borrow()->draining);
        source.set(2);
        EXPECT_EQ(loop.pending(), 1u);
        loop.run_until_idle();
        EXPECT_EQ(runs, 3);
    });
}

TEST(Spawner, RunsTheTaskOnTheLoopThreadAfterItsDelay)
{
    on_fresh_thread([] {
        ManualLoop loop;
        const auto* spawner = duro_vereveza::installed_spawner();
        ASSERT_NE(spawner, nullptr);
        // A default-constructed id equals no running thread's id, so a task that never ran fails
        // the final comparison.
        std::thread::id ran_on;
        (*spawner)(1, [&] { ran_on = std::this_thread::get_id(); });
        // The task reaches the queue after its delay, so the test blocks until it is there;
        // turning the loop at once could find nothing to run.
        ASSERT_TRUE(loop.wait_for_pending(1));
        loop.run_until_idle();
        EXPECT_EQ(ran_on, loop.ui_thread());
    });
}

TEST(ManualLoop, TasksLeftQueuedAreDroppedUnrunAndLaterPostsGoToTheNextLoop)
{
    on_fresh_thread([] {
        bool ran = false;
        {
            ManualLoop loop;
            // Still queued when the loop leaves scope, so this covers dropping a queued task,
            // while the post after the block covers having no loop at all.
            post_to_main([&] { ran = true; });
        }
        post_to_main([&] { ran = true; });  // no loop is current: dropped
        ManualLoop next;
        EXPECT_EQ(next.pending(), 0u);
        // Shows that the new loop does accept posts, so the zero above means the earlier tasks
        // were dropped and not that the loop is deaf.
        post_to_main([] {});
        EXPECT_EQ(next.pending(), 1u);
        next.run_until_idle();
        EXPECT_FALSE(ran);
    });
}

}  // namespace
}  // namespace zezi
