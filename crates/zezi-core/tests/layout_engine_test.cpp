// The layout engine over the recording back end: cache keys, the measure and
// baseline caches, frames relative to the nearest native ancestor, the frame
// tolerance, mirroring, and the tree-level pass over layout roots.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tree_support.hpp"
#include "zezi_core/theme.hpp"

namespace zezi {
namespace {

using testing::install_recording_tree;
using testing::on_fresh_thread;

// A leaf of a given natural size that counts its measures.
struct CountingLeaf final : LayoutBehaviour {
    Size natural;
    // Goes up only when the engine really asks the leaf, so an answer from the measure cache
    // leaves it as it was. Tests read it as the number of cache misses.
    int measures = 0;
    explicit CountingLeaf(Size n) : natural(n) {}
    Size measure(LayoutContext&, std::span<const NodeKey>, SizeProposal) override
    {
        ++measures;
        return natural;
    }
    void arrange(LayoutContext&, std::span<const NodeKey>, LayoutFrame) override {}
};

// Places its only child at a fixed frame, mirrored or not.
struct PlaceAt final : LayoutBehaviour {
    // Relative to this node's own origin, not to the window or to a native view.
    LayoutFrame at;
    bool mirrored = true;
    Size measure(LayoutContext&, std::span<const NodeKey>, SizeProposal p) override
    {
        // Takes all the space it is offered, and zero along an axis with no proposal. A holder
        // under the root therefore ends up as wide as the root, which the mirroring test relies
        // on.
        return Size{p.width.value_or(0), p.height.value_or(0)};
    }
    void arrange(LayoutContext& cx, std::span<const NodeKey> children, LayoutFrame) override
    {
        // front() on an empty span is undefined, and a holder can be arranged before it has a
        // child.
        if (children.empty()) return;
        if (mirrored)
            cx.arrange_child(children.front(), at);
        else
            cx.arrange_child_unmirrored(children.front(), at);
    }
};

// Creates a node and attaches it under the parent in one step. The defaults give a layout-only
// node; tests that need a native view pass a native kind together with realise set to true.
NodeKey add_node(UiTree& t, NodeKey parent, std::shared_ptr<LayoutBehaviour> layout, std::string_view kind = "zezi.layout",
                 bool realise = false)
{
    const NodeKey key = t.create_node(kind, nullptr, std::move(layout), {}, realise, false, {});
    t.attach_child(parent, key);
    return key;
}

TEST(LayoutEngine, CacheKeysRoundToTenths)
{
    // All bits set. An absent length, an infinite one and one whose tenths do not fit in 64 bits
    // share this key.
    constexpr std::uint64_t kAll = ~std::uint64_t{0};
    struct Case {
        const char* name;
        std::optional<double> length;
        std::uint64_t key;
    };
    // The key is the length times ten, rounded to the nearest whole number: 100.04 gives 1000.4
    // and so 1000, while 100.05 gives 1000.5 and so 1001. Negative and NaN lengths both become 0.
    // 2^64 / 10 is the overflow case, as its tenths are one more than the largest 64-bit value.
    for (const Case c : {Case{"100.04", 100.04, 1000}, Case{"100.0", 100.0, 1000}, Case{"100.05", 100.05, 1001},
                         Case{"0.05 rounds away from zero", 0.05, 1}, Case{"negative", -3.0, 0},
                         Case{"NaN", std::numeric_limits<double>::quiet_NaN(), 0},
                         Case{"infinite", std::numeric_limits<double>::infinity(), kAll},
                         Case{"2^64 / 10", 1844674407370955161.6, kAll}, Case{"absent", std::nullopt, kAll}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(layout_cache_key(c.length), c.key);
    }
}

// Walks one node through hits, misses, a full cache and an invalidation. The proposals build on
// each other, so inserting or moving one changes the counts expected after it.
TEST(LayoutEngine, MeasureCacheSharesTenthsAndHoldsFourEntries)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto leaf = std::make_shared<CountingLeaf>(Size{10, 10});
        const NodeKey key = with_tree([&](UiTree& t) { return add_node(t, ft.root, leaf); });
        with_tree([&](UiTree&) {
            NativeTree& tree = ft.tree;
            tree.measure_node(key, SizeProposal{100.0, std::nullopt});
            // 100.0 and 100.04 both have the width key 1000, so the second call is answered from
            // the cache.
            tree.measure_node(key, SizeProposal{100.04, std::nullopt});
            EXPECT_EQ(leaf->measures, 1);
            // Width key 1001, the second entry.
            tree.measure_node(key, SizeProposal{100.05, std::nullopt});
            EXPECT_EQ(leaf->measures, 2);
            tree.measure_node(key, SizeProposal{std::numeric_limits<double>::infinity(), std::nullopt});
            tree.measure_node(key, SizeProposal{});
            EXPECT_EQ(leaf->measures, 3);  // infinite and absent share an entry
            // Both lengths turn into key 0, which is a pair not seen before: the fourth measure
            // and the fourth entry.
            tree.measure_node(key, SizeProposal{-1.0, std::numeric_limits<double>::quiet_NaN()});
            EXPECT_EQ(tree.node(key)->measure_cache.size(), 4u);
            // A fifth distinct pair finds the cache full. The size drops to 1 because the old
            // entries are cleared together and the new one goes in alone, instead of one old entry
            // being replaced.
            tree.measure_node(key, SizeProposal{5.0, 5.0});
            EXPECT_EQ(tree.node(key)->measure_cache.size(), 1u);
            // After invalidation the same proposal must reach the leaf again. That is the sixth
            // measure: three up to the infinite width, one for the zero keys, and two for 5 by 5.
            tree.invalidate_layout(key);
            tree.measure_node(key, SizeProposal{5.0, 5.0});
            EXPECT_EQ(leaf->measures, 6);
            // A key that names no node is answered with an empty size and no baseline instead of
            // failing, and neither call adds to the leaf's count.
            EXPECT_EQ(tree.measure_node(NodeKey{99, 99}, SizeProposal{}), Size{});
            EXPECT_EQ(tree.node_baseline(NodeKey{99, 99}, 1, 1), std::nullopt);
        });
    });
}

