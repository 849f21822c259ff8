// Layout of a 10,000-node tree (a vertical stack of 100 rows, each a horizontal
// stack of 99 native labels): the first full pass, and the pass after one leaf
// changed size, which should only touch that leaf's row.
#include <benchmark/benchmark.h>

#include "zezi_core/layout.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/tree.hpp"
#include "zezi_core_testing/recording_backend.hpp"

namespace {

// Both benchmarks build the same tree over a recording backend, whose scripted measure function
// stands in for native labels. One clears the cached state of each node before every pass; the
// other lays the tree out once, then invalidates a single leaf per iteration. 9,900 leaves, 100
// rows and the column make 10,001 nodes below the root.
constexpr int kRows = 100;
constexpr int kLeavesPerRow = 99;

struct Built {
    zezi::testing::FakeTree ft;
    zezi::NodeKey changing_leaf;
    zezi::XamlHandle changing_view;
};

// The measure script keeps a reference to `changing_width`, not its value, so the caller's
// variable must outlive every layout of the tree.
Built build(double& changing_width)
{
    auto ft = zezi::testing::install_recording_tree(1200, 800);
    Built out{ft, {}, {}};
    ft.fake.script.measure = [&out, &changing_width](zezi::XamlHandle view, std::string_view, zezi::SizeProposal) {
        return view == out.changing_view ? zezi::Size{changing_width, 14} : zezi::Size{11, 14};
    };
    zezi::with_tree([&](zezi::UiTree& t) {
        const auto column = t.create_node("zezi.stack", nullptr, std::make_shared<zezi::StackLayout>(2, 0, 0), {},
                                          false, false, {});
        t.attach_child(ft.root, column);
        for (int r = 0; r < kRows; ++r) {
            const auto row = t.create_node("zezi.stack", nullptr, std::make_shared<zezi::StackLayout>(4, 3, 1), {},
                                           false, false, {});
            t.attach_child(column, row);
            for (int i = 0; i < kLeavesPerRow; ++i) {
                const auto leaf = t.create_node("zezi.label", nullptr, std::make_shared<zezi::NativeLayout>(), {},
                                                true, false, {});
                t.attach_child(row, leaf);
                // Picks row 50 and leaf 49, counted from zero: the middle of the tree, with 49
                // leaves on either side in its row.
                if (r == kRows / 2 && i == kLeavesPerRow / 2) out.changing_leaf = leaf;
            }
        }
    });
    out.changing_view = *ft.fake.view_of(out.changing_leaf);
    return out;
}

// The walk that resets the nodes runs inside the timed loop, so its cost is part of the result.
void BM_FullLayout(benchmark::State& state)
{
    double width = 11;
    Built b = build(width);
    for (auto _ : state) {
        zezi::with_tree([&](zezi::UiTree&) {
            // Forget every cache and frame, as on the first pass.
            b.ft.tree.nodes.for_each([](zezi::TreeNode& n) {
                n.needs_measure = true;
                n.measure_cache.clear();
                n.frame.reset();
            });
            b.ft.tree.needs_layout = true;
            b.ft.tree.run_layout();
        });
        // The backend records its calls; without this the record would grow with every iteration.
        b.ft.fake.clear_calls();
    }
    state.counters["nodes"] = static_cast<double>(b.ft.tree.nodes.live_count());
}
BENCHMARK(BM_FullLayout)->Unit(benchmark::kMillisecond);

void BM_RelayoutAfterOneLeafChanged(benchmark::State& state)
{
    double width = 11;
    Built b = build(width);
    // Fills the caches and frames before timing, so that the loop measures only passes after a
    // change.
    zezi::with_tree([](zezi::UiTree& t) { t.run_layout(); });
    bool wide = false;
    for (auto _ : state) {
        wide = !wide;
        // Alternates 30 and 11, starting from the 11 of the first layout, so each iteration brings
        // a real change of size.
        width = wide ? 30 : 11;
        zezi::with_tree([&](zezi::UiTree& t) {
            // Writing `width` tells the tree nothing; the leaf has to be invalidated before the
            // layout runs.
            t.invalidate_layout(b.changing_leaf);
            t.run_layout();
        });
        b.ft.fake.clear_calls();
    }
}
BENCHMARK(BM_RelayoutAfterOneLeafChanged)->Unit(benchmark::kMicrosecond);

}  // namespace
