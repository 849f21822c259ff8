/*
 * Checks how signals and triggers are read, written, tracked and disposed. A tracked read inside
 * an effect subscribes it; a write asks the scheduler for a drain unless one is already pending,
 * and subscribers run again in drain_turn, not in the write. Run counts start at one because
 * effect_new runs its body at once. Each test has a fresh thread, so it begins without a scheduler
 * and with no drain pending.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "duro_vereveza/duro_vereveza.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_base/panic.hpp"

namespace duro_vereveza {
namespace {

using zezi::testing::on_fresh_thread;

// Turns a panic into its text so that tests can compare messages. Without a panic the result is a
// fixed marker, which makes the comparison fail visibly; other exceptions pass through.
std::string panic_text(const std::function<void()>& f)
{
    try {
        f();
    } catch (const zezi::Panic& p) {
        return p.what();
    }
    return "(no panic)";
}

TEST(Signal, GetWithAndSetSeeTheStoredValue)
{
    on_fresh_thread([] {
        const auto name = signal_new(std::string("feed"));
        EXPECT_EQ(name.get(), "feed");
        EXPECT_EQ(name.with([](const std::string& s) { return s.size(); }), 4u);
        name.set("news");
        EXPECT_EQ(name.try_get(), std::optional<std::string>("news"));
        EXPECT_EQ(name.try_with([](const std::string& s) { return s + "!"; }), std::optional<std::string>("news!"));
    });
}

TEST(Signal, TwoWritesBeforeADrainCallTheSchedulerOnceAndRunTheEffectOnce)
{
    on_fresh_thread([] {
        int scheduled = 0;
        set_drain_scheduler([&] { ++scheduled; });
        const auto count = signal_new(0);
        std::vector<int> seen;
        (void)effect_new([&] { seen.push_back(count.get()); }, 1);
        count.set(1);
        count.set(2);
        EXPECT_EQ(scheduled, 1);
        EXPECT_EQ(seen, (std::vector<int>{0}));  // nothing runs before the drain
        drain_turn();
        // Both writes came before the drain, so the effect sees just the final value and 1 never
        // appears.
        EXPECT_EQ(seen, (std::vector<int>{0, 2}));
        count.set(3);  // the drain re-armed scheduling
        EXPECT_EQ(scheduled, 2);
    });
}

TEST(Signal, WritingAnEqualValueStillReRunsSubscribers)
{
    on_fresh_thread([] {
        const auto flag = signal_new(true);
        int runs = 0;
        (void)effect_new([&] { (void)flag.get(); ++runs; }, 1);
        // A plain set() does not compare, so writing true over true still counts as a change;
        // signal_set_if_changed is the form that compares.
        flag.set(true);
        drain_turn();
        EXPECT_EQ(runs, 2);
    });
}

TEST(Signal, ComparingWriteDropsAnEqualValue)
{
    on_fresh_thread([] {
        int scheduled = 0;
        set_drain_scheduler([&] { ++scheduled; });
        const auto error = signal_new(std::optional<std::string>());
        int runs = 0;
        (void)effect_new([&] { (void)error.get(); ++runs; }, 1);
        // Empty equals empty, so no drain is asked for and the drain_turn below finds nothing to
        // run.
        signal_set_if_changed(error, std::optional<std::string>());
        drain_turn();
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(scheduled, 0);
        signal_set_if_changed(error, std::optional<std::string>("disk full"));
        drain_turn();
        EXPECT_EQ(runs, 2);
        EXPECT_EQ(scheduled, 1);
    });
}

TEST(Signal, WriteDuringItsOwnReadStopsTheProgram)
{
    on_fresh_thread([] {
        const auto text = signal_new(std::string("a"));
        // The closure holds a reference to the stored string while it writes, so the write panics
        // before it changes anything. The read ends as the panic unwinds, which lets the later
        // get() and set() work.
        const std::string message = panic_text([&] { text.with([&](const std::string&) { text.set("b"); }); });
        EXPECT_EQ(message,
                  "duro-vereveza: wrote to a Signal while a with()/try_with() read of it is still in flight — the "
                  "write would be lost. Finish the read closure first (copy the value out with get()) and write "
                  "after it returns.");
        EXPECT_EQ(text.get(), "a");
        const std::string copy = text.get();
        text.set(copy + "b");  // after the closure returned
        EXPECT_EQ(text.get(), "ab");
        const auto trigger = trigger_new();
        // A trigger's node stores a std::uint64_t, so its key and creation place can form a signal
        // handle that reaches the cell.
        auto cell = signal_track_cell(Signal<std::uint64_t>{trigger.key, trigger.created_at});
        // Holding this borrow plays the part of a read in flight. notify() writes to the same cell
        // and therefore panics, as set() does inside with().
        auto reading = static_cast<TypedSignalCell<std::uint64_t>&>(*cell).value.borrow();
        EXPECT_THROW(trigger.notify(), zezi::Panic);
    });
}

TEST(Signal, DisposedSignalReadsStopOrGiveNoneAndWritesAreDropped)
{
    on_fresh_thread([] {
        int scheduled = 0;
        set_drain_scheduler([&] { ++scheduled; });
        const OwnerKey scope = owner_new();
        // Taken once and passed to signal_new, so the expected message can name the very place the
        // signal reports.
        const std::source_location here = std::source_location::current();
        const auto value = with_owner(scope, [&] { return signal_new(7, here); });
        owner_dispose(scope);
        EXPECT_EQ(value.try_get(), std::nullopt);
        EXPECT_EQ(value.try_with([](int v) { return v; }), std::nullopt);
        // For a closure that returns nothing, the result tells whether it was called.
        EXPECT_FALSE(value.try_with([](int) {}));
        const std::string expected = "duro-vereveza: read of disposed Signal created at " +
                                     zezi::format_location(here) +
                                     " (use try_with in closures that can outlive their scope)";
        EXPECT_EQ(panic_text([&] { (void)value.get(); }), expected);
        EXPECT_EQ(panic_text([&] { value.with([](int) {}); }), expected);
        // The dropped write must leave the pending flag clear too; a flag set here would keep the
        // next write to a live signal from calling the scheduler.
        value.set(8);
        EXPECT_EQ(scheduled, 0);
        EXPECT_FALSE(runtime_tls().borrow()->drain_scheduled);
    });
}

TEST(Signal, DisposedReadInsideAnEffectLeavesItsSourcesUnchanged)
{
    on_fresh_thread([] {
        const OwnerKey scope = owner_new();
        const auto gone = with_owner(scope, [] { return signal_new(1); });
        owner_dispose(scope);
        const auto live = signal_new(2);
        // Starts with a value, so finding none afterwards proves that the effect ran and read the
        // disposed signal.
        std::optional<int> seen = 0;
        const ReactiveKey effect = effect_new([&] {
            (void)live.get();
            seen = gone.try_get();
        }, 1);
        EXPECT_EQ(seen, std::nullopt);
        auto rt = runtime_tls().borrow();
        // The disposed signal was read but is not recorded as a source, so the effect depends on
        // the live one alone.
        EXPECT_EQ(rt->nodes.get(effect)->sources, (std::vector<ReactiveKey>{live.key}));
    });
}

TEST(Trigger, NotifyReRunsEveryEffectThatTrackedIt)
{
    on_fresh_thread([] {
        const Trigger changed = trigger_new();
        int a = 0, b = 0, untracked_runs = 0;
        (void)effect_new([&] { changed.track(); ++a; }, 1);
        (void)effect_new([&] { runtime_track(changed.key); ++b; }, 0);
        (void)effect_new([&] { untracked([&] { changed.track(); }); ++untracked_runs; }, 1);
        // The first two effects subscribed, one through track() and one through runtime_track, so
        // they go from 1 to 2; the third tracked inside untracked and stays at 1.
        changed.notify();
        drain_turn();
        EXPECT_EQ(a, 2);
        EXPECT_EQ(b, 2);
        EXPECT_EQ(untracked_runs, 1);
    });
}

// A trigger of no owner outlives the disposal of its readers' owners; its
// disposal releases its node and leaves its readers depending on nothing; an
// owned trigger cannot be disposed alone.
TEST(Trigger, AnUnownedTriggerLivesUntilItIsDisposed)
{
    on_fresh_thread([] {
        const auto live_nodes = [] { return runtime_tls().borrow()->nodes.live_count(); };
        const std::uint32_t before = live_nodes();
        const Trigger changed = trigger_new_unowned();
        EXPECT_EQ(live_nodes(), before + 1);
        int runs = 0, kept_runs = 0;
        const OwnerKey scope = owner_new();
        // This reader belongs to the scope and goes with it, while the next one belongs to the
        // outer owner and shows that the trigger itself survives.
        with_owner(scope, [&] { (void)effect_new([&] { changed.track(); ++runs; }, 1); });
        const ReactiveKey kept = effect_new([&] { changed.track(); ++kept_runs; }, 1);
        owner_dispose(scope);
        changed.notify();
        drain_turn();
        EXPECT_EQ(runs, 1) << "its reader is gone with its owner";
        EXPECT_EQ(kept_runs, 2) << "the trigger is not";

        // Also takes the trigger out of its readers' sources: the kept effect stays alive but
        // nothing makes it run again, so its count ends at 2.
        trigger_dispose(changed);
        EXPECT_FALSE(detail::node_alive(changed.key));
        EXPECT_TRUE(runtime_tls().borrow()->nodes.get(kept)->sources.empty());
        changed.notify();  // a stale key does nothing
        trigger_dispose(changed);
        drain_turn();
        EXPECT_EQ(kept_runs, 2);

        const Trigger owned = trigger_new();
        EXPECT_NE(panic_text([&] { trigger_dispose(owned); }).find("trigger_dispose of a trigger that has an owner"),
                  std::string::npos);
    });
}

TEST(Signal, WithoutASchedulerTheFirstWriteMarksTheDrainAsAskedFor)
{
    on_fresh_thread([] {
        const auto count = signal_new(0);
        int runs = 0;
        (void)effect_new([&] { (void)count.get(); ++runs; }, 1);
        count.set(1);
        EXPECT_TRUE(runtime_tls().borrow()->drain_scheduled);
        int scheduled = 0;
        // Installing a scheduler does not replay the request already pending, so the write of 2
        // stays silent. The drain has to be run by hand once; it clears the flag, and the write of
        // 3 is the first to reach the scheduler.
        set_drain_scheduler([&] { ++scheduled; });
        count.set(2);
        EXPECT_EQ(scheduled, 0);  // a drain was already asked for
        EXPECT_EQ(runs, 1);
        drain_turn();
        EXPECT_EQ(runs, 2);
        count.set(3);
        EXPECT_EQ(scheduled, 1);
    });
}

TEST(Signal, UntrackedReadDoesNotSubscribe)
{
    on_fresh_thread([] {
        const auto count = signal_new(0);
        int runs = 0;
        (void)effect_new([&] { (void)count.get_untracked(); ++runs; }, 1);
        // The effect has no sources, so this write finds no subscriber and the drain leaves the
        // count at its first run.
        count.set(1);
        drain_turn();
        EXPECT_EQ(runs, 1);
    });
}

}  // namespace
}  // namespace duro_vereveza
