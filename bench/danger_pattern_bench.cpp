// The danger rules over one chat message: a 4 KiB ordinary message (target
// under 50 µs) and hostile texts up to the 8 MiB body limit (target under
// 1 s each, whatever the text).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "commands/danger_pattern.hpp"

namespace {

using namespace quorvane;

// Appends whole units until the size is reached, so the result can be longer than asked: "curl "
// at 4096 gives 820 units, 4100 bytes. The extra unit.size() in the reserve covers that. The unit
// must not be empty, or the loop would not end.
std::string repeated(const std::string& unit, std::size_t size) {
  std::string out;
  out.reserve(size + unit.size());
  while (out.size() < size) out += unit;
  return out;
}

std::string ordinary(std::size_t size) {
  std::string out =
      repeated("Please refactor the parser in src/lib so it handles nested quotes and add tests.\n", size);
  // Cuts the overshoot, possibly in mid-sentence, so the byte count reported for 4096 is exact.
  out.resize(size);
  return out;
}

void BM_Detect4KiB(benchmark::State& state) {
  std::string text = ordinary(4096);
  for (auto _ : state) benchmark::DoNotOptimize(DangerPattern::detect(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_Detect4KiB);

void BM_DetectOrdinary8MiB(benchmark::State& state) {
  std::string text = ordinary(8u << 20);
  for (auto _ : state) benchmark::DoNotOptimize(DangerPattern::detect(text));
}
BENCHMARK(BM_DetectOrdinary8MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

// Only the unit is repeated to reach the size; prefix and suffix appear once, at the ends.
struct Hostile {
  const char* name;
  std::string prefix;
  std::string unit;
  std::string suffix;
};

// Built on the first call and kept, so references into it stay valid. A row's position is its case
// number in the benchmark's arguments.
const std::vector<Hostile>& hostile() {
  static const std::vector<Hostile> cases = {
      {"curl words, no pipe", "", "curl ", ""},
      {"rm option of r", "rm -", "r", " /"},
      {"wget and pipes", "", "wget|", "h"},
      {"git push words", "", "git push ", "e"},
      {"pipes, no shell", "curl ", "|", ""},
      {"pipes before spaces", "curl ", "| ", ""},
      {"short rm options", "", "rm -rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr ", "/"},
      {"dashes after push", "git push ", "-", ""},
      {"git push lines", "", "git push x --forc\n", ""},
      {"curl lines with CRLF", "", "curl x | y\r\n", ""},
  };
  return cases;
}

// range(0): the case; range(1): the size in bytes.
void BM_DetectHostile(benchmark::State& state) {
  const Hostile& h = hostile()[static_cast<std::size_t>(state.range(0))];
  // The size applies to the repeated part alone: case 1 at 4096 is "rm -", 4096 times "r" and "
  // /", 4102 bytes in all. Throughput therefore uses text.size().
  std::string text = h.prefix + repeated(h.unit, static_cast<std::size_t>(state.range(1))) + h.suffix;
  state.SetLabel(h.name);
  for (auto _ : state) benchmark::DoNotOptimize(DangerPattern::detect(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// Ten cases by three sizes, 30 runs. The range 0 to 9 must match the rows of hostile(), since the
// index is not checked.
BENCHMARK(BM_DetectHostile)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 9, 1), {4096, 100'000, 8 << 20}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
