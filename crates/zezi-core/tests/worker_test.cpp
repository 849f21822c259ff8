/*
 * Tests work that a task hands to a worker thread with on_worker: the task gets the result or the
 * exception back, and a cancelled task lets go of its work. Promises and futures hold the work at
 * known points, so the order of steps does not hang on timing. The loop is driven by hand: a
 * finished work posts a wake, and running the loop then resumes the task on the loop's thread.
 */
#include "zezi_core/worker.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core_testing/manual_loop.hpp"

namespace zezi {
namespace {

using testing::ManualLoop;
using testing::on_fresh_thread;

// Signals when the work that holds it lets go of what it captured.
struct Released {
    // A test must take the future from here before moving the object into a closure, as the move
    // leaves this pointer null.
    std::shared_ptr<std::promise<void>> done = std::make_shared<std::promise<void>>();
    Released() = default;
    // Emptying the source matters: a moved-from object that still held the promise would set it a
    // second time, which throws, or signal too early.
    Released(Released&& other) noexcept : done(std::move(other.done)) {}
    ~Released()
    {
        if (done) done->set_value();
    }
};

// The work is moved into the coroutine, but got and resumed_on are references and must outlive the
// task.
Async<void> await_work(std::move_only_function<std::string()> work, std::optional<std::string>& got,
                       std::thread::id& resumed_on)
{
    got = co_await on_worker<std::string>(std::move(work));
    resumed_on = std::this_thread::get_id();
}

TEST(Worker, WorkRunsOffTheLoopThreadWhileTheLoopRunsOn)
{
    on_fresh_thread([] {
        ManualLoop loop;
        std::promise<void> gate;
        std::promise<std::thread::id> ran_on;
        auto work = [open = gate.get_future().share(), &ran_on] {
            ran_on.set_value(std::this_thread::get_id());
            open.wait();
            return std::string("read");
        };
        std::optional<std::string> got;
        std::thread::id resumed_on;
        task_spawn(await_work(std::move(work), got, resumed_on));
        // Blocks until the work has really started, then checks that it did so on another thread.
        EXPECT_NE(ran_on.get_future().get(), loop.ui_thread());
        // The work is held: the loop runs what is posted meanwhile.
        bool ran = false;
        loop.post([&]() noexcept { ran = true; });
        loop.run_until_idle();
        EXPECT_TRUE(ran);
        EXPECT_FALSE(got);
        gate.set_value();
        // The result is not in got yet: the worker has only posted the wake, and the task goes on
        // when the loop runs.
        ASSERT_TRUE(loop.wait_for_pending(1));
        loop.run_until_idle();
        EXPECT_EQ(got, "read");
        EXPECT_EQ(resumed_on, loop.ui_thread());
        EXPECT_EQ(task_count(), 0u);
    });
}

Async<void> await_failing(std::string& caught)
{
    // The exception thrown on the worker comes out of co_await, so an ordinary catch in the task
    // receives it with its type and text.
    try {
        (void)co_await on_worker<int>([]() -> int { throw std::runtime_error("unreadable"); });
    } catch (const std::runtime_error& failure) {
        caught = failure.what();
    }
}

TEST(Worker, AFailureOfTheWorkIsThrownInTheTask)
{
    on_fresh_thread([] {
        ManualLoop loop;
        std::string caught;
        task_spawn(await_failing(caught));
        // The work may fail before the task's first poll, which then takes the
        // failure at once and posts nothing.
        if (task_count() > 0) {
            ASSERT_TRUE(loop.wait_for_pending(1));
            loop.run_until_idle();
        }
        EXPECT_EQ(caught, "unreadable");
        EXPECT_EQ(task_count(), 0u);
    });
}

TEST(Worker, ACancelledTaskLetsGoOfItsWork)
{
    const struct Case {
        const char* name;
        bool started;  // cancelled while its work runs, else while it waits its turn
    } cases[] = {{"running", true}, {"queued", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        on_fresh_thread([&] {
            ManualLoop loop;
            // Every worker held, so that the cancelled work waits its turn.
            std::promise<void> hold;
            const std::shared_future<void> held = hold.get_future().share();
            std::vector<std::future<void>> holders_released;
            // Running work needs a free worker, so that case has no holders; the queued case
            // occupies all kWorkerThreads.
            const unsigned holders = c.started ? 0 : kWorkerThreads;
            std::vector<std::shared_ptr<std::promise<void>>> holding;
            // Shared by all the holders, which write here one after another as the loop resumes
            // them.
            std::optional<std::string> ignored;
            std::thread::id ignored_thread;
            for (unsigned i = 0; i < holders; ++i) {
                // Shared with the closure, since this variable goes out of scope while the work
                // may still be running.
                auto started = std::make_shared<std::promise<void>>();
                holding.push_back(started);
                task_spawn(await_work(
                    [held, started] {
                        started->set_value();
                        held.wait();
                        return std::string();
                    },
                    ignored, ignored_thread));
            }
            // Every holder must have taken its worker before the next spawn, or the work meant to
            // queue could start at once.
            for (const auto& started : holding) started->get_future().wait();

            std::promise<void> gate;
            std::promise<void> entered;
            bool ran = false;
            Released released;
            std::future<void> let_go = released.done->get_future();
            std::optional<std::string> got;
            std::thread::id resumed_on;
            const TaskId id = task_spawn(await_work(
                [open = gate.get_future().share(), &entered, &ran, released = std::move(released)] {
                    ran = true;
                    entered.set_value();
                    open.wait();
                    return std::string("dropped");
                },
                got, resumed_on));
            // Only for the running case: queued work never sets this promise, and the wait would
            // not end.
            if (c.started) entered.get_future().wait();
            // Must come before the holders are freed below, or a free worker could pick up the
            // queued work.
            task_cancel(id);
            gate.set_value();
            hold.set_value();
            // Returns once the closure is destroyed. The work cannot touch ran after that, so it
            // can be read here.
            let_go.wait();
            EXPECT_EQ(ran, c.started);
            // In the queued case the freed holders may have posted wakes of their own, so the
            // count says nothing there.
            if (c.started) {
                EXPECT_EQ(loop.pending(), 0u) << "a wake of the cancelled task";
            }
            // The holders end as their works come back.
            for (int i = 0; i < 100 && task_count() > 0; ++i) {
                loop.run_until_idle();
                if (task_count() > 0) loop.wait_for_pending(1);
            }
            EXPECT_FALSE(got);
            EXPECT_EQ(task_count(), 0u);
        });
    }
}

}  // namespace
}  // namespace zezi
