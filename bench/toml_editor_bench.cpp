// 100 edits on a configuration of 5,000 lines: load, edit (every edit
// re-indexes the whole document), render. Goal: well under 50 ms per run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "providers/toml_editor.hpp"

namespace {

/// A configuration of about `line_count` lines built from realistic blocks:
/// provider tables, MCP servers with multi-line arrays, profiles with
/// multi-line strings, comments and blank lines.
std::string make_config(int line_count) {
  // The top-level keys come before the first table header, as TOML requires, and these four lines
  // count towards `line_count`.
  std::string text = "# generated configuration\nmodel = \"gpt-5\"\nmodel_provider = \"p0\"\napproval_policy = \"on-request\"\n";
  // The line count is checked before each block, so the text can run past the target: for 5000,
  // 217 rounds of three blocks (23 lines each) give 4995 lines, and one more provider block ends
  // at 5002.
  for (int i = 0; std::count(text.begin(), text.end(), '\n') < line_count; ++i) {
    std::string n = std::to_string(i);
    switch (i % 3) {
      case 0:
        text += "\n# provider " + n + "\n[model_providers.p" + n + "]\nname = \"Provider " + n +
                "\"\nbase_url = \"https://p" + n + ".example.com/v1\"\nwire_api = \"responses\"\n" +
                "experimental_bearer_token = \"sk-" + n + "\"\n";
        break;
      case 1:
        text += "\n[mcp_servers.s" + n + "]\ncommand = \"npx\"\nargs = [\n  \"-y\",\n  \"server-" + n +
                "\",  # package\n  [\"--root\", \"/src\"],\n]\nenv = { TOKEN = \"t" + n + "\" }\n";
        break;
      default:
        // The bracketed line and the key inside the multi-line string look like a table but are
        // text, so a line-by-line reader has to track the quotes.
        text += "\n[profiles.f" + n + "]\nmodel = \"m" + n + "\"\ninstructions = \"\"\"\n[not_a_table]\nkey = \"text\"\n\"\"\"\n";
        break;
    }
  }
  return text;
}

void BM_HundredEditsOnFiveThousandLines(benchmark::State& state) {
  const std::string text = make_config(5000);
  for (auto _ : state) {
    // A fresh document per iteration keeps the work equal; a reused one would already have its
    // tables removed or added.
    quorvane::MiniTOML doc(text);
    for (int e = 0; e < 100; ++e) {
      // Provider tables exist only for multiples of three, so `e * 3` names a real one.
      std::string n = std::to_string(e * 3);
      switch (e % 5) {
        case 0: doc.set_top_string("model_provider", "p" + n); break;
        case 1: doc.set_table_string("model_providers.p" + n, "name", "Renamed " + n); break;
        case 2: doc.remove_table_field("model_providers.p" + n, "experimental_bearer_token"); break;
        case 3: doc.ensure_table("model_providers.new" + n); break;
        // Removals start at p312 (e = 4) and end at p597, clear of the tables edited above, which
        // stay below p300.
        default: doc.remove_table("model_providers.p" + std::to_string(e * 3 + 300)); break;
      }
    }
    benchmark::DoNotOptimize(doc.render());
  }
  state.counters["lines"] = static_cast<double>(quorvane::MiniTOML(text).lines().size());
}
BENCHMARK(BM_HundredEditsOnFiveThousandLines)->Unit(benchmark::kMillisecond);

void BM_LoadAndRender(benchmark::State& state) {
  const std::string text = make_config(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    quorvane::MiniTOML doc(text);
    benchmark::DoNotOptimize(doc.render());
  }
  // Counts input bytes, so the reported rate can be compared between the two sizes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LoadAndRender)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
