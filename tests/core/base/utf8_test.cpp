/*
 * Checks the replacement of invalid UTF-8, the search for a complete prefix and the conversion to
 * and from code points. One table serves both lossy() and is_valid(), since a text is valid
 * exactly when replacement leaves it unchanged.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

struct LossyRow {
  const char* name;
  std::string input;
  std::string expected;
};

// U+FFFD, the replacement character, as its three UTF-8 bytes.
constexpr const char* kFFFD = "\xEF\xBF\xBD";

TEST(Utf8Lossy, OneReplacementPerMaximalInvalidSubsequence) {
  const std::string r = kFFFD;
  // A sequence cut short gives one mark for all its bytes: E4 B8 at the end is one. Where the
  // second byte is not allowed after the lead, each byte gets its own, so ED A0 80 gives three.
  const LossyRow rows[] = {
      {"ascii", "plain", "plain"},
      {"valid multi-byte", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"lone continuation byte", "a\x80z", "a" + r + "z"},
      {"two continuation bytes", "\x80\xBF", r + r},
      {"overlong two-byte", "\xC0\xAF", r + r},
      {"overlong three-byte", "\xE0\x80\xAF", r + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"truncated three-byte at end", "x\xE4\xB8", "x" + r},
      {"truncated four-byte then ascii", "\xF0\x9F\x98" "a", r + "a"},
      {"invalid lead byte", "\xFF" "b", r + "b"},
      {"truncated then valid", "\xE4\xB8\xC3\xA9", r + "\xC3\xA9"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(utf8::lossy(row.input), row.expected) << row.name;
    EXPECT_EQ(utf8::is_valid(row.input), row.input == row.expected) << row.name;
  }
}

TEST(Utf8, CompletePrefixStopsBeforeAnUnfinishedSequence) {
  struct Row {
    std::string input;
    std::size_t expected;
  } rows[] = {
      {"abc", 3},
      {"ab\xE4\xB8", 2},
      {"ab\xE4\xB8\xAD", 5},
      {"\xF0\x9F\x98", 0},
      {"a\xF0", 1},
      {"a\x80", 2},  // invalid bytes are complete units
      {"", 0},
  };
  // Only an unfinished sequence at the end is held back: for "ab" plus two bytes of a three-byte
  // character the answer is 2, and 5 once the third arrives.
  for (const auto& row : rows) EXPECT_EQ(utf8::complete_prefix_length(row.input), row.expected) << row.input;
}

TEST(Utf8, EncodesAndDecodesCodePoints) {
  // One code point for each encoded length from one to four bytes.
  std::u32string cps = U"a\u00E9\u4E2D\U0001F600";
  EXPECT_EQ(utf8::to_u32(utf8::from_u32(cps)), cps);
  std::string out;
  // A surrogate has no UTF-8 form, so the replacement character is appended in its place.
  utf8::append(out, 0xD800);
  EXPECT_EQ(out, kFFFD);
}

}  // namespace
}  // namespace quorvane
