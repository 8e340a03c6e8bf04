// Pseudo-terminal reader: how fast it drains a child that writes as fast as
// it can (200 MB through the terminal), and how much CPU this process uses
// while the child on the terminal sits idle (the reader must sleep in poll,
// not spin). No network, no home folder.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/timings.hpp"
#include "terminal/pty_session.hpp"

namespace {

using quorvane::PTYSession;

double process_cpu_seconds() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void quick_shutdown(PTYSession& s) {
  quorvane::Timings t = quorvane::timings();
  t.shutdown_first = std::chrono::milliseconds(500);
  quorvane::set_timings_for_testing(t);
  s.shutdown();
}

// A child that writes "y" lines without pause. With `raw` the terminal is put
// in raw mode first, as full-screen programs do (no output processing in the
// kernel); otherwise the kernel turns each line into "y\r\n", which is the
// slower path through the terminal.
std::string writer_script(bool raw) {
  static std::string dir;
  if (dir.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    dir = pattern;
  }
  std::string path = dir + (raw ? "/raw-writer" : "/cooked-writer");
  std::ofstream(path) << "#!/bin/sh\n" << (raw ? "stty raw -echo\n" : "") << "exec /usr/bin/yes\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

void BM_ReaderThroughput(benchmark::State& state) {
  const std::size_t target = static_cast<std::size_t>(state.range(0)) << 20;
  const std::string program = writer_script(state.range(1) != 0);
  for (auto _ : state) {
    auto session = PTYSession::create();
    auto start = std::chrono::steady_clock::now();
    if (auto err = session->spawn(program, "writer", {})) {
      state.SkipWithError(err->description().c_str());
      return;
    }
    while (session->byte_count() < target && !session->exit_state().did_exit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::size_t got = session->byte_count();
    state.SetIterationTime(secs);
    state.SetBytesProcessed(static_cast<std::int64_t>(got));
    state.counters["MB/s"] = static_cast<double>(got) / 1e6 / secs;
    quick_shutdown(*session);
  }
}
BENCHMARK(BM_ReaderThroughput)
    ->ArgNames({"MB", "raw"})
    ->Args({200, 1})
    ->Args({200, 0})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// `cat` waits for input that never comes; over two seconds the whole process
// (reader thread included) should use next to no CPU.
void BM_IdleCpu(benchmark::State& state) {
  for (auto _ : state) {
    auto session = PTYSession::create();
    if (auto err = session->spawn("/bin/cat", "cat", {})) {
      state.SkipWithError(err->description().c_str());
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double cpu_before = process_cpu_seconds();
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = process_cpu_seconds() - cpu_before;
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["cpu_ms"] = cpu * 1000.0;
    quick_shutdown(*session);
  }
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
