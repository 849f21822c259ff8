// Containers and scroll areas: which behaviour each asks for, the frames that
// come out of the tree's layout, and the scroll requests.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "zezi_core/ambient.hpp"
#include "zezi_pieces/containers.hpp"
#include "piece_support.hpp"

namespace zezi_pieces::test {
namespace {

using duro_vereveza::signal_new;
using zezi::LayoutFrame;
using zezi::NodeKey;

// A box of a fixed size (a spacer in a frame).
auto block(double width, double height) { return Spacer().frame(FixedFrame{width, height}); }

// One arrangement and the frames expected of it. `build` returns the outermost node, which is the
// fixed frame around the container.
struct FramesCase {
    const char* name;
    // Builds under the parent; answers the node whose children are checked.
    std::function<NodeKey(NodeKey parent)> build;
    // One entry per child, in child order, as x, y, width and height.
    std::vector<LayoutFrame> frames;
};

TEST(ContainerLayout, FramesOfTheArrangements)
{
    // Three columns have two gaps of 10 between them, so 400 - 20 = 380 is shared by three, about
    // 126.67 each.
    const double fill_column = (400.0 - 20.0) / 3.0;
    const FramesCase cases[] = {
        {"grid: floor(410 / 130) = 3 columns of the widest child",
         [](NodeKey parent) {
             // The last column has no gap after it, so one gap is added to the width before
             // dividing: (400 + 10) / (120 + 10) = 3.15, cut to 3. The columns start at 0, 130 and
             // 260, and the children of 80 and 100 are widened to 120 while keeping their own
             // heights.
             return Container(children(block(80, 10), block(120, 20), block(100, 10)), Arrangement::Grid, 0, 10, 5)
                 .frame(FixedFrame{400, 300})
                 .build(parent);
         },
         {{0, 0, 120, 10}, {130, 0, 120, 20}, {260, 0, 120, 10}}},
        {"grid with a filling child: the columns share the width",
         [](NodeKey parent) {
             // One filling child is enough to widen all the columns, its neighbours' included. The
             // number of columns stays 3, still found from the widest child.
             return Container(children(block(80, 10), block(120, 10).fill(true, false), block(100, 10)),
                              Arrangement::Grid, 0, 10, 5)
                 .frame(FixedFrame{400, 300})
                 .build(parent);
         },
         {{0, 0, fill_column, 10}, {fill_column + 10, 0, fill_column, 10}, {2 * fill_column + 20, 0, fill_column, 10}}},
        {"grid: a fourth child starts the second line, line_spacing below",
         [](NodeKey parent) {
             // The first line is as high as its tallest child, 20, so the second starts at 20 + 5
             // = 25. The fourth child is 50 wide but takes the column's 120.
             return Container(children(block(120, 10), block(120, 20), block(120, 10), block(50, 10)),
                              Arrangement::Grid, 0, 10, 5)
                 .frame(FixedFrame{400, 300})
                 .build(parent);
         },
         {{0, 0, 120, 10}, {130, 0, 120, 20}, {260, 0, 120, 10}, {0, 25, 120, 10}}},
        {"flow: a child ending 0.5 past the width stays on the line",
         [](NodeKey parent) {
             // 60 + 10 + 30.5 = 100.5 against a width of 100: the half unit is tolerated, and the
             // child keeps its full 30.5.
             return Container(children(block(60, 10), block(30.5, 10)), Arrangement::Flow, 0, 10, 4)
                 .frame(FixedFrame{100, 300})
                 .build(parent);
         },
         {{0, 0, 60, 10}, {70, 0, 30.5, 10}}},
        {"flow: one ending further starts a new line; a too-wide child is a line of its own",
         [](NodeKey parent) {
             // 60 + 10 + 31 = 101 is over the tolerance, so the second child drops to 10 + 4 = 14.
             // The child of 150 fits on no line; it gets its own at 14 + 10 + 4 = 28 and is not
             // narrowed. The last follows at 28 + 12 + 4 = 44.
             return Container(children(block(60, 10), block(31, 10), block(150, 12), block(20, 10)), Arrangement::Flow,
                              0, 10, 4)
                 .frame(FixedFrame{100, 300})
                 .build(parent);
         },
         {{0, 0, 60, 10}, {0, 14, 31, 10}, {0, 28, 150, 12}, {0, 44, 20, 10}}},
        {"flow, aligned at the end of each line",
         [](NodeKey parent) {
             // Both children share one line, whose height is the taller one's 30. The lower child
             // is pushed to the line's end, 30 - 10 = 20, not to the end of the 300 high frame.
             return Container(children(block(20, 10), block(20, 30)), Arrangement::Flow, 0, 0, 0, Alignment::End)
                 .frame(FixedFrame{100, 300})
                 .build(parent);
         },
         {{0, 20, 20, 10}, {20, 0, 20, 30}}},
        {"row: spacing between children, centred across",
         [](NodeKey parent) {
             // The second child starts at 20 + 6 = 26; the first is centred in the height of 30 at
             // (30 - 10) / 2 = 10.
             return Container(children(block(20, 10), block(30, 30)), Arrangement::Row, 0, 6, 0, Alignment::Center)
                 .frame(FixedFrame{100, 30})
                 .build(parent);
         },
         {{0, 10, 20, 10}, {26, 0, 30, 30}}},
        {"column: a spacer takes the leftover height",
         [](NodeKey parent) {
             // The two blocks and the two gaps use 10 + 10 + 5 + 5 = 30 of the 100, which leaves
             // 70 for the spacer. It starts at 10 + 5 = 15 and the last block at 15 + 70 + 5 = 90.
             return Column(children(block(20, 10), Spacer(), block(20, 10)), 5)
                 .frame(FixedFrame{100, 100})
                 .build(parent);
         },
         {{0, 0, 20, 10}, {0, 15, 0, 70}, {0, 90, 20, 10}}},
        {"padding never proposes a negative length",
         [](NodeKey parent) { return Leaf().padding(30).frame(FixedFrame{40, 40}).build(parent); },
         {{30, 30, 50, 20}}},
    };
    for (const FramesCase& c : cases) {
        on_fresh_thread([&c] {
            SCOPED_TRACE(c.name);  // traces are per thread
            PieceEnv env;
            NodeKey node = c.build(env.ft.root);
            env.run_layout();
            // Down through the frame (and padding) to the container's own node.
            node = env.only_child(node);
            std::vector<LayoutFrame> frames;
            for (const NodeKey child : env.kids(node)) frames.push_back(env.frame(child));
            // Fatal, because the loop below indexes both lists by the same position.
            ASSERT_EQ(frames.size(), c.frames.size());
            for (std::size_t i = 0; i < frames.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_DOUBLE_EQ(frames[i].x, c.frames[i].x);
                EXPECT_DOUBLE_EQ(frames[i].y, c.frames[i].y);
                EXPECT_DOUBLE_EQ(frames[i].width, c.frames[i].width);
                EXPECT_DOUBLE_EQ(frames[i].height, c.frames[i].height);
            }
            // A padding of 30 on both sides of a 40 wide frame would leave 40 - 60 = -20, so what
            // a leaf is offered has to be held at 0. A dimension without a proposal passes as 0.
            for (const zezi::SizeProposal& p : env.leaf_proposals) {
                EXPECT_GE(p.width.value_or(0), 0);
                EXPECT_GE(p.height.value_or(0), 0);
            }
        });
    }
}

// The threshold is the argument after the arrangement, 1 here. Up to it the stack is vertical, on
// axis 0, and above it horizontal, on axis 1. The vertical form drops the given Alignment::End,
// which is 2, for the start, which is 0.
TEST(ContainerBuild, AdaptiveFollowsTheWidthClassAtTheBuild)
{
    struct Case {
        const char* name;
        std::optional<std::uint8_t> width_class;
        std::uint8_t axis;
        std::uint8_t alignment;
    };
    const Case cases[] = {
        {"no size class known: horizontal", std::nullopt, 1, 2},
        {"width class 1 at threshold 1: vertical at the start", 1, 0, 0},
        {"width class 2 above threshold 1: horizontal, given alignment", 2, 1, 2},
    };
    for (const Case& c : cases) {
        on_fresh_thread([&c] {
            SCOPED_TRACE(c.name);  // traces are per thread
            PieceEnv env;
            // Must come before the build, which is when the class is looked up. The first case
            // skips the call so that no class is known.
            if (c.width_class) zezi::set_size_classes(env.ft.root, 1, *c.width_class);
            const NodeKey node =
                Container(children(Leaf()), Arrangement::Adaptive, 1, 4, 0, Alignment::End).build(env.ft.root);
            const auto* stack = env.layout<zezi::StackLayout>(node);
            ASSERT_NE(stack, nullptr);
            EXPECT_EQ(stack->axis, c.axis);
            EXPECT_EQ(stack->alignment, c.alignment);
            EXPECT_EQ(stack->spacing, 4);
        });
    }
}

// The caller gets the outer scroll node, not the stack, so hints and the layout boundary are
// checked on the former. It fills the width it is offered but keeps its own height, and both nodes
// run along axis 1.
TEST(ContainerBuild, ScrollingRowAnswersTheScrollNodeWithTheStackInside)
{
    on_fresh_thread([] {
        PieceEnv env;
        const NodeKey scroll = Container(children(Leaf(), Leaf()), Arrangement::ScrollingRow, 0, 8).build(env.ft.root);
        EXPECT_EQ(env.kind(scroll), "zezi.scroll");
        EXPECT_TRUE(env.node(scroll).hints.fill_width);
        EXPECT_FALSE(env.node(scroll).hints.fill_height);
        EXPECT_TRUE(env.node(scroll).layout_boundary);
        ASSERT_NE(env.layout<zezi::ScrollLayout>(scroll), nullptr);
        EXPECT_EQ(env.layout<zezi::ScrollLayout>(scroll)->axis, 1);
        const NodeKey stack = env.only_child(scroll);
        EXPECT_EQ(env.layout<zezi::StackLayout>(stack)->axis, 1);
        EXPECT_EQ(env.kids(stack).size(), 2u);
    });
}

// A scroll area 300 high over a column of two blocks, 1000 and 10 high, so there is content to
// scroll. `request` is initialised before the constructor's body builds the area, which lets a
// test have a target waiting at the build.
struct ScrollEnv : PieceEnv {
    ScrollRequest request;
    NodeKey area;

