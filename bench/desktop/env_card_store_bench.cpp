// GUI-thread cost of one install-log line in the environment card's store:
// 10,000 "env-setup-log" events through the store into its 300-line log
// (the ring is full after the first 300), with a view-like listener on
// every row signal. Target: well under 20 µs per line.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QString>

#include "setup/env_card_store.hpp"
#include "support/fake_environment_backend.hpp"
#include "support/manual_background_calls.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

namespace {

void BM_InstallLogLines(benchmark::State& state) {
  test::FakeEnvironmentBackend backend;
  test::ManualBackgroundCalls calls;
  EnvCardStore store(backend, calls, nullptr);
  // Stand-in for a following view: reads the new row on each insert.
  std::size_t seen = 0;
  QObject::connect(store.log(), &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int) {
    seen += static_cast<std::size_t>(store.log()->line(first).size());
  });
  const QString task = QStringLiteral("cli:claude-code");
  std::vector<QString> lines;
  lines.reserve(10000);
  for (int i = 0; i < 10000; ++i) {
    lines.push_back(QStringLiteral("added %1 packages, and audited %2 packages in 3s").arg(i).arg(i * 7));
  }
  for (auto _ : state) {
    for (const QString& line : lines) store.onLog(task, line);
  }
  benchmark::DoNotOptimize(seen);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
  state.counters["time_per_line"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(lines.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_InstallLogLines)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
