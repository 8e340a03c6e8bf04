// A start of the data folder's stores after a crash that left a lot behind:
// the intake log and the stores made over a folder built beforehand, until
// they serve ("serve_s") and until the log's writer has merged what they
// took into the files ("merged_s"). Shapes:
//   - one conversation with `range(0)` entries only in the log;
//   - `range(0)` commands only in the log (queued, so each also ends);
//   - `range(0)` command files left open (each ends at start).
// Start-up must grow linearly with these numbers. Runs in a memory file
// system (/dev/shm) when there is one, so disk speed does not hide the work.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.hpp"
#include "base/json_writer.hpp"
#include "base/random.hpp"
#include "commands/command_store.hpp"
#include "commands/conversation_record.hpp"
#include "commands/conversation_store.hpp"
#include "commands/intake_log.hpp"

namespace {

using namespace quorvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path scratch_folder() {
  fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string pattern = (base / "quorvane-startup-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

CommandInfo command(CommandStatus status) {
  CommandInfo info;
  info.command_id = "cmd_" + random::uuid();
  info.session_id = "headless-codex";
  info.text = "Summarise the changes in the last commit";
  info.created_at = Date::now();
  info.status = status;
  return info;
}

std::string log_line(std::string_view kind, const std::string& record) {
  return "{\"kind\":\"" + std::string(kind) + "\",\"record\":" + record + "}\n";
}

/// Times the start over `dir` (built by `build`), once per iteration.
template <typename Build>
void time_start(benchmark::State& state, const Build& build) {
  double serve = 0;
  double merged = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = scratch_folder();
    build(dir);
    state.ResumeTiming();
    const auto start = Clock::now();
    {
      IntakeLog log(dir / "intake.log");
      CommandStore commands(dir / "commands", &log);
      ConversationStore conversations(ConversationStore::Options{
          .directory = dir / "conversations",
          .command_running =
              [&commands](const std::string& id) {
                auto info = commands.get(id);
                return info && is_open(info->status);
              },
          .now_ms = nullptr,
          .log = &log});
      serve += std::chrono::duration<double>(Clock::now() - start).count();
      if (!log.flush(std::chrono::minutes(30))) state.SkipWithError("the log was not merged");
      merged += std::chrono::duration<double>(Clock::now() - start).count();
      benchmark::DoNotOptimize(conversations.list(true));
    }
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  state.counters["serve_s"] = serve / static_cast<double>(state.iterations());
  state.counters["merged_s"] = merged / static_cast<double>(state.iterations());
}

void BM_StartOneConversationLogged(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  time_start(state, [n](const fs::path& dir) {
    ConversationRecord record;
    record.id = "conv_" + random::uuid();
    record.agent_id = "codex";
    record.created_at_ms = 1.7e12;
    record.updated_at_ms = 1.7e12;
    record.messages.push_back(ConversationTranscriptEntry{
        .id = "msg_00000000", .role = "user", .text = "hello", .source = std::nullopt, .command_id = std::nullopt,
        .created_at_ms = 1.7e12});
    put(dir / "conversations" / (record.id + ".json"), json::dump(to_json(record)));
    std::string log;
    for (std::int64_t i = 1; i <= n; ++i) {
      ConversationTranscriptEntry entry{.id = "msg_" + random::hex(8),
                                        .role = i % 2 != 0 ? "user" : "assistant",
                                        .text = "message number " + std::to_string(i),
                                        .source = std::nullopt,
                                        .command_id = std::nullopt,
                                        .created_at_ms = 1.7e12 + static_cast<double>(i)};
      std::string r = "{\"conversationId\":\"" + record.id + "\",\"entry\":";
      append_entry(r, entry);
      r += "}";
      log += log_line("conversation", r);
    }
    put(dir / "intake.log", log);
  });
}
BENCHMARK(BM_StartOneConversationLogged)
    ->Arg(8 << 10)
    ->Arg(32 << 10)
    ->Arg(128 << 10)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_StartCommandsOnlyInLog(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  time_start(state, [n](const fs::path& dir) {
    fs::create_directories(dir / "commands");
    std::string log;
    for (std::int64_t i = 0; i < n; ++i) log += log_line("command", encode_command(command(CommandStatus::queued)));
    put(dir / "intake.log", log);
  });
}
BENCHMARK(BM_StartCommandsOnlyInLog)
    ->Arg(8 << 10)
    ->Arg(32 << 10)
    ->Arg(64 << 10)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_StartOpenCommandFiles(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  time_start(state, [n](const fs::path& dir) {
    for (std::int64_t i = 0; i < n; ++i) {
      CommandInfo info = command(CommandStatus::working);
      put(dir / "commands" / (info.command_id + ".json"), encode_command(info));
    }
  });
}
BENCHMARK(BM_StartOpenCommandFiles)
    ->Arg(32 << 10)
    ->Arg(128 << 10)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
