/*
 * Covers the number and text conversions for the host, the borrow rules of XamlState, and the
 * posting of tasks to the UI loop. Tasks go from post_to_ui to the host's queue when the target is
 * open, wait while it is pending, and are dropped if the host refuses them. Delayed posts and
 * frame requests sleep on a ManualDelayClock, so the tests move time by hand and wait for the
 * sleepers before each step that depends on them.
 */
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rivi_dadu/posting.hpp"
#include "rivi_dadu/xaml_state.hpp"
#include "rivi_dadu_sys_testing/fake_host.hpp"
#include "rivi_dadu_testing/manual_delay_clock.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_base_testing/log_capture.hpp"

namespace {

using namespace rivi_dadu;
using rivi_dadu_sys::testing::FakeHost;
using rivi_dadu::testing::ManualDelayClock;
using zezi::testing::LogCapture;
using zezi::testing::on_fresh_thread;

TEST(Conversions, LengthsFractionsAndTexts)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double value;
        std::int32_t rounded, truncated, permille;
    };
    // Halves round away from zero (2.5 to 3, -2.5 to -3), values out of range are capped at the
    // 32-bit limits, and NaN becomes 0. Thousandths are limited to 0 through 1000 and rounded:
    // 0.4996 is 499.6 and gives 500, 0.0005 is 0.5 and gives 1. The lowest value is written as
    // -2147483647 - 1 because 2147483648 does not fit an int.
    const Case cases[] = {
        {2.5, 3, 2, 1000},          {-2.5, -3, -2, 0},     {3e10, 2147483647, 2147483647, 1000},
        {-3e10, -2147483647 - 1, -2147483647 - 1, 0},      {nan, 0, 0, 0},
        {0.4996, 0, 0, 500},        {0.0004, 0, 0, 0},     {0.0005, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(length_i32(c.value), c.rounded);
        EXPECT_EQ(length_i32_truncated(c.value), c.truncated);
        EXPECT_EQ(thousandths(c.value), c.permille);
    }
    // A C string ends at its first zero byte, so the text is cut there and the c is lost.
    EXPECT_EQ(to_c_string(std::string_view("a\0b", 3)), "ab");
    EXPECT_EQ(node_context(zezi::NodeKey{3, 7}), (std::uint64_t{3} << 32) | 7);
    // A missing node is sent as all ones, which keeps it apart from small keys such as {0, 0}.
    EXPECT_EQ(node_context(std::nullopt), ~std::uint64_t{0});
}

TEST(XamlState, TablesBorrowIndependently)
{
    on_fresh_thread([] {
        XamlState& state = xaml_state();
        EXPECT_TRUE(state.labels.borrow()->empty());
        EXPECT_FALSE(*state.current_nav_view.borrow());
        auto labels = state.labels.borrow_mut();
        auto covers = state.covers.borrow_mut();  // another table at the same time
        labels->emplace(zezi::XamlHandle{5}, zezi::NodeKey{1, 2});
        // The guard in labels is held until the end of the block, so a second borrow of the same
        // table panics, while the borrow of covers above was allowed.
        EXPECT_THROW((void)state.labels.borrow_mut(), zezi::Panic);
        EXPECT_EQ(&xaml_state(), &state);
    });
}

class Posting : public ::testing::Test {
protected:
    // The window is created before the target is opened, because an open target sends tasks
    // straight on to the host.
    void SetUp() override
    {
        window = zezi_xaml_window_new("T", 100, 100, 0, 0);
        set_post_target(PostTarget::Open);
    }
    FakeHost host;
    ZeziHostWindow window = nullptr;
};

TEST_F(Posting, WorkerThreadPostsRunOnTheUiLoopInOrder)
{
    std::vector<int> ran;
    std::vector<std::thread::id> threads;
    std::thread worker([&] {
        // The counter i is captured by value, since the tasks run long after the loop has moved
        // on; the vectors are captured by reference and must outlive the queue.
        for (int i = 0; i < 3; ++i)
            post_to_ui(zezi::LoopTask([&, i]() noexcept {
                ran.push_back(i);
                threads.push_back(std::this_thread::get_id());
            }));
    });
    worker.join();
    ASSERT_TRUE(host.wait_for_posts(3));
    // Posting runs nothing by itself. The vectors need no lock, because the tasks touch them on
    // this thread, inside run_posts.
    EXPECT_TRUE(ran.empty());
    host.run_posts();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_THAT(threads, ::testing::Each(std::this_thread::get_id()));
}

