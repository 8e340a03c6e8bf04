// Appending one message with 1,000 conversations on disk (target under
// 5 ms): the conversation's file and the index of all summaries are
// rewritten each time. Runs in a temporary folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "commands/conversation_store.hpp"

namespace {

using namespace quorvane;

void BM_AppendWith1000Conversations(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-bench-XXXXXX").string();
  std::filesystem::path dir = ::mkdtemp(pattern.data());
  {
    ConversationStore store(ConversationStore::Options{.directory = dir / "conversations", .command_running = {}, .now_ms = {}});
    std::string target;
    for (int i = 0; i < 1000; ++i) {
      auto r = store.create("opencode").value();
      store.append(r.id, "user", "message number " + std::to_string(i));
      store.append(r.id, "assistant", std::string(400, 'a'));
      target = r.id;
    }
    for (auto _ : state) benchmark::DoNotOptimize(store.append(target, "user", "one more message"));
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AppendWith1000Conversations)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
