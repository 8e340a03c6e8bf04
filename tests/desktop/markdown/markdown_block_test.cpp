/*
 * Feeds tables of Markdown text to parseMarkdown and compares the complete list of blocks with the
 * expected one, so a missing, surplus or misplaced block fails just like a wrong text. Each test
 * covers one family of blocks and hands its table to expectRows, and the shared printers make a
 * failing block readable. The rows pin down where a block ends and what is trimmed from it; inline
 * markup inside the text is not parsed here. No state passes between rows.
 */
#include "chat/markdown_block.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/markdown/markdown_printers.hpp"

namespace quorvane::desktop {
namespace {

using Blocks = std::vector<MarkdownBlock>;
using B = MarkdownBlock;

// `name` serves the failure message alone; `input` and `expected` are what is compared.
struct Row {
  const char* name;
  std::string input;
  Blocks expected;
};

// EXPECT_EQ goes on after a failing row, so one run shows all broken rows of a table. The input is
// printed through PrintToString, which makes tabs, carriage returns and odd bytes visible.
void expectRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    EXPECT_EQ(parseMarkdown(row.input), row.expected) << row.name << "\ninput: " << ::testing::PrintToString(row.input);
  }
}

// Lines end at a line feed, with a carriage return directly before it dropped; any other carriage
// return is ordinary text and is not trimmed, as "# Title\r" shows. Paragraph lines are joined
// with a line feed and keep their outer spaces, and a paragraph also ends where another kind of
// block begins.
TEST(MarkdownBlock, SplitsLinesAndParagraphs) {
  expectRows({
      {"empty text", "", {}},
      {"blank lines only, with Unicode spaces", "  \n\t\n\u3000\u00A0\n", {}},
      {"one line", "hello", {B::paragraph("hello")}},
      {"crlf is one line break", "one\r\ntwo", {B::paragraph("one\ntwo")}},
      {"lone carriage return stays in the text", "one\rtwo", {B::paragraph("one\rtwo")}},
      {"carriage return is not whitespace", "# Title\r", {B::heading(1, "Title\r")}},
      {"blank line ends a paragraph", "a\nb\n\nc", {B::paragraph("a\nb"), B::paragraph("c")}},
      {"paragraph lines keep their leading spaces", "  indented\n\tnext  ", {B::paragraph("  indented\n\tnext  ")}},
      {"paragraph ends at a heading", "text\n# H\nmore",
       {B::paragraph("text"), B::heading(1, "H"), B::paragraph("more")}},
      {"paragraph ends at a list line", "text\n- item", {B::paragraph("text"), B::bullet({"item"})}},
      {"paragraph ends at a fence", "text\n```\ncode\n```", {B::paragraph("text"), B::code("", "code")}},
      {"malformed UTF-8 is kept", "\xff# x\n\xc3", {B::paragraph("\xff# x\n\xc3")}},
  });
}

// The opening line gives the language: all that follows three backticks, trimmed. Four backticks
// therefore leave "`" as the language. The closing line need only start with three backticks after
// its indentation, and the rest of it is dropped, so "```rest" ends the block and "rest" appears
// nowhere. Without a closing line the body runs to the end of the input.
TEST(MarkdownBlock, FencedCode) {
  expectRows({
      {"fence with language", "```py\nprint(1)\n```", {B::code("py", "print(1)")}},
      {"unterminated fence runs to the end", "```py\nprint(1)", {B::code("py", "print(1)")}},
      {"fence as the last line has an empty body", "text\n```", {B::paragraph("text"), B::code("", "")}},
      {"body keeps indentation and blank lines; closing line may carry text",
       "```\n  a\n\n\tb\n```rest\nafter", {B::code("", "  a\n\n\tb"), B::paragraph("after")}},
      {"four backticks give a language of one backtick", "````\nx\n```", {B::code("`", "x")}},
      {"indented fences and padded language", "  ```  js  \nx\n   ```", {B::code("js", "x")}},
      {"markers inside a fence are code", "```\n# not a heading\n- not a list\n```",
       {B::code("", "# not a heading\n- not a list")}},
      {"crlf inside a fence", "```\r\na\r\nb\r\n```", {B::code("", "a\nb")}},
  });
}

// One to six hashes make a heading, with or without a space after them; at seven the line is a
// paragraph. A divider is three equal marks once the line is trimmed: "----" has one too many, and
// "- - -" begins with a bullet marker and becomes the item "- -". Dashes under a line do not turn
// it into a heading.
TEST(MarkdownBlock, HeadingsAndDividers) {
  expectRows({
      {"level one", "# Title", {B::heading(1, "Title")}},
      {"level six, padded", "  ######   six  ", {B::heading(6, "six")}},
      {"seven hashes is an ordinary line", "####### word", {B::paragraph("####### word")}},
      {"hash directly before a word", "#word", {B::heading(1, "word")}},
      {"lone hash", "#", {B::heading(1, "")}},
      {"heading text trimmed of Unicode spaces", "\u00A0## Two\u3000", {B::heading(2, "Two")}},
      {"three dashes", "---", {B::divider()}},
      {"three stars and underscores, padded", " *** \n___", {B::divider(), B::divider()}},
      {"four dashes are no divider", "----", {B::paragraph("----")}},
      {"spaced dashes are a bullet", "- - -", {B::bullet({"- -"})}},
      {"no setext heading", "Title\n---", {B::paragraph("Title"), B::divider()}},
  });
}

