// One save of an OpenCode provider with many models, half of them renamed and
// half removed, through the store (read, edit, write, list), once on a file
// without comments (written whole) and once on the same file with one
// comment (edited in place). Goal: the commented save within a small factor
// (well under 10x) of the comment-free one, at any model count.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "providers/opencode_provider_config_store.hpp"

namespace {

namespace fs = std::filesystem;
using quorvane::OpenCodeProviderConfigStore;
using quorvane::OpenCodeProviderEntry;

class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "quorvane-bench-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

std::string model_id(int i) { return "model-" + std::to_string(100000 + i); }

/// opencode.json with provider "big" holding `count` models, pretty-printed
/// as OpenCode writes it; `commented` adds one line comment near the top.
std::string make_config(int count, bool commented) {
  std::string text = "{\n";
  if (commented) text += "  // the gateway the team shares\n";
  text += "  \"$schema\": \"https://opencode.ai/config.json\",\n  \"provider\": {\n    \"big\": {\n"
          "      \"name\": \"Big\",\n      \"npm\": \"@ai-sdk/openai-compatible\",\n"
          "      \"options\": {\n        \"baseURL\": \"https://big.example/v1\",\n"
          "        \"apiKey\": \"k\"\n      },\n"
          "      \"models\": {\n";
  for (int i = 0; i < count; ++i) {
    text += "        \"" + model_id(i) + "\": {\n          \"name\": \"Model " + std::to_string(i) + "\"\n        }";
    text += i + 1 < count ? ",\n" : "\n";
  }
  text += "      }\n    }\n  }\n}\n";
  return text;
}

/// The entry the form sends: every other model kept and renamed, the rest
/// left out.
OpenCodeProviderEntry make_entry(int count) {
  OpenCodeProviderEntry entry{"big", "Big", "@ai-sdk/openai-compatible", "https://big.example/v1", "k", {}};
  for (int i = 0; i < count; i += 2) entry.models.push_back({model_id(i), "Renamed " + std::to_string(i)});
  return entry;
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

void BM_SaveHalfRenamedHalfRemoved(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool commented = state.range(1) != 0;
  Scratch scratch;
  const fs::path path = scratch.root() / "opencode.json";
  const std::string text = make_config(count, commented);
  const OpenCodeProviderEntry entry = make_entry(count);
  for (auto _ : state) {
    state.PauseTiming();
    write_file(path, text);
    state.ResumeTiming();
    auto saved = OpenCodeProviderConfigStore::save(entry, path);
    if (!saved) {
      state.SkipWithError(saved.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(saved);
  }
  state.counters["models"] = count;
  state.counters["commented"] = commented ? 1 : 0;
}
BENCHMARK(BM_SaveHalfRenamedHalfRemoved)
    ->ArgsProduct({{4000, 16000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
