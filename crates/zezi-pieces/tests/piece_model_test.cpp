// Piece values, boxes, decorated pieces and groups of children.
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "zezi_base/panic.hpp"
#include "zezi_pieces/containers.hpp"
#include "piece_support.hpp"

namespace zezi_pieces::test {
namespace {

using zezi::NodeKey;

// Builds small piece trees and reads the resulting nodes to pin down the rules of building:
// decorators wrap from the inside out, a box builds once, children keep their order, and a piece
// that is dropped or fails gives back what it held. Building consumes the piece, so build() is
// called on a temporary or a moved value, and it returns the outermost node. Shared integers serve
// as probes: Leaf adds one to builds when built, and use_count() of a token tells whether an
// unbuilt leaf still holds it.
TEST(Decorated, FirstDecoratorAddedIsInnermost)
{
    on_fresh_thread([] {
        PieceEnv env;
        // Padding is added first and ends up next to the leaf; the background, added last, is the
        // node that build() returns.
        const NodeKey top = Leaf().padding(4).background(Color{1, 0, 0, 1}).build(env.ft.root);

        EXPECT_EQ(env.kids(env.ft.root), std::vector<NodeKey>{top});
        EXPECT_EQ(env.kind(top), "zezi.container");
        const NodeKey padding = env.only_child(top);
        EXPECT_EQ(env.kind(padding), "zezi.layout");
        EXPECT_NE(env.layout<zezi::PaddingLayout>(padding), nullptr);
        EXPECT_EQ(env.kind(env.only_child(padding)), "test.leaf");
    });
}

TEST(Decorated, WithoutDecoratorsBuildsAsItsPiece)
{
    on_fresh_thread([] {
        PieceEnv env;
        auto builds = std::make_shared<int>(0);
        Decorated<Leaf> plain(Leaf(builds), {});
        // An empty list adds no wrapper: the key returned is the leaf's own and the only child of
        // the root.
        const NodeKey key = std::move(plain).build(env.ft.root);
        EXPECT_EQ(*builds, 1);
        EXPECT_EQ(env.kind(key), "test.leaf");
        EXPECT_EQ(env.kids(env.ft.root), std::vector<NodeKey>{key});
    });
}

TEST(Decorated, NestedDecoratedAppliesItsOwnListFirst)
{
    on_fresh_thread([] {
        PieceEnv env;
        // The inner value already carries padding and fill, and the outer list starts empty until
        // frame() adds to it. From the top, the nodes are frame, fill, padding, leaf.
        Decorated<Decorated<Leaf>> outer(Leaf().padding(2).fill(true, false), {});
        const NodeKey top = std::move(outer).frame(FixedFrame{10, 10}).build(env.ft.root);

        EXPECT_NE(env.layout<zezi::FrameLayout>(top), nullptr);
        const NodeKey fill = env.only_child(top);
        EXPECT_NE(env.layout<zezi::FillLayout>(fill), nullptr);
        const NodeKey padding = env.only_child(fill);
        EXPECT_NE(env.layout<zezi::PaddingLayout>(padding), nullptr);
        EXPECT_EQ(env.kind(env.only_child(padding)), "test.leaf");
    });
}

TEST(PieceBox, BoxInsideABoxBuildsOnce)
{
    on_fresh_thread([] {
        PieceEnv env;
        auto builds = std::make_shared<int>(0);
        PieceBox inner{Leaf(builds)};
        PieceBox outer = box_piece(std::move(inner));
        const NodeKey key = std::move(outer).build(env.ft.root);

        EXPECT_EQ(*builds, 1);
        EXPECT_EQ(env.kids(env.ft.root), std::vector<NodeKey>{key});
        // An emptied box and a built one both panic before reaching the leaf, so the count stays
        // at one.
        EXPECT_THROW(std::move(inner).build(env.ft.root), zezi::Panic);   // NOLINT: moved from
        EXPECT_THROW(std::move(outer).build(env.ft.root), zezi::Panic);   // NOLINT: built
        EXPECT_EQ(*builds, 1);
    });
}

TEST(PieceBox, BoxedPiecesTakeDecoratorsToo)
{
    on_fresh_thread([] {
        PieceEnv env;
        const NodeKey top = PieceBox(Leaf()).padding(3).build(env.ft.root);
        EXPECT_NE(env.layout<zezi::PaddingLayout>(top), nullptr);
        EXPECT_EQ(env.kind(env.only_child(top)), "test.leaf");
    });
}

TEST(PieceValue, DroppedUnbuiltCreatesNothingAndReleasesWhatItHolds)
{
    on_fresh_thread([] {
        PieceEnv env;
        auto token = std::make_shared<int>(0);
        int reads = 0;
        {
            auto piece = Column(children(Leaf({}, token), Spacer()))
                             .padding(2)
                             .background(Source<Color>([&reads] {
                                 ++reads;
                                 return Color{};
                             }));
            // One count is the local token, the other the leaf held by the column. Moving the leaf
            // along adds none.
            EXPECT_EQ(token.use_count(), 2);
        }
        EXPECT_EQ(token.use_count(), 1);
        // The background colour comes from a source, which must not be read while the piece is
        // merely put together or dropped.
        EXPECT_EQ(reads, 0);
        EXPECT_TRUE(env.kids(env.ft.root).empty());
        EXPECT_TRUE(env.ft.fake.calls_named("create_native").empty());
    });
}

// A child whose build panics before it makes a node. Declaring the move constructor removes the
// implicit default and copy constructors, so the default one is written out and the type can only
// be moved.
class Failing : public Decoratable<Failing> {
public:
    Failing() = default;
    Failing(Failing&&) = default;
    NodeKey build(NodeKey) && { zezi::panic("build failed"); }
};

TEST(PieceValue, BuildFailingHalfWayReleasesBoxesAndKeepsAttachedNodes)
{
    on_fresh_thread([] {
        PieceEnv env;
        auto token = std::make_shared<int>(0);
        auto piece = Column(children(Leaf(), Failing(), Leaf({}, token))).padding(2);
        EXPECT_THROW(std::move(piece).build(env.ft.root), zezi::Panic);
        // The variable piece is still in scope, so a count of one means that the failed build
        // itself let go of the third leaf, which comes after the failing child.
        EXPECT_EQ(token.use_count(), 1);
        // The padding and column nodes were attached before the failure and are not rolled back.
        const NodeKey padding = env.only_child(env.ft.root);
        const NodeKey column = env.only_child(padding);
        EXPECT_EQ(env.kids(column).size(), 1u);  // the first leaf stays
    });
}

TEST(Children, MembersAppearInOrder)
{
    on_fresh_thread([] {
        PieceEnv env;
        const NodeKey column = Column(children(Leaf().id("a"), Spacer(), Leaf().id("c")), 4).build(env.ft.root);
        const std::vector<NodeKey> kids = env.kids(column);
        ASSERT_EQ(kids.size(), 3u);
        EXPECT_EQ(env.node(kids[0]).identifier, "a");
        EXPECT_TRUE(env.node(kids[1]).hints.spacer);
        EXPECT_EQ(env.node(kids[2]).identifier, "c");
    });
}

TEST(DynStack, BuildsBoxedChildrenInOrderAndNothingWhenEmpty)
{
    on_fresh_thread([] {
        PieceEnv env;
        // Even without children the stack makes its container node, so the caller gets a valid
        // key.
        const NodeKey empty = DynStack().build(env.ft.root);
        EXPECT_EQ(env.kind(empty), "zezi.container");
        EXPECT_TRUE(env.kids(empty).empty());

        std::vector<PieceBox> boxes;
        // Boxing gives pieces of different types one type, so a decorated leaf and a spacer fit in
        // the same vector.
        boxes.emplace_back(Leaf().id("x"));
        boxes.emplace_back(Spacer());
        const NodeKey stack = DynStack(std::move(boxes), 6, Alignment::Center).build(env.ft.root);
        ASSERT_EQ(env.kids(stack).size(), 2u);
        EXPECT_EQ(env.node(env.kids(stack)[0]).identifier, "x");
        const auto* layout = env.layout<zezi::StackLayout>(stack);
        // layout() returns null when the node has another layout type, so the test stops here
        // before the pointer is used.
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(layout->spacing, 6);
        EXPECT_EQ(layout->alignment, 1);
        EXPECT_EQ(layout->axis, 0);
    });
}

TEST(Spacer, IsAnEmptyFlexibleLayoutNode)
{
    on_fresh_thread([] {
        PieceEnv env;
        const NodeKey spacer = Spacer().build(env.ft.root);
        // Padding nodes have this kind too; the spacer hint and the layout type tell a spacer
        // apart.
        EXPECT_EQ(env.kind(spacer), "zezi.layout");
        EXPECT_TRUE(env.node(spacer).hints.spacer);
        EXPECT_NE(env.layout<zezi::RootLayout>(spacer), nullptr);
    });
}

}  // namespace
}  // namespace zezi_pieces::test
