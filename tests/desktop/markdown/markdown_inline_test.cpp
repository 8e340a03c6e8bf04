/*
 * Runs tables of inline Markdown through parseMarkdownInline and compares the complete list of
 * runs. The small builders below make the expected runs, so a row reads as the sequence the parser
 * should give. The rows settle which opener wins, where a link's label and target end, and that
 * text which does not become markup stays in place as plain text, joined with its neighbours. The
 * last test does the same with very long runs of openers.
 */
#include "chat/markdown_inline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/markdown/markdown_printers.hpp"

namespace quorvane::desktop {
namespace {

using Runs = std::vector<MarkdownRun>;

// Runs other than links leave the url empty.
MarkdownRun text(std::string t) { return {MarkdownRunKind::text, std::move(t), {}}; }
MarkdownRun code(std::string t) { return {MarkdownRunKind::code, std::move(t), {}}; }
MarkdownRun strong(std::string t) { return {MarkdownRunKind::strong, std::move(t), {}}; }
MarkdownRun em(std::string t) { return {MarkdownRunKind::emphasis, std::move(t), {}}; }
MarkdownRun link(std::string label, std::string url) { return {MarkdownRunKind::link, std::move(label), std::move(url)}; }
// An address standing in the text is a link run with itself as the label.
MarkdownRun bare(const std::string& url) { return link(url, url); }

struct Row {
  const char* name;
  std::string input;
  Runs expected;
};

// Goes on after a failing row, so the whole table is reported in one run.
void expectRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    EXPECT_EQ(parseMarkdownInline(row.input), row.expected)
        << row.name << "\ninput: " << ::testing::PrintToString(row.input);
  }
}

// Strong is tried before emphasis: "***x***" opens with two stars and closes at the next two,
// leaving "*x" inside and one star behind. Strong may cross a line break, emphasis may not. An
// opener looks at its next closer and no further: in "*\n* b*" the first star meets the second
// across the line break and stays text, after which the second opens " b". Underscores work inside
// words too.
TEST(MarkdownInline, CodeStrongAndEmphasis) {
  expectRows({
      {"empty text", "", {}},
      {"plain text is one run", "just words", {text("just words")}},
      {"code span", "run `make` now", {text("run "), code("make"), text(" now")}},
      {"empty code span", "``", {code("")}},
      {"lone backtick stays", "a ` b", {text("a ` b")}},
      {"nothing nests inside code", "`a *b* [c](https://x.y)`", {code("a *b* [c](https://x.y)")}},
      {"code inside emphasis stays literal", "*a `code` b*", {em("a `code` b")}},
      {"strong", "**bold** end", {strong("bold"), text(" end")}},
      {"strong across a line break", "**a\nb**", {strong("a\nb")}},
      {"empty strong run", "****", {strong("")}},
      {"lone pair of stars stays", "a ** b", {text("a ** b")}},
      {"unclosed pair with a later single star", "**a*", {text("*"), em("a")}},
      {"unbalanced emphasis stays", "*a", {text("*a")}},
      {"emphasis does not cross a line break", "*a\nb*", {text("*a\nb*")}},
      {"underscores do not cross a line break", "_a\nb_", {text("_a\nb_")}},
      {"underscores inside a word", "snake_case_name", {text("snake"), em("case"), text("name")}},
      {"emphasis with underscore and star", "_a_ *b*", {em("a"), text(" "), em("b")}},
      {"three stars: strong wins first", "***x***", {strong("*x"), text("*")}},
      {"only the next closer is tried", "*\n* b*", {text("*\n"), em(" b")}},
  });
}

// The label ends at the first "](" and may hold a single "]"; the target ends at the first ")", so
// "a_(b))" leaves one ")" as text. A target that is empty or no URL gives plain text, which merges
// with what follows: "[empty]() x" is one run. A relative target still makes a link run; dropping
// it is left to the HTML step.
TEST(MarkdownInline, Links) {
  expectRows({
      {"link", "see [docs](https://example.com/a) now",
       {text("see "), link("docs", "https://example.com/a"), text(" now")}},
      {"empty target shows the plain label", "[empty]() x", {text("empty x")}},
      {"target that is no URL shows the plain label", "[a b](not a url)", {text("a b")}},
      {"label may hold a bracket and a line break", "[x] y\nz](https://x.y)", {link("x] y\nz", "https://x.y")}},
      {"target ends at the first parenthesis", "[w](https://x.y/a_(b))",
       {link("w", "https://x.y/a_(b"), text(")")}},
      {"relative target is still a link run", "[r](docs/a.md)", {link("r", "docs/a.md")}},
      {"no closing parenthesis, then a bare address", "[a](https://x", {text("[a]("), bare("https://x")}},
      {"no middle", "[never closed", {text("[never closed")}},
      {"empty label", "[](https://x.y)", {link("", "https://x.y")}},
  });
}

TEST(MarkdownInline, BareAddresses) {
  expectRows({
      {"stops before a full-width comma", "see https://example.com\uFF0Cnext",
       {text("see "), bare("https://example.com"), text("\uFF0Cnext")}},
      {"stops before an ideographic full stop", "https://a.b/c\u3002", {bare("https://a.b/c"), text("\u3002")}},
      {"keeps an ASCII comma and dot", "https://example.com, next.", {bare("https://example.com,"), text(" next.")}},
      {"trailing dot kept", "go to http://a.b.", {text("go to "), bare("http://a.b.")}},
      {"stops at a parenthesis and a line feed", "(https://a.b/c) x\nhttp://d.e\nf",
       {text("("), bare("https://a.b/c"), text(") x\n"), bare("http://d.e"), text("\nf")}},
      {"inside a word", "xhttp://a", {text("x"), bare("http://a")}},
      {"scheme is case-sensitive here", "HTTP://A.B", {text("HTTP://A.B")}},
      {"scheme alone", "https:// x", {bare("https://"), text(" x")}},
      {"address with an angle bracket is no URL", "https://a.b/<x>", {text("https://a.b/<x>")}},
      {"tab stays in the address, which is then no URL", "https://a.b\tc d", {text("https://a.b\tc d")}},
  });
}

TEST(MarkdownInline, HostileInputKeepsEveryCharacter) {
  // Unmatched openers everywhere: every character ends up as plain text.
  const std::string openers = std::string(20000, '[') + "` ** _" + std::string(20000, '[');
  // All 40006 characters come back in a single text run. A parser that searched to the end again
  // from each bracket would take hundreds of millions of steps here.
  EXPECT_EQ(parseMarkdownInline(openers), (Runs{text(openers)}));

  // Many openers that all find the same far-away closer.
  std::string far(30000, '[');
  // The first bracket opens the link, and the other 29999 are its label, as a label may hold
  // brackets.
  far += "](https://x.y)";
  EXPECT_EQ(parseMarkdownInline(far), (Runs{link(std::string(29999, '['), "https://x.y")}));
}

}  // namespace
}  // namespace quorvane::desktop
