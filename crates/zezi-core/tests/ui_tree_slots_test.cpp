/*
 * Checks the fixed answers and small side effects of a group of tree slots. Each test installs a
 * tree with a recording back end on a fresh thread and reaches it through with_tree. What a slot
 * did is judged by its return value, by the tree's layout fields or by the calls that the fake
 * recorded.
 */
#include <gtest/gtest.h>

#include "tree_support.hpp"

namespace zezi {
namespace {

using testing::install_recording_tree;
using testing::on_fresh_thread;

TEST(UiTreeSlots, EmptyAndConstantSlotsAnswerAsFixed)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        with_tree([&](UiTree& t) {
            t.noop_8();
            t.note_route("feeds/1");
            t.noop_57();
            t.noop_82();
            t.note_undo_state(UndoState{"Undo Rename", "", true, false});
            t.noop_93();
            t.discard_node_value(ft.root, std::make_shared<int>(3));
            EXPECT_FALSE(t.none_51());
            EXPECT_EQ(t.none_60(), std::nullopt);
            EXPECT_EQ(t.none_94(), std::nullopt);
            EXPECT_EQ(t.empty_58(), "");
            EXPECT_EQ(t.const_56(), 2u);
            EXPECT_TRUE(t.windows_supported());
        });
        // The slots above are inert towards the back end too: not even the undo state or the
        // discarded value may leave a recorded call.
        EXPECT_TRUE(ft.fake.calls().empty());
    });
}

TEST(UiTreeSlots, TwinSlotsBehaveAlike)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        with_tree([&](UiTree& t) {
            EXPECT_EQ(t.save_snapshot(), t.save_snapshot_2());
            // Cleared by hand, so that a true value further down can only come from the size
            // calls.
            ft.tree.needs_layout = false;
            t.set_root_size(ft.root, 800, 600);  // unchanged: nothing
            EXPECT_FALSE(ft.tree.needs_layout);
            t.set_root_size_2(ft.root, 1024, 768);
            EXPECT_TRUE(ft.tree.needs_layout);
            EXPECT_EQ(ft.tree.layout_roots[0].width, 1024);
        });
        // One call from each of the two snapshot slots compared above.
        EXPECT_EQ(ft.fake.calls_named("snapshot_window").size(), 2u);
    });
}

TEST(UiTreeSlots, SupportTableAndLifecyclePhases)
{
    on_fresh_thread([] {
        install_recording_tree();
        with_tree([](UiTree& t) {
            struct Case {
                std::uint8_t kind, level;
            };
            for (const Case c : {Case{0, 0}, Case{6, 2}, Case{8, 1}, Case{41, 0}, Case{45, 0}, Case{46, 2},
                                 Case{255, 2}, Case{33, 1}, Case{22, 0}, Case{24, 2}}) {
                SCOPED_TRACE(c.kind);
                EXPECT_EQ(t.event_support(c.kind), c.level);
            }
            for (int phase = 0; phase < 9; ++phase) {
                SCOPED_TRACE(phase);
                // Phases 0 to 3, 7 and 8 are supported and 4 to 6 are not: 5 fails both halves of
                // the condition, 7 passes the second.
                EXPECT_EQ(t.lifecycle_phase_supported(static_cast<std::uint8_t>(phase)), phase < 4 || phase > 6);
            }
        });
    });
}

}  // namespace
}  // namespace zezi
