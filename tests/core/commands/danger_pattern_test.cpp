#include "commands/danger_pattern.hpp"

#include <gtest/gtest.h>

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
