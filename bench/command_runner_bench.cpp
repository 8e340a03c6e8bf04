// The command runner watching a screen that has gone quiet: CPU time of the
// whole process per second of watching (the runner's polling, rendering and
// extraction, plus the terminal reader), with a plain stand-in program in
// the pseudo-terminal. Runs in a temporary HOME.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "commands/command_runner.hpp"
#include "terminal/pty_manager.hpp"
#include "support/test_paths.hpp"

namespace {

using namespace quorvane;

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_WatchIdleScreen(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-bench-XXXXXX").string();
  std::filesystem::path home = ::mkdtemp(pattern.data());
  ::setenv("HOME", home.c_str(), 1);
  const std::string program = quorvane::test::fixtures_dir() + "/commands/plain_terminal.sh";
  PTYManager holder;
  SessionManager::Options o;
  o.directory = home / ".quorvane";
  o.make_agent = [&] {
    OpenCodeAgent::Options a;
    a.data_directory = home / ".quorvane";
    a.locate = [program](const std::string&) { return std::optional<std::string>(program); };
    return std::make_shared<OpenCodeAgent>(holder, std::move(a));
  };
  SessionManager manager(holder, std::move(o));
  if (!manager.start_session().ok) {
    state.SkipWithError("the stand-in did not start");
    return;
  }
  CommandStore store(home / "commands");
  ConversationStore conversations(ConversationStore::Options{home / "conversations", {}, {}});
  CommandRunner::Options r;
  r.session_manager = &manager;
  r.store = &store;
  r.conversations = &conversations;
  CommandRunner runner(std::move(r));

  double cpu_per_second = 0;
  for (auto _ : state) {
    AgentResponse sent = runner.submit("watch this", std::nullopt, std::string("opencode"));
    // Skip the paste and the answer; then measure while the screen is quiet.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    double before = cpu_seconds();
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu_per_second = (cpu_seconds() - before) / elapsed;
    while (store.get(sent.command_id.value_or("")) && is_open(store.get(*sent.command_id)->status)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  state.counters["cpu_ms_per_s"] = cpu_per_second * 1000.0;
  manager.stop_session();
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_WatchIdleScreen)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