    explicit ScrollEnv(std::optional<zezi::ScrollTarget> initial = std::nullopt)
        : request(signal_new(std::move(initial)))
    {
        area = ScrollArea(Column(children(block(100, 1000).id("top"), block(100, 10).id("last"))), Axis::Vertical,
                          request)
                   .frame(FixedFrame{200, 300})
                   .build(ft.root);
        // build() returned the fixed frame; the tests need the scroll node inside it.
        area = only_child(area);
        run_layout();
        // Lets everything the build has queued finish, so that offsets recorded later come from
        // the test's own writes.
        loop.run_until_idle();
    }
    std::vector<std::string> offsets() { return ft.fake.calls_named("set_offset"); }
};

// The request passes through two stages: one turn takes the target out of the signal, and the
// native call follows later. The test stops between them to see the signal already empty and no
// offset set yet.
TEST(ScrollArea, ATargetWrittenAfterTheBuildScrollsOnceInTheNextTurn)
{
    on_fresh_thread([] {
        ScrollEnv env;
        EXPECT_EQ(env.kind(env.area), "zezi.scroll");
        EXPECT_TRUE(env.node(env.area).hints.fill_height);
        EXPECT_TRUE(env.offsets().empty());

        env.request.set(zezi::ScrollTarget{zezi::ScrollBottom{}});
        env.loop.run_turn();  // the drain hands the request on
        EXPECT_TRUE(env.offsets().empty());
        EXPECT_FALSE(env.request.get_untracked());
        env.loop.run_until_idle();
        ASSERT_EQ(env.offsets().size(), 1u);
        // The content is 1000 + 10 = 1010 high. The bottom is asked for as a box of 1 by 1 at its
        // lower edge, hence y = 1010 - 1 = 1009.
        EXPECT_NE(env.offsets()[0].find(", 0, 1009, 1, 1, true)"), std::string::npos) << env.offsets()[0];

        // The very same target works a second time because taking it had emptied the signal in
        // between.
        env.request.set(zezi::ScrollTarget{zezi::ScrollBottom{}});
        env.loop.run_until_idle();
        EXPECT_EQ(env.offsets().size(), 2u);
    });
}

// Only a write after the build counts as a request. The target set beforehand is neither carried
// out nor taken, so it is still in the signal afterwards.
TEST(ScrollArea, ATargetPresentAtTheBuildIsNotApplied)
{
    on_fresh_thread([] {
        ScrollEnv env(zezi::ScrollTarget{zezi::ScrollBottom{}});
        EXPECT_TRUE(env.offsets().empty());
        EXPECT_TRUE(env.request.get_untracked());
    });
}

// The target is taken from the signal even though no node matches it, so a failed request does not
// linger and fire later.
TEST(ScrollArea, AnIdentifierNoNodeBearsLeavesThePositionAlone)
{
    on_fresh_thread([] {
        ScrollEnv env;
        env.request.set(zezi::ScrollTarget{zezi::ScrollElement{"nowhere"}});
        env.loop.run_until_idle();
        EXPECT_TRUE(env.offsets().empty());
        EXPECT_FALSE(env.request.get_untracked());
    });
}

TEST(ScrollArea, TheRequestEffectDiesWithItsOwner)
{
    on_fresh_thread([] {
        PieceEnv env;
        // Created outside the owner that is disposed below, so the signal can still be written and
        // read after the area's effect has gone.
        ScrollRequest request = signal_new(std::optional<zezi::ScrollTarget>());
        const auto owner = duro_vereveza::owner_new();
        duro_vereveza::with_owner(owner, [&] { ScrollArea(Leaf(), Axis::Vertical, request).build(env.ft.root); });
        duro_vereveza::owner_dispose(owner);
        request.set(zezi::ScrollTarget{zezi::ScrollTop{}});
        env.loop.run_until_idle();
        EXPECT_TRUE(request.get_untracked());  // nobody took it
        EXPECT_TRUE(env.ft.fake.calls_named("set_offset").empty());
    });
}

}  // namespace
}  // namespace zezi_pieces::test

