/*
 * Checks the ownership tree: an owner holds child owners, reactive nodes, cleanups and context
 * values, and disposing it releases them in a fixed order. Each test builds a small tree on a
 * fresh thread, whose runtime starts with just the root owner, then disposes parts of it and
 * compares a recorded order or the runtime's own tables. Closures given to on_cleanup wait for the
 * owner's disposal, those given to on_effect_cleanup for the effect's next run or its disposal.
 * Context lookups start at the current owner and go up through its parents.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "duro_vereveza/duro_vereveza.hpp"
#include "zezi_base_testing/fresh_thread.hpp"

namespace duro_vereveza {
namespace {

using zezi::testing::on_fresh_thread;

// Records the moment a closure is released, run or not.
struct ReleaseProbe {
    bool* released;
    explicit ReleaseProbe(bool* r) : released(r) {}
    // Taking the pointer leaves null behind, so a moved-from probe reports nothing and the flag is
    // set when the closure that finally holds the probe is destroyed.
    ReleaseProbe(ReleaseProbe&& other) noexcept : released(std::exchange(other.released, nullptr)) {}
    ~ReleaseProbe()
    {
        if (released) *released = true;
    }
};

TEST(Owner, DisposalRunsChildrenFirstThenNodesThenNodeCleanupsThenOwnCleanups)
{
    on_fresh_thread([] {
        std::vector<std::string> order;
        const OwnerKey parent = owner_new();
        with_owner(parent, [&] {
            for (const std::string name : {"C1", "C2", "C3"}) {
                const OwnerKey child = owner_new();
                with_owner(child, [&] {
                    const OwnerKey grandchild = owner_new();
                    with_owner(grandchild, [&] { on_cleanup([&order, name] { order.push_back(name + ".sub"); }); });
                    // The name is copied into the closure because the cleanup runs at disposal,
                    // when the loop variable is gone. The grandchild's "C1.sub" is recorded before
                    // "C1" since a scope's children go before its own cleanups.
                    on_cleanup([&order, name] { order.push_back(name); });
                });
            }
            const auto own = signal_new(1);
            (void)effect_new([&order, own] {
                (void)own.get();
                on_effect_cleanup([&order] { order.push_back("effect cleanup"); });
            }, 1);
            on_cleanup([&order, own] {
                // Uses try_get because the owner's nodes are released before its own cleanups run;
                // get() on the disposed signal would panic here.
                order.push_back(own.try_get() ? "own signal still there" : "own signal gone");
            });
            on_cleanup([&order] { order.push_back("parent second cleanup"); });
        });
        owner_dispose(parent);
        EXPECT_EQ(order, (std::vector<std::string>{"C1.sub", "C1", "C2.sub", "C2", "C3.sub", "C3", "effect cleanup",
                                                   "own signal gone", "parent second cleanup"}));
        EXPECT_FALSE(owner_is_alive(parent));
        EXPECT_EQ(runtime_tls().borrow()->owners.live_count(), 1u);  // the root
        EXPECT_EQ(runtime_tls().borrow()->nodes.live_count(), 0u);
    });
}

TEST(Owner, DisposingOneChildSwapsTheLastChildIntoItsPlace)
{
    on_fresh_thread([] {
        std::vector<std::string> order;
        const OwnerKey parent = owner_new();
        std::vector<OwnerKey> children;
        for (const std::string name : {"C1", "C2", "C3"}) {
            const OwnerKey child = owner_new_child_of(parent);
            children.push_back(child);
            with_owner(child, [&order, name] { on_cleanup([&order, name] { order.push_back(name); }); });
        }
        owner_dispose(children[0]);
        // Removing C1 moves the last child into its slot: [C1, C2, C3] becomes [C3, C2]. The
        // parent's disposal then follows this list, not the order of creation.
        EXPECT_EQ(runtime_tls().borrow()->owners.get(parent)->children,
                  (std::vector<OwnerKey>{children[2], children[1]}));
        owner_dispose(parent);
        EXPECT_EQ(order, (std::vector<std::string>{"C1", "C3", "C2"}));
    });
}

// Children made and disposed in a generated order: the parent's list is always the
// one a reference search-and-swap removal gives, and disposing the parent disposes
// the rest in that order.
TEST(Owner, ChildrenListFollowsSwapRemovalOnGeneratedDisposals)
{
    on_fresh_thread([] {
        const OwnerKey parent = owner_new();
        std::vector<OwnerKey> reference;
        std::vector<OwnerKey> disposed_last;
        // A fixed seed gives the same sequence in each run, so a failing step can be reproduced.
        std::uint32_t seed = 7;
        auto next = [&seed](std::uint32_t n) {
            seed = seed * 1103515245u + 12345u;
            // Takes the upper half of the state because the low bits of a generator like this
            // repeat after short periods.
            return (seed >> 16) % n;
        };
        for (int step = 0; step < 400; ++step) {
            // About two steps in three add a child, so the list tends to grow and removals meet
            // many lengths. The empty check comes first, which also keeps next() from dividing by
            // zero below.
            if (reference.empty() || next(3) != 0) {
                reference.push_back(owner_new_child_of(parent));
            } else {
                const auto at = reference.begin() + next(static_cast<std::uint32_t>(reference.size()));
                // Disposed while the slot still holds its key. The reference is then changed the
                // same way: the last key overwrites the slot and the tail is dropped, which also
                // works when the slot is the last one.
                owner_dispose(*at);
                *at = reference.back();
                reference.pop_back();
            }
            SCOPED_TRACE(step);
            ASSERT_EQ(runtime_tls().borrow()->owners.get(parent)->children, reference);
        }
        // Each remaining child records its own key when it is disposed, so the parent's disposal
        // order can be compared with the reference list.
        for (const OwnerKey child : reference)
            with_owner(child, [&disposed_last, child] { on_cleanup([&disposed_last, child] { disposed_last.push_back(child); }); });
        owner_dispose(parent);
        EXPECT_EQ(disposed_last, reference);
        EXPECT_EQ(runtime_tls().borrow()->owners.live_count(), 1u);  // the root
    });
}

TEST(Owner, DepthAndParentFollowTheCreationForm)
{
    on_fresh_thread([] {
        const OwnerKey a = owner_new();
        const OwnerKey b = owner_new_under(a);
        const OwnerKey c = owner_new_child_of(b);
        const OwnerKey detached = owner_new_root();
        // Takes b and c along, since disposal goes down the whole tree; the detached owner has no
        // parent and is not reached.
        owner_dispose(a);
        // Creation under a disposed parent does not fail: the new owner keeps the stale key as its
        // parent and gets depth 1.
        const OwnerKey orphan = owner_new_child_of(a);  // stale parent
        // Borrowed after the last call that changes the owners, because the checks below read the
        // runtime through this one borrow.
        auto rt = runtime_tls().borrow();
        EXPECT_EQ(rt->owners.get(detached)->depth, 0u);
        EXPECT_EQ(rt->owners.get(detached)->parent, kNullOwner);
        EXPECT_EQ(rt->owners.get(orphan)->depth, 1u);
        EXPECT_EQ(rt->owners.get(orphan)->parent, a);
        EXPECT_FALSE(rt->owners.contains(c));
        for (const OwnerKey child : rt->owners.get(rt->root_owner)->children) EXPECT_NE(child, detached);
    });
}

TEST(Owner, DisposingAStaleKeyOrTwiceIsHarmless)
{
    on_fresh_thread([] {
        int runs = 0;
        const OwnerKey scope = owner_new();
        with_owner(scope, [&] { on_cleanup([&] { ++runs; }); });
        owner_dispose(scope);
        owner_dispose(scope);
        // A made-up key matches no live owner, so it is ignored just like the stale key above and
        // the null key below.
        owner_dispose(OwnerKey{7, 12345});
        owner_dispose(kNullOwner);
        EXPECT_EQ(runs, 1);
    });
}

TEST(Owner, ACleanupThatWritesASignalSchedulesADrain)
{
    on_fresh_thread([] {
        int scheduled = 0;
        set_drain_scheduler([&] { ++scheduled; });
        const auto closed = signal_new(false);
        std::vector<bool> seen;
        (void)effect_new([&] { seen.push_back(closed.get()); }, 1);
        const OwnerKey scope = owner_new();
        // The signal and the effect belong to the outer owner, so they outlive this scope and the
        // write made during its disposal still reaches a reader: seen goes from {false} to {false,
        // true} at the drain.
        with_owner(scope, [&] { on_cleanup([closed] { closed.set(true); }); });
        owner_dispose(scope);
        EXPECT_EQ(scheduled, 1);
        drain_turn();
        EXPECT_EQ(seen, (std::vector<bool>{false, true}));
    });
}

TEST(Owner, AFailingCleanupReleasesTheRestUnrun)
{
    on_fresh_thread([] {
        bool second_ran = false, second_released = false;
        const OwnerKey scope = owner_new();
        with_owner(scope, [&] {
            on_cleanup([] { zezi::panic("cleanup failed"); });
            // Destroying the closure sets one flag and calling it sets the other, so the two tell
            // a dropped cleanup from one that ran.
            on_cleanup([&second_ran, probe = ReleaseProbe(&second_released)] { second_ran = true; });
        });
        // The panic reaches the caller, but disposal is not left half done: the scope is dead
        // afterwards and the waiting closure has been released.
        EXPECT_THROW(owner_dispose(scope), zezi::Panic);
        EXPECT_FALSE(second_ran);
        EXPECT_TRUE(second_released);
        EXPECT_FALSE(owner_is_alive(scope));
    });
}

TEST(Cleanup, OnCleanupUnderADisposedOwnerDropsTheClosureUnrun)
{
    on_fresh_thread([] {
        const OwnerKey scope = owner_new();
        owner_dispose(scope);
        bool ran = false, released = false;
        // The body still runs under a stale key, but on_cleanup finds no live owner to store the
        // closure in and destroys it at once, which is why the flag is already set on the next
        // line.
        with_owner(scope, [&] { on_cleanup([&ran, probe = ReleaseProbe(&released)] { ran = true; }); });
        EXPECT_TRUE(released);
        EXPECT_FALSE(ran);
    });
}

TEST(Cleanup, OnEffectCleanupOutsideAnEffectLeavesTheClosureWithTheCaller)
{
    on_fresh_thread([] {
        int runs = 0;
        auto cleanup = [&runs] { ++runs; };
        // A false result means that the closure was not taken, so running it stays the caller's
        // job.
        EXPECT_FALSE(on_effect_cleanup(cleanup));
        // Starts true, so the false checked below can come just from the effect's first run, where
        // untracked hides the running effect from on_effect_cleanup.
        bool inside_untracked = true;
        (void)effect_new([&] { inside_untracked = untracked([&] { return on_effect_cleanup(cleanup); }); }, 1);
        EXPECT_FALSE(inside_untracked);
        cleanup();
        EXPECT_EQ(runs, 1);
    });
}

TEST(Cleanup, AnEffectCleanupRunsOnceBeforeTheNextRunOrAtDisposal)
{
    on_fresh_thread([] {
        const auto source = signal_new(0);
        std::vector<std::string> events;
        const OwnerKey scope = owner_new();
        with_owner(scope, [&] {
            (void)effect_new([&] {
                const int value = source.get();
                events.push_back("run " + std::to_string(value));
                // The value is captured by copy: "cleanup 0" must name the run it belongs to,
                // although the source already holds 1 when it is called.
                EXPECT_TRUE(on_effect_cleanup([&events, value] { events.push_back("cleanup " + std::to_string(value)); }));
            }, 1);
        });
        source.set(1);
        drain_turn();
        owner_dispose(scope);
        EXPECT_EQ(events, (std::vector<std::string>{"run 0", "cleanup 0", "run 1", "cleanup 1"}));
    });
}

TEST(Owner, WithOwnerRestoresTheCurrentOwnerWhenTheBodyFails)
{
    on_fresh_thread([] {
        const OwnerKey before = current_owner();
        const OwnerKey scope = owner_new();
        // The previous owner has to come back on the exception path too, or whatever is created
        // next would be attached to the wrong scope.
        EXPECT_THROW(with_owner(scope, [] { zezi::panic("fail"); }), zezi::Panic);
        EXPECT_EQ(current_owner(), before);
        EXPECT_EQ(with_owner(scope, [] { return current_owner(); }), scope);
    });
}

TEST(Context, TheNearestProviderWins)
{
    on_fresh_thread([] {
        const OwnerKey child = owner_new();
        const OwnerKey grandchild = owner_new_child_of(child);
        const OwnerKey sibling = owner_new();
        // Provided under the current owner, which is the root on a fresh thread, so the sibling,
        // with no value of its own, finds this one.
        context_provide(std::string("root"));
        with_owner(child, [] { context_provide(std::string("child")); });
        struct Case {
            const char* label;
            OwnerKey scope;
            std::optional<std::string> expected;
        };
        const std::vector<Case> cases = {
            {"root", root_owner(), "root"},
            {"child", child, "child"},
            {"grandchild", grandchild, "child"},
            {"sibling", sibling, "root"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            EXPECT_EQ(with_owner(c.scope, [] { return context_use<std::string>(); }), c.expected);
        }
        EXPECT_EQ(context_use<int>(), std::nullopt);
        // Providing the same type again under the same owner replaces the value, and the
        // grandchild, which stores none, sees the new one at its next lookup.
        with_owner(child, [] { context_provide(std::string("child again")); });
        EXPECT_EQ(with_owner(grandchild, [] { return context_use<std::string>(); }), "child again");
    });
}

TEST(Context, SharedHandlesComeBackAsNewReferencesAndGoWithTheirOwner)
{
    on_fresh_thread([] {
        auto scene = std::make_shared<int>(5);
        const OwnerKey scope = owner_new();
        with_owner(scope, [&] { context_provide(scene); });
        const auto found = with_owner(scope, [] { return context_use<std::shared_ptr<int>>(); });
        ASSERT_TRUE(found);
        EXPECT_EQ(found->get(), scene.get());
        owner_dispose(scope);
        // While the scope lived there was a third reference, the stored value; disposal drops it.
        EXPECT_EQ(scene.use_count(), 2);  // `scene` and `found`
        EXPECT_EQ(with_owner(scope, [] { return context_use<std::shared_ptr<int>>(); }), std::nullopt);
        with_owner(scope, [&] { context_provide(scene); });  // a stale owner stores nothing
        EXPECT_EQ(scene.use_count(), 2);
    });
}

}  // namespace
}  // namespace duro_vereveza
