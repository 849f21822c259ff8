// The framework's layout behaviours, measured and arranged against a small
// context whose children are leaves of known natural size.
#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include <gtest/gtest.h>

#include "zezi_core/layout.hpp"

namespace zezi {
namespace {

// A leaf answers its natural length on an axis, or the proposed length when that
// is shorter (so a squeezed child takes what it is given).
struct FakeChild {
    Size natural;
    std::optional<double> baseline;
    LayoutHints hints;
    // Matters only for a child whose hints ask for flattening; the layout then places these in its
    // stead.
    std::vector<NodeKey> children;
    bool rigid = false;  // keeps its natural size whatever it is offered
};

// Stands in for the tree a behaviour lays out and records what the behaviour does. Measurements
// are kept in call order, while placed holds only the last frame given to a child. Lookups use
// at(), which throws for an unknown key, so a behaviour that asks about a foreign node fails the
// test.
class FakeContext final : public LayoutContext {
public:
    std::map<NodeKey, FakeChild> nodes;
    // Filled by both arrange calls, so these tests cannot tell a mirrored placement from an
    // unmirrored one.
    std::map<NodeKey, LayoutFrame> placed;
    std::vector<std::array<double, 3>> overflows;
    std::vector<std::pair<NodeKey, SizeProposal>> measured;
    std::optional<Size> content;

    NodeKey add_rigid(Size natural)
    {
        const NodeKey key = add(natural);
        nodes[key].rigid = true;
        return key;
    }
    NodeKey add(Size natural, LayoutHints hints = {}, std::optional<double> baseline = std::nullopt)
    {
        // Nodes are not removed, so size + 1 gives a fresh index each time, starting at 1.
        const NodeKey key{1, static_cast<std::uint32_t>(nodes.size() + 1)};
        nodes[key] = FakeChild{natural, baseline, hints, {}};
        return key;
    }