TEST(LayoutEngine, BaselineCacheHoldsOneEntry)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        ft.fake.script.baseline = 12;
        const NodeKey label = with_tree([&](UiTree& t) {
            return add_node(t, ft.root, std::make_shared<NativeLayout>(), "zezi.label", true);
        });
        with_tree([&](UiTree&) {
            NativeTree& tree = ft.tree;
            tree.measure_node(label, SizeProposal{});  // clears needs_measure
            EXPECT_EQ(tree.node_baseline(label, 100, 20), 12.0);
            // 100.02 rounds to the same tenth as 100, so the back end is not asked again and the
            // call count stays at 1.
            EXPECT_EQ(tree.node_baseline(label, 100.02, 20), 12.0);
            EXPECT_EQ(ft.fake.calls_named("native_baseline").size(), 1u);
            // Width 50 has another key, so this is a miss. The scripted baseline is 12 for any
            // size, which is why the call count, not the value, tells a hit from a miss.
            EXPECT_EQ(tree.node_baseline(label, 50, 20), 12.0);
            EXPECT_EQ(ft.fake.calls_named("native_baseline").size(), 2u);
        });
    });
}

TEST(LayoutEngine, FramesArePushedOnlyWhenTheyMoveMoreThanAQuarterPixel)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        double width = 100;
        // Captures width by reference, so each step below can change the label's natural size
        // without touching the node.
        ft.fake.script.measure = [&](XamlHandle, std::string_view, SizeProposal) { return Size{width, 20}; };
        const NodeKey label = with_tree([&](UiTree& t) {
            return add_node(t, ft.root, std::make_shared<NativeLayout>(), "zezi.label", true);
        });
        // Lays the label out at a new width and returns how many frames have been pushed since the
        // test began. The count is cumulative, as the recorded calls are not cleared between
        // steps.
        const auto pushes_after = [&](double w) {
            width = w;
            with_tree([&](UiTree& t) {
                // Without this the measure cache would go on answering with the old width and no
                // step would move the frame.
                t.invalidate_layout(label);
                t.run_layout();
            });
            return ft.fake.calls_named("set_native_frame").size();
        };
        struct Step {
            double width;
            std::size_t pushes;
        };
        // The first layout always pushes. 100.2 is only 0.2 away and is held back; 100.5 is
        // pushed. 100.75 differs from 100.5 by exactly 0.25, which is not more than the tolerance,
        // so nothing is sent; 101.1 is past it again. The quarter steps are exact in binary, so
        // the boundary case does not depend on rounding.
        for (const Step s : {Step{100, 1}, Step{100.2, 1}, Step{100.5, 2}, Step{100.75, 2}, Step{101.1, 3}}) {
            SCOPED_TRACE(s.width);
            EXPECT_EQ(pushes_after(s.width), s.pushes);
        }
        // An unchanged layout makes no native calls at all.
        ft.fake.clear_calls();
        // request_layout asks for a pass without dropping any cache, so the pass runs but finds
        // its sizes and frames already known.
        with_tree([](UiTree& t) {
            t.request_layout();
            t.run_layout();
        });
        EXPECT_TRUE(ft.fake.calls_named("set_native_frame").empty());
        EXPECT_TRUE(ft.fake.calls_named("native_measure").empty());
    });
}

