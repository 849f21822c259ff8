// Conditional and keyed repeat on the recording back end.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "zezi_pieces/containers.hpp"
#include "zezi_pieces/structure.hpp"
#include "piece_support.hpp"

namespace zezi_pieces::test {
namespace {

using duro_vereveza::OwnerKey;
using duro_vereveza::signal_new;
using zezi::NodeKey;

// The owners the branches were built under, in order.
struct Branches {
    std::vector<OwnerKey> built;
    int then_builds = 0;
    int else_builds = 0;
};

TEST(Conditional, FlippingDisposesTheShownBranchBeforeBuildingTheOther)
{
    on_fresh_thread([] {
        PieceEnv env;
        auto open = signal_new(true);
        Branches b;
        const NodeKey node = Conditional([open] { return open.get(); },
                                         [&b] {
                                             ++b.then_builds;
                                             b.built.push_back(duro_vereveza::current_owner());
                                             return Leaf().id("then");
                                         })
                                 .otherwise([&b] {
                                     ++b.else_builds;
                                     b.built.push_back(duro_vereveza::current_owner());
                                     return Column(children(Leaf(), Leaf()));
                                 })
                                 .build(env.ft.root);
        EXPECT_TRUE(env.node(node).hints.flatten);
        ASSERT_EQ(env.kids(node).size(), 1u);
        EXPECT_EQ(env.node(env.kids(node)[0]).identifier, "then");

        open.set(true);
        env.loop.run_until_idle();
        EXPECT_EQ(b.then_builds, 1);

        const NodeKey shown = env.kids(node)[0];
        open.set(false);
        env.loop.run_until_idle();
        EXPECT_FALSE(duro_vereveza::owner_is_alive(b.built[0]));
        EXPECT_FALSE(env.ft.tree.contains_node(shown));
        EXPECT_EQ(b.else_builds, 1);
        ASSERT_EQ(env.kids(node).size(), 1u);
        EXPECT_EQ(env.kind(env.kids(node)[0]), "zezi.container");
        EXPECT_TRUE(duro_vereveza::owner_is_alive(b.built[1]));
    });
}

TEST(Conditional, WithoutAnElsePieceShowsNothingWhenFalse)
{
    on_fresh_thread([] {
        PieceEnv env;
        auto open = signal_new(false);
        int builds = 0;
        const NodeKey node = Conditional([open] { return open.get(); },
                                         [&builds] {
                                             ++builds;
                                             return Leaf();
                                         })
                                 .build(env.ft.root);
        EXPECT_TRUE(env.kids(node).empty());
        open.set(true);
        env.loop.run_until_idle();
        EXPECT_EQ(env.kids(node).size(), 1u);
        open.set(false);
        env.loop.run_until_idle();
        EXPECT_TRUE(env.kids(node).empty());
        EXPECT_EQ(builds, 1);
    });
}

TEST(Conditional, TheShownPieceIsLaidOutAsADirectChildOfTheStack)
{
    on_fresh_thread([] {
        PieceEnv env;
        const NodeKey column =
            Column(children(Leaf(), Conditional([] { return true; }, [] { return Leaf(); }), Leaf()), 5)
                .build(env.ft.root);
        env.run_layout();
        const std::vector<NodeKey> kids = env.kids(column);
        const NodeKey inner = env.only_child(kids[1]);
        EXPECT_EQ(env.frame(kids[0]).y, 0);
        EXPECT_EQ(env.frame(inner).y, 25);
        EXPECT_EQ(env.frame(kids[2]).y, 50);
    });
}

TEST(Conditional, TheBuildDependsOnNothingAndARemovedNodeIsLeftAlone)
{
    on_fresh_thread([] {
        PieceEnv env;
        auto open = signal_new(true);
        int outer_runs = 0;
        int builds = 0;
        NodeKey node;
        duro_vereveza::effect_new(
            [&] {
                ++outer_runs;
                node = Conditional([open] { return open.get(); },
                                   [&builds] {
                                       ++builds;
                                       return Leaf();
                                   })
                           .build(env.ft.root);
            },
            1);
        zezi::with_tree([&](zezi::UiTree& tree) { tree.remove_node(node); });
        open.set(false);
        env.loop.run_until_idle();
        open.set(true);
        env.loop.run_until_idle();
        EXPECT_EQ(outer_runs, 1);
        EXPECT_EQ(builds, 1);
    });
}

}  // namespace
}  // namespace zezi_pieces::test