    Size measure_child(NodeKey child, SizeProposal p) override
    {
        // Recorded before answering, so measured.back() is the latest proposal a child was given.
        measured.emplace_back(child, p);
        const Size n = nodes.at(child).natural;
        if (nodes.at(child).rigid) return n;
        // Each axis is limited on its own, and a missing length leaves the natural one: 80 offered
        // 20 answers 20, offered nothing 80. The argument order matters for NaN: std::min returns
        // its first argument when the comparison is false, so a NaN proposal gives the natural
        // length and a NaN natural length stays NaN.
        return Size{p.width ? std::min(n.width, *p.width) : n.width, p.height ? std::min(n.height, *p.height) : n.height};
    }
    void arrange_child(NodeKey child, LayoutFrame frame) override { placed[child] = frame; }
    void arrange_child_unmirrored(NodeKey child, LayoutFrame frame) override { placed[child] = frame; }
    LayoutHints child_hints(NodeKey child) override { return nodes.at(child).hints; }
    std::vector<NodeKey> child_children(NodeKey child) override { return nodes.at(child).children; }
    Size measure_native(SizeProposal) override { return Size{}; }
    // Answers the fixed baseline whatever size is passed, so a baseline case does not depend on
    // the measured lengths.
    std::optional<double> child_baseline(NodeKey child, double, double) override { return nodes.at(child).baseline; }
    void set_content_size(double w, double h) override { content = Size{w, h}; }
    void report_overflow(double c, double a, double s) override { overflows.push_back({c, a, s}); }
};

LayoutHints spacer()
{
    LayoutHints h;
    h.spacer = true;
    return h;
}

LayoutHints fill_width()
{
    LayoutHints h;
    h.fill_width = true;
    return h;
}

// The number is computed by a function rather than stored, so it runs inside the trace scope of
// its case and a failure there carries the case's name.
struct Case {
    const char* name;
    std::function<double()> actual;
    double expected;
};

TEST(LayoutBehaviours, NumericCases)
{
    // Each lambda builds its own context, so cases share no state and their order is free. Some
    // fold two results into one number, such as width * 1000 + height. The StackLayout arguments
    // are spacing, alignment and axis, where axis 0 is vertical and 1 horizontal.
    const std::vector<Case> cases = {
        {"stack without children measures 0 wide", [] {
             FakeContext cx;
             StackLayout s(8, 0, 0);
             // The sum is 0 only if both lengths are; an empty stack must not take up the 100 by
             // 100 it is offered.
             const Size size = s.measure(cx, {}, SizeProposal{100, 100});
             return size.width + size.height;
         }, 0},
        {"stack with one child adds no spacing", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({10, 20})};
             return StackLayout(8, 0, 0).measure(cx, kids, {}).height;
         }, 20},
        {"vertical stack spacing 8, heights 20 and 30", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({10, 20}), cx.add({10, 30})};
             // One gap for two children: 20 + 8 + 30 = 58.
             return StackLayout(8, 0, 0).measure(cx, kids, {}).height;
         }, 58},
        {"spacer takes the free space", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({100, 10}), cx.add({50, 10}), cx.add({0, 0}, spacer())};
             StackLayout s(10, 0, 1);
             // The spacer counts as a child for spacing, so there are two gaps: 300 - 100 - 50 - 2
             // * 10 = 130.
             s.arrange(cx, kids, LayoutFrame{0, 0, 300, 10});
             return cx.placed.at(kids[2]).width;
         }, 130},
        {"stack with a spacer measures the proposed width", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({100, 10}), cx.add({50, 10}), cx.add({0, 0}, spacer())};
             return StackLayout(10, 0, 1).measure(cx, kids, SizeProposal{300, std::nullopt}).width;
         }, 300},
        {"stack without a spacer measures its content", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({100, 10}), cx.add({50, 10})};
             // The natural length 100 + 10 + 50 = 160 stands although 300 is offered; it takes a
             // spacer to claim the rest.
             return StackLayout(10, 0, 1).measure(cx, kids, SizeProposal{300, std::nullopt}).width;
         }, 160},
        {"squeeze: the first child keeps 80", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({80, 10}), cx.add({80, 10})};
             // The children want 160 in a frame of 100. The squeeze falls on the later child: the
             // first keeps its 80 and 20 remain.
             StackLayout(0, 0, 1).arrange(cx, kids, LayoutFrame{0, 0, 100, 10});
             return cx.placed.at(kids[0]).width;
         }, 80},
        {"squeeze: the second child is measured again at 20", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({80, 10}), cx.add({80, 10})};
             StackLayout(0, 0, 1).arrange(cx, kids, LayoutFrame{0, 0, 100, 10});
             const auto& last = cx.measured.back();
             // The -1 stands for a wrong child or a missing width, so the case fails on its number
             // instead of dereferencing an empty optional.
             return last.first == kids[1] && last.second.width ? *last.second.width : -1.0;
         }, 20},
        {"overflow by 1 is reported", [] {
             FakeContext cx;
             // Rigid children ignore the shorter length offered to them; ordinary ones would
             // shrink to fit and nothing would overflow.
             const std::vector<NodeKey> kids{cx.add_rigid({50, 10}), cx.add_rigid({50, 10}), cx.add({0, 0}, spacer())};
             // 50 + 50 with spacing 0.5 twice: 101 in a frame 100 wide.
             StackLayout(0.5, 0, 1).arrange(cx, kids, LayoutFrame{0, 0, 100, 10});
             // Asks for exactly one report, then checks its first value, the length the content
             // needs.
             return cx.overflows.size() == 1 ? cx.overflows[0][0] : -1.0;
         }, 101},
        {"overflow by 0.5 is not reported", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add_rigid({50, 10}), cx.add_rigid({50, 10}), cx.add({0, 0}, spacer())};
             // 50 + 50 + 2 * 0.25 = 100.5, half a unit too long. With the case above this puts the
             // tolerance at 0.5 or more, but below 1.
             StackLayout(0.25, 0, 1).arrange(cx, kids, LayoutFrame{0, 0, 100, 10});
             return static_cast<double>(cx.overflows.size());
         }, 0},
        {"centred child in a vertical stack", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({40, 10})};
             // Alignment 1 centres across the stack: (100 - 40) / 2 = 30.
             StackLayout(0, 1, 0).arrange(cx, kids, LayoutFrame{0, 0, 100, 10});
             return cx.placed.at(kids[0]).x;
         }, 30},
        {"baseline alignment offsets by the largest baseline", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({10, 20}, {}, 15), cx.add({10, 12}, {}, 9)};
             // Alignment 3 lines up baselines. The largest is 15, so the child with baseline 9
             // moves down by 15 - 9 = 6.
             StackLayout(0, 3, 1).arrange(cx, kids, LayoutFrame{0, 0, 100, 30});
             return cx.placed.at(kids[1]).y;
         }, 6},
        {"baseline alignment: height covers ascent and descent", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({10, 20}, {}, 15), cx.add({10, 12}, {}, 4)};
             // The deepest part below the baseline comes from the shorter child: 12 - 4 = 8
             // against 20 - 15 = 5. Taking the tallest child would give 20, too little.
             return StackLayout(0, 3, 1).measure(cx, kids, {}).height;  // 15 + max(5, 8)
         }, 23},
        {"vertical stack baseline: heights above plus spacing", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({10, 20}), cx.add({10, 12}, {}, 9)};
             // The first child has no baseline, so the second one's is used, shifted by what lies
             // above it: 20 + 4 + 9 = 33.
             return *StackLayout(4, 0, 0).baseline(cx, kids, 100, 100);
         }, 33},
        {"flow: 40 + 10 + 40 fits 100, the third breaks", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({40, 20}), cx.add({40, 20}), cx.add({40, 20})};
             // The arguments start with the gap within a row, 10, and the gap between rows, 5; the
             // last one selects the grid. Two children fill 90, and a third would need 140, so it
             // starts a row at y = 20 + 5 = 25. The second child sits at x = 40 + 10 = 50.
             RowLayout(10, 5, 0, false).arrange(cx, kids, LayoutFrame{0, 0, 100, 100});
             return cx.placed.at(kids[2]).y + cx.placed.at(kids[1]).x;  // 25 + 50
         }, 75},
        {"flow: two rows measure 45 high", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({40, 20}), cx.add({40, 20}), cx.add({40, 20})};
             // Two rows and the gap between them: 20 + 5 + 20 = 45.
             return RowLayout(10, 5, 0, false).measure(cx, kids, SizeProposal{100, std::nullopt}).height;
         }, 45},
        {"flow: 45 + 10 + 45 still fits 100", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({45, 20}), cx.add({45, 20})};
             // The row is exactly 100 long, so the break test must let equality pass; otherwise
             // the height would be 45.
             return RowLayout(10, 5, 0, false).measure(cx, kids, SizeProposal{100, std::nullopt}).height;
         }, 20},
        {"grid: floor(110 / 50) = 2 columns", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({40, 20}), cx.add({30, 20}), cx.add({20, 20})};
             // The widest child sets the column width, 40, and a column with its gap takes 50. The
             // gap is added to the frame's 100 as well, because the last column has none after it:
             // 110 / 50 = 2.2, rounded down to 2.
             RowLayout(10, 0, 0, true).arrange(cx, kids, LayoutFrame{0, 0, 100, 100});
             return cx.placed.at(kids[2]).y;  // the third child starts the second row
         }, 20},
        {"grid: a fill_width child widens the columns to 45", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({40, 20}, fill_width()), cx.add({30, 20})};
             // The column count stays 2, and the width left after the gap is shared: (100 - 10) /
             // 2 = 45. The second column then starts at 45 + 10 = 55 and ends at the frame's edge.
             RowLayout(10, 0, 0, true).arrange(cx, kids, LayoutFrame{0, 0, 100, 100});
             return cx.placed.at(kids[1]).x + cx.placed.at(kids[1]).width;  // 55 + 45
         }, 100},
        {"navigation content in mode 0 with a shown detail pane", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({0, 0}), cx.add({0, 0}), cx.add({0, 0})};
             // The mode and the two pane keys live in borrow cells and have to be set before
             // arrange, which works from them.
             auto nav = nav_layout_new(std::make_shared<BorrowCell<std::unordered_map<NodeKey, Size, NodeKeyHash>>>());
             *nav->display_mode->borrow_mut() = 0;
             *nav->sidebar->borrow_mut() = kids[0];
             *nav->detail->borrow_mut() = kids[1];
             nav->arrange(cx, kids, LayoutFrame{0, 0, 1000, 700});
             // kids[2] is named as neither sidebar nor detail, so it is the content. It gets 459
             // of the 1000, and 541 go to the rest.
             return cx.placed.at(kids[2]).width;
         }, 459},
        {"navigation sidebar is 240 wide", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({0, 0}), cx.add({0, 0})};
             auto nav = nav_layout_new(std::make_shared<BorrowCell<std::unordered_map<NodeKey, Size, NodeKeyHash>>>());
             *nav->display_mode->borrow_mut() = 2;
             *nav->sidebar->borrow_mut() = kids[0];
             nav->arrange(cx, kids, LayoutFrame{0, 0, 1000, 700});
             // 240 + 1000 is more than the frame's width: in mode 2 the sidebar takes nothing away
             // from the content.
             return cx.placed.at(kids[0]).width + cx.placed.at(kids[1]).width;
         }, 1240},
        {"navigation stack in mode 1 gives every child the whole width", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({0, 0})};
             auto nav = nav_layout_new(std::make_shared<BorrowCell<std::unordered_map<NodeKey, Size, NodeKeyHash>>>());
             // No cell is set here, so the case relies on the state nav_layout_new starts with,
             // which has neither sidebar nor detail.
             nav->arrange(cx, kids, LayoutFrame{0, 0, 800, 700});
             return cx.placed.at(kids[0]).width;
         }, 800},
        {"navigation measures 480 wide without a proposal", [] {
             FakeContext cx;
             auto nav = nav_layout_new(std::make_shared<BorrowCell<std::unordered_map<NodeKey, Size, NodeKeyHash>>>());
             const Size s = nav->measure(cx, {}, {});
             // 480 wide and 640 high, the fallback used when neither length is proposed.
             return s.width + s.height;
         }, 1120},
        {"padding adds its insets", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({40, 20})};
             // The insets are given as top, leading, bottom, trailing: the width is 40 + 2 + 4 =
             // 46 and the height 20 + 1 + 3 = 24.
             const Size s = PaddingLayout(1, 2, 3, 4).measure(cx, kids, {});
             return s.width * 1000 + s.height;
         }, 46024},
        {"padding places the child at (leading, top)", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({40, 20})};
             PaddingLayout(1, 2, 3, 4).arrange(cx, kids, LayoutFrame{0, 0, 100, 100});
             // x = 2 and y = 1 give 21; swapped insets would give 12.
             return cx.placed.at(kids[0]).x * 10 + cx.placed.at(kids[0]).y;
         }, 21},
        {"scroll: content height is at least the frame's", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({40, 20})};
             ScrollLayout(0).arrange(cx, kids, LayoutFrame{0, 0, 100, 50});
             // The child is only 20 high, so the frame's 50 wins. The -1 shows that no content
             // size was set.
             return cx.content ? cx.content->height : -1.0;
         }, 50},
        {"scroll measure takes the proposal and the child's height", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({40, 900})};
             // No height is proposed, so the child's full 900 is reported.
             return ScrollLayout(0).measure(cx, kids, SizeProposal{100, std::nullopt}).height;
         }, 900},
        {"fill widens to the proposal on its axis", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({40, 20})};
             const Size s = FillLayout(true, false).measure(cx, kids, SizeProposal{100, 100});
             // Only the width is filled: it grows to 100, while the height stays 20 although 100
             // is offered.
             return s.width * 1000 + s.height;
         }, 100020},
        {"fill keeps the child's length for a NaN proposal", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({40, 20})};
             const double nan = std::numeric_limits<double>::quiet_NaN();
             // The fake child answers its natural 40 by 20 here, and fill must not replace that
             // with NaN. A NaN that got through would fail the comparison, since NaN equals
             // nothing.
             const Size s = FillLayout(true, true).measure(cx, kids, SizeProposal{nan, nan});
             return s.width * 1000 + s.height;
         }, 40020},
        {"fill takes the proposal for a NaN child", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({std::numeric_limits<double>::quiet_NaN(), 20})};
             // The reverse of the case above: the child itself reports NaN, so the proposed 100
             // has to win.
             return FillLayout(true, false).measure(cx, kids, SizeProposal{100, 100}).width;
         }, 100},
        {"frame fixes the width", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({40, 20})};
             return FrameLayout(70.0, std::nullopt).measure(cx, kids, {}).width;
         }, 70},
        {"centre places the child halfway down", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({40, 20})};
             // (50 - 20) / 2 = 15.
             CentreLayout().arrange(cx, kids, LayoutFrame{0, 0, 100, 50});
             return cx.placed.at(kids[0]).y;
         }, 15},
        {"cover sizes every child from its cell", [] {
             FakeContext cx;
             const std::vector<NodeKey> kids{cx.add({40, 20})};
             // The size comes from the shared cell, 300 by 200, and not from the 10 by 10 frame
             // passed to arrange.
             CoverLayout(std::make_shared<BorrowCell<std::optional<Size>>>(Size{300, 200}))
                 .arrange(cx, kids, LayoutFrame{0, 0, 10, 10});
             return cx.placed.at(kids[0]).width;
         }, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An EXPECT, not an ASSERT, so one wrong number does not hide the cases after it. The
        // comparison allows for tiny rounding differences.
        EXPECT_DOUBLE_EQ(c.actual(), c.expected);
    }
}

TEST(LayoutBehaviours, FlattenedChildrenTakeTheirParentsPlace)
{
    FakeContext cx;
    const NodeKey a = cx.add({10, 10});
    const NodeKey b = cx.add({20, 10});
    const NodeKey c = cx.add({30, 10});
    LayoutHints flat;
    flat.flatten = true;
    // The group's own size is 0 by 0, so the room taken in the stack must come from b and c.
    const NodeKey group = cx.add({0, 0}, flat);
    cx.nodes[group].children = {b, c};
    const std::vector<NodeKey> kids{a, group};
    StackLayout(0, 0, 1).arrange(cx, kids, LayoutFrame{0, 0, 100, 10});
    EXPECT_FALSE(cx.placed.contains(group));
    // c follows a and b directly, without spacing: 10 + 20 = 30.
    EXPECT_EQ(cx.placed.at(c).x, 30);
}

}  // namespace
}  // namespace zezi