// One ">" and one space after it, if there is one, are taken off each line, so ">> b" leaves ">
// b". The lines are joined with a line feed, a bare ">" giving an empty line, and a line without
// the marker ends the quote.
TEST(MarkdownBlock, Quotes) {
  expectRows({
      {"run of quote lines; a second marker stays", "> a\n>> b\nplain",
       {B::quote("a\n> b"), B::paragraph("plain")}},
      {"marker without space and empty quote line", ">a\n>\n  > c", {B::quote("a\n\nc")}},
      {"no lazy continuation", "> a\nb", {B::quote("a"), B::paragraph("b")}},
      {"blank line splits quotes", "> a\n\n> b", {B::quote("a"), B::quote("b")}},
  });
}

// A bar line becomes a header only if the next line is a separator, so a bar line at the end of
// the text stays a paragraph. Each separator cell must be filled and long enough: "|---||---|" has
// an empty cell in the middle and "| - |" is too short. The cell counts of header, separator and
// rows need not agree; "| 1 | 2 | 3 |" keeps three cells under two headers.
TEST(MarkdownBlock, Tables) {
  expectRows({
      {"bar lines without a separator are a paragraph", "| a | b |\n| c | d |",
       {B::paragraph("| a | b |\n| c | d |")}},
      {"separator makes a table", "| a | b |\n|---|:---:|\n| c | d |", {B::table({"a", "b"}, {{"c", "d"}})}},
      {"table without rows ends at an ordinary line", "|a|b|\n|---|---|\ntext",
       {B::table({"a", "b"}, {}), B::paragraph("text")}},
      {"separator without outer bars; rows keep their own cell count", "| a | b |\n --- | :--- \n| 1 | 2 | 3 |\n|x",
       {B::table({"a", "b"}, {{"1", "2", "3"}, {"x"}})}},
      {"empty cells between bars", "|a||b|\n|---|---|---|", {B::table({"a", "", "b"}, {})}},
      {"lone bar", "|\n|---|", {B::table({""}, {})}},
      {"a divider line serves as separator", "| a\n---\n| b", {B::table({"a"}, {{"b"}})}},
      {"separator cell shorter than three", "| a |\n| - |", {B::paragraph("| a |\n| - |")}},
      {"separator with an empty cell", "| a | b |\n|---||---|", {B::paragraph("| a | b |\n|---||---|")}},
      {"separator with other characters", "| a |\n| -x- |", {B::paragraph("| a |\n| -x- |")}},
      {"bar line as the last line", "text\n| a |", {B::paragraph("text\n| a |")}},
      {"paragraph before a table", "intro\n| a |\n|---|", {B::paragraph("intro"), B::table({"a"}, {})}},
  });
}

// The line is trimmed before its marker is looked for, so "- " shrinks to "-" and "3. " to "3.",
// both without the space a marker needs, and stay paragraphs as written. Exactly one space is
// taken off after the marker: "-  two" gives " two". For a number the first dot decides: in "1.5.
// x" it is followed by "5", not a space. The numbers themselves are not kept, and a blank line
// splits a list in two.
TEST(MarkdownBlock, Lists) {
  expectRows({
      {"mixed markers make one list", "- one\n* two\n+ three", {B::bullet({"one", "two", "three"})}},
      {"indentation is ignored", "- a\n    - b\n\t+ c", {B::bullet({"a", "b", "c"})}},
      {"two spaces after the marker", "-  two", {B::bullet({" two"})}},
      {"marker without a space is ordinary", "-no space", {B::paragraph("-no space")}},
      {"numbers need not be consecutive", "1. one\n7. seven", {B::ordered({"one", "seven"})}},
      {"full-width digit", "\uFF11. x", {B::ordered({"x"})}},
      {"other numeric characters", "\u2460. circled\n\u00BD. half\n\u0663. arabic-indic",
       {B::ordered({"circled", "half", "arabic-indic"})}},
      {"multi-digit number, item kept as written", "10.  two spaces ", {B::ordered({" two spaces"})}},
      {"a trailing space is trimmed before the dot is checked", "3. ", {B::paragraph("3. ")}},
      {"lone bullet marker", "- ", {B::paragraph("- ")}},
      {"closing parenthesis is ordinary", "1) x", {B::paragraph("1) x")}},
      {"no space after the dot", "1.x", {B::paragraph("1.x")}},
      {"tab after the dot", "1.\tx", {B::paragraph("1.\tx")}},
      {"dot at the end", "1.", {B::paragraph("1.")}},
      {"letter before the dot", "a. x", {B::paragraph("a. x")}},
      {"first dot decides", "1.5. x", {B::paragraph("1.5. x")}},
      {"two lists split by a blank line", "- a\n\n- b", {B::bullet({"a"}), B::bullet({"b"})}},
      {"list then ordinary line", "- a\ntext", {B::bullet({"a"}), B::paragraph("text")}},
      {"ordered then bullet", "1. a\n- b", {B::ordered({"a"}), B::bullet({"b"})}},
      {"bullet item trimmed of Unicode spaces first", "\u3000- item\u00A0", {B::bullet({"item"})}},
  });
}

}  // namespace
}  // namespace quorvane::desktop
