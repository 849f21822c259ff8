// Canvas scenes: a long path text read with and without its cache key (a key
// makes every later render a lookup), a scatter of 10,000 repeated records,
// and the radial gradient bitmap, which is painted anew for every gradient.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "shim/scene.hpp"

namespace {

using namespace rivi_dadu_sys::scene;

std::string long_path(int segments)
{
    std::string text = "M 0 0";
    for (int i = 0; i < segments; ++i) text += " L " + std::to_string(i) + ".5 " + std::to_string(i % 97) + ".25";
    return text + " Z";
}

void path_record(benchmark::State& state)
{
    const double key = double(state.range(1));
    const std::vector<double> record{double(RecordKind::FillPath), key, 0, 0, 0, 0, 0, 0, 4278190080.0};
    const std::string text = long_path(int(state.range(0)));
    SceneCaches caches;
    for (auto _ : state) benchmark::DoNotOptimize(read_scene(record, text, caches));
}
BENCHMARK(path_record)->Args({1000, 0})->Args({1000, 42})->Unit(benchmark::kMicrosecond);

void scatter(benchmark::State& state)
{
    const int points = int(state.range(0));
    std::vector<double> numbers{double(RecordKind::RepeatCount), double(points), 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < points; i += 4) {
        numbers.push_back(double(RecordKind::RepeatPoints));
        for (int k = 0; k < 4; ++k) {
            numbers.push_back(i + k);
            numbers.push_back((i + k) % 300);
        }
    }
    const std::vector<double> dot{double(RecordKind::FillEllipse), -2, -2, 4, 4, 0, 0, 0, 4278190335.0};
    numbers.insert(numbers.end(), dot.begin(), dot.end());
    SceneCaches caches;
    for (auto _ : state) benchmark::DoNotOptimize(read_scene(numbers, "", caches));
}
BENCHMARK(scatter)->Arg(10000)->Unit(benchmark::kMillisecond);

void radial_bitmap(benchmark::State& state)
{
    const std::vector<GradientStop> stops{{0, 0xFFFFFFFFu}, {0.5f, 0xFF808080u}, {1, 0xFF000000u}};
    for (auto _ : state) benchmark::DoNotOptimize(radial_gradient_pixels({0.5, 0.5}, 0.5, stops));
}
BENCHMARK(radial_bitmap)->Unit(benchmark::kMillisecond);

}  // namespace