TEST_F(Posting, WorkerThreadPostsRunInsideTheHostsLoop)
{
    std::thread::id ran_on;
    std::thread worker([&] {
        post_to_ui(zezi::LoopTask([&]() noexcept { ran_on = std::this_thread::get_id(); }));
        // Tasks run in the order they were posted, so ran_on is already set when this one ends the
        // loop and lets zezi_xaml_run return.
        post_to_ui(zezi::LoopTask([]() noexcept { zezi_xaml_quit(0); }));
    });
    EXPECT_EQ(zezi_xaml_run(window), 0);
    worker.join();
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST_F(Posting, TasksWaitWhileTheWindowIsPending)
{
    set_post_target(PostTarget::Pending);
    std::vector<int> ran;
    post_to_ui(zezi::LoopTask([&]() noexcept { ran.push_back(1); }));
    post_to_ui(zezi::LoopTask([&]() noexcept { ran.push_back(2); }));
    // While the target is pending the tasks are held back on this side, and the host has seen
    // neither of them.
    EXPECT_EQ(host.pending_posts(), 0u);
    set_post_target(PostTarget::Open);
    // Opening the target hands over the whole backlog, in the order it was posted.
    EXPECT_EQ(host.pending_posts(), 2u);
    host.run_posts();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(Posting, RefusedTasksAreFreedAndLogged)
{
    LogCapture log;
    zezi_xaml_destroy_window();
    set_post_target(PostTarget::Closed);
    auto captured = std::make_shared<int>(1);
    post_to_ui(zezi::LoopTask([captured]() noexcept {}));
    // The task held a second reference to the integer. A count of 1 straight after the post shows
    // that the refused task was destroyed, not kept.
    EXPECT_EQ(captured.use_count(), 1);
    EXPECT_EQ(host.pending_posts(), 0u);
    EXPECT_TRUE(log.contains("rivi-dadu: the host refused a posted task; it was dropped unrun"));
}

TEST_F(Posting, FailingTasksAreContained)
{
    LogCapture log;
    // A PostedTask may throw, unlike the noexcept LoopTasks around it. The panic must end up in
    // the log and not escape from run_posts.
    post_to_ui(zezi::PostedTask([] { zezi::panic("boom"); }));
    host.run_posts();
    EXPECT_TRUE(log.contains("panic contained at an FFI boundary: boom"));
}

TEST_F(Posting, DelayedPostsWaitForTheClock)
{
    ManualDelayClock clock;
    std::atomic<bool> ran{false};
    // post_after_delay blocks its caller until the clock has moved far enough, so it needs a
    // thread of its own here.
    std::thread delayed([&] { post_after_delay(zezi::LoopTask([&]() noexcept { ran = true; }), 2500); });
    // The clock may move only after the thread has gone to sleep; otherwise the delay could be
    // counted from a later start.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    // One millisecond short of 2500 nothing may be posted yet; the next step of 1 completes the
    // delay.
    clock.advance(std::chrono::milliseconds(2499));
    EXPECT_EQ(host.pending_posts(), 0u);
    clock.advance(std::chrono::milliseconds(1));
    delayed.join();
    ASSERT_EQ(host.pending_posts(), 1u);
    host.run_posts();
    EXPECT_TRUE(ran);
    post_after_delay(zezi::LoopTask([]() noexcept {}), 0);  // no delay: posted at once
    EXPECT_EQ(host.pending_posts(), 1u);
    host.run_posts();
}

TEST_F(Posting, TwoFrameRequestsWithinSixteenMillisecondsRunOnlyTheSecond)
{
    ManualDelayClock clock;
    std::vector<std::string> ran;
    auto first_capture = std::make_shared<int>(0);
    request_frame([&, first_capture](double) { ran.push_back("first"); });
    // The first request starts a sleep at time 0, due at 16.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(std::chrono::milliseconds(1));
    request_frame([&](double seconds) {
        EXPECT_GE(seconds, 0);
        ran.push_back("second");
    });
    // The newer request replaced the waiting one and destroyed it at once, so the local pointer
    // holds the last reference.
    EXPECT_EQ(first_capture.use_count(), 1);  // dropped unrun
    ASSERT_TRUE(clock.wait_for_sleepers(2));
    // The clock goes from 1 to 16, which wakes the first sleeper. It runs whatever request is
    // current, and that is the second one.
    clock.advance(std::chrono::milliseconds(15));
    ASSERT_TRUE(host.wait_for_posts(1));
    host.run_posts();
    EXPECT_EQ(ran, (std::vector<std::string>{"second"}));
    // At 17 the second sleeper wakes and posts as well, but the request has been used up, so ran
    // does not grow.
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(host.wait_for_posts(1));
    host.run_posts();
    EXPECT_EQ(ran, (std::vector<std::string>{"second"}));
}

// Quitting while a frame thread still waits: the thread wakes during the exit, after
// the statics made later than the exit handler below are gone, and posts.
ManualDelayClock* g_exit_clock = nullptr;
// Written by the detached thread and read by the exit handler, hence atomic.
std::atomic<bool> g_exit_post_done{false};

void wake_frame_thread_at_exit()
{
    // Moving the clock by the full frame delay wakes the sleeper. The loop that follows holds the
    // exit open until the thread has finished its post.
    g_exit_clock->advance(std::chrono::milliseconds(kFrameDelayMs));
    while (!g_exit_post_done) std::this_thread::yield();
}

TEST(PostingAtExit, AFrameThreadMayPostWhileTheProcessExits)
{
    // In this style the child process runs the test binary anew, so threads and state from earlier
    // tests are not carried into the exit.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The clock is created with new and not deleted, so it is still there when the exit handler
    // uses it. Exit code 2 means that the thread did not go to sleep, so a result of 0 needs the
    // sleep, the wake-up during the exit and the post to have worked.
    EXPECT_EXIT(
        {
            std::atexit(&wake_frame_thread_at_exit);
            set_post_target(PostTarget::Pending);  // the window is not open yet
            g_exit_clock = new ManualDelayClock;
            std::thread([] {
                post_after_delay(zezi::LoopTask([]() noexcept {}), kFrameDelayMs);
                g_exit_post_done = true;
            }).detach();
            if (!g_exit_clock->wait_for_sleepers(1)) std::_Exit(2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
