/*
 * Checks a bounded store for process output that keeps the first and the last bytes of a stream
 * and counts what falls between. Small tables trace the cuts byte by byte, and a long stream shows
 * that the store does not grow.
 */
#include "agents/child_process_output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane {
namespace {

// With head 2 and tail 3, the 11 bytes "abcdefghijk" keep "ab" and "ijk" and drop 6. The text
// joins the two parts with a newline only when something was dropped.
TEST(ChildProcessOutput, KeepsTheHeadAndTheTail) {
  struct Row {
    std::string name;
    std::size_t head;
    std::size_t tail;
    std::vector<std::string> chunks;
    std::string text;
    // Counts raw bytes outside head and tail. In the row cut at both edges, 12 bytes arrive and 6
    // are dropped; the two stray halves of "é" count as kept but are left out of the text.
    std::uint64_t dropped;
  };
  // The same text as the single large chunk, one byte at a time: the result must not depend on how
  // the stream is split.
  std::vector<std::string> single_bytes;
  for (char c : std::string("abcdefghijkl")) single_bytes.emplace_back(1, c);
  const std::vector<Row> rows = {
      {"nothing", 4, 4, {}, "", 0},
      {"fits", 8, 4, {"abc", "def"}, "abcdef", 0},
      {"fills head and tail exactly", 4, 4, {"abcdefgh"}, "abcdefgh", 0},
      {"one large chunk", 4, 4, {"abcdefghijkl"}, "abcd\nijkl", 4},
      {"byte by byte", 4, 4, single_bytes, "abcd\nijkl", 4},
      {"the tail wraps around", 2, 3, {"ab", "cde", "fghij", "k"}, "ab\nijk", 6},
      {"chunks straddle head and tail", 3, 3, {"ab", "cdef", "gh", "ijklm"}, "abc\nklm", 7},
      // "é" is two bytes; the head ends and the tail starts inside one.
      {"characters cut at both edges", 3, 3, {"ab\u00E9\u00E9\u00E9\u00E9cd"}, "ab\ncd", 6},
      {"whole characters at both edges", 4, 4, {"ab\u00E9xyz\u00E9cd"}, "ab\u00E9\n\u00E9cd", 3},
  };
  for (const auto& row : rows) {
    ChildProcessOutput out(row.head, row.tail);
    std::uint64_t total = 0;
    for (const auto& chunk : row.chunks) {
      out.append(chunk);
      total += chunk.size();
    }
    EXPECT_EQ(out.text(), row.text) << row.name;
    EXPECT_EQ(out.total_bytes(), total) << row.name;
    EXPECT_EQ(out.dropped_bytes(), row.dropped) << row.name;
    EXPECT_EQ(out.kept_bytes(), total - row.dropped) << row.name;
  }
}

TEST(ChildProcessOutput, EndlessStreamStaysWithinTheBound) {
  ChildProcessOutput out;
  const std::string line = "y\n";
  std::string chunk;
  for (int i = 0; i < 32768; ++i) chunk += line;  // 64 KiB, one pipe read
  // 256 MiB is a whole multiple of the 64 KiB chunk, so the loop sends exactly this much in 4096
  // appends.
  constexpr std::uint64_t kStream = std::uint64_t{256} << 20;
  for (std::uint64_t sent = 0; sent < kStream; sent += chunk.size()) {
    out.append(chunk);
    ASSERT_LE(out.kept_bytes(), ChildProcessOutput::kHeadBytes + ChildProcessOutput::kTailBytes);
  }
  out.append("the end");
  EXPECT_EQ(out.total_bytes(), kStream + 7);
  EXPECT_EQ(out.kept_bytes(), ChildProcessOutput::kHeadBytes + ChildProcessOutput::kTailBytes);
  std::string text = out.text();
  // The extra byte is the newline between head and tail.
  EXPECT_EQ(text.size(), out.kept_bytes() + 1);
  EXPECT_EQ(text.substr(0, 4), "y\ny\n");
  EXPECT_EQ(text.substr(text.size() - 9), "y\nthe end");
}

}  // namespace
}  // namespace quorvane
