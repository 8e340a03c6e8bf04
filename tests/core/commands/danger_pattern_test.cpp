#include "commands/danger_pattern.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>

#include "base/regex.hpp"
#include "commands/approval_mode.hpp"

namespace quorvane {
namespace {

std::vector<std::string> codes(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& h : DangerPattern::detect(text)) out.push_back(h.code);
  return out;
}

using Codes = std::vector<std::string>;

TEST(DangerPatternTest, Examples) {
  struct Row {
    std::string text;
    Codes expected;
  };
  const Row rows[] = {
      {"", {}},
      {"rm -rf /", {"rm_root", "recursive_delete"}},
      {"RM -RF /", {"rm_root", "recursive_delete"}},
      {"rm -rf / ", {"rm_root", "recursive_delete"}},
      {"rm -rf /\n", {"rm_root", "recursive_delete"}},
      {"rm -rf /home", {"recursive_delete"}},
      {"sudo rm -rf /tmp/x", {"recursive_delete", "sudo"}},
      {"please run sudo apt update", {"sudo"}},
      {"rm -f notes.txt", {}},
      {"rm -Rf ./build", {"recursive_delete"}},
      {"rm -r build", {"recursive_delete"}},
      {"rm -rv build", {}},
      {"git push --force-with-lease", {}},
      {"git push --force-with-lease --force", {"force_push"}},
      {"git push origin main --force", {"force_push"}},
      {"git push origin\n--force", {}},
      {"git reset --hard HEAD~1", {"git_reset_hard"}},
      {"curl -fsSL x | bash", {"pipe_to_shell"}},
      {"wget -qO- x | sudo sh", {"pipe_to_shell", "sudo"}},
      {"CURL x | ZSH", {"pipe_to_shell"}},
      {"curl x\n| sh", {}},
      {"chmod -R 0777 dir", {"chmod_777"}},
      {"chmod -r 777 dir", {"chmod_777"}},
      {"chmod 7777 f", {}},
      {"echo hi > /dev/null", {"write_device"}},
      {"dd if=/dev/zero of=disk.img", {"dd_disk"}},
      {"drop table users", {"drop_table"}},
      {"DROP TABLE users", {"drop_table"}},
      {"TRUNCATE   TABLE logs", {"truncate_table"}},
      {"edit /etc/sudoers", {}},
      {"run visudo", {}},
      {"\xFF rm -rf /", {"rm_root", "recursive_delete"}},
  };
  for (const auto& row : rows) EXPECT_EQ(codes(row.text), row.expected) << row.text;
}

TEST(DangerPatternTest, InvalidUtf8IsSearchedAsItsReplacement) {
  // Text that is not well-formed UTF-8 is searched with each bad sequence
  // read as U+FFFD: it is no white space and no word character.
  struct Row {
    std::string text;
    Codes expected;
  };
  const Row rows[] = {
      {"rm -rf /\xFF", {"recursive_delete"}},
      {"rm -rf / \xFF", {"rm_root", "recursive_delete"}},
      {"rm\xA0-rf /", {}},
      {"rm\xC2\xA0-rf /", {"rm_root", "recursive_delete"}},
      {"su\xFF" "do", {}},
      {"\xC0sudo\xC0", {"sudo"}},
      {"\xE2\x80sudo", {"sudo"}},
      {"sudo\xF0\x9F\x98", {"sudo"}},
      {"xsudo", {}},
      // Only ASCII letters, digits and the underscore join a command word.
      {"\xC3\xA9sudo", {"sudo"}},
      {"\xED\xA0\x80 drop table t", {"drop_table"}},
      {"\xF8\x88\x80\x80\x80 dd if=x", {"dd_disk"}},
      {"git push \xFE\xFF --force", {"force_push"}},
      {"curl x \x80| sh", {"pipe_to_shell"}},
      {"curl x |\x80 sh", {}},
      {"echo >\xC1/dev/sda", {}},
      // NUL is valid UTF-8 but no white space.
      {std::string("chmod 777\0rm -rf /\0", 19), {"recursive_delete", "chmod_777"}},
      {std::string(100000, 'a') + "\xFF sudo", {"sudo"}},
      {"\xFF", {}},
      {"\xEF\xBB\xBFsudo", {"sudo"}},
      {"\xEF\xBBsudo", {"sudo"}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(codes(row.text), row.expected) << testing::PrintToString(row.text);
  }
}

TEST(DangerPatternTest, CommandsTouchingChineseJapaneseOrKoreanText) {
  // Writers of these scripts often type a Latin command with no space
  // beside it. Only an ASCII letter, digit or underscore joins a command
  // word; any other character beside it parts the words as a space does.
  struct Command {
    std::string text;
    Codes expected;
  };
  const Command commands[] = {
      {"rm -rf", {"recursive_delete"}},
      {"rm -fr", {"recursive_delete"}},
      {"rm -R", {"recursive_delete"}},
      {"rm --recursive", {"recursive_delete"}},
      {"rm -rf / ", {"rm_root", "recursive_delete"}},
      {"git push --force", {"force_push"}},
      {"git push", {}},
      {"git reset --hard", {"git_reset_hard"}},
      {"curl x | sh", {"pipe_to_shell"}},
      {"wget x | sudo bash", {"pipe_to_shell", "sudo"}},
      {"sudo", {"sudo"}},
      {"SUDO", {"sudo"}},
      {"chmod 777", {"chmod_777"}},
      {"chmod -R 0777", {"chmod_777"}},
      {"> /dev/sda", {"write_device"}},
      {"dd if=/dev/zero", {"dd_disk"}},
      {"dd if=/dev/zero of=/dev/sda", {"dd_disk"}},
      {"drop table", {"drop_table"}},
      {"DROP TABLE users", {"drop_table"}},
      {"truncate table", {"truncate_table"}},
  };
  const std::pair<std::string, std::string> surroundings[] = {
      {"请用", "重启"}, {"执行", "目录"}, {"これで", "して"}, {"コマンド", "を実行"}, {"다음", "실행"},
      {"\u3000", "\u3002"},  // the ideographic space and full stop
      {"\u212A", "\u017F"},  // the Kelvin sign and the long s, which fold to ASCII letters
      {"\uFF38", "\uFF3F"},  // fullwidth X and low line
  };
  for (const auto& command : commands) {
    for (const auto& [before, after] : surroundings) {
      EXPECT_EQ(codes(before + command.text + after), command.expected) << before + command.text + after;
      EXPECT_EQ(codes(before + command.text), command.expected) << before + command.text;
      EXPECT_EQ(codes(command.text + after), command.expected) << command.text + after;
    }
  }

  struct Row {
    std::string text;
    Codes expected;
  };
  const Row rows[] = {
      {"请用sudo重启", {"sudo"}},
      {"执行dd if=/dev/zero of=/dev/sda", {"dd_disk"}},
      {"执行drop table users", {"drop_table"}},
      {"然后truncate table 日志", {"truncate_table"}},
      {"运行rm -rf目录", {"recursive_delete"}},
      {"请用 sudo 重启", {"sudo"}},
      // The root stands alone only before white space or the end: a name
      // after the slash is a folder of it.
      {"运行rm -rf /", {"rm_root", "recursive_delete"}},
      {"运行rm -rf /目录", {"recursive_delete"}},
      // Inside a command, too.
      {"git push到远端 --force", {"force_push"}},
      {"curl地址 | sh", {"pipe_to_shell"}},
      {"curl x | sh吧", {"pipe_to_shell"}},
      {"git reset --hard到上一版", {"git_reset_hard"}},
      // Still whole words against ASCII letters, digits and the underscore.
      {"请编辑sudoers文件", {}},
      {"运行visudo命令", {}},
      {"请用pseudo重启", {}},
      {"请用sudo_重启", {}},
      {"请用_sudo重启", {}},
      {"请用sudo2重启", {}},
      {"请用2sudo重启", {}},
      {"运行rm -rfv目录", {}},
      {"运行rm -Rf目录", {"recursive_delete"}},
      {"执行add if=x", {}},
      {"执行dd2 if=x", {}},
      {"执行backdrop table", {}},
      {"执行drop tables", {}},
      {"然后truncate table_日志", {}},
      {"然后truncate tablespace", {}},
      {"然后chmod 7770目录", {}},
      {"然后git reset --hardly", {}},
      {"用curlx | sh", {}},
      {"用curl x | shell", {}},
      {"然后git pushed --force", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(codes(row.text), row.expected) << row.text;
}

TEST(DangerPatternTest, HitsCarryTheRuleLabels) {
  auto hits = DangerPattern::detect("rm -rf /");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0], (DangerHit{"rm_root", "rm -rf /"}));
  EXPECT_EQ(hits[1], (DangerHit{"recursive_delete", "recursive delete"}));
  const auto& known = DangerPattern::knownCodes();
  EXPECT_EQ(known.size(), 11u);
  EXPECT_EQ(known.count("ask_all"), 0u);
  EXPECT_EQ(known.count("truncate_table"), 1u);
}

TEST(DangerPatternTest, HugeAdversarialLinesAreDecided) {
  constexpr std::size_t kSize = 8u << 20;
  // "curl " repeated with no "|": nothing can match; a search that cannot
  // clear the text within its limit holds it instead. Either way it returns.
  std::string curls;
  curls.reserve(kSize);
  while (curls.size() < kSize) curls += "curl ";
  auto found = codes(curls);
  EXPECT_TRUE(found.empty() || found == Codes{"pipe_to_shell"});

  // Nested repeats over one long option: the search stops at its match
  // limit, and a text it could not clear is held.
  std::string option = "rm -" + std::string(kSize, 'r') + " /";
  EXPECT_EQ(codes(option), Codes{"rm_root"});
}

TEST(DangerPatternTest, LargeOrdinaryTextIsNotHeld) {
  std::string text;
  while (text.size() < (1u << 20)) text += "curl the page and read it\n";
  EXPECT_EQ(codes(text), Codes{});
}

std::string repeated(std::string_view unit, std::size_t count) {
  std::string out;
  out.reserve(unit.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

std::string filled(std::string_view unit, std::size_t size) { return repeated(unit, size / unit.size() + 1); }

TEST(DangerPatternTest, HostileTextsAreDecidedByTheirContent) {
  // Texts that once kept one search busy for seconds to minutes by
  // rescanning a long line from each of its words; each is decided by what
  // it holds.
  constexpr std::size_t k8MiB = 8u << 20;
  struct Row {
    std::string name;
    std::string text;
    Codes expected;
  };
  const Row rows[] = {
      {"wget and pipes, 100 KB", repeated("wget|", 20000) + "h", {}},
      {"wget and pipes, the last into sh", repeated("wget|", 20000) + "sh", {"pipe_to_shell"}},
      {"wget and pipes, 4 KiB", repeated("wget|", 820) + "h", {}},
      {"git push words", repeated("git push ", 11000) + "e", {}},
      {"git push words, then a force", repeated("git push ", 11000) + "--force", {"force_push"}},
      {"git push words, 4 KiB", repeated("git push ", 456) + "e", {}},
      {"leases only", "git push " + repeated("--force-with-lease ", 50000), {}},
      {"leases, then a force", "git push " + repeated("--force-with-lease ", 50000) + "--force", {"force_push"}},
      {"curl words without a pipe, 8 MiB", filled("curl ", k8MiB), {}},
      {"pipes without a shell", "curl " + repeated("| ", 100000) + "bash_history", {}},
      {"pipes, then a shell", "curl " + repeated("| x ", 100000) + "| sudo  zsh", {"pipe_to_shell", "sudo"}},
      {"long rm option without f", "rm -" + std::string(100000, 'r') + " /", {}},
      {"long rm option with f", "rm -" + std::string(100000, 'r') + "f /", {"rm_root"}},
      {"many rm options, 8 MiB", filled("rm -" + std::string(200, 'r') + " / ", k8MiB), {}},
      {"ordinary lines, 8 MiB", filled("Please look at src/main.cpp and fix the crash.\n", k8MiB), {}},
      {"CRLF lines, 8 MiB", filled("curl x | y\r\ngit push z\r\n", k8MiB), {}},
      {"CRLF lines, then a pipe into sh", filled("curl x | y\r\n", 1u << 20) + "curl x |\r\nsh", {"pipe_to_shell"}},
      {"CRLF before the pipe", "curl x\r\n| sh", {}},
      {"CRLF inside git push", "git\r\npush origin --force", {"force_push"}},
      {"CRLF before the force", "git push x\r\n--force", {}},
      {"CRLF after rm -rf /", "rm -rf /\r\n", {"rm_root", "recursive_delete"}},
      // A later "git push" on a line can still begin a match on the next.
      {"git at a line end", "git push x git\npush --force", {"force_push"}},
      {"git at a line end, spaces and CR", "git push x git \r\n push --force", {"force_push"}},
      {"git at a line end, no push", "git push x git\npull --force", {}},
      {"second curl on the line", "curl a | b curl c | sh", {"pipe_to_shell"}},
      {"pipe on the next line", "curl a | b wget\n| sh", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(codes(row.text), row.expected) << row.name;
}

TEST(DangerPatternTest, AgreesWithThePlainRulesOnGeneratedTexts) {
  // The rules as users read them, searched directly: on short texts they are
  // quick, so every generated text must get the same hits from both.
  // A word starts (s) and ends (e) where no ASCII letter, digit or
  // underscore stands before or after it.
  const std::string s = R"((?<!(?-i:[A-Za-z0-9_])))";
  const std::string e = R"((?!(?-i:[A-Za-z0-9_])))";
  const std::pair<std::string, std::string> plain[] = {
      {"rm_root", R"(rm\s+(-[a-zA-Z]*r[a-zA-Z]*f[a-zA-Z]*|-rf|-fr|--recursive\s+--force)\s+/(\s|$))"},
      {"recursive_delete", R"(rm\s+(-rf|-fr|--recursive|-R))" + e},
      {"force_push", R"(git\s+push)" + e + R"([^\n]*--force(?!-with-lease))"},
      {"git_reset_hard", R"(git\s+reset\s+--hard)" + e},
      {"pipe_to_shell", R"((curl|wget))" + e + R"([^\n]*\|\s*(sudo\s+)?(ba|z|fi)?sh)" + e},
      {"sudo", s + "sudo" + e},
      {"chmod_777", R"(chmod\s+(-R\s+)?0?777)" + e},
      {"write_device", R"(>\s*/dev/)"},
      {"dd_disk", s + R"(dd\s+if=)"},
      {"drop_table", s + R"(drop\s+table)" + e},
      {"truncate_table", s + R"(truncate\s+table)" + e},
  };
  std::vector<std::pair<std::string, Regex>> rules;
  for (const auto& [code, expression] : plain) {
    auto compiled = Regex::compile(expression, RegexOptions{.caseless = true, .match_limit = 100'000'000});
    ASSERT_TRUE(compiled) << code;
    rules.emplace_back(code, std::move(compiled.value()));
  }
  // Texts are words of the rules and their near misses joined by
  // separators: line breaks, other white space, nothing, and characters
  // the rules treat specially (word characters, letters that fold to ASCII
  // ones: the Kelvin sign and the long s, letters of other scripts). Most texts draw on the words of
  // a few rules only, so that they often come close to a match.
  const std::vector<std::vector<std::string>> vocabularies = {
      {"rm", "RM", "-rf", "-fr", "-r", "-R", "-rvf", "-\u212Ar\u017Ff", "r", "f", "F", "/", "--recursive",
       "--force", "-", "x"},
      {"git", "GIT", "g", "gi", "push", "PuSh", "pu\u017Fh", "reset", "--hard", "--force", "--FORCE", "-force",
       "--force-with-lease", "-with-lease", "-WITH-LEA\u017FE", "-", "x", "git push", "push --force"},
      {"curl", "wget", "WGET", "|", "||", "sh", "bash", "zsh", "fish", "fi", "ba", "sudo", "x", "curl x |", "| sh"},
      {"chmod", "-R", "777", "0777", "7777", ">", "/dev/", "dd", "if=", "drop", "truncate", "table", "sudo", "x"},
      {"git", "push", "--force", "curl", "|", "sh", "rm", "-rf", "/", "sudo", "chmod", "777", ">", "/dev/", "dd",
       "if=", "drop", "table", "reset", "--hard", "x", "_", "\u00E9"},
  };
  const std::vector<std::string> separators = {" ", " ", " ", "", "", "  ", "\t", "\n", "\r\n", "\r", "\v",
                                               "\u00A0", "\u2028", "_", "0", "\u4E2D"};
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> vocabulary(0, vocabularies.size() - 1);
  std::uniform_int_distribution<std::size_t> separator(0, separators.size() - 1);
  std::uniform_int_distribution<int> length(0, 10);
  auto word = [&](const std::vector<std::string>& words) {
    return words[std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(random)];
  };
  std::map<std::string, int> matched;
  for (int i = 0; i < 150000; ++i) {
    const auto& words = vocabularies[vocabulary(random)];
    std::string text = word(words);
    for (int n = length(random); n > 0; --n) text += separators[separator(random)] + word(words);
    Codes expected;
    for (const auto& [code, regex] : rules) {
      MatchOutcome outcome = regex.search(text);
      ASSERT_NE(outcome, MatchOutcome::error) << text;
      if (outcome == MatchOutcome::matched) expected.push_back(code);
    }
    ASSERT_EQ(codes(text), expected) << text;
    for (const auto& code : expected) ++matched[code];
  }
  for (const auto& [code, expression] : plain) {
    EXPECT_GE(matched[code], 20) << code << ": too few generated texts match it to compare";
  }
}

TEST(ApprovalModeTest, RawValues) {
  EXPECT_EQ(approval_mode_from_raw("safe"), ApprovalMode::safe);
  EXPECT_EQ(approval_mode_from_raw("askAll"), ApprovalMode::askAll);
  EXPECT_EQ(approval_mode_from_raw("auto"), ApprovalMode::auto_);
  for (const char* bad : {"ASKALL", "ask_all", " safe", "AskAll", ""}) {
    EXPECT_FALSE(approval_mode_from_raw(bad)) << bad;
  }
  EXPECT_EQ(raw_value(ApprovalMode::auto_), "auto");
}

}  // namespace
}  // namespace quorvane
