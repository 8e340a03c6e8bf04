/*
 * Checks trimming, grapheme clusters, lowercasing and character classes on UTF-8 text. The trim
 * table drives several functions with one expected value: the trimmed text, the blank test and the
 * leading and trailing lengths must agree with each other. Invalid bytes count as content, and
 * trim() returns them as U+FFFD.
 */
#include "base/unicode.hpp"
#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(UnicodeTrim, FollowsTheTwoTrimSets) {
  struct Row {
    const char* name;
    std::string input;
    unicode::TrimSet set;
    std::string expected;
  } rows[] = {
      {"spaces and tabs", " \tab\t ", unicode::TrimSet::whitespace, "ab"},
      {"no-break space is a space separator", "\u00A0ab\u00A0", unicode::TrimSet::whitespace, "ab"},
      {"ideographic space", "\u3000ab\u3000", unicode::TrimSet::whitespace, "ab"},
      {"newline kept by whitespace set", "\nab\n", unicode::TrimSet::whitespace, "\nab\n"},
      {"newline trimmed by newline set", "\r\nab\n", unicode::TrimSet::whitespace_and_newlines, "ab"},
      {"next line U+0085", "\u0085ab\u0085", unicode::TrimSet::whitespace_and_newlines, "ab"},
      {"next line kept by whitespace set", "\u0085ab", unicode::TrimSet::whitespace, "\u0085ab"},
      {"zero width space is not white space", "\u200Bab\u200B", unicode::TrimSet::whitespace_and_newlines,
       "\u200Bab\u200B"},
      {"inner blanks stay", "  a b  ", unicode::TrimSet::whitespace_and_newlines, "a b"},
      {"only blanks", " \n\u3000 ", unicode::TrimSet::whitespace_and_newlines, ""},
      {"an invalid byte is not blank", " \xff ", unicode::TrimSet::whitespace_and_newlines, "\uFFFD"},
      {"a cut sequence is not blank", "\u3000\xe3\x80", unicode::TrimSet::whitespace_and_newlines, "\uFFFD"},
      {"empty", "", unicode::TrimSet::whitespace, ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(unicode::trim(row.input, row.set), row.expected) << row.name;
    // The blank test and the leading length read only as far as they must
    // and agree with the trim.
    EXPECT_EQ(unicode::is_blank(row.input, row.set), row.expected.empty()) << row.name;
    // The lengths are bytes of the input, so cutting them off and trimming again has to give the
    // same result.
    std::size_t leading = unicode::leading_trim_length(row.input, row.set);
    EXPECT_EQ(unicode::trim(row.input.substr(leading), row.set), row.expected) << row.name;
    std::size_t trailing = unicode::trailing_trim_length(row.input, row.set);
    EXPECT_EQ(unicode::trim(row.input.substr(0, row.input.size() - trailing), row.set), row.expected) << row.name;
    // For an all-blank input the leading and trailing parts may both cover the whole text, and the
    // unsigned subtraction below would wrap around.
    if (!row.expected.empty()) {
      // The slice still holds the raw bytes, while trim() has replaced invalid ones, so lossy()
      // brings both to the same form: \xff becomes U+FFFD.
      EXPECT_EQ(utf8::lossy(row.input.substr(leading, row.input.size() - leading - trailing)), row.expected)
          << row.name;
    }
    if (!row.expected.empty()) {
      // Four bytes are the longest UTF-8 sequence, so the slice holds the first kept character
      // whole, and that one is not blank.
      EXPECT_FALSE(unicode::is_blank(row.input.substr(leading, 4), row.set)) << row.name;
    }
  }
}

TEST(UnicodeGraphemes, CountsAndCutsWholeClusters) {
  // Five code points, three emoji and two joiners, that must count and be cut as one.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one ZWJ sequence
  const std::string e_acute = "e\u0301";                                      // e + combining acute
  const std::string flag = "\U0001F1E8\U0001F1F3";
  EXPECT_EQ(unicode::grapheme_count(family), 1u);
  EXPECT_EQ(unicode::grapheme_count(e_acute + "x"), 2u);
  // Four regional indicators in a row pair up from the left, giving two flags and not one cluster
  // or four.
  EXPECT_EQ(unicode::grapheme_count(flag + flag), 2u);
  EXPECT_EQ(unicode::grapheme_count("\r\n"), 1u);
  EXPECT_EQ(unicode::grapheme_prefix(family + "ab", 1), family);
  EXPECT_EQ(unicode::grapheme_prefix(e_acute + e_acute, 1), e_acute);
  // Asking for more clusters than there are returns the whole text.
  EXPECT_EQ(unicode::grapheme_prefix("abc", 10), "abc");
  EXPECT_EQ(unicode::grapheme_prefix("abc", 0), "");
  EXPECT_EQ(unicode::grapheme_suffix("ab" + family, 1), family);
}

TEST(UnicodeCase, LowerCasesFully) {
  EXPECT_EQ(unicode::lowercase("ABC Ä"), "abc ä");
  // One code point becomes two, so a lowercased text can have more code points than its source.
  EXPECT_EQ(unicode::lowercase("\u0130"), "i\u0307");  // İ → i + combining dot (full mapping)
  // The same capital letter gives two different small ones, so the mapping depends on the position
  // in the word.
  EXPECT_EQ(unicode::lowercase("ΣΑΣ"), "σας");        // final sigma
  EXPECT_EQ(unicode::compare_case_insensitive("Alpha", "alpha"), 0);
  // A plain byte comparison would put "Beta" first, since B is 0x42 and a is 0x61.
  EXPECT_LT(unicode::compare_case_insensitive("alpha", "Beta"), 0);
}

TEST(UnicodeClasses, AlphanumericsIncludeLettersMarksAndNumbers) {
  EXPECT_TRUE(unicode::is_alphanumeric(U'a'));
  // A CJK letter, a combining accent and an Arabic-Indic digit follow, one for each class beyond
  // plain ASCII letters.
  EXPECT_TRUE(unicode::is_alphanumeric(U'\u4E2D'));
  EXPECT_TRUE(unicode::is_alphanumeric(U'\u0301'));
  EXPECT_TRUE(unicode::is_alphanumeric(U'\u0663'));
  EXPECT_FALSE(unicode::is_alphanumeric(U'-'));
  EXPECT_FALSE(unicode::is_alphanumeric(U' '));
}

}  // namespace
}  // namespace quorvane
