// Listing one page of a folder with 20,000 sub-folders (target under
// 100 ms): every entry is tested and the whole list sorted before paging.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "commands/folder_browser.hpp"

namespace {

using namespace quorvane;

void BM_Browse20000(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-bench-XXXXXX").string();
  std::filesystem::path dir = ::mkdtemp(pattern.data());
  for (int i = 0; i < 20000; ++i) std::filesystem::create_directory(dir / ("Folder " + std::to_string(i * 7919 % 20000)));
  for (auto _ : state) benchmark::DoNotOptimize(FolderBrowser::browse(dir.string(), std::nullopt, 0));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Browse20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
