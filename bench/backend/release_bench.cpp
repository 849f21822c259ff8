// Releasing a whole tree at once (a window closing, a page replaced): n lists,
// n navigation views and n elements with gesture reports, all released. Each
// release must cost the same however many elements are left, so 10x the
// elements take 10x the time.
#include <benchmark/benchmark.h>

#include <vector>

#include "rivi_dadu/create.hpp"
#include "rivi_dadu/node_state.hpp"
#include "rivi_dadu/release.hpp"
#include "rivi_dadu/xaml_state.hpp"
#include "rivi_dadu_sys_testing/fake_host.hpp"
#include "zezi_pieces/list.hpp"
#include "zezi_pieces/nav_props.hpp"

namespace {

using namespace rivi_dadu;

std::vector<XamlHandle> build(std::uint32_t n)
{
    const zezi_pieces::ListProps list;
    zezi_pieces::NavProps nav;
    nav.display_mode = 2;
    std::vector<XamlHandle> elements;
    elements.reserve(3 * n);
    for (std::uint32_t i = 0; i < n; ++i) {
        elements.push_back(create_native(nullptr, "zezi.list", &list, NodeKey{i, 1}));
        elements.push_back(create_native(nullptr, "zezi.nav", &nav, NodeKey{i, 2}));
        const XamlHandle panel = from_host(zezi_xaml_container_new());
        enable_gesture(panel, NodeKey{i, 3}, zezi::GestureKind::Tap);
        enable_gesture(panel, NodeKey{i, 3}, zezi::GestureKind::Drag);
        elements.push_back(panel);
    }
    return elements;
}

void release_many(benchmark::State& state)
{
    rivi_dadu_sys::testing::FakeHost host;
    const auto n = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<XamlHandle> elements = build(n);
        (void)host.take_calls();
        state.ResumeTiming();
        for (const XamlHandle element : elements) release_native(element);
        state.PauseTiming();
        (void)host.take_calls();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 3 * n);
}
BENCHMARK(release_many)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
