// Main-thread step dispatch: limits, the hand-over to the UI thread, retries and
// the answers when the UI thread cannot run the step.
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "dodi_vedavi_engine/dispatch.hpp"
#include "duro_vereveza/hooks.hpp"
#include "engine_support.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_core/piece_ops.hpp"

namespace dodi_vedavi_engine::test {
namespace {

TEST(DispatchLimits, StepLimitIsTheStepsOwnPositiveTimeoutElseFive)
{
    const struct {
        std::string_view step;
        double limit;
    } cases[] = {
        {R"({"op":"wait_for","id":"a","timeout_secs":2})", 2},
        {R"({"op":"wait_for","id":"a","timeout_secs":0})", 5},
        {R"({"op":"wait_for","id":"a","timeout_secs":-1})", 5},
        {R"({"op":"wait_for","id":"a"})", 5},
        {R"({"op":"web_eval","id":"a","script":"1","timeout_secs":120})", 120},
        {R"({"op":"assert_text","id":"a","timeout_secs":0.5})", 0.5},
        {R"({"op":"wait_idle"})", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        EXPECT_EQ(step_limit_secs(step_of(c.step)), c.limit);
    }
}

TEST(DispatchLimits, MainLimitReadsOnlyFinitePositiveNumbers)
{
    const struct {
        std::optional<std::string_view> text;
        double limit;
    } cases[] = {{std::nullopt, 30}, {"2.5", 2.5}, {"+4", 4},   {"1e1", 10}, {"abc", 30}, {"0", 30},
                 {"-3", 30},         {"inf", 30},  {"nan", 30}, {" 10", 30}, {"10 ", 30}, {"", 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(unset)"));
        EXPECT_EQ(main_limit_secs(c.text), c.limit);
    }
}

TEST(DispatchLimits, NoResponseTextRoundsTheWaitLimit)
{
    EXPECT_EQ(no_response_text(30),
              "main thread did not respond within 30s — raise DODI_VEDAVI_MAIN_TIMEOUT_SECS if this machine is just "
              "slow");
    EXPECT_EQ(no_response_text(7.6).substr(0, 37), "main thread did not respond within 8s");
}

TEST(Dispatch, BeforeTheTreeIsInstalledTheAppIsStillStarting)
{
    on_fresh_thread([] {
        zezi::testing::ManualLoop loop;
        EXPECT_EQ(run_step_here(step_of(R"({"op":"wait_idle"})")), fail("the app is still starting", Retry::Yes));
    });
}

// The server thread posts one attempt after another while the answer is
// retryable; once the tree is installed the step runs and its answer comes back.
TEST(Dispatch, RetriesUntilTheProgramCanRunTheStep)
{
    on_fresh_thread([] {
        zezi::testing::ManualLoop loop;
        auto answer = std::async(std::launch::async, [] { return run_step_on_main(step_of(R"({"op":"wait_idle"})")); });
        ASSERT_TRUE(loop.wait_for_pending(1));
        EXPECT_EQ(loop.run_turn(), 1u);  // no tree yet: answered "still starting"
        ASSERT_TRUE(loop.wait_for_pending(1));
        zezi::testing::install_recording_tree();
        loop.run_until_idle();
        EXPECT_EQ(answer.get(), reply_ok());
    });
}

TEST(Dispatch, AnAttemptDroppedUnrunIsAnsweredAtOnce)
{
    on_fresh_thread([] {
        std::future<Reply> answer;
        {
            zezi::testing::ManualLoop loop;
            answer = std::async(std::launch::async, [] { return run_step_on_main(step_of(R"({"op":"wait_idle"})")); });
            ASSERT_TRUE(loop.wait_for_pending(1));
        }  // the loop drops the task unrun
        EXPECT_EQ(answer.get(), fail(dropped_unrun_text, Retry::No));
    });
}

// A native call made inside a tree operation pumps the loop (a window waiting for
// its first frame): the attempt it runs there cannot touch the tree, and the step
// runs at the next attempt, once the operation is over.
TEST(Dispatch, AnAttemptRunInsideATreeOperationIsTriedAgainAfterIt)
{
    on_fresh_thread([] {
        zezi::testing::ManualLoop loop;
        zezi::testing::install_recording_tree();
        auto answer = std::async(std::launch::async, [] { return run_step_on_main(step_of(R"({"op":"wait_idle"})")); });
        ASSERT_TRUE(loop.wait_for_pending(1));
        zezi::with_tree([&](zezi::UiTree&) { EXPECT_EQ(loop.run_turn(), 1u); });
        ASSERT_TRUE(loop.wait_for_pending(1));
        loop.run_until_idle();
        EXPECT_EQ(answer.get(), reply_ok());
    });
}

// A step that stops its task is answered with why, not left to time out.
TEST(Dispatch, AStepThatFailsOnTheMainThreadIsAnsweredWithTheFailure)
{
    on_fresh_thread([] {
        EngineEnv env;
        env.element("page");
        zezi::register_piece_op(
            "test.leaf", "zezi.webview.eval",
            std::make_shared<const std::function<void(zezi::NodeKey, zezi::PieceOpArg, zezi::PieceOpCompletion)>>(
                [](zezi::NodeKey, zezi::PieceOpArg, zezi::PieceOpCompletion) { zezi::panic("the page is gone"); }));
        auto answer = std::async(std::launch::async, [] {
            return run_step_on_main(step_of(R"({"op":"web_eval","id":"page","script":"1"})"));
        });
        ASSERT_TRUE(env.loop.wait_for_pending(1));
        env.loop.run_until_idle();
        EXPECT_EQ(answer.get(), fail("the step failed on the main thread: the page is gone", Retry::No));
    });
}

// A step whose wait limit passed is abandoned: when the UI thread finally gets to
// it, it does nothing (here: starts no evaluation).
TEST(Dispatch, AnAbandonedAttemptDoesNothingWhenItRuns)
{
    on_fresh_thread([] {
        EngineEnv env;
        env.element("page");
        int evaluations = 0;
        zezi::register_piece_op("test.leaf", "zezi.webview.eval",
                                std::make_shared<const std::function<void(zezi::NodeKey, zezi::PieceOpArg,
                                                                          zezi::PieceOpCompletion)>>(
                                    [&](zezi::NodeKey, zezi::PieceOpArg, zezi::PieceOpCompletion) { ++evaluations; }));
        ::setenv("DODI_VEDAVI_MAIN_TIMEOUT_SECS", "0.1", 1);
        const Reply answer =
            run_step_on_main(step_of(R"({"op":"web_eval","id":"page","script":"1","timeout_secs":0.2})"));
        ::unsetenv("DODI_VEDAVI_MAIN_TIMEOUT_SECS");
        EXPECT_EQ(answer, fail(no_response_text(0.2), Retry::No));
        env.loop.run_until_idle();
        EXPECT_EQ(evaluations, 0);
        EXPECT_EQ(env.run(R"({"op":"web_eval","id":"page","script":"1"})"),
                  fail("web_eval \"page\": awaiting the engine", Retry::Yes));
        EXPECT_EQ(evaluations, 1);
    });
}

TEST(Dispatch, WithoutAMainPosterTheAppIsStillStarting)
{
    if (duro_vereveza::main_poster_installed()) GTEST_SKIP() << "an earlier test of this process installed the hooks";
    EXPECT_EQ(run_step_on_main(step_of(R"({"op":"wait_for","id":"x","timeout_secs":0.3})")),
              fail("the app is still starting", Retry::Yes));
}

}  // namespace
}  // namespace dodi_vedavi_engine::test
