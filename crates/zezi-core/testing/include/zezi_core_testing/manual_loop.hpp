#pragma once
// A UI loop driven by hand, for tests. Constructing one on the test's UI thread
// makes it the process's current loop and connects the reactive runtime to it
// (`zezi::install_ui_hooks`): `post_to_main`, the spawner and the thread's drain
// scheduler all queue into it, wrapped in the same containment as in the program.
// Nothing runs until the test pumps, so a test can assert "not yet" first:
//
//   zezi::testing::ManualLoop loop;
//   count.set(1);                      // asks for one drain task
//   EXPECT_EQ(loop.pending(), 1u);     // not yet
//   loop.run_until_idle();             // done
//
// The process-wide hooks can be installed only once; the installed ones post to
// whichever manual loop is current, so every test may make its own (one at a
// time). Tasks posted while no loop is current are dropped unrun.

#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>

#include "zezi_core/posting.hpp"

namespace zezi::testing {

class ManualLoop {
public:
    ManualLoop();
    ~ManualLoop();  // drops the tasks still queued, unrun
    ManualLoop(const ManualLoop&) = delete;
    ManualLoop& operator=(const ManualLoop&) = delete;

    // The loop's raw post; callable from any thread.
    void post(LoopTask task);

    std::size_t pending() const;

    // Runs the tasks queued when it is called, in order; tasks they post wait for
    // the next turn. Answers how many ran.
    std::size_t run_turn();

    // Runs the first queued task alone (to time tasks one by one); false when none
    // is queued.
    bool run_next();

    // Runs turns until nothing is queued. More than `max_tasks` tasks (a task that
    // keeps posting itself) is a test failure: the program stops.
    std::size_t run_until_idle(std::size_t max_tasks = 100'000);

    // Waits until at least `count` tasks are queued, for posts from other threads.
    // Answers false when the timeout passes first.
    bool wait_for_pending(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Whether a task of this loop is running now.
    bool running_task() const;

    // The thread that made the loop (the one that runs its tasks).
    std::thread::id ui_thread() const;

    struct Queue;  // shared with the installed hooks

private:
    std::shared_ptr<Queue> m_queue;
};

}  // namespace zezi::testing