namespace zezi_pieces::test {
namespace {

// Labels measure `label`; fields (leaves) `field`, whatever they are offered.
struct RowEnv : PieceEnv {
    // Replaces the measuring script so that labels and fields get different sizes. The script
    // captures `this` and reads `leaf_size` at each measurement; the label's size is copied. The
    // baseline, if given, is scripted once for the whole back end and so holds for both.
    RowEnv(zezi::Size label, zezi::Size field, std::optional<double> baseline = std::nullopt)
    {
        leaf_size = field;
        ft.fake.script.baseline = baseline;
        ft.fake.script.measure = [this, label](zezi::XamlHandle, std::string_view kind, zezi::SizeProposal p) {
            if (kind == "zezi.label") return label;
            leaf_proposals.push_back(p);
            return leaf_size;
        };
    }
    // The label's and the field's frames of a row built in a frame `width` wide.
    std::pair<LayoutFrame, LayoutFrame> row_frames(double width)
    {
        const NodeKey frame = LabeledRow("Keep", PieceBox(Leaf())).frame(FixedFrame{width, std::nullopt}).build(ft.root);
        run_layout();
        // The local names hide the members of the same name, hence the explicit `this->`.
        const std::vector<NodeKey> kids = this->kids(only_child(frame));
        return {this->frame(kids.at(0)), this->frame(kids.at(1))};
    }
};

TEST(LabeledRow, FramesBesideAndBelow)
{
    struct Case {
        const char* name;
        zezi::Size field;
        LayoutFrame label;
        LayoutFrame field_frame;
    };
    // Wrapped, the field lies at 16 + 6 = 22 and takes all 300. Beside the label it starts at 80 +
    // 12 = 92, and the 16 high label is centred in the 20 high row at (20 - 16) / 2 = 2. The field
    // of 208.5 is let in by the half unit of tolerance, but its frame is cut to the 208 there are.
    const Case cases[] = {
        {"300 offered, the field needs 250 but gets 300 - 80 - 12 = 208: it wraps 6 below at the full width",
         {250, 20}, {0, 0, 80, 16}, {0, 22, 300, 20}},
        {"a field that fits starts 12 after the label, each centred in the row", {100, 20}, {0, 2, 80, 16},
         {92, 0, 100, 20}},
        {"a field 0.5 wider than its room still fits", {208.5, 20}, {0, 2, 80, 16}, {92, 0, 208, 20}},
    };
    for (const Case& c : cases) {
        on_fresh_thread([&c] {
            SCOPED_TRACE(c.name);
            RowEnv env({80, 16}, c.field);
            const auto [label, field] = env.row_frames(300);
            EXPECT_EQ(label, c.label);
            EXPECT_EQ(field, c.field_frame);
        });
    }
}

// With baselines, the pair is lined up by them and not centred: centring would put the label at
// (30 - 16) / 2 = 7, whereas equal baselines of 12 leave both at 0.
TEST(LabeledRow, BaselinesMeetWhenBothChildrenHaveOne)
{
    on_fresh_thread([] {
        RowEnv env({80, 16}, {100, 30}, 12);
        const auto [label, field] = env.row_frames(300);
        // Both baselines at 12: the pair is 30 high (ascent 12, descent 18).
        EXPECT_EQ(label, (LayoutFrame{0, 0, 80, 16}));
        EXPECT_EQ(field, (LayoutFrame{92, 0, 100, 30}));
    });
}

TEST(LabeledRow, RowsSharingALeadingColumnAlignTheirFields)
{
    on_fresh_thread([] {
        RowEnv env({80, 16}, {100, 20});
        // Handed out in the order in which the labels are first measured, so the expectations rely
        // on the first row's label being measured first.
        std::vector<zezi::Size> labels{{80, 16}, {50, 16}};
        std::size_t next = 0;
        std::map<zezi::XamlHandle, zezi::Size> label_sizes;
        env.ft.fake.script.measure = [&](zezi::XamlHandle view, std::string_view kind, zezi::SizeProposal) {
            if (kind != "zezi.label") return env.leaf_size;
            // A label may be measured more than once per layout. Remembering the size by view
            // gives it the same answer each time, and keeps `next` from running past the two
            // entries, where at() would throw.
            if (!label_sizes.count(view)) label_sizes[view] = labels.at(next++);
            return label_sizes[view];
        };
        // The shared column is provided as context under an owner made for it, and before the rows
        // are built, so that both rows find the same one.
        const NodeKey column = duro_vereveza::with_owner(duro_vereveza::owner_new(), [&] {
            duro_vereveza::context_provide(LeadingColumn{});
            return Column(children(LabeledRow("Retention", PieceBox(Leaf())), LabeledRow("Theme", PieceBox(Leaf()))))
                .frame(FixedFrame{400, 200})
                .build(env.ft.root);
        });
        env.run_layout();
        const std::vector<NodeKey> rows = env.kids(env.only_child(column));
        ASSERT_EQ(rows.size(), 2u);
        const NodeKey short_label = env.kids(rows[1]).at(0);
        const NodeKey second_field = env.kids(rows[1]).at(1);
        // The second label is 50 wide in a column as wide as the widest, 80, so it starts at 80 -
        // 50 = 30. Its field starts at 80 + 12 = 92; without the shared column it would be 50 + 12
        // = 62.
        EXPECT_EQ(env.frame(short_label).x, 30);  // right-aligned in the 80-wide column
        EXPECT_EQ(env.frame(second_field).x, 92);
        EXPECT_TRUE(env.node(rows[0]).hints.fill_width);
    });
}

}  // namespace
}  // namespace zezi_pieces::test
