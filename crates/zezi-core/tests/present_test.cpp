/*
 * Follows a native prompt from request to answer against a recording back end. present_begin gives
 * out a future with an id, and the prompt is shown when a spawned task first polls that future. A
 * result from the back end or from present_answer wakes the task, which finishes on a later loop
 * turn, and further results for the same id are ignored. The tests rely on a fresh thread for ids
 * that start at 1.
 */
#include <gtest/gtest.h>

#include "tree_support.hpp"
#include "zezi_core/present.hpp"
#include "zezi_core_testing/manual_loop.hpp"

namespace zezi {
namespace {

using testing::install_recording_tree;
using testing::ManualLoop;
using testing::on_fresh_thread;

// The title is the one field that varies, so comparing a whole PresentSpec is enough to tell two
// prompts apart.
present::Prompt prompt(std::string title)
{
    return present::Prompt{std::move(title), std::nullopt, "name", "draft", "OK", "Cancel"};
}

// The future is taken by value so that the coroutine frame owns it while suspended. The out
// parameter is a reference and must outlive any resumption of the task.
Async<void> ask(PresentFuture future, std::optional<PresentResult>& out)
{
    out = co_await std::move(future);
}

TEST(Present, APromptRoundTripsThroughTheBackEndAndALaterResultIsDropped)
{
    on_fresh_thread([] {
        ManualLoop loop;
        auto ft = install_recording_tree();
        std::optional<PresentResult> answer;
        PresentFuture future = present_begin(prompt("Rename"));
        EXPECT_EQ(future.id(), 1u);
        EXPECT_TRUE(ft.fake.pending_presents.empty());  // nothing shown before the first poll
        task_spawn(ask(std::move(future), answer));
        // Spawning polls the task at once, so the prompt is visible here before the loop has
        // turned.
        ASSERT_EQ(ft.fake.pending_presents.size(), 1u);
        EXPECT_EQ(ft.fake.pending_presents.at(1), PresentSpec(prompt("Rename")));

        ft.fake.finish_present(1, std::string("new name"));
        EXPECT_FALSE(answer);  // the task resumes in a posted poll
        loop.run_until_idle();
        EXPECT_EQ(answer, PresentResult(std::string("new name")));
        EXPECT_EQ(task_count(), 0u);

        // The native side reporting once more (a cancelled dialog's None) changes nothing.
        ft.fake.finish_present(1, std::monostate{});
        EXPECT_EQ(loop.pending(), 0u);
        EXPECT_EQ(present_pending_newest(), std::nullopt);
    });
}

TEST(Present, AutomationAnswersTheNewestPendingPrompt)
{
    on_fresh_thread([] {
        ManualLoop loop;
        auto ft = install_recording_tree();
        std::optional<PresentResult> first;
        std::optional<PresentResult> second;
        task_spawn(ask(present_begin(prompt("One")), first));
        task_spawn(ask(present_begin(prompt("Two")), second));
        const auto newest = present_pending_newest();
        ASSERT_TRUE(newest);
        EXPECT_EQ(newest->first, 2u);
        EXPECT_EQ(newest->second, PresentSpec(prompt("Two")));

        // Answering from code also makes the back end cancel the dialog with that id, hence the
        // cancel_pending call. The id is then spent, so a second answer returns false.
        EXPECT_TRUE(present_answer(2, std::string("typed")));
        EXPECT_EQ(ft.fake.calls_named("cancel_pending"), (std::vector<std::string>{"cancel_pending(2, 0)"}));
        EXPECT_FALSE(present_answer(2, std::string("again")));
        loop.run_until_idle();
        EXPECT_EQ(second, PresentResult(std::string("typed")));
        EXPECT_FALSE(first);
        ft.fake.finish_present(2, std::monostate{});  // the dismissed dialog reports late
        loop.run_until_idle();
        EXPECT_EQ(second, PresentResult(std::string("typed")));
        // Prompt 1 was never answered, so with prompt 2 gone it is the newest one pending again.
        EXPECT_EQ(present_pending_newest()->first, 1u);
    });
}

TEST(Present, PollingAgainBeforeTheResultShowsNothingNew)
{
    on_fresh_thread([] {
        ManualLoop loop;
        auto ft = install_recording_tree();
        std::optional<PresentResult> answer;
        const TaskId task = task_spawn(ask(present_begin(prompt("Once")), answer));
        // Both wakes lead to polling a future that is still waiting. It has to remember that its
        // prompt is already up, or a second present_native call would be recorded.
        task_waker_wake(task);
        task_waker_wake(task);
        loop.run_until_idle();
        EXPECT_EQ(ft.fake.calls_named("present_native").size(), 1u);
        EXPECT_FALSE(answer);
        // Zero is a real answer and must arrive as such, not be taken for a missing result.
        ft.fake.finish_present(1, std::int64_t{0});
        loop.run_until_idle();
        EXPECT_EQ(answer, PresentResult(std::int64_t{0}));
    });
}

}  // namespace
}  // namespace zezi
