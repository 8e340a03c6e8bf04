/*
 * Checks how terminal output that arrives in arbitrary pieces is cut so that no UTF-8 character or
 * escape sequence is handed on half finished. The first two tests measure the length of the
 * complete prefix of a byte string. The last one runs pieces through a buffer into a screen, which
 * must show the same text as unsplit output would.
 */
#include "terminal/output_units.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/screen_renderer.hpp"

namespace quorvane {
namespace {

TEST(OutputUnitsTest, HoldsBackOnlyAnUnfinishedTail) {
  struct Row {
    std::string bytes;
    std::size_t whole;
  };
  const std::string cjk = "\xE4\xBD\xA0";  // 你
  // The number is a count of bytes, not characters: "ab" and one three-byte character give 5, and
  // with that character cut short only the 2 bytes before it count.
  const Row rows[] = {
      {"", 0},
      {"plain text", 10},
      {"ab" + cjk, 5},
      {"ab" + cjk.substr(0, 1), 2},
      {"ab" + cjk.substr(0, 2), 2},
      {"x\x1b", 1},
      {"x\x1b[", 1},
      {"x\x1b[38;5;2", 1},
      {"x\x1b[38;5;2m", 10},
      {"x\x1b[?25", 1},
      {"x\x1b[?25ly", 8},
      {"x\x1b]0;title", 1},
      {"x\x1b]0;title\x07", 11},
      {"x\x1b]0;title\x1b", 1},
      {"x\x1b]0;title\x1b\\", 12},
      {"x\x1bPdata", 1},
      {"x\x1b(", 1},
      {"x\x1b(B", 4},
      {"x\x1b" "7", 3},
      // An escape sequence cut after a complete colour sequence.
      {"\x1b[1mbold\x1b[0", 8},
      // A UTF-8 character cut after an escape sequence.
      {"\x1b[0m" + cjk.substr(0, 2), 4},
  };
  for (const auto& row : rows) EXPECT_EQ(complete_units_length(row.bytes), row.whole) << row.bytes;
}

TEST(OutputUnitsTest, AnOverlongUnfinishedTailIsPassedOn) {
  // The unfinished tail is 304 bytes here and is let through; below, a tail of 104 bytes is still
  // held back although the whole string is longer. The limit therefore applies to the tail alone.
  std::string osc = "x\x1b]0;" + std::string(300, 'a');
  EXPECT_EQ(complete_units_length(osc), osc.size());
  std::string short_osc = std::string(1000, 'y') + "\x1b]0;" + std::string(100, 'a');
  EXPECT_EQ(complete_units_length(short_osc), 1000u);
}

TEST(OutputUnitsTest, SplitCharactersAndSequencesReachTheScreenWhole) {
  struct Row {
    std::vector<std::string> pieces;
    std::string first_line;
  };
  const Row rows[] = {
      {{"\x1b[3", "1mHello\x1b[0m"}, "Hello"},
      {{"\x1b[38;5;", "196mred\x1b", "[0m!"}, "red!"},
      {{"\xE4\xBD", "\xA0\xE5", "\xA5\xBD"}, "\xE4\xBD\xA0\xE5\xA5\xBD"},  // whole characters, however split
      {{"\x1b]0;ti", "tle\x07ok"}, "ok"},
  };
  for (const auto& row : rows) {
    ScreenRenderer screen;
    UnitBuffer units;
    for (const auto& piece : row.pieces) screen.feed(units.take(piece));
    EXPECT_EQ(screen.lines().at(0), row.first_line) << row.pieces.front();
    // Each row ends on a complete unit, so nothing may stay behind in the buffer.
    EXPECT_EQ(units.pending(), 0u);
  }
}

}  // namespace
}  // namespace quorvane
