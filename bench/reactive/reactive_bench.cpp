// Costs of the reactive runtime's hot paths: one signal write followed by the
// drain that re-runs its effect, and the drain of a wave of 10,000 effects.

#include <benchmark/benchmark.h>

#include <vector>

#include "duro_vereveza/duro_vereveza.hpp"

namespace {

using namespace duro_vereveza;

void BM_SignalWriteAndEffectRerun(benchmark::State& state)
{
    const OwnerKey scope = owner_new();
    const auto value = with_owner(scope, [] { return signal_new(0); });
    long long sum = 0;
    with_owner(scope, [&] { (void)effect_new([&] { sum += value.get(); }, 1); });
    int i = 0;
    for (auto _ : state) {
        value.set(++i);
        drain_turn();
    }
    benchmark::DoNotOptimize(sum);
    owner_dispose(scope);
}
BENCHMARK(BM_SignalWriteAndEffectRerun);

void BM_DrainOfManyEffects(benchmark::State& state)
{
    const auto count = static_cast<int>(state.range(0));
    const OwnerKey scope = owner_new();
    const auto source = with_owner(scope, [] { return signal_new(0); });
    long long sum = 0;
    with_owner(scope, [&] {
        for (int i = 0; i < count; ++i) {
            // Alternate classes and depths so the wave sort has work to do.
            const OwnerKey owner = (i % 3 == 0) ? owner_new() : current_owner();
            with_owner(owner, [&] { (void)effect_new([&] { sum += source.get(); }, static_cast<std::uint8_t>(i % 2)); });
        }
    });
    int i = 0;
    for (auto _ : state) {
        source.set(++i);
        drain_turn();
    }
    state.SetItemsProcessed(state.iterations() * count);
    benchmark::DoNotOptimize(sum);
    owner_dispose(scope);
}
BENCHMARK(BM_DrainOfManyEffects)->Arg(10'000);

}  // namespace
