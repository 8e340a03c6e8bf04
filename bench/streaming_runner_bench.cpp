// Latency from a child's output line to the delivery of its "env-setup-log"
// event on the main executor (target < 50 ms). The child prints the wall
// clock in nanoseconds on each line; the event's observer compares it with
// its own clock on arrival. Reported as mean and max microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>

#include "base/main_executor.hpp"
#include "base/notification_center.hpp"
#include "environment/install_tasks.hpp"
#include "protocol/desktop_event_bus.hpp"

namespace {

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void BM_LineToEventLatency(benchmark::State& state) {
  using namespace quorvane;
  std::mutex mu;
  double total_us = 0;
  double max_us = 0;
  long long count = 0;
  DesktopEventBus bus;
  Subscription handle = bus.subscribe([&](const DesktopEventRecord& e) {
    long long arrived = now_ns();
    const auto* p = std::get_if<EnvSetupLog>(&e.payload);
    if (p == nullptr || p->task != "bench") return;
    long long stamp = 0;
    try {
      stamp = std::stoll(p->line);
    } catch (...) {
      return;
    }
    double us = static_cast<double>(arrived - stamp) / 1000.0;
    std::lock_guard<std::mutex> lock(mu);
    total_us += us;
    max_us = std::max(max_us, us);
    ++count;
  });
  const EnvironmentSetup::TaskScript script{"for i in 1 2 3 4 5 6 7 8 9 10; do date +%s%N; sleep 0.02; done", {}};
  for (auto _ : state) {
    bool ok = EnvironmentSetup::run_streaming(bus, "bench", script, std::chrono::seconds(60));
    if (!ok) state.SkipWithError("the script failed");
  }
  // Let the deliveries still queued on the main executor arrive.
  std::promise<void> drained;
  post_to_main([&] { drained.set_value(); });
  drained.get_future().wait();
  std::lock_guard<std::mutex> lock(mu);
  state.counters["mean_us"] = count ? total_us / static_cast<double>(count) : 0;
  state.counters["max_us"] = max_us;
  state.counters["lines"] = static_cast<double>(count);
}
BENCHMARK(BM_LineToEventLatency)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
