// Conditional and keyed repeat on the recording back end.
#include <map>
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
    // In the flip test, entry 0 is the owner of the first branch and entry 1 that of the other, so
    // each can be asked later whether it is still alive.
    std::vector<OwnerKey> built;
    int then_builds = 0;
    int else_builds = 0;
};

// The conditional has a node of its own with the shown branch as its single child. A flip must end
// the old branch's owner, take its node out of the tree and leave exactly the new branch in its
// place.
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

        // Setting the condition to the value it already has must keep the shown branch, not
        // dispose and rebuild it.
        open.set(true);
        env.loop.run_until_idle();
        EXPECT_EQ(b.then_builds, 1);

        // The key is taken before the flip, because afterwards the child list names only the new
        // branch.
        const NodeKey shown = env.kids(node)[0];
        open.set(false);
        env.loop.run_until_idle();
        EXPECT_FALSE(duro_vereveza::owner_is_alive(b.built[0]));
        EXPECT_FALSE(env.ft.tree.contains_node(shown));
        EXPECT_EQ(b.else_builds, 1);
        // The column's two leaves lie inside the column, so the conditional still has one child.
        ASSERT_EQ(env.kids(node).size(), 1u);
        EXPECT_EQ(env.kind(env.kids(node)[0]), "zezi.container");
        EXPECT_TRUE(duro_vereveza::owner_is_alive(b.built[1]));
    });
}

// With no else piece a false condition leaves the conditional's node in place but empty. One true
// phase between two false ones gives exactly one build.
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

// The stack must place the shown piece as if the conditional's node were not there. The leaves are
// 20 high with a gap of 5, so the three of them start at 0, 25 and 50.
TEST(Conditional, TheShownPieceIsLaidOutAsADirectChildOfTheStack)
{
    on_fresh_thread([] {
        PieceEnv env;
        const NodeKey column =
            Column(children(Leaf(), Conditional([] { return true; }, [] { return Leaf(); }), Leaf()), 5)
                .build(env.ft.root);
        env.run_layout();
        const std::vector<NodeKey> kids = env.kids(column);
        // The second child of the column is the conditional's own node; the leaf to measure is one
        // level below it.
        const NodeKey inner = env.only_child(kids[1]);
        EXPECT_EQ(env.frame(kids[0]).y, 0);
        EXPECT_EQ(env.frame(inner).y, 25);
        EXPECT_EQ(env.frame(kids[2]).y, 50);
    });
}

// Covers two rules: the condition read during the build does not subscribe the enclosing effect,
// and a conditional whose node has been removed builds nothing more.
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
        // Only the node goes away here. The effect it was built in is not disposed, so the
        // conditional may still be told of changes and has to cope with the missing node.
        zezi::with_tree([&](zezi::UiTree& tree) { tree.remove_node(node); });
        open.set(false);
        env.loop.run_until_idle();
        // Going back to true is the telling step: a conditional still at work would build its
        // first branch again and make builds 2.
        open.set(true);
        env.loop.run_until_idle();
        EXPECT_EQ(outer_runs, 1);
        EXPECT_EQ(builds, 1);
    });
}

// The first two checks pin the hash itself to the known SipHash-2-4 results; the rest pin how a
// row key is formed from a string.
TEST(RowKey, SipHashMatchesThePublishedVectorsAndKeysEndWith0xFF)
{
    std::vector<std::uint8_t> message;
    // The two key words are the bytes 00 to 0f read as little-endian 64-bit numbers, and the
    // message is still empty here.
    EXPECT_EQ(siphash(2, 4, 0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull, message), 0x726fdb47dd0e0e31ull);
    // Fifteen bytes, 0 to 14, make one full 8-byte block and a 7-byte tail, so both paths of the
    // hash are used.
    for (std::uint8_t i = 0; i < 15; ++i) message.push_back(i);
    EXPECT_EQ(siphash(2, 4, 0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull, message), 0xa129ca6149be45e5ull);

    const std::vector<std::uint8_t> a_then_ff{'a', 0xFF};
    // Row keys use the variant with one compression and three finishing rounds, over the string's
    // bytes followed by 0xFF.
    EXPECT_EQ(row_key("a"), siphash(1, 3, 0, 0, a_then_ff));
    EXPECT_EQ(row_key("feed:12"), row_key(std::string("feed:") + "12"));
    EXPECT_NE(row_key("feed:12"), row_key("feed:13"));
    // The explicit length keeps the zero byte, which a plain literal would lose. The hashed bytes
    // are then FF for the empty string and 00 FF for this one.
    EXPECT_NE(row_key(""), row_key(std::string_view("\0", 1)));
}

// The id serves as the row key. There is no equality operator, so nothing can tell by value
// whether an item changed.
struct Item {
    std::string id;
    int value = 0;
};

// A repeat over `items`; each row is a leaf named after its key, and counts its
// builds and the rewrites of its item.
struct RepeatEnv : PieceEnv {
    duro_vereveza::Signal<std::vector<Item>> items;
    // Counted by id and not by row, so two rows sharing a key add to the same entry.
    std::map<std::string, int> builds;
    // Holds the owner of the latest row built for an id; a second row with the same key overwrites
    // the first.
    std::map<std::string, OwnerKey> owners;
    std::map<std::string, int> item_runs;  // runs of each row's item watcher
    NodeKey repeat;

