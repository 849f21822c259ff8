// Filling a label with styled runs, one host call per run as the back end does,
// until the label shows them (one turn of the main loop). The fill must be linear
// in the runs: 10x the runs take about 10x the time. Laying the text out is
// Pango's and not measured: the label is in no window. Needs a display (run
// under xvfb-run).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include <glib.h>

#include "rivi_dadu_sys/zezi_xaml.h"

namespace {

ZeziHostWindow main_window()
{
    static const ZeziHostWindow window = [] {
        setenv("GDK_BACKEND", "x11", 1);
        setenv("GSK_RENDERER", "cairo", 1);
        setenv("GTK_A11Y", "none", 1);
        return zezi_xaml_window_new("Label bench", 800, 600, 0, 0);
    }();
    return window;
}

void label_fill(benchmark::State& state)
{
    if (!main_window()) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    const ZeziXamlHandle label = zezi_xaml_label_new("");
    const auto runs = state.range(0);
    for (auto _ : state) {
        zezi_xaml_label_runs_begin(label, 1);
        for (std::int64_t i = 0; i < runs; ++i) {
            const bool styled = i % 2 == 1;
            zezi_xaml_label_runs_add(label, styled ? "match" : " some words between <matches> ",
                                     styled ? ZEZI_XAML_RUN_BOLD | ZEZI_XAML_RUN_BACKGROUND : 0, 0, 0xFFFFFF00u,
                                     1000, i % 50 == 7 ? "https://example.org/" : "");
        }
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
    zezi_xaml_release(label);
    state.SetItemsProcessed(state.iterations() * runs);
}
BENCHMARK(label_fill)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
