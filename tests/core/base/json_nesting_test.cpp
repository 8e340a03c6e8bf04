/*
 * Pins the depth limit of JSON parsing at 64 levels and the refusal of raw NUL bytes. The depth
 * table gives the same text to json::parse, json::parse_ordered and json::nesting_within and
 * expects one answer from all three, so a change to the limit has to reach each of them. The last
 * test meets the same limit through UserDefaults, reading a file in a temporary home.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/user_defaults.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

/// `depth` levels: objects holding an array holding an object ...
std::string nested_mixed(std::size_t depth) {
  // Closers are put in front of the earlier ones, so they mirror the openers: a depth of 3 gives
  // {"k":[{"k":1}]}.
  std::string open, close;
  for (std::size_t i = 0; i < depth; ++i) {
    if (i % 2 == 0) {
      open += "{\"k\":";
      close = "}" + close;
    } else {
      open += "[";
      close = "]" + close;
    }
  }
  return open + "1" + close;
}

TEST(JsonNesting, SixtyFourLevelsParseAndSixtyFiveAreRefused) {
  struct Row {
    std::string name;
    std::string text;
    bool parses;
  };
  // Depth counts brackets open at once, outside strings. In the siblings row the outer array plus
  // 63 makes 64 twice over, not 127. In the escaped backslash row the string ends at its second
  // quote, so the 64 arrays after it do count and the outer one makes 65.
  const std::vector<Row> rows = {
      {"64 arrays", nested_arrays(64), true},
      {"65 arrays", nested_arrays(65), false},
      {"64 mixed", nested_mixed(64), true},
      {"65 mixed", nested_mixed(65), false},
      {"brackets inside a string do not count", "[\"" + std::string(500, '[') + "\"]", true},
      {"an escaped quote does not end the string", "[\"\\\"" + std::string(500, '{') + "\"]", true},
      {"an escaped backslash does end it", "[\"\\\\\"," + nested_arrays(64) + "]", false},
      {"siblings do not add up", "[" + nested_arrays(63) + "," + nested_arrays(63) + "]", true},
      {"a megabyte of open brackets", std::string(1 << 20, '['), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(json::parse(row.text).has_value(), row.parses) << row.name;
    EXPECT_EQ(json::parse_ordered(row.text).has_value(), row.parses) << row.name;
    EXPECT_EQ(json::nesting_within(row.text), row.parses) << row.name;
  }
  // The limit is inclusive: three levels are within 3 but not within 2.
  EXPECT_TRUE(json::nesting_within("[[[]]]", 3));
  EXPECT_FALSE(json::nesting_within("[[[]]]", 2));
}

TEST(JsonParse, ANulByteAnywhereIsRefused) {
  // The parser underneath takes a NUL for the end of its input.
  const std::string nul(1, '\0');
  // The first two texts hold a complete object before the NUL, so a parser that stopped there
  // would accept them. The others put it between tokens, inside a string and at the very start.
  for (const std::string& text : {"{\"a\":1}" + nul + "{\"b\":", "{\"a\":1}" + nul, "[1," + nul + "2]",
                                  "{\"a\":\"x" + nul + "y\"}", nul + "{}"}) {
    // The five texts differ in length, so the size is enough to tell which one failed.
    EXPECT_FALSE(json::parse(text)) << text.size();
    EXPECT_FALSE(json::parse_ordered(text)) << text.size();
  }
  EXPECT_TRUE(json::parse("{\"a\":\"\\u0000\"}")) << "an escaped NUL inside a string is text like any other";
}

TEST(JsonNesting, AStoredFileNestedTooDeeplyReadsAsUnreadable) {
  // Stored files go through the same parse: too deep reads like broken JSON.
  test::TempHome home;
  const auto path = home.path() / "defaults.json";
  struct Row {
    std::size_t arrays;  // inside the top-level object
    bool readable;
  };
  // The object around the arrays adds one level, so 63 arrays reach the limit of 64 and 64 arrays
  // pass it.
  for (const Row& row : std::vector<Row>{{63, true}, {64, false}}) {
    // The temporary stream is closed at the end of this statement, so the whole text is in the
    // file before UserDefaults opens it.
    std::ofstream(path, std::ios::trunc) << "{\"a\":" << nested_arrays(row.arrays) << "}";
    UserDefaults defaults(path);
    EXPECT_EQ(defaults.get("a").has_value(), row.readable) << row.arrays;
  }
}

}  // namespace
}  // namespace quorvane
