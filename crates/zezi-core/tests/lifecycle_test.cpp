/*
 * Checks how handlers registered with on_lifecycle are run by lifecycle_dispatch: in the order
 * they were added, only for their phase, inside one reactive batch, and with a panic in one kept
 * from the rest. The last two tests cover phases a back end does not deliver, through the warning
 * and the support queries. Each test runs on a fresh thread, so handlers and given warnings do not
 * carry over. Handlers write to locals by reference, so they must be dispatched before the test
 * body returns.
 */
#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "tree_support.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_base_testing/log_capture.hpp"
#include "zezi_core/lifecycle.hpp"

namespace zezi {
namespace {

using testing::install_recording_tree;
using testing::LogCapture;
using testing::on_fresh_thread;

// Compared as a whole line, so any change to the wording of the warning has to be made here too.
constexpr const char* kUnsupported =
    "WARN  revo_duvi::lifecycle: an `on_lifecycle(DidEnterBackground)` handler was registered, but this backend never "
    "delivers that phase, so it will not run. Guard it with `zezi::lifecycle_supported(..)` or a "
    "`static_assert(zezi::lifecycle_supported_by_backend(..))` compile-time check (zezi_core/lifecycle.hpp).";

TEST(Lifecycle, AFailingHandlerIsContainedAndTheOthersRun)
{
    on_fresh_thread([] {
        LogCapture capture;
        std::vector<int> ran;
        on_lifecycle(LifecyclePhase::WillTerminate, lifecycle_handler([&] { ran.push_back(1); }));
        on_lifecycle(LifecyclePhase::WillTerminate, lifecycle_handler([&] {
                         // Recorded before the panic, so 2 appears in the result although this
                         // handler never finishes.
                         ran.push_back(2);
                         panic("disk gone");
                     }));
        on_lifecycle(LifecyclePhase::WillTerminate, lifecycle_handler([&] { ran.push_back(3); }));
        // The reset after the batch puts the root owner back.
        const auto owner = duro_vereveza::owner_new();
        duro_vereveza::with_owner(owner, [] { lifecycle_dispatch(LifecyclePhase::WillTerminate); });
        EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
        // The single line names the phase but not the panic's own message.
        EXPECT_EQ(capture.lines(), (std::vector<std::string>{"WARN  revo_duvi::lifecycle: an on_lifecycle(WillTerminate) "
                                                             "handler panicked and was contained — the app continues."}));
    });
}

TEST(Lifecycle, HandlersRunInOneBatchAndOnlyForTheirPhase)
{
    on_fresh_thread([] {
        auto count = duro_vereveza::signal_new(0);
        int effect_runs = 0;
        // Reading count subscribes the effect. It runs once on creation and once after the
        // dispatch, which makes 2; if the two set calls were not batched it would run a third
        // time.
        duro_vereveza::effect_new([&] { count.get(), ++effect_runs; }, 1);
        int other = 0;
        on_lifecycle(LifecyclePhase::DidLaunch, lifecycle_handler([&] { count.set(1); }));
        on_lifecycle(LifecyclePhase::DidLaunch, lifecycle_handler([&] { count.set(2); }));
        on_lifecycle(LifecyclePhase::WillTerminate, lifecycle_handler([&] { ++other; }));
        lifecycle_dispatch(LifecyclePhase::DidLaunch);
        EXPECT_EQ(effect_runs, 2);
        EXPECT_EQ(other, 0);
        lifecycle_dispatch(LifecyclePhase::WillLaunch);  // none registered: nothing happens
        EXPECT_EQ(effect_runs, 2);
    });
}

TEST(Lifecycle, AHandlerAddedDuringADispatchRunsFromTheNextOne)
{
    on_fresh_thread([] {
        int late = 0;
        on_lifecycle(LifecyclePhase::DidBecomeActive, lifecycle_handler([&] {
                         // Each dispatch registers one more inner handler. The first leaves late
                         // at 0; the second runs the one added by the first and adds another that
                         // has yet to run, so late is 1 and not 2.
                         on_lifecycle(LifecyclePhase::DidBecomeActive, lifecycle_handler([&] { ++late; }));
                     }));
        lifecycle_dispatch(LifecyclePhase::DidBecomeActive);
        EXPECT_EQ(late, 0);
        lifecycle_dispatch(LifecyclePhase::DidBecomeActive);
        EXPECT_EQ(late, 1);
    });
}

TEST(Lifecycle, TheUnsupportedPhaseWarningIsGivenOncePerPhase)
{
    on_fresh_thread([] {
        LogCapture capture;
        install_recording_tree();
        on_lifecycle(LifecyclePhase::DidEnterBackground, lifecycle_handler([] {}));
        // A delivered phase, registered to show that it adds no line to the log.
        on_lifecycle(LifecyclePhase::DidLaunch, lifecycle_handler([] {}));
        lifecycle_warn_unsupported();
        lifecycle_warn_unsupported();
        // The check for a single phase shares the once-only record with the general warning, so
        // three calls give one line.
        lifecycle_check_phase(LifecyclePhase::DidEnterBackground);
        EXPECT_EQ(capture.lines(), (std::vector<std::string>{kUnsupported}));
    });
}

TEST(Lifecycle, SupportWithoutATree)
{
    on_fresh_thread([] {
        for (std::uint8_t n = 0; n < 8; ++n) {
            SCOPED_TRACE(n);
            // Phases 0 to 3 and 7 are supported, 4 to 6 are not. Both queries must agree for each
            // of the eight values.
            const bool expected = n < 4 || n == 7;
            EXPECT_EQ(lifecycle_supported(static_cast<LifecyclePhase>(n)), expected);
            EXPECT_EQ(lifecycle_supported_by_backend(static_cast<LifecyclePhase>(n)), expected);
        }
    });
}

}  // namespace
}  // namespace zezi
