// An agent's answer through the whole Markdown path: blocks, then the inline
// runs and HTML of every block's text. A normal rich answer of about 4 KiB,
// and 1 MiB answers built to defeat naive closer searches (100,000 "[" and
// backticks with nothing to close them, and the same with one far closer).
// Target: under 50 ms for the 1 MiB answers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "chat/markdown_block.hpp"
#include "chat/markdown_html.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::desktop;

const MarkdownHtmlStyle kStyle{{0xf2, 0xef, 0xe9}, {0x3a, 0x6e, 0xa5}, 13};

// Everything a view needs from one answer: the blocks and the HTML of every
// text shown with inline formatting.
std::size_t render(std::string_view answer) {
  std::size_t bytes = 0;
  for (const MarkdownBlock& block : parseMarkdown(answer)) {
    switch (block.kind) {
      case MarkdownBlockKind::heading:
      case MarkdownBlockKind::paragraph:
      case MarkdownBlockKind::quote:
        bytes += markdownInlineHtml(block.text, kStyle).size();
        break;
      case MarkdownBlockKind::bullet:
      case MarkdownBlockKind::ordered:
        for (const std::string& item : block.items) bytes += markdownInlineHtml(item, kStyle).size();
        break;
      case MarkdownBlockKind::table:
        for (const std::string& cell : block.header) bytes += markdownInlineHtml(cell, kStyle).size();
        for (const auto& row : block.rows) {
          for (const std::string& cell : row) bytes += markdownInlineHtml(cell, kStyle).size();
        }
        break;
      case MarkdownBlockKind::code:
        bytes += block.text.size();
        break;
      case MarkdownBlockKind::divider:
      case MarkdownBlockKind::empty:
        break;
    }
  }
  return bytes;
}

std::string richAnswer() {
  return "## Summary\n\n"
         "I refactored the **parser** so it handles `nested quotes` and added tests. See "
         "[the guide](https://example.com/guide) or https://example.com/docs，for details.\n"
         "The old code had a _quadratic_ search in `findClosing`.\n\n"
         "### Changes\n\n"
         "1. Split `parse()` into *smaller* steps\n"
         "2. Added **table** support\n"
         "3. Fixed CRLF handling\n\n"
         "- keeps `indentation`\n"
         "- handles [links](https://example.com/a_(b))\n"
         "* mixed markers\n\n"
         "> Note: the **cache** is rebuilt on every change.\n"
         "> It costs _little_.\n\n"
         "| file | lines | change |\n"
         "|---|:---:|---|\n"
         "| `parser.cpp` | 120 | **rewritten** |\n"
         "| `lexer.cpp` | 40 | renamed |\n\n"
         "```cpp\n"
         "std::vector<Block> parse(std::string_view text) {\n"
         "  return Parser(text).run();\n"
         "}\n"
         "```\n\n"
         "---\n\n"
         "Run `ctest -R markdown` to check. All 42 tests pass; nothing else changed. "
         "Let me know if you want the **benchmark** too.\n";
}

void BM_RichAnswer(benchmark::State& state) {
  std::string answer;
  while (answer.size() < 4096) answer += richAnswer();
  for (auto _ : state) benchmark::DoNotOptimize(render(answer));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_RichAnswer)->Unit(benchmark::kMicrosecond);

// 0: one 1 MiB paragraph of unmatched "[" and "`" (100,000 of each) in
//    ordinary words; 1: the same with a single closing "](x)" and "`" at the
//    very end; 2: the same split into lines of 80 characters.
std::string hostileAnswer(std::int64_t variant) {
  const std::string unit = "[a `b ";
  std::string answer;
  for (int i = 0; i < 100000; ++i) {
    answer += unit;
    if (variant == 2 && i % 13 == 12) answer += '\n';
  }
  while (answer.size() < (1u << 20)) answer += "words ";
  if (variant == 1) answer += "](https://x.y) `";
  return answer;
}

void BM_HostileAnswer1MiB(benchmark::State& state) {
  const std::string answer = hostileAnswer(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(render(answer));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_HostileAnswer1MiB)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
