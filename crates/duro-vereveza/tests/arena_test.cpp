/*
 * Checks the slot arena's key rules and the runtime's life from creation to thread exit. The arena
 * tests use arenas of their own, while the runtime tests each run on a fresh thread, because the
 * runtime is per thread and exact indices, sequence numbers and owners are only predictable in a
 * new one. The teardown test also relies on that thread having ended before its results are read.
 */
#include <gtest/gtest.h>

#include <string>

#include "duro_vereveza/duro_vereveza.hpp"
#include "zezi_base_testing/fresh_thread.hpp"

namespace duro_vereveza {
namespace {

using zezi::testing::on_fresh_thread;

TEST(SlotArena, FirstEntryGetsIndexOneWithAnOddVersion)
{
    SlotArena<std::string, ReactiveKey> arena;
    const ReactiveKey key = arena.insert("a");
    EXPECT_EQ(key.index, 1u);
    EXPECT_EQ(key.version, 1u);
    EXPECT_EQ(arena.live_count(), 1u);
    EXPECT_EQ(arena.slot_count(), 2u);  // sentinel included
    EXPECT_EQ(*arena.get(key), "a");
}

TEST(SlotArena, StaleKeyNeverFindsTheEntryThatReusesItsSlot)
{
    SlotArena<std::string, ReactiveKey> arena;
    const ReactiveKey old_key = arena.insert("old");
    ASSERT_EQ(arena.remove(old_key), std::optional<std::string>("old"));
    EXPECT_EQ(arena.remove(old_key), std::nullopt);  // removing twice does nothing
    const ReactiveKey new_key = arena.insert("new");
    EXPECT_EQ(new_key.index, old_key.index);
    // The version goes from 1 to 3 on reuse: live entries have odd versions, so the old key with
    // version 1 no longer matches.
    EXPECT_EQ(new_key.version, 3u);
    EXPECT_EQ(arena.get(old_key), nullptr);
    EXPECT_EQ(*arena.get(new_key), "new");
    EXPECT_EQ(arena.get(ReactiveKey{0, 0}), nullptr);    // the sentinel
    EXPECT_EQ(arena.get(ReactiveKey{1, 99}), nullptr);   // past the end
    EXPECT_EQ(arena.get(ReactiveKey{2, 1}), nullptr);    // an even version
}

TEST(SlotArena, VacantSlotsAreReusedNewestFirst)
{
    // a, b and c take slots 1, 2 and 3. After a and then c are removed, the next inserts get slot
    // 3, slot 1 and finally the new slot 4.
    SlotArena<int, OwnerKey> arena;
    const OwnerKey a = arena.insert(1), b = arena.insert(2), c = arena.insert(3);
    (void)arena.remove(a);
    (void)arena.remove(c);
    EXPECT_EQ(arena.insert(4).index, c.index);
    EXPECT_EQ(arena.insert(5).index, a.index);
    EXPECT_EQ(arena.insert(6).index, 4u);
    EXPECT_EQ(*arena.get(b), 2);
    EXPECT_EQ(arena.live_count(), 4u);
}

TEST(SlotArena, InsertIntoAFullArenaIsAProgrammingError)
{
    // The limit counts slots rather than entries, so the sentinel uses up one of the three.
    SlotArena<int, ReactiveKey> arena(3);  // sentinel plus two entries
    (void)arena.insert(1);
    const ReactiveKey second = arena.insert(2);
    EXPECT_THROW((void)arena.insert(3), zezi::Panic);
    (void)arena.remove(second);
    EXPECT_NO_THROW((void)arena.insert(3));  // a vacant slot is still usable
}

TEST(Runtime, FreshRuntimeHasItsRootOwnerCurrent)
{
    on_fresh_thread([] {
        EXPECT_EQ(current_owner(), root_owner());
        auto rt = runtime_tls().borrow();
        const Owner* root = rt->owners.get(rt->root_owner);
        ASSERT_NE(root, nullptr);
        // Spelled out as a literal to pin the null key's exact bits as well as the root's lack of
        // a parent.
        EXPECT_EQ(root->parent, (OwnerKey{1, 0xFFFF'FFFFu}));
        EXPECT_EQ(root->depth, 0u);
        EXPECT_EQ(rt->next_seq, 0u);
        EXPECT_FALSE(rt->draining);
        EXPECT_FALSE(rt->drain_scheduled);
    });
}

TEST(Runtime, NodesTakeIndexSequenceAndDepthFromTheirOwner)
{
    on_fresh_thread([] {
        const auto first = signal_new(1);
        EXPECT_EQ(first.key.index, 1u);
        (void)signal_new(2);
        const ReactiveKey effect = effect_new([] {}, 1);
        auto rt = runtime_tls().borrow();
        const ReactiveNode* node = rt->nodes.get(effect);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->depth, 0u);
        // Sequence numbers start at 0, so the two signals took 0 and 1. The depth is 0 because the
        // effect belongs directly to the root owner.
        EXPECT_EQ(node->seq, 2u);
        EXPECT_EQ(node->kind, NodeKind::Effect);
        EXPECT_EQ(rt->owners.get(rt->root_owner)->nodes.size(), 3u);
    });
}

// with_owner accepts the disposed key, so the node is created and usable, but no owner will ever
// release it.
TEST(Runtime, NodeUnderAStaleOwnerHasDepthZeroAndNoOwner)
{
    on_fresh_thread([] {
        const OwnerKey parent = owner_new();
        const OwnerKey child = owner_new_child_of(parent);
        owner_dispose(child);
        const auto signal = with_owner(child, [] { return signal_new(std::string("x")); });
        auto rt = runtime_tls().borrow();
        EXPECT_EQ(rt->nodes.get(signal.key)->depth, 0u);
        bool listed = false;
        // Scans all live owners, since the node could also have been listed under the parent by
        // mistake.
        rt->owners.for_each([&](const Owner& owner) {
            for (const ReactiveKey key : owner.nodes) listed |= key == signal.key;
        });
        EXPECT_FALSE(listed);
    });
}

TEST(Runtime, ReentrantBorrowIsAProgrammingError)
{
    on_fresh_thread([] {
        // Has to stay alive across the next line, as the panic comes from the overlap of the two
        // borrows.
        auto held = runtime_tls().borrow_mut();
        EXPECT_THROW((void)runtime_tls().borrow_mut(), zezi::Panic);
    });
}

// A thread-local created before the runtime is destroyed after it.
struct UseAfterTeardownProbe {
    bool* panicked;
    ~UseAfterTeardownProbe()
    {
        // An exception leaving a destructor would end the program, so the expected panic is caught
        // here and only recorded.
        try {
            (void)runtime_tls();
        } catch (const zezi::Panic&) {
            *panicked = true;
        }
    }
};

TEST(Runtime, TeardownReleasesEverythingWithoutRunningCleanupsOrHooks)
{
    auto released = std::make_shared<int>(0);
    bool ran = false;
    bool use_after_teardown_panicked = false;
    on_fresh_thread([&] {
        // Constructed before the first runtime call on this thread. Thread-locals are destroyed
        // newest first, so the probe's destructor runs when the runtime is already gone.
        thread_local UseAfterTeardownProbe probe{&use_after_teardown_panicked};
        (void)probe;
        const OwnerKey owner = owner_new();
        with_owner(owner, [&] {
            (void)signal_new(released);
            context_provide(released);
            on_cleanup([&ran, released] { ran = true; });
            (void)effect_new([&ran, released] { on_effect_cleanup([&ran, released] { ran = true; }); }, 1);
        });
        on_turn_end([&ran, released] { ran = true; });
        set_drain_scheduler([&ran, released] { ran = true; });
        // Shows that the runtime really holds copies: the signal, the context value, the cleanups,
        // the effect body, the turn-end callback and the hook each keep one beside the local
        // handle.
        EXPECT_GT(released.use_count(), 5);
    });
    // Only the local handle is left, so teardown destroyed all those closures and values, while
    // `ran` shows that none was called.
    EXPECT_EQ(released.use_count(), 1);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(use_after_teardown_panicked);
}

}  // namespace
}  // namespace duro_vereveza
