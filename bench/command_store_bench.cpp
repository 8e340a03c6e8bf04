// Storing a new queued command record, the work between a submission and
// its "queued" answer (target under 2 ms); and a start after a crash that
// left many commands open, which ends them all before anything is served.
// Runs in a temporary folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/random.hpp"
#include "commands/command_store.hpp"
#include "commands/intake_log.hpp"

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

// Opening the command store over `range(0)` records left open (with the
// intake log, as the service has it) until the store is ready to serve;
// the log's writer then brings the files up to date outside the timing.
// On ext4 (virtual disk) with 1,000 open records: about 12 ms, where one
// synced file write per record took about 1 s (100 records: 2 ms and 85 ms).
void BM_StartAfterOpenCommands(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-bench-XXXXXX").string();
  std::filesystem::path dir = ::mkdtemp(pattern.data());
  const std::filesystem::path folder = dir / "commands";
  std::vector<std::pair<std::filesystem::path, std::string>> open_files;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    CommandInfo info;
    info.command_id = "cmd_" + random::uuid();
    info.session_id = "headless-codex";
    info.text = "Summarise the changes in the last commit";
    info.created_at = Date::now();
    info.status = CommandStatus::working;
    open_files.emplace_back(folder / (info.command_id + ".json"), encode_command(info));
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(folder);
    for (const auto& [path, text] : open_files) (void)files::write_atomically(path, text);
    state.ResumeTiming();
    {
      IntakeLog log(dir / "intake.log");
      CommandStore store(folder, &log);
      benchmark::DoNotOptimize(store.get(open_files.front().first.stem().string()));
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StartAfterOpenCommands)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
