// Feed throughput of the screen renderer on recorded OpenCode terminal output
// (start-up, answers, pastes), replayed frame by frame as the command runner
// hands it over. Goal: at least 200 MB/s.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "terminal/screen_renderer.hpp"
#include "support/test_paths.hpp"

namespace {

// Cuts the recording after each end-of-synchronized-update sequence, so the marker stays with the
// frame it closes. Bytes after the last marker become a final frame, and the frames joined in
// order give back the recording exactly. An empty recording gives no frames.
std::vector<std::string> recorded_frames(const char* variant) {
  std::ifstream in(quorvane::test::fixtures_dir() + "/terminal/opencode-tui/" + variant + "/raw_out.bin",
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string raw = ss.str();
  const std::string end_of_frame = "\x1b[?2026l";
  std::vector<std::string> frames;
  std::size_t at = 0;
  while (at < raw.size()) {
    std::size_t end = raw.find(end_of_frame, at);
    // The marker is 8 bytes long: found at offset 10, it makes this frame end at 18, where the
    // next search starts.
    end = end == std::string::npos ? raw.size() : end + end_of_frame.size();
    frames.push_back(raw.substr(at, end - at));
    at = end;
  }
  return frames;
}

void BM_FeedRecordedTrace(benchmark::State& state, const char* variant) {
  const std::vector<std::string> frames = recorded_frames(variant);
  std::size_t bytes = 0;
  for (const std::string& f : frames) bytes += f.size();
  for (auto _ : state) {
    // A new renderer for each iteration keeps screen state from carrying over, while the 50
    // replays inside share one and continue from the screen the previous replay left.
    quorvane::ScreenRenderer r;
    for (int repeat = 0; repeat < 50; ++repeat) {  // about 2 MB per iteration
      for (const std::string& f : frames) r.feed(f);
    }
    benchmark::DoNotOptimize(r.cursor_row());
  }
  // The 50 must match the repeat count above, or the reported throughput is wrong.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 50 * static_cast<std::int64_t>(bytes));
}
// The last argument is the fixture subfolder to read; the middle one is just the label in the
// benchmark's name.
BENCHMARK_CAPTURE(BM_FeedRecordedTrace, colour256, "none");
BENCHMARK_CAPTURE(BM_FeedRecordedTrace, truecolour, "ct");

// Feeds 20,000 lines of 57 bytes, about 1.14 MB, in a single call with no escape sequences, in
// contrast to the recorded frames.
void BM_FeedPlainText(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "The quick brown fox jumps over the lazy dog 0123456789.\r\n";
  for (auto _ : state) {
    quorvane::ScreenRenderer r;
    r.feed(text);
    benchmark::DoNotOptimize(r.cursor_row());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_FeedPlainText);

}  // namespace

BENCHMARK_MAIN();
