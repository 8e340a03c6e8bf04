// GUI-thread time of appending one message to a 2,000-message chat: the
// message list model's keyed update (new rows inserted, unchanged rows left
// alone), with the transcript as the store builds it. Target: < 2 ms.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <string>
#include <vector>

#include "state/message_list_model.hpp"

using namespace quorvane::desktop;

namespace {

// Row i depends on i alone, never on n, so transcript(2001) is transcript(2000) plus one row,
// "conv_A_2000". That shared prefix lets a keyed update treat the first 2,000 rows as unchanged.
std::vector<ChatMessage> transcript(int n) {
  std::vector<ChatMessage> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::string text = i % 2 == 0 ? "Please look at file number " + std::to_string(i)
                                  : "## Result\n\nHere is a longer answer with `code`, **bold** text and a list:\n"
                                    "- one\n- two\n- three\n\n```cpp\nint x = " + std::to_string(i) + ";\n```\n";
    out.push_back(ChatMessage{"conv_A_" + std::to_string(i), i % 2 == 0 ? "user" : "assistant", std::move(text),
                              1.7e12 + i * 1000.0});
  }
  return out;
}

void BM_AppendOneMessageTo2000(benchmark::State& state) {
  const std::vector<ChatMessage> before = transcript(2000);
  const std::vector<ChatMessage> after = transcript(2001);
  MessageListModel model;
  int inserted = 0;
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
  for (auto _ : state) {
    state.PauseTiming();
    // Takes the model back to 2,000 rows with the clock stopped. The previous iteration left
    // 2,001, so without this step later iterations would time an unchanged list.
    model.setMessages(before);
    // The timed call consumes its argument, so each iteration needs a new copy, made before the
    // clock resumes to keep its cost out.
    std::vector<ChatMessage> next = after;
    state.ResumeTiming();
    model.setMessages(std::move(next));
  }
  if (inserted == 0) state.SkipWithError("no row was inserted");
}
BENCHMARK(BM_AppendOneMessageTo2000)->Unit(benchmark::kMicrosecond);

void BM_UnchangedPollOf2000(benchmark::State& state) {
  const std::vector<ChatMessage> messages = transcript(2000);
  MessageListModel model;
  // Filled before the loop, so even the first timed call meets identical content.
  model.setMessages(messages);
  for (auto _ : state) {
    state.PauseTiming();
    // Equal in content but separate strings, as a poll would deliver; `messages` stays intact for
    // the next iteration.
    std::vector<ChatMessage> next = messages;
    state.ResumeTiming();
    model.setMessages(std::move(next));
  }
}
BENCHMARK(BM_UnchangedPollOf2000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
