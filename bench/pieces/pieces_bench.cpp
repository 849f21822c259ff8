// Pieces on the recording back end.
//
//   BM_BuildAndDispose5000Pieces  a stack of 50 stacks of 99 framed spacers with a
//                                 reactive background each (5,000 pieces, 15,000
//                                 nodes, 4,950 bindings) built under an owner,
//                                 then removed and the owner disposed
//   BM_Rerun10000Bindings/1       10,000 background bindings re-run by one write,
//                                 each pushing a changed colour
//   BM_Rerun10000Bindings/0       the same write with an equal colour: each run
//                                 compares and pushes nothing
#include <benchmark/benchmark.h>

#include <vector>

#include "duro_vereveza/duro_vereveza.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core_testing/manual_loop.hpp"
#include "zezi_core_testing/recording_backend.hpp"
#include "zezi_pieces/containers.hpp"

namespace zp = zezi_pieces;

namespace {

constexpr int kStacks = 50;
constexpr int kPerStack = 99;
constexpr int kBindings = 10'000;

zp::PieceBox tile(const duro_vereveza::Signal<zp::Color>& tint)
{
    return zp::Spacer()
        .frame(zp::FixedFrame{10, 10})
        .background(zp::Source<zp::Color>([tint] { return tint.get(); }));
}

void BM_BuildAndDispose5000Pieces(benchmark::State& state)
{
    zezi::testing::ManualLoop loop;
    auto ft = zezi::testing::install_recording_tree(1200, 800);
    const auto tint = duro_vereveza::signal_new(zp::Color{0, 0, 0, 1});
    for (auto _ : state) {
        const auto owner = duro_vereveza::owner_new();
        const zezi::NodeKey top = duro_vereveza::with_owner(owner, [&] {
            std::vector<zp::PieceBox> stacks;
            for (int s = 0; s < kStacks; ++s) {
                std::vector<zp::PieceBox> tiles;
                for (int t = 0; t < kPerStack; ++t) tiles.push_back(tile(tint));
                stacks.emplace_back(zp::DynStack(std::move(tiles), 2));
            }
            return zp::DynStack(std::move(stacks), 4).build(ft.root);
        });
        zezi::with_tree([&](zezi::UiTree& tree) {
            tree.remove_node(top);
            tree.run_layout();  // releases the removed native views
        });
        duro_vereveza::owner_dispose(owner);
        ft.fake.clear_calls();
    }
    state.counters["pieces"] = kStacks * (kPerStack + 1);
}
BENCHMARK(BM_BuildAndDispose5000Pieces)->Unit(benchmark::kMillisecond);

void BM_Rerun10000Bindings(benchmark::State& state)
{
    const bool changes = state.range(0) != 0;
    zezi::testing::ManualLoop loop;
    auto ft = zezi::testing::install_recording_tree(1200, 800);
    const auto tint = duro_vereveza::signal_new(zp::Color{0, 0, 0, 1});
    const auto owner = duro_vereveza::owner_new();
    duro_vereveza::with_owner(owner, [&] {
        std::vector<zp::PieceBox> tiles;
        for (int i = 0; i < kBindings; ++i) tiles.push_back(tile(tint));
        zp::DynStack(std::move(tiles)).build(ft.root);
    });
    ft.fake.clear_calls();
    double blue = 0;
    for (auto _ : state) {
        if (changes) blue = blue == 0 ? 1 : 0;
        tint.set(zp::Color{0, 0, blue, 1});
        loop.run_until_idle();
        ft.fake.clear_calls();
    }
    duro_vereveza::owner_dispose(owner);
    state.counters["bindings"] = kBindings;
}
BENCHMARK(BM_Rerun10000Bindings)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
