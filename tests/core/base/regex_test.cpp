/*
 * Checks pattern compilation, searching and replacing over UTF-8 text. Compilation gives either a
 * usable expression or an error text, and a search has three outcomes, so a search that gave up is
 * told apart from one that found nothing.
 */
#include "base/regex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane {
namespace {

TEST(Regex, MatchesWithUnicodeAndCaseOptions) {
  auto re = Regex::compile(R"(\brm\s+-rf\b)", {.caseless = true});
  ASSERT_TRUE(re) << re.error();
  EXPECT_EQ(re->search("please RM -RF /"), MatchOutcome::matched);
  // There is no word boundary between the a and the r of "farm", so \brm cannot match there.
  EXPECT_EQ(re->search("farm -rf"), MatchOutcome::no_match);
  auto word = Regex::compile(R"(\w+)");
  ASSERT_TRUE(word);
  auto m = word->first_match("  中文abc");
  ASSERT_TRUE(m);
  // Offsets and lengths count bytes: two spaces come first, then two characters of three bytes and
  // three of one make 9.
  EXPECT_EQ(m->offset, 2u);
  EXPECT_EQ(m->length, 9u);  // UCP makes CJK letters word characters
}

TEST(Regex, ReportsCompileErrors) {
  auto re = Regex::compile("(unclosed");
  ASSERT_FALSE(re);
  EXPECT_NE(re.error().find("offset"), std::string::npos);
}

TEST(Regex, ReplaceAllIsLiteralAndHandlesEmptyMatches) {
  auto re = Regex::compile("\x1B\\[[0-9;]*m");
  ASSERT_TRUE(re);
  EXPECT_EQ(re->replace_all("\x1B[31mred\x1B[0m plain", ""), "red plain");
  auto empty = Regex::compile("x*");
  ASSERT_TRUE(empty);
  // The pattern matches the empty string at each of the four character boundaries. The search
  // steps over the whole three-byte character, not into it.
  EXPECT_EQ(empty->replace_all("a中b", "-"), "-a-中-b-");
  auto dollar = Regex::compile("a");
  ASSERT_TRUE(dollar);
  EXPECT_EQ(dollar->replace_all("aa", "$1"), "$1$1");
}

TEST(Regex, MatchLimitTurnsCatastrophicBacktrackingIntoAnError) {
  auto re = Regex::compile("(a+)+$", {.match_limit = 10000});
  ASSERT_TRUE(re);
  // The nested repeats can split 64 letters in exponentially many ways, and the final "!" makes
  // each of them fail. The limit of 10000 ends this early, and the result must be an error, not
  // no_match.
  std::string evil(64, 'a');
  evil += "!";
  EXPECT_EQ(re->search(evil), MatchOutcome::error);
}

TEST(Regex, InvalidUtf8SubjectIsSearchedNotRejected) {
  auto re = Regex::compile("abc");
  ASSERT_TRUE(re);
  // The literal is split because a, b and c are hex digits and would become part of the \x escape.
  EXPECT_EQ(re->search("\xFF" "abc"), MatchOutcome::matched);
}

}  // namespace
}  // namespace quorvane