// Builds root, layout-only node, scroll view, layout-only node, label. Each layout-only level adds
// its offset to the frames below it until a native view takes over as the new origin.
TEST(LayoutEngine, FramesAreRelativeToTheNearestNativeAncestor)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        ft.fake.script.measure = [](XamlHandle, std::string_view, SizeProposal) { return Size{30, 20}; };
        auto outer = std::make_shared<PlaceAt>();
        outer->at = LayoutFrame{5, 7, 200, 100};
        auto inner = std::make_shared<PlaceAt>();
        inner->at = LayoutFrame{10, 20, 50, 30};
        NodeKey scroll, label;
        with_tree([&](UiTree& t) {
            const NodeKey a = add_node(t, ft.root, outer);
            scroll = add_node(t, a, inner, "zezi.scroll", true);
            auto innermost = std::make_shared<PlaceAt>();
            innermost->at = LayoutFrame{1, 2, 3, 4};
            const NodeKey b = add_node(t, scroll, innermost);
            label = add_node(t, b, std::make_shared<NativeLayout>(), "zezi.label", true);
            t.run_layout();
        });
        // The scroll view sits at its layout-only parent's origin plus its own.
        EXPECT_EQ(ft.tree.node_frame(scroll), (LayoutFrame{5, 7, 200, 100}));
        // Below a native view positions restart at that view.
        EXPECT_EQ(ft.tree.node_frame(label), (LayoutFrame{11, 22, 3, 4}));
        // One push for the scroll view and one for the label. The two layout-only nodes have no
        // view to move.
        EXPECT_EQ(ft.fake.calls_named("set_native_frame").size(), 2u);  // the root pushes nothing
    });
}

TEST(LayoutEngine, RightToLeftMirrorsArrangeChildOnly)
{
    struct Case {
        const char* name;
        std::uint8_t direction;
        bool mirrored;
        double x;
    };
    // In the mirrored case the holder is 100 wide, and a child at x 10 with width 20 lands at 100
    // - 10 - 20 = 70. The other two cases keep x at 10, one because the call opts out of mirroring
    // and one because the direction is left to right.
    for (const Case c : {Case{"rtl, arrange_child", 1, true, 70}, Case{"rtl, unmirrored", 1, false, 10},
                         Case{"ltr, arrange_child", 0, true, 10}}) {
        SCOPED_TRACE(c.name);
        on_fresh_thread([&] {
            set_layout_direction(c.direction);
            auto ft = install_recording_tree(100, 50);
            auto place = std::make_shared<PlaceAt>();
            place->at = LayoutFrame{10, 0, 20, 10};
            place->mirrored = c.mirrored;
            NodeKey child;
            with_tree([&](UiTree& t) {
                const NodeKey holder = add_node(t, ft.root, place);
                child = add_node(t, holder, std::make_shared<NativeLayout>(), "zezi.label", true);
                t.run_layout();
            });
            EXPECT_EQ(ft.tree.node_frame(child)->x, c.x);
        });
    }
}

