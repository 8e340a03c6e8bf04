// Wall time of one forced discovery scan with four stand-in tools whose
// version probe takes 0.5 s each. The four run in parallel, so a scan should
// take about as long as one probe (well under a second), not four.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "agents/agent_discovery.hpp"

namespace {

class StandInTools {
 public:
  StandInTools() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-bench-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(root_ / "bin");
    for (const char* name : {"opencode", "claude", "codex", "pi"}) {
      auto path = root_ / "bin" / name;
      std::ofstream(path) << "#!/bin/sh\nsleep 0.5\necho \"" << name << " 1.0.0\"\n";
      ::chmod(path.c_str(), 0755);
    }
    // An empty HOME keeps the conventional search paths free of real tools.
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("PATH", ((root_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  }
  ~StandInTools() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  std::filesystem::path root_;
};

void BM_ForcedDiscoveryScan(benchmark::State& state) {
  StandInTools tools;
  quorvane::AgentDiscovery discovery;
  for (auto _ : state) {
    auto found = discovery.discover(true);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_ForcedDiscoveryScan)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
