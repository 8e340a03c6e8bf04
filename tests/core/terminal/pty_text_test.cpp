#include "terminal/pty_text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/regex.hpp"
#include "support/temp_home.hpp"
#include "support/test_paths.hpp"

namespace quorvane {
namespace {

struct Row {
  std::string input;
  std::string expected;
};

TEST(PTYTextTest, StripANSIRemovesSequencesAndTheSymbolBand) {
  const std::vector<Row> rows = {
      {"plain text", "plain text"},
      {"\x1b[38;5;15mred\x1b[0m", "red"},
      {"a\x1b[?2026hb\x1b[1;1Hc", "abc"},
      {"x\x1b[>4;1m y", "x y"},
      {"\x1b[ q<-intermediate", "<-intermediate"},
      {"\x1b]0;window title\x07" "after", "after"},
      {"\x1b]8;;http://x\x1b\\link", "link"},
      // An unterminated title runs to the next ESC or the end.
      {"\x1b]2;half title", ""},
      {"\x1b]2;half\x1b" "7tail", "tail"},
      // The passes run one after another: with the colour gone, the title
      // runs to the end.
      {"\x1b]2;half\x1b[31mred", ""},
      {"\x1bP+q4d73\x1b\\done", "done"},
      {"\x1b_apc body\x1b\\z", "z"},
      // A device-control string without its terminator is not a string; the
      // two-character pass then removes ESC and "P".
      {"\x1bPno end", "no end"},
      {"\x1b" "7saved\x1b" "8", "saved"},
      {"\x1b(Bx", "Bx"},
      {"keep\x1b\nline", "keep\x1b\nline"},
      {"end\x1b", "end\x1b"},
      {"  ┃  boxed ╹▀▀ ⠋ ➜ ⬛", "    boxed    "},
      {"中文 ok", "中文 ok"},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(PTYText::strip_ansi(row.input), row.expected) << "input: " << row.input;
  }
}

TEST(PTYTextTest, NormalizedDropsControlsAndAllWhiteSpace) {
  const std::vector<Row> rows = {
      {"hello  \t world\r\n  again\n", "helloworldagain"},
      {"\x1b[1mhello\x1b[0m \x1b[32mworld\x1b[0m", "helloworld"},
      {"a\xc2\xa0" "b\xe3\x80\x80" "c\xe2\x80\xa8" "d", "abcd"},
      {"bell\x07 and \x01 nul", "bellandnul"},
      {"del\x7f stays", "del\x7fstays"},
      {"  ┃  wrapped mes\n  ┃  sage", "wrappedmessage"},
      {"你 好", "你好"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(PTYText::normalized(row.input), row.expected) << "input: " << row.input;
  }
  EXPECT_EQ(PTYText::normalized("\x1b[31mfix the bug\x1b[0m"), PTYText::normalized("fix the bug"));
}

// The hand-written passes must agree with the five regular-expression
// replacements they stand for, on arbitrary mixes of the characters that
// matter to them.
TEST(PTYTextTest, StripANSIAgreesWithTheRegularExpressions) {
  const char* patterns[] = {
      "\\x1b\\[[0-9;:<=>?]*[ -/]*[@-~]",
      "\\x1b\\][^\\x07\\x1b]*(?:\\x07|\\x1b\\\\)?",
      "\\x1b[PX^_][^\\x1b]*\\x1b\\\\",
      "\\x1b[^\\n\\x0b\\x0c\\r\\x{85}\\x{2028}\\x{2029}]",
      "[\\x{2190}-\\x{28FF}\\x{2B00}-\\x{2BFF}]",
  };
  std::vector<Regex> regexes;
  for (const char* p : patterns) {
    auto r = Regex::compile(p);
    ASSERT_TRUE(r.is_ok()) << p << ": " << r.error();
    regexes.push_back(*r);
  }
  const std::vector<std::string> alphabet = {"\x1b", "[", "]", "P", "X", "^", "_", "\\", "\x07", "0", ";",
                                             "?", " ", "m", "a", "\n", "\r", "┃", "é", "~", "(", "/"};
  std::mt19937 gen(20261214);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 24);
  for (int round = 0; round < 5000; ++round) {
    std::string input;
    for (int n = length(gen); n > 0; --n) input += alphabet[pick(gen)];
    std::string expected = input;
    for (const Regex& r : regexes) expected = r.replace_all(expected, "");
    ASSERT_EQ(PTYText::strip_ansi(input), expected) << "input: " << input;
  }
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// What the driver relies on, checked against the real program's recorded
// output: the ready mark is in the raw bytes, and every message sent (typed,
// pasted, multi-line) shows up again once both sides are normalized.
TEST(PTYTextTest, EchoesAreFoundInRecordedOpenCodeOutput) {
  const std::vector<std::string> sent = {"hello pty alpha bravo", "pasted pty charlie delta",
                                         "second paste echo foxtrot", "multi one\nmulti two\nmulti three"};
  for (const char* run : {"none", "ct"}) {
    std::string raw = test::read_text(std::filesystem::path(quorvane::test::fixtures_dir()) / "terminal" / "opencode-tui" /
                                      run / "raw_out.bin");
    ASSERT_FALSE(raw.empty()) << run;
    EXPECT_NE(raw.find("Ask anything"), std::string::npos) << run;
    std::string screen = PTYText::normalized(raw);
    for (const std::string& message : sent) {
      EXPECT_NE(screen.find(PTYText::normalized(message)), std::string::npos) << run << ": " << message;
    }
  }
}

}  // namespace
}  // namespace quorvane
