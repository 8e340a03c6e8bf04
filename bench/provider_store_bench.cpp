// One save of a provider with many models, half of them renamed and half
// removed, through the OpenCode and pi stores (read, edit, write, list):
// once on a file without comments (written whole) and once on the same file
// with one comment (edited in place). Goal: linear in the model count, the
// commented save within a small factor (well under 10x) of the comment-free
// one.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "providers/opencode_provider_config_store.hpp"
#include "providers/pi_provider_config_store.hpp"

namespace {

namespace fs = std::filesystem;
using quorvane::OpenCodeProviderConfigStore;
using quorvane::OpenCodeProviderEntry;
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

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

/// Times `save()` on `path` freshly written with `text` before each round.
template <typename Save>
void time_saves(benchmark::State& state, const fs::path& path, const std::string& text, Save save) {
  for (auto _ : state) {
    state.PauseTiming();
    write_file(path, text);
    state.ResumeTiming();
    auto saved = save();
    if (!saved) {
      state.SkipWithError(saved.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(saved);
  }
  state.counters["models"] = static_cast<double>(state.range(0));
  state.counters["commented"] = static_cast<double>(state.range(1));
}

/// opencode.json with provider "big" holding `count` models, pretty-printed
/// as OpenCode writes it; `commented` adds one line comment near the top.
std::string opencode_config(int count, bool commented) {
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

/// pi's models.json with provider "big" holding `count` models, likewise.
std::string pi_models(int count, bool commented) {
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

// The entries the forms send: every other model kept and renamed, the rest
// left out.

void BM_OpenCodeSaveHalfRenamedHalfRemoved(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  OpenCodeProviderEntry entry{"big", "Big", "@ai-sdk/openai-compatible", "https://big.example/v1", "k", {}};
  for (int i = 0; i < count; i += 2) entry.models.push_back({model_id(i), "Renamed " + std::to_string(i)});
  Scratch scratch;
  const fs::path path = scratch.root() / "opencode.json";
  time_saves(state, path, opencode_config(count, state.range(1) != 0),
             [&] { return OpenCodeProviderConfigStore::save(entry, path); });
}

void BM_PiSaveHalfRenamedHalfRemoved(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  PiProviderEntry entry;
  entry.id = "big";
  entry.base_url = "https://big.example/v1";
  entry.api_key = "k";
  entry.api = "openai-completions";
  for (int i = 0; i < count; i += 2) entry.models.push_back({model_id(i), "Renamed " + std::to_string(i)});
  Scratch scratch;
  const fs::path models = scratch.root() / "models.json";
  const fs::path settings = scratch.root() / "settings.json";
  time_saves(state, models, pi_models(count, state.range(1) != 0),
             [&] { return PiProviderConfigStore::save(entry, models, settings); });
}

BENCHMARK(BM_OpenCodeSaveHalfRenamedHalfRemoved)
    ->ArgsProduct({{4000, 16000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PiSaveHalfRenamedHalfRemoved)
    ->ArgsProduct({{4000, 16000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