    // The row closure captures this, so the environment must stay where it was constructed and
    // outlive the rows.
    explicit RepeatEnv(std::vector<Item> initial) : items(signal_new(std::move(initial)))
    {
        repeat = KeyedRepeat([items = items] { return items.get(); }, [](const Item& item) { return item.id; },
                           [this](RowState<Item> row) {
                               // Read untracked, because the id is only a label for the counters
                               // and the row's build should not depend on its key.
                               const std::string id = row.key.get_untracked();
                               ++builds[id];
                               owners[id] = duro_vereveza::current_owner();
                               // Runs once when the row is built and again for each rewrite of its
                               // item. It is created under the row's owner, so it ends when the
                               // row is dropped.
                               duro_vereveza::effect_new([this, row, id] {
                                   (void)row.item.get();
                                   ++item_runs[id];
                               }, 0);
                               return Leaf().id_with([row] { return row.key.get(); });
                           })
                   .build(ft.root);
    }
    // Gives the ids in child order, so a comparison with it checks the order of the rows as well
    // as which rows exist.
    std::vector<std::string> ids()
    {
        std::vector<std::string> out;
        for (const NodeKey child : kids(repeat)) out.push_back(node_id(child));
        return out;
    }
    std::string node_id(NodeKey key) { return node(key).identifier.value_or("?"); }
    // Runs the loop to idle, so the checks that follow see the rows after the update has been
    // carried out.
    void set(std::vector<Item> next)
    {
        items.set(std::move(next));
        loop.run_until_idle();
    }
};

// Going from a, b, c to c, a must move the two kept rows without building them again, and dispose
// only b together with its node. The watcher of c has then run twice: once at its build and once
// for the value 30.
TEST(KeyedRepeat, KeptRowsAreReboundAndDroppedRowsDisposed)
{
    on_fresh_thread([] {
        RepeatEnv env({{"a", 1}, {"b", 2}, {"c", 3}});
        EXPECT_TRUE(env.node(env.repeat).hints.flatten);
        EXPECT_EQ(env.ids(), (std::vector<std::string>{"a", "b", "c"}));
        const NodeKey b_node = env.kids(env.repeat)[1];

        env.set({{"c", 30}, {"a", 10}});
        EXPECT_EQ(env.ids(), (std::vector<std::string>{"c", "a"}));
        EXPECT_EQ(env.builds, (std::map<std::string, int>{{"a", 1}, {"b", 1}, {"c", 1}}));
        EXPECT_TRUE(duro_vereveza::owner_is_alive(env.owners["a"]));
        EXPECT_TRUE(duro_vereveza::owner_is_alive(env.owners["c"]));
        EXPECT_FALSE(duro_vereveza::owner_is_alive(env.owners["b"]));
        EXPECT_FALSE(env.ft.tree.contains_node(b_node));
        EXPECT_EQ(env.item_runs["c"], 2);
    });
}

// Equal items are still written into their rows: each watcher runs a second time while each build
// count stays at 1.
TEST(KeyedRepeat, UnchangedItemsRebuildNothingButRewriteEveryRow)
{
    on_fresh_thread([] {
        RepeatEnv env({{"a", 1}, {"b", 2}});
        env.set({{"a", 1}, {"b", 2}});
        EXPECT_EQ(env.builds, (std::map<std::string, int>{{"a", 1}, {"b", 1}}));
        EXPECT_EQ(env.item_runs, (std::map<std::string, int>{{"a", 2}, {"b", 2}}));
    });
}

// Keys need not be unique. The first item with a key keeps the existing row and its node, the next
// one gets a new row, so the build count for "a" goes from 1 to 2.
TEST(KeyedRepeat, TheSecondItemWithAKeyGetsARowOfItsOwn)
{
    on_fresh_thread([] {
        RepeatEnv env({{"a", 1}});
        const NodeKey first = env.kids(env.repeat)[0];
        env.set({{"a", 1}, {"a", 2}});
        ASSERT_EQ(env.kids(env.repeat).size(), 2u);
        EXPECT_EQ(env.kids(env.repeat)[0], first);
        EXPECT_EQ(env.builds["a"], 2);
    });
}

// As with the conditional, the repeat's own node must not disturb the column: the second row
// starts at 24, one leaf height of 20 plus the column's gap of 4.
TEST(KeyedRepeat, RowsAreLaidOutByTheSurroundingStack)
{
    on_fresh_thread([] {
        PieceEnv env;
        auto items = signal_new(std::vector<std::string>{"x", "y"});
        const NodeKey column =
            Column(children(KeyedRepeat([items] { return items.get(); }, [](const std::string& s) { return s; },
                                        [](RowState<std::string>) { return Leaf(); })),
                   4)
                .build(env.ft.root);
        env.run_layout();
        const NodeKey repeat = env.only_child(column);
        EXPECT_EQ(env.frame(env.kids(repeat)[1]).y, 24);
    });
}

}  // namespace
}  // namespace zezi_pieces::test
