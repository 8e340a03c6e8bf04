// Storing a new queued command record, the work between a submission and
// its "queued" answer (target under 2 ms). Runs in a temporary folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "base/random.hpp"
#include "commands/command_store.hpp"

namespace {

using namespace quorvane;

void BM_SaveQueuedRecord(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-bench-XXXXXX").string();
  std::filesystem::path dir = ::mkdtemp(pattern.data());
  {
    CommandStore store(dir / "commands");
    for (auto _ : state) {
      CommandInfo info;
      info.command_id = "cmd_" + random::uuid();
      info.session_id = "headless-codex";
      info.text = "Summarise the changes in the last commit";
      info.created_at = Date::now();
      store.save(info);
    }
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SaveQueuedRecord)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
