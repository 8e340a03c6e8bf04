// Wall time of the environment probe: the login shell with the NVM preamble
// and the probe script (target well under 1 s). Runs with HOME pointed at an
// empty temporary folder so the real home folder is never read.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "environment/environment_probe.hpp"

namespace {

void BM_ProbeEnvironment(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  ::setenv("HOME", pattern.c_str(), 1);
  for (auto _ : state) {
    auto values = quorvane::EnvironmentSetup::probe_environment();
    benchmark::DoNotOptimize(values);
    if (values.empty()) state.SkipWithError("the probe gave nothing");
  }
  std::error_code ec;
  std::filesystem::remove_all(pattern, ec);
}
BENCHMARK(BM_ProbeEnvironment)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
