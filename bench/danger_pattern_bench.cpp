// The danger rules over one chat message: a 4 KiB ordinary message (target
// under 50 µs) and 8 MiB adversarial single lines (target under 1 s).
#include <benchmark/benchmark.h>

#include <string>

#include "commands/danger_pattern.hpp"

namespace {

using namespace quorvane;

std::string ordinary(std::size_t size) {
  const std::string line = "Please refactor the parser in src/lib so it handles nested quotes and add tests.\n";
  std::string out;
  while (out.size() < size) out += line;
  out.resize(size);
  return out;
}

void BM_Detect4KiB(benchmark::State& state) {
  std::string text = ordinary(4096);
  for (auto _ : state) benchmark::DoNotOptimize(DangerPattern::detect(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_Detect4KiB);

void BM_DetectAdversarial8MiB(benchmark::State& state) {
  std::string text;
  const std::string unit = state.range(0) == 0 ? "curl " : "r";
  if (state.range(0) == 1) text = "rm -";
  while (text.size() < (8u << 20)) text += unit;
  if (state.range(0) == 1) text += " /";
  for (auto _ : state) benchmark::DoNotOptimize(DangerPattern::detect(text));
}
BENCHMARK(BM_DetectAdversarial8MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
