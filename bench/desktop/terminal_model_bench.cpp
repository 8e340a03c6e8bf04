// GUI-thread time of applying the effective agent's terminal refresh (the
// 2 s poll and every "terminal-updated") to the dock's line model at the
// core's cap of 5,000 lines: an unchanged list (the common case: must emit
// no row signal, so no delegate is rebuilt), one line appended below the
// cap, and a full list rotating by one line. Target: under 2 ms each.
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>

#include "chat/terminal_lines_model.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

namespace {

constexpr int kCap = static_cast<int>(TerminalLinesModel::kLineCap);

/// Lines `from`…`from + count - 1` as the core would list them (ids are positions).
std::vector<TerminalLineDTO> window(int from, int count) {
  std::vector<TerminalLineDTO> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = from; i < from + count; ++i) {
    const char* type = i % 17 == 0 ? "system" : i % 29 == 0 ? "error" : "normal";
    std::string text = i % 17 == 0 ? "> run the tests " + std::to_string(i)
                                   : "src/module_" + std::to_string(i % 97) + ".cpp:" + std::to_string(i) +
                                         ": compiled in " + std::to_string(i % 13) + " ms";
    out.push_back({static_cast<std::int64_t>(i - from), std::move(text), type});
  }
  return out;
}

void BM_UnchangedRefresh(benchmark::State& state) {
  TerminalLinesModel model;
  const auto lines = window(0, kCap);
  model.setLines(lines);
  int rowSignals = 0;
  QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++rowSignals; });
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++rowSignals; });
  QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++rowSignals; });
  for (auto _ : state) benchmark::DoNotOptimize(model.setLines(lines));
  if (rowSignals != 0) state.SkipWithError("an unchanged refresh signalled rows");
}
BENCHMARK(BM_UnchangedRefresh)->Unit(benchmark::kMicrosecond);

void BM_OneLineAppended(benchmark::State& state) {
  TerminalLinesModel model;
  const auto shorter = window(0, kCap - 1);
  const auto full = window(0, kCap);
  for (auto _ : state) {
    state.PauseTiming();
    model.setLines(shorter);
    state.ResumeTiming();
    benchmark::DoNotOptimize(model.setLines(full));
  }
}
BENCHMARK(BM_OneLineAppended)->Unit(benchmark::kMicrosecond);

void BM_FullListRotatesByOne(benchmark::State& state) {
  constexpr int kWindows = 16;
  std::vector<std::vector<TerminalLineDTO>> windows;
  for (int i = 0; i < kWindows; ++i) windows.push_back(window(i, kCap));
  TerminalLinesModel model;
  model.setLines(windows[0]);
  int next = 1;
  for (auto _ : state) {
    if (next == kWindows) {
      state.PauseTiming();
      model.setLines({});
      model.setLines(windows[0]);
      next = 1;
      state.ResumeTiming();
    }
    const auto applied = model.setLines(windows[static_cast<std::size_t>(next++)]);
    if (applied.appended != 1) state.SkipWithError("a rotation was not seen as one appended line");
  }
}
BENCHMARK(BM_FullListRotatesByOne)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