TEST(LayoutEngine, LayoutRootsAndCoversNeverPushTheirOwnFrame)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto place = std::make_shared<PlaceAt>();
        place->at = LayoutFrame{3, 4, 10, 10};
        NodeKey cover, label;
        with_tree([&](UiTree& t) {
            auto at = std::make_shared<PlaceAt>();
            at->at = LayoutFrame{50, 60, 100, 100};
            const NodeKey holder = add_node(t, ft.root, at);
            cover = add_node(t, holder, place, "zezi.cover", true);
            label = add_node(t, cover, std::make_shared<NativeLayout>(), "zezi.label", true);
            t.run_layout();
        });
        const XamlHandle cover_view = *ft.fake.view_of(cover);
        // The opening bracket and the comma enclose the handle, so view 1 is not mistaken for view
        // 12.
        for (const std::string& call : ft.fake.calls_named("set_native_frame"))
            EXPECT_EQ(call.find(fmt::format("set_native_frame({},", cover_view.value)), std::string::npos) << call;
        // The cover's frame is still computed and kept on the node; only the native push is left
        // out.
        EXPECT_EQ(ft.tree.node_frame(cover), (LayoutFrame{50, 60, 100, 100}));
        // The cover counts as a native ancestor, so the label's frame starts from it and leaves
        // out the 50, 60 of the cover itself.
        EXPECT_EQ(ft.tree.node_frame(label), (LayoutFrame{3, 4, 10, 10}));
        // The one push is the label's.
        EXPECT_EQ(ft.fake.calls_named("set_native_frame").size(), 1u);
    });
}

TEST(LayoutEngine, ACanvasHearsOfItsSizeOnlyWhenItChanges)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        double width = 100;
        ft.fake.script.measure = [&](XamlHandle, std::string_view, SizeProposal) { return Size{width, 40}; };
        std::vector<Size> heard;
        const NodeKey canvas = with_tree([&](UiTree& t) {
            const NodeKey key = add_node(t, ft.root, std::make_shared<NativeLayout>(), "zezi.canvas", true);
            // The handler hears every event kind sent to the canvas, so it keeps only the resizes.
            t.add_handler(key, make_handler([&](const NativeEventKind& kind) {
                if (const auto* r = std::get_if<ev::Resized>(&kind)) heard.push_back(Size{r->width, r->height});
            }));
            return key;
        });
        // 100.1 stays within the frame tolerance of 100, so three layouts give only two resize
        // events.
        for (const double w : {100.0, 100.1, 120.0}) {
            width = w;
            with_tree([&](UiTree& t) {
                t.invalidate_layout(canvas);
                t.run_layout();
            });
        }
        EXPECT_EQ(heard, (std::vector<Size>{{100, 40}, {120, 40}}));
    });
}

TEST(LayoutEngine, RunLayoutWalksEveryRootOnceAndThenRestsUntilAsked)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree(800, 600);
        auto leaf = std::make_shared<CountingLeaf>(Size{10, 10});
        NodeKey second;
        with_tree([&](UiTree& t) {
            second = t.open_window(WindowConfig{"Second", 300, 200}, 0).key;
            // The leaf sits under the second window, so its count shows that run_layout reaches
            // roots other than the first.
            add_node(t, second, leaf);
            t.run_layout();
            EXPECT_EQ(leaf->measures, 1);
            t.run_layout();  // nothing asked: nothing done
            // Setting the size a root already has must not cause a new measure.
            t.set_root_size(second, 300, 200);
            t.run_layout();
            EXPECT_EQ(leaf->measures, 1);
            // The new width changes the proposal's key from 3000 to 3100, so the cached size no
            // longer answers and the leaf is measured a second time.
            t.set_root_size(second, 310, 200);
            t.run_layout();
            EXPECT_EQ(leaf->measures, 2);
        });
        EXPECT_EQ(ft.tree.node_frame(second), (LayoutFrame{0, 0, 310, 200}));
    });
}

}  // namespace
}  // namespace zezi
