/*
 * Pins down when effects run: their order within a drain, the limits on endless re-runs, batching,
 * recovery after a panic, and disposal in the middle of a run. Most tests follow one pattern: an
 * effect runs once at creation, which subscribes it to what it reads, then a write queues it and
 * drain_turn re-runs it. Run counts therefore include that first run unless a test resets them.
 * Each test uses a fresh thread and so a fresh runtime. The last test checks the links between
 * sources and subscribers after a long pseudo-random mix of writes and disposals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "duro_vereveza/duro_vereveza.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_base_testing/log_capture.hpp"

namespace duro_vereveza {
namespace {

using zezi::testing::on_fresh_thread;
using zezi::LogLevel;
using zezi::testing::LogCapture;

// Each case breaks a tie that the rules before it leave open, except the last, where class 0 at
// depth 3 must still come before class 1 at depth 0.
TEST(Drain, RunsByPriorityClassThenOwnerDepthThenCreationOrder)
{
    struct EffectSpec {
        std::string name;
        std::uint8_t priority;
        int depth;  // how many owners deep it is created
    };
    struct Case {
        std::string label;
        std::vector<EffectSpec> created;  // in creation order
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"class 0 before class 1", {{"A", 1, 0}, {"B", 0, 0}}, {"B", "A"}},
        {"shallower owner first", {{"deep", 1, 2}, {"shallow", 1, 1}}, {"shallow", "deep"}},
        {"older first", {{"first", 1, 1}, {"second", 1, 1}}, {"first", "second"}},
        {"class beats depth", {{"outer", 1, 0}, {"inner", 0, 3}}, {"inner", "outer"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        on_fresh_thread([&] {
            const auto source = signal_new(0);
            std::vector<std::string> order;
            for (const EffectSpec& spec : c.created) {
                OwnerKey owner = root_owner();
                // Builds a chain below the root: depth 2 means two nested owners, and the effect
                // belongs to the innermost.
                for (int i = 0; i < spec.depth; ++i) owner = owner_new_child_of(owner);
                with_owner(owner, [&] {
                    (void)effect_new([&order, &source, name = spec.name] {
                        // The first run reads 0 and records nothing, but the read subscribes the
                        // effect, so only runs made by the drain appear in `order`.
                        if (source.get() > 0) order.push_back(name);
                    }, spec.priority);
                });
            }
            source.set(1);
            drain_turn();
            EXPECT_EQ(order, c.expected);
        });
    }
}

TEST(Drain, WritesMadeByAWaveRunInTheNextWaveWhateverTheirClass)
{
    on_fresh_thread([] {
        const auto a = signal_new(0);
        const auto b = signal_new(0);
        std::vector<std::string> order;
        (void)effect_new([&] { if (a.get() > 0) { order.push_back("writer"); b.set(1); } }, 1);
        (void)effect_new([&] { if (b.get() > 0) order.push_back("class 0 reader of b"); }, 0);
        (void)effect_new([&] { if (a.get() > 0) order.push_back("late class 1 reader of a"); }, 1);
        // Queues the writer and the late reader as one wave. The write to b happens inside that
        // wave, so b's reader waits for the next one although its class 0 would sort first.
        a.set(1);
        drain_turn();
        EXPECT_EQ(order, (std::vector<std::string>{"writer", "late class 1 reader of a", "class 0 reader of b"}));
    });
}

TEST(Drain, AnEffectWritingItsOwnSourceIsCappedWithOneWarning)
{
    on_fresh_thread([] {
        LogCapture log(LogLevel::Warn);
        const auto counter = signal_new(0);
        int runs = 0;
        // Passed to effect_new explicitly, so that the location in the expected warning can be
        // built from the same value.
        const std::source_location here = std::source_location::current();
        const ReactiveKey effect = effect_new([&] {
            ++runs;
            // Reading subscribes the effect to the very signal it then writes, so every run queues
            // another.
            counter.set(counter.get() + 1);
        }, 1, here);
        // Forgets the run made at creation, which has already queued the effect for the drain
        // below.
        runs = 0;
        drain_turn();
        EXPECT_EQ(runs, 100);
        EXPECT_EQ(log.lines(),
                  (std::vector<std::string>{"WARN  zezi_reactive: duro-vereveza: effect created at " +
                                            zezi::format_location(here) +
                                            " exceeded the re-run cap; skipping it for the rest of this drain (the "
                                            "next source write re-arms it)"}));
        {
            auto rt = runtime_tls().borrow();
            const ReactiveNode* node = rt->nodes.get(effect);
            // The skipped effect has to end clean and unqueued. mark_subscribers only picks up
            // clean subscribers, so one left dirty could never be re-armed.
            EXPECT_EQ(node->state, NodeState::Clean);
            EXPECT_FALSE(node->queued);
            EXPECT_TRUE(rt->pending_effects.empty());
        }
        drain_turn();
        EXPECT_EQ(runs, 100);  // idle until a source is written again
        counter.set(0);
        drain_turn();
        // The cap counts per drain: one new write allows 100 more runs, and a second warning
        // follows.
        EXPECT_EQ(runs, 200);
        EXPECT_EQ(log.lines().size(), 2u);
    });
}

TEST(Drain, TurnEndCallbacksThatKeepSchedulingStopAfterEightRounds)
{
    on_fresh_thread([] {
        LogCapture log(LogLevel::Warn);
        const auto tick = signal_new(0);
        int effect_runs = 0;
        int callback_runs = 0;
        const ReactiveKey effect = effect_new([&] { (void)tick.get(); ++effect_runs; }, 1);
        on_turn_end([&] {
            ++callback_runs;
            // A new value each time, so every round of callbacks leaves the effect queued for
            // another round.
            tick.set(callback_runs);
        });
        drain_turn();
        EXPECT_EQ(callback_runs, 8);
        // One run at creation, then one before each of callback rounds 2 to 8. The write made in
        // round 8 is not run any more.
        EXPECT_EQ(effect_runs, 1 + 7);
        EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                   "WARN  zezi_reactive: duro-vereveza: turn-end callbacks still scheduling work "
                                   "after 8 rounds; deferring the rest to the next turn"}));
        auto rt = runtime_tls().borrow();
        // The work is deferred rather than lost: the effect stays queued for the next turn.
        EXPECT_EQ(rt->pending_effects, (std::vector<ReactiveKey>{effect}));
        EXPECT_FALSE(rt->draining);
    });
}

TEST(Drain, WithNothingQueuedStillRunsTheTurnEndCallbacksOnce)
{
    on_fresh_thread([] {
        std::vector<std::string> calls;
        on_turn_end([&] { calls.push_back("layout"); });
        on_turn_end([&] { calls.push_back("routes"); });
        drain_turn();
        // Callbacks run in the order they were registered, once each.
        EXPECT_EQ(calls, (std::vector<std::string>{"layout", "routes"}));
    });
}

// A turn end asked for with no effect queued: one drain task for any number of
// asks, the batch's end inside a batch, the running round inside a drain.
TEST(Drain, ATurnEndAskedForRunsTheCallbacksWithNoEffectQueued)
{
    on_fresh_thread([] {
        int posted = 0;
        set_drain_scheduler([&] { ++posted; });
        int ends = 0;
        on_turn_end([&] { ++ends; });
        request_turn_end();
        request_turn_end();
        // The second request finds a drain already scheduled and posts nothing more.
        EXPECT_EQ(posted, 1);
        EXPECT_EQ(ends, 0);
        drain_turn();  // the posted task
        EXPECT_EQ(ends, 1);

        batch([&] {
            request_turn_end();
            EXPECT_EQ(ends, 1);
        });
        // The outermost batch drains by itself on closing, so the request made inside it is served
        // without posting a task.
        EXPECT_EQ(ends, 2);
        EXPECT_EQ(posted, 1);
        batch([] {});
        EXPECT_EQ(ends, 2) << "a batch drains only when asked";

        const auto a = signal_new(0);
        (void)effect_new([&] { if (a.get() > 0) request_turn_end(); }, 1);
        a.set(1);
        // This post comes from the write to a. The request made later by the effect adds none,
        // because a drain is already running.
        EXPECT_EQ(posted, 2);
        drain_turn();
        EXPECT_EQ(ends, 3) << "the round under way ends the turn";
        EXPECT_EQ(posted, 2);
        // An empty batch would drain if a request were still pending, so the unchanged count shows
        // that the round used it up.
        batch([] {});
        EXPECT_EQ(ends, 3);
    });
}

TEST(Drain, IsNotNestedInsideAnEffectButRunsInFullInsideATurnEndCallback)
{
    on_fresh_thread([] {
        const auto a = signal_new(0);
        const auto b = signal_new(0);
        int b_runs = 0;
        bool nested_done_before_return = false;
        (void)effect_new([&] {
            if (a.get() == 0) return;
            b.set(1);
            drain_turn();  // returns at once: the running drain picks b's reader up
            // Still only the run from creation: the nested call did not run b's reader.
            EXPECT_EQ(b_runs, 1);
        }, 1);
        (void)effect_new([&] { (void)b.get(); ++b_runs; }, 1);
        a.set(1);
        drain_turn();
        // The outer drain ran the reader in a following wave, after the writer had returned.
        EXPECT_EQ(b_runs, 2);

        bool once = false;
        on_turn_end([&] {
            // Limits the write and the nested drain to the first call, since this callback can be
            // called again by later rounds or by the nested drain itself.
            if (once) return;
            once = true;
            b.set(2);
            drain_turn();
            // Taken inside the callback, before the outer drain could do the work, so it tells the
            // two drains apart.
            nested_done_before_return = b_runs == 3;
        });
        drain_turn();
        EXPECT_TRUE(nested_done_before_return);
        EXPECT_EQ(b_runs, 3);
    });
}

// Both writes lead to a single re-run that sees 1 + 2 = 3. An intermediate sum of 1 would mean the
// inner batch, or the first write, had drained too early.
TEST(Batch, DefersTheDrainToTheEndOfTheOutermostBatch)
{
    on_fresh_thread([] {
        int scheduled = 0;
        set_drain_scheduler([&] { ++scheduled; });
        const auto a = signal_new(0);
        const auto b = signal_new(0);
        std::vector<int> sums;
        (void)effect_new([&] { sums.push_back(a.get() + b.get()); }, 1);
        const int result = batch([&] {
            a.set(1);
            batch([&] { b.set(2); });
            EXPECT_EQ(sums, (std::vector<int>{0}));  // the inner batch did not drain
            return 42;
        });
        EXPECT_EQ(result, 42);
        EXPECT_EQ(sums, (std::vector<int>{0, 3}));
        // Writes inside a batch do not call the scheduler, because the end of the batch drains
        // directly.
        EXPECT_EQ(scheduled, 0);
        EXPECT_EQ(runtime_tls().borrow()->batch_depth, 0u);
    });
}

TEST(Batch, UnwindingLowersTheDepthWithoutDraining)
{
    on_fresh_thread([] {
        const auto a = signal_new(0);
        int runs = 0;
        (void)effect_new([&] { (void)a.get(); ++runs; }, 1);
        EXPECT_THROW(batch([&] {
            a.set(1);
            zezi::panic("boom");
        }), zezi::Panic);
        // Only the run from creation: leaving the batch by an exception must not start user code
        // while unwinding.
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(runtime_tls().borrow()->batch_depth, 0u);
        drain_turn();
        // The write itself was kept, and its effect stayed queued until this ordinary drain.
        EXPECT_EQ(runs, 2);
    });
}

TEST(Batch, InsideARunningDrainLeavesTheWorkToThatDrain)
{
    on_fresh_thread([] {
        const auto a = signal_new(0);
        const auto b = signal_new(0);
        std::vector<std::string> order;
        (void)effect_new([&] {
            if (a.get() == 0) return;
            // Closing this batch brings the depth back to 0, yet it must not drain, or "reader"
            // would come before "writer done".
            batch([&] { b.set(1); });
            order.push_back("writer done");
        }, 1);
        (void)effect_new([&] { if (b.get() > 0) order.push_back("reader"); }, 1);
        a.set(1);
        drain_turn();
        EXPECT_EQ(order, (std::vector<std::string>{"writer done", "reader"}));
    });
}

TEST(Reset, AContainedFailureLeavesNoStuckEffect)
{
    on_fresh_thread([] {
        int scheduled = 0;
        set_drain_scheduler([&] { ++scheduled; });
        const auto source = signal_new(0);
        int later_runs = 0;
        (void)effect_new([&] {
            // Reads before it panics, so the effect stays subscribed to the source and a later
            // write can reach it.
            if (source.get() == 1) zezi::panic("effect failed");
        }, 0);
        // Queued in the same wave, after the failing one: interrupted before it ran.
        (void)effect_new([&] { (void)source.get(); ++later_runs; }, 1);
        source.set(1);
        // The panic leaves drain_turn in mid-wave, with the class 1 effect still queued; the reset
        // then has to clear that state.
        EXPECT_THROW(drain_turn(), zezi::Panic);
        runtime_reset_after_panic();
        {
            auto rt = runtime_tls().borrow();
            EXPECT_FALSE(rt->draining);
            EXPECT_FALSE(rt->drain_scheduled);
            EXPECT_TRUE(rt->pending_effects.empty());
            EXPECT_TRUE(rt->observer_stack.empty());
            EXPECT_EQ(rt->current_owner, rt->root_owner);
            rt->nodes.for_each([](const ReactiveNode& node) {
                EXPECT_FALSE(node.queued);
                // A node left dirty would be passed over by mark_subscribers and never run again.
                EXPECT_EQ(node.state, NodeState::Clean);
            });
        }
        EXPECT_EQ(later_runs, 1);
        drain_turn();
        EXPECT_EQ(later_runs, 1);  // dropped by the reset
        source.set(2);             // schedules again and re-arms both effects
        // The second post shows that the reset also cleared drain_scheduled; a flag left set would
        // have kept the write from asking for a drain.
        EXPECT_EQ(scheduled, 2);
        drain_turn();
        EXPECT_EQ(later_runs, 2);
    });
}

TEST(Reset, PutsBackTheCurrentOwnerBatchAndObservers)
{
    on_fresh_thread([] {
        const OwnerKey scope = owner_new();
        EXPECT_THROW(with_owner(scope, [] { batch([] { untracked([] { zezi::panic("x"); }); }); }), zezi::Panic);
        EXPECT_EQ(current_owner(), root_owner());  // with_owner restored it while unwinding
        // Entered without a matching exit, and the owner is swapped without a restore, so only the
        // reset can put both back.
        detail::batch_enter();
        (void)detail::owner_swap(scope);
        runtime_reset_after_panic();
        auto rt = runtime_tls().borrow();
        EXPECT_EQ(rt->batch_depth, 0u);
        EXPECT_EQ(rt->current_owner, rt->root_owner);
    });
}

// The first run is at creation and the second follows the write of 1. That second run disposes the
// scope from inside the effect, which must neither break the drain nor leave a subscription
// behind.
TEST(Reentrancy, AnEffectThatDisposesItsOwnOwnerNeverRunsAgain)
{
    on_fresh_thread([] {
        const auto source = signal_new(0);
        const OwnerKey scope = owner_new();
        int runs = 0;
        int cleanups = 0;
        with_owner(scope, [&] {
            (void)effect_new([&, scope] {
                ++runs;
                // Registered before the disposal below, so that disposal finds a cleanup belonging
                // to the current run.
                on_effect_cleanup([&] { ++cleanups; });
                if (source.get() == 1) owner_dispose(scope);
            }, 1);
        });
        source.set(1);
        drain_turn();
        EXPECT_EQ(runs, 2);
        EXPECT_EQ(cleanups, 2);  // before the re-run, then at the disposal inside it
        EXPECT_FALSE(owner_is_alive(scope));
        source.set(2);
        drain_turn();
        EXPECT_EQ(runs, 2);
        // The run had read the source again before disposing its scope, so the disposal has to
        // remove that fresh link as well.
        EXPECT_TRUE(runtime_tls().borrow()->nodes.get(source.key)->subscribers.empty());
    });
}

TEST(Reentrancy, AnObserverDisposedWhileItsWaveRunsIsSkipped)
{
    on_fresh_thread([] {
        const auto source = signal_new(0);
        const OwnerKey victim_scope = owner_new();
        int victim_runs = 0;
        (void)effect_new([&] {
            // Class 0, so it runs before the victim, which the same write has already queued in
            // this wave. The drain then meets a key whose node is gone.
            if (source.get() == 1) owner_dispose(victim_scope);
        }, 0);
        with_owner(victim_scope, [&] { (void)effect_new([&] { (void)source.get(); ++victim_runs; }, 1); });
        source.set(1);
        drain_turn();
        // Just the run from creation.
        EXPECT_EQ(victim_runs, 1);
    });
}

TEST(Reentrancy, AnEffectThatStopsReadingASignalIsUnsubscribed)
{
    on_fresh_thread([] {
        const auto gate = signal_new(true);
        const auto detail_value = signal_new(0);
        int runs = 0;
        (void)effect_new([&] {
            ++runs;
            // Sources are collected anew on each run. With the gate false the second signal is not
            // read, so the old link to it must not survive the re-run.
            if (gate.get()) (void)detail_value.get();
        }, 1);
        gate.set(false);
        drain_turn();
        detail_value.set(1);
        drain_turn();
        // One run at creation and one for the gate; the write to the second signal queued nothing.
        EXPECT_EQ(runs, 2);
    });
}

}  // namespace
}  // namespace duro_vereveza

namespace duro_vereveza {
namespace {

// Model check of the source/subscriber links: after any mix of re-runs and
// disposals, observer O lists S exactly when S lists O, once each, and the
// back-indices agree.
TEST(Links, StayMutualUnderReRunsAndDisposals)
{
    zezi::testing::on_fresh_thread([] {
        std::vector<Signal<int>> signals;
        for (int i = 0; i < 6; ++i) signals.push_back(signal_new(0));
        std::vector<OwnerKey> scopes;
        unsigned seed = 12345;
        // A fixed seed and unsigned wrap-around give the same sequence on each run. Results lie
        // between 0 and 32767.
        auto next = [&seed] { seed = seed * 1103515245u + 12345u; return (seed >> 16) & 0x7fff; };
        for (int e = 0; e < 40; ++e) {
            const OwnerKey scope = owner_new();
            scopes.push_back(scope);
            const unsigned mask = next();
            with_owner(scope, [&] {
                (void)effect_new([&signals, mask, round = signals[0]] {
                    // Every effect reads signals[0], whose value shifts the mask bits tested
                    // below. With r = 0, signals 1 to 5 test bits 1 to 5; with r = 3 they test
                    // bits 4 to 8, so the set of sources changes from step to step.
                    const int r = round.get();
                    for (std::size_t i = 1; i < signals.size(); ++i)
                        if (((mask >> ((i + static_cast<std::size_t>(r)) % 12)) & 1) != 0) (void)signals[i].get();
                }, static_cast<std::uint8_t>(e % 2));
            });
        }
        for (int step = 0; step < 30; ++step) {
            signals[0].set(step);
            // The index is 1 plus 0 to 4, so this never hits signals[0], which has just been
            // written.
            signals[1 + next() % 5].set(step);
            // Happens while effects are queued, so the drain also meets dead ones. A scope picked
            // a second time is already gone and its disposal does nothing.
            if (step % 4 == 0) owner_dispose(scopes[next() % scopes.size()]);
            drain_turn();
            // Ends with each step; the next step's writes need the runtime free.
            auto rt = runtime_tls().borrow();
            rt->nodes.for_each([&](const ReactiveNode& node) {
                ASSERT_EQ(node.sources.size(), node.source_slots.size());
                ASSERT_EQ(node.subscribers.size(), node.subscriber_slots.size());
                for (std::size_t i = 0; i < node.sources.size(); ++i) {
                    const ReactiveNode* source = rt->nodes.get(node.sources[i]);
                    // The fatal checks come before the pointer or index is used; a failure leaves
                    // only this lambda, so the scan goes on with the next node.
                    ASSERT_NE(source, nullptr);
                    const std::uint32_t j = node.source_slots[i];
                    ASSERT_LT(j, source->subscribers.size());
                    // Round trip: if sources[i] is S and source_slots[i] is j, then entry j of S's
                    // subscribers has to point back to i.
                    EXPECT_EQ(source->subscriber_slots[j], i);
                    EXPECT_EQ(std::count(source->subscribers.begin(), source->subscribers.end(),
                                         source->subscribers[j]), 1);
                }
                // The same check from the other end. It catches a subscriber entry whose observer
                // has died or has dropped the source, which the first loop cannot see.
                for (std::size_t j = 0; j < node.subscribers.size(); ++j) {
                    const ReactiveNode* observer = rt->nodes.get(node.subscribers[j]);
                    ASSERT_NE(observer, nullptr);
                    ASSERT_LT(node.subscriber_slots[j], observer->sources.size());
                    EXPECT_EQ(observer->source_slots[node.subscriber_slots[j]], j);
                }
            });
        }
    });
}

}  // namespace
}  // namespace duro_vereveza
