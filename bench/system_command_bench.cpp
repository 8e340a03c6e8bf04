// Latency of starting and collecting one short child program through the
// process runner, with and without a widened search path.
#include <benchmark/benchmark.h>

#include <chrono>

#include "agents/system_command.hpp"

namespace {

void BM_RunTrue(benchmark::State& state) {
  for (auto _ : state) {
    auto out = quorvane::SystemCommand::run("/bin/true", {}, std::chrono::seconds(10));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RunTrue)->Unit(benchmark::kMicrosecond);

void BM_RunTrueWidenedPath(benchmark::State& state) {
  const std::vector<std::string> extra = {"/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin"};
  for (auto _ : state) {
    auto out = quorvane::SystemCommand::run("/bin/true", {}, std::chrono::seconds(10), extra);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RunTrueWidenedPath)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
