// Inline markdown on adversarial inputs: forty nested open brackets before one
// link, and long runs of alternating unmatched markers. Forty brackets must stay
// far below 10 ms, and ten times the input about ten times the time.
#include <benchmark/benchmark.h>

#include <string>

#include "zezi_spec/markdown.hpp"

namespace {

void nested_brackets(benchmark::State& state)
{
    const std::string input = std::string(static_cast<std::size_t>(state.range(0)), '[') + "a](b)";
    for (auto _ : state) benchmark::DoNotOptimize(zezi_spec::parse_inline_markdown(input));
}
BENCHMARK(nested_brackets)->Arg(40)->Arg(400)->Unit(benchmark::kMicrosecond);

void alternating_markers(benchmark::State& state)
{
    std::string input;
    for (int i = 0; i < state.range(0); ++i) input += i % 2 ? "_[" : "*`~~";
    for (auto _ : state) benchmark::DoNotOptimize(zezi_spec::parse_inline_markdown(input));
}
BENCHMARK(alternating_markers)->Arg(40)->Arg(400)->Unit(benchmark::kMicrosecond);

void plain_paragraph(benchmark::State& state)
{
    const std::string input = "Some **bold** and *italic* text with a [link](https://example.org) and `code`. ";
    std::string text;
    for (int i = 0; i < 20; ++i) text += input;
    for (auto _ : state) benchmark::DoNotOptimize(zezi_spec::parse_inline_markdown(text));
}
BENCHMARK(plain_paragraph)->Unit(benchmark::kMicrosecond);

}  // namespace
