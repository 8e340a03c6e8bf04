// ResponseExtractor on a full 40x120 screen, as the command runner calls it
// at every 250 ms polling step. Goal: at most 100 microseconds per extract.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "terminal/response_extractor.hpp"

namespace {

// Three bytes in UTF-8 but a single character on screen, so the size() of a row that holds it is
// larger than its column count.
const std::string kBorder = "\xe2\x94\x83";

// Every row filled to 120 columns: the sent message in a box, a long answer
// with a few wide characters, the footer and the input area.
std::vector<std::string> full_screen() {
  std::vector<std::string> rows;
  rows.push_back("  " + kBorder);
  rows.push_back("  " + kBorder + "  summarise the design of the renderer and the extractor in a few sentences please,"
                 " with the main trade-offs");
  rows.push_back("  " + kBorder + "  and the reasons behind them");
  rows.push_back("  " + kBorder);
  // Four box rows are already in place, so this adds 30 answer rows, and the six pushed below
  // bring the screen to 40.
  while (rows.size() < 34) {
    // size() counts bytes, and the two non-ASCII characters take three each: the 76-byte start
    // gains nine five-byte " word" pieces and stops at 121, the first length not below 118.
    std::string row = "     The renderer keeps characters only \xe4\xbd\xa0 \xe5\xa5\xbd and the extractor reads rows";
    while (row.size() < 118) row += " word";
    rows.push_back(row);
  }
  rows.push_back("     \xe2\x96\xa3  Build \xc2\xb7 big-model \xc2\xb7 12.5s" + std::string(80, ' ') + "x");
  rows.push_back("  " + kBorder + std::string(116, ' ') + "x");
  rows.push_back("  " + kBorder + "  Build \xc2\xb7 big-model Model" + std::string(90, ' ') + "x");
  std::string edge = "  \xe2\x95\xb9";
  for (int i = 0; i < 117; ++i) edge += "\xe2\x96\x80";
  rows.push_back(edge);
  rows.push_back("   /home/u/proj" + std::string(90, ' ') + "1.5K  ctrl+p commands");
  rows.push_back(std::string(119, ' ') + "x");
  return rows;
}

// Equals the text of the two boxed message rows joined by one space. Change both together, or
// BM_Extract would time a message that is not on the screen.
const char* const kSent =
    "summarise the design of the renderer and the extractor in a few sentences please, with the main trade-offs and "
    "the reasons behind them";

// The screen is built once before the loop, so the timing covers extraction alone. The path
// argument repeats the one in the footer row.
void BM_Extract(benchmark::State& state) {
  const std::vector<std::string> rows = full_screen();
  for (auto _ : state) {
    auto result = quorvane::ResponseExtractor::extract(rows, kSent, std::string_view("/home/u/proj"));
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_Extract)->Unit(benchmark::kMicrosecond);

// No row contains this message, so this times a search that finds no match, and it passes no
// folder path either.
void BM_ExtractMessageNotOnScreen(benchmark::State& state) {
  const std::vector<std::string> rows = full_screen();
  for (auto _ : state) {
    auto result = quorvane::ResponseExtractor::extract(rows, "a message that is nowhere", std::nullopt);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ExtractMessageNotOnScreen)->Unit(benchmark::kMicrosecond);

// Uses the same screen, but this call takes no sent message to look for, just the rows and the
// path.
void BM_FallbackRaw(benchmark::State& state) {
  const std::vector<std::string> rows = full_screen();
  for (auto _ : state) {
    benchmark::DoNotOptimize(quorvane::ResponseExtractor::fallback_raw(rows, std::string_view("/home/u/proj")));
  }
}
BENCHMARK(BM_FallbackRaw)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
