// One save of a pi provider with many models, half of them renamed and half
// removed, through the store (read, edit, write, list), on a file without
// comments (written whole) and on the same file with one comment (edited in
// place). Goal: linear in the model count, the commented save within a small
// factor of the comment-free one.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "providers/pi_provider_config_store.hpp"

namespace {

namespace fs = std::filesystem;
using quorvane::PiProviderConfigStore;
using quorvane::PiProviderEntry;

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

/// models.json with provider "big" holding `count` models, pretty-printed;
/// `commented` adds one line comment near the top.
std::string make_models(int count, bool commented) {
  std::string text = "{\n";
  if (commented) text += "  // the gateway the team shares\n";
  text += "  \"providers\": {\n    \"big\": {\n      \"baseUrl\": \"https://big.example/v1\",\n"
          "      \"api\": \"openai-completions\",\n      \"apiKey\": \"k\",\n      \"models\": [\n";
  for (int i = 0; i < count; ++i) {
    text += "        {\n          \"id\": \"" + model_id(i) + "\",\n          \"name\": \"Model " + std::to_string(i) +
            "\"\n        }";
    text += i + 1 < count ? ",\n" : "\n";
  }
  text += "      ]\n    }\n  }\n}\n";
  return text;
}

/// The entry the form sends: every other model kept and renamed, the rest
/// left out.
PiProviderEntry make_entry(int count) {
  PiProviderEntry entry;
  entry.id = "big";
  entry.base_url = "https://big.example/v1";
  entry.api_key = "k";
  entry.api = "openai-completions";
  for (int i = 0; i < count; i += 2) entry.models.push_back({model_id(i), "Renamed " + std::to_string(i)});
  return entry;
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

void BM_PiSaveHalfRenamedHalfRemoved(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool commented = state.range(1) != 0;
  Scratch scratch;
  const fs::path models = scratch.root() / "models.json";
  const fs::path settings = scratch.root() / "settings.json";
  const std::string text = make_models(count, commented);
  const PiProviderEntry entry = make_entry(count);
  for (auto _ : state) {
    state.PauseTiming();
    write_file(models, text);
    state.ResumeTiming();
    auto saved = PiProviderConfigStore::save(entry, models, settings);
    if (!saved) {
      state.SkipWithError(saved.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(saved);
  }
  state.counters["models"] = count;
  state.counters["commented"] = commented ? 1 : 0;
}
BENCHMARK(BM_PiSaveHalfRenamedHalfRemoved)
    ->ArgsProduct({{4000, 16000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
