/*
 * Checks the shared layer that reads, parses and writes the JSON config files, and the lock that
 * goes with it. File tests work in a TempHome and follow a text from reading through parsing to
 * the reported error, or an object from encoding to the finished file. Parser tests pass strings
 * directly to the strict and the comment-tolerant entry points, which share the same limits. Error
 * messages are compared exactly or by their beginning, because they must give path and position
 * without quoting the content.
 */
#include "agents/cli_config_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "providers/cli_config_lock.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// Follows symlinks, so a link gives the mode of its target. EXPECT is used because ASSERT returns
// without a value and does not compile in a function that returns one.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class CLIConfigIOTest : public ::testing::Test {
 protected:
  test::TempHome home;
  fs::path file = home.path() / "conf" / "settings.json";
};

TEST_F(CLIConfigIOTest, ReadsBlankAndMissingFilesAsEmptyObjects) {
  EXPECT_EQ(*CLIConfigIO::read_json_object(file), OrderedJson::object());
  EXPECT_FALSE(fs::exists(file));  // reading creates nothing
  // A lone byte order mark and U+2028, the three bytes in the last entry, are not JSON whitespace,
  // yet such files still count as blank and not as syntax errors.
  for (std::string blank : {std::string(""), std::string("\xEF\xBB\xBF"), std::string(" \n\t\r\n  "),
                            std::string("\xE2\x80\xA8\n")}) {
    write_text(file, blank);
    auto r = CLIConfigIO::read_json_object(file);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, OrderedJson::object());
  }
}

// "z" must stay first although "a" sorts before it, since a later write relies on the order the
// user chose.
TEST_F(CLIConfigIOTest, ReadsObjectAfterByteOrderMarkKeepingOrderAndTypes) {
  write_text(file, "\xEF\xBB\xBF{\"z\": 1, \"a\": {\"t\": true, \"f\": 1.5, \"n\": null}}");
  auto r = CLIConfigIO::read_json_object(file);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->begin().key(), "z");
  EXPECT_TRUE((*r)["a"]["t"].is_boolean());
  EXPECT_TRUE((*r)["a"]["f"].is_number_float());
  EXPECT_TRUE((*r)["a"]["n"].is_null());
}

TEST_F(CLIConfigIOTest, ReportsFailuresWithoutQuotingContent) {
  struct Row {
    std::string content;
    // Despite the name, this is compared with the whole message, path included.
    std::string expected_suffix;
  };
  const std::string p = file.string();
  // Columns count from 1 and restart on each line. In the note row, two blanks, the 8 characters
  // of the quoted key, colon, blank, digit and blank fill 14 columns, so the first slash is at 15.
  // Text that ends too early is reported one past its last character: 11 characters give column
  // 12. A byte that is not valid UTF-8 fails as a read error, before any parsing, and so has no
  // position.
  const std::vector<Row> rows = {
      {"[1, 2]", p + " root must be a JSON object (found array)"},
      {"true", p + " is not valid JSON: the top level must be an object or an array at line 1, column 1"},
      {"42", p + " is not valid JSON: the top level must be an object or an array at line 1, column 1"},
      {"{\"secret-key\": 1,}", p + " is not valid JSON: syntax error at line 1, column 18"},
      {"{\n  \"sk-abc\": 1 // note\n}", p + " is not valid JSON: syntax error at line 2, column 15"},
      {"{\"sk-abc\": ", p + " is not valid JSON: unexpected end of text at line 1, column 12"},
      {"{\"a\": 1} {}", p + " is not valid JSON: syntax error at line 1, column 10"},
      {"{\"a\": \"\xFF\"}", "read " + p + " failed"},
      // The parser would stop at a NUL as if the text ended there.
      {std::string("{\"a\": 1}") + '\0' + "{\"sk-abc\": 2}", p + " is not valid JSON: syntax error at line 1, column 9"},
      {"{\"a\": " + std::string(40000, '[') + std::string(40000, ']') + "}",
       p + " is not valid JSON: arrays and objects nested more than 64 deep"},
  };
  for (const Row& row : rows) {
    write_text(file, row.content);
    auto r = CLIConfigIO::read_json_object(file);
    ASSERT_FALSE(r) << row.content;
    EXPECT_EQ(r.error(), row.expected_suffix) << row.content;
    EXPECT_EQ(r.error().find("sk-abc"), std::string::npos);
    EXPECT_EQ(r.error().find("secret-key"), std::string::npos);
  }
}

TEST(CLIConfigIOParseTest, EveryParseIsCappedAndRefusesNul) {
  const std::string deep = std::string(40000, '[') + std::string(40000, ']');
  const std::string wrapped = "{\"provider\": {\"p\": {\"models\": " + deep + "}}}";
  const std::string nul = std::string("{\"a\":1}") + '\0' + "more";
  // Here the NUL sits inside a comment. The tolerant parser has to notice it even though comments
  // are blanked out before parsing.
  const std::string in_comment = std::string("{\"a\":1} // ") + '\0';
  for (const std::string& text : {deep, wrapped, nul, std::string("// note\n") + nul, in_comment}) {
    // The printed text is cut to 20 characters because some inputs are 80000 characters long.
    EXPECT_FALSE(CLIConfigIO::parse_strict(text)) << text.substr(0, 20);
    EXPECT_FALSE(CLIConfigIO::parse_jsonc(text)) << text.substr(0, 20);
  }
  // Exactly 64 levels are still accepted, by both parsers; a comment in front does not count
  // towards the depth.
  const std::string limit = std::string(64, '[') + std::string(64, ']');
  EXPECT_TRUE(CLIConfigIO::parse_strict(limit));
  EXPECT_TRUE(CLIConfigIO::parse_jsonc("// note\n" + limit));
}

// The agents read numbers beyond a double's range (as an infinity); so do
// the stores, and an error after one is still told by its position.
TEST_F(CLIConfigIOTest, NumbersBeyondDoubleRangeAreValidJson) {
  // The largest double is about 1.8e308, so 1e400, -12e999 and 9e308 overflow, while 1e-400 is too
  // small to represent. The string "1e400" looks like such a number and must come through
  // unchanged.
  write_text(file, R"({"a": 1e400, "b": -12e999, "s": "1e400", "c": [9e308], "d": 1e-400})");
  Result<OrderedJson> read = CLIConfigIO::read_json_object(file);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["s"], "1e400");
  EXPECT_GT((*read)["a"].get<double>(), 1e307);
  EXPECT_LT((*read)["b"].get<double>(), -1e307);
  // The number takes columns 7 to 11, the comma 12 and the blank 13, so the brace is at 14.
  // Whatever is done about the large number must not shift that position.
  write_text(file, R"({"a": 1e400, })");
  read = CLIConfigIO::read_json_object(file);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), file.string() + " is not valid JSON: syntax error at line 1, column 14");
  EXPECT_TRUE(CLIConfigIO::parse_jsonc("// x\n{\"a\": 1e400,}"));
}

TEST_F(CLIConfigIOTest, UnreadableFileFailsWithReadMessage) {
  fs::create_directories(file);  // a folder where the file should be
  auto r = CLIConfigIO::read_json_object(file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "read " + file.string() + " failed");
}

TEST_F(CLIConfigIOTest, WritesPrettyJsonWithUnescapedSlashesAndFinalLineFeed) {
  // A new file's keys are sorted at every level.
  OrderedJson object = OrderedJson::object();
  object["b"] = 1;
  // A braced list whose items are all pairs starting with a string becomes an object, not an array
  // of arrays.
  object["a"] = {{"d", "https://x/y"}, {"c", true}};
  // "b" was inserted before "a", and "d" before "c"; the expected text has both levels sorted.
  ASSERT_TRUE(CLIConfigIO::write_json_object(object, file));  // creates the folders
  std::string text = read_text(file);
  EXPECT_EQ(text, "{\n  \"a\": {\n    \"c\": true,\n    \"d\": \"https://x/y\"\n  },\n  \"b\": 1\n}\n");
  EXPECT_EQ(mode_of(file), 0600u);  // a file we create holds secrets
}

TEST_F(CLIConfigIOTest, WriteKeepsModeAndSymlinkOfExistingFile) {
  fs::path target = home.path() / "dotfiles" / "settings.json";
  write_text(target, "{}");
  // 0640 differs from the 0600 that a new file gets, so the check below can tell a kept mode from
  // a fresh one.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  fs::create_directories(file.parent_path());
  fs::create_symlink(target, file);
  ASSERT_TRUE(CLIConfigIO::write_json_object(OrderedJson{{"k", "v"}}, file));
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(read_text(target), "{\n  \"k\": \"v\"\n}\n");
  EXPECT_EQ(mode_of(target), 0640u);
  std::vector<std::string> names;
  // Lists the folder of the target, not of the link. Any temporary file left there by the write
  // would show up as a second name.
  for (const auto& e : fs::directory_iterator(target.parent_path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});  // no temporary left behind
}

TEST_F(CLIConfigIOTest, FailedWriteLeavesOldFileAndNamesThePath) {
  // A name so long that no temporary sibling can be created next to it
  // (works with or without privileges).
  fs::path longer = home.path() / std::string(250, 'n');
  write_text(longer, "{\"old\": true}\n");
  Status s = CLIConfigIO::write_json_object(OrderedJson{{"new", 1}}, longer);
  ASSERT_FALSE(s);
  // rfind with position 0 tests for a prefix. The reason after the colon comes from the system and
  // is not compared.
  EXPECT_EQ(s.message().rfind("write " + longer.string() + " failed: ", 0), 0u) << s.message();
  EXPECT_EQ(read_text(longer), "{\"old\": true}\n");
}

TEST_F(CLIConfigIOTest, EncodingInvalidUtf8Fails) {
  // 0xC3 opens a two-byte UTF-8 sequence and nothing follows it. Encoding has to fail before the
  // file is touched, so none is created.
  Status s = CLIConfigIO::write_json_object(OrderedJson{{"k", std::string("\xC3")}}, file);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.message().rfind("encode JSON failed: ", 0), 0u) << s.message();
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(CLIConfigIOTest, SetMemberKeepsThePlaceOfAKeyAndAppendsNewOnes) {
  OrderedJson sorted = {{"a", 1}, {"c", 3}};
  // "b" goes to the end and not between "a" and "c": even an object that happens to be sorted is
  // not kept sorted. Setting "a" changes its value in place.
  CLIConfigIO::set_member(sorted, "b", 2);
  CLIConfigIO::set_member(sorted, "a", 0);
  EXPECT_EQ(json::dump(sorted), R"({"a":0,"c":3,"b":2})");
  OrderedJson user = OrderedJson::parse(R"({"z":1,"a":2})");
  CLIConfigIO::set_member(user, "m", 3);
  EXPECT_EQ(json::dump(user), R"({"z":1,"a":2,"m":3})");
}

TEST_F(CLIConfigIOTest, ReadTextAndByteOrderMark) {
  EXPECT_FALSE(CLIConfigIO::read_text(file));
  write_text(file, "\xEF\xBB\xBF  x = 1\n");
  // Just the mark is removed; the blanks after it belong to the text.
  EXPECT_EQ(CLIConfigIO::read_text(file), "  x = 1\n");
  write_text(file, "bad \xFF");
  EXPECT_FALSE(CLIConfigIO::read_text(file));
  // Two of the three bytes are not a mark, so they stay.
  EXPECT_EQ(CLIConfigIO::strip_bom("\xEF\xBB"), "\xEF\xBB");
  EXPECT_EQ(CLIConfigIO::strip_bom("\xEF\xBB\xBF"), "");
}

TEST_F(CLIConfigIOTest, FingerprintChangesWithSizeAndIsDashWhenMissing) {
  EXPECT_EQ(CLIConfigIO::fingerprint(file), "-");
  write_text(file, "{}");
  std::string first = CLIConfigIO::fingerprint(file);
  EXPECT_NE(first.find(':'), std::string::npos);
  // The part after the colon is the size in bytes, 2 for "{}". The next write has 3 bytes, so the
  // fingerprint must differ whatever stands before the colon.
  EXPECT_EQ(first.substr(first.find(':') + 1), "2");
  write_text(file, "{ }");
  EXPECT_NE(CLIConfigIO::fingerprint(file), first);
}

TEST(CLIConfigIOJsoncTest, BlanksCommentsAndTrailingCommasOnly) {
  struct Row {
    std::string text;
    std::string strict;
    bool comments;
    bool trailing_commas;
  };
  // Removed characters turn into blanks and line breaks stay, so a parser error still points to
  // the right place in the user's text. The comment with é, € and the emoji has 9 characters in 15
  // bytes and leaves 9 blanks. A comma is blanked just when a value precedes it and a closing
  // bracket follows; an unclosed comment stays in the text and sets no flag.
  const std::vector<Row> rows = {
      {R"({"a": 1})", R"({"a": 1})", false, false},
      {"{\"a\": 1, // note\n\"b\": 2}", "{\"a\": 1,        \n\"b\": 2}", true, false},
      {"{/* x\ny */\"a\": 1}", "{    \n    \"a\": 1}", true, false},
      {R"({"u": "https://h//x", "c": "/* no */", "q": "a\"//"})", R"({"u": "https://h//x", "c": "/* no */", "q": "a\"//"})",
       false, false},
      {"{\"a\": [1, 2, ], \"b\": {\"c\": 3,\n},}", "{\"a\": [1, 2  ], \"b\": {\"c\": 3 \n} }", false, true},
      {"{\"a\": 1, /* c */ }", "{\"a\": 1          }", true, true},
      {"{\"s\": \",]\"}", "{\"s\": \",]\"}", false, false},
      {"{\"a\": [1,,]}", "{\"a\": [1,,]}", false, false},  // errors, left for the parser
      {"{,}", "{,}", false, false},
      {"{\"a\":,}", "{\"a\":,}", false, false},
      {"{\"a\": 1 /* open", "{\"a\": 1 /* open", false, false},  // left for the parser
      {"{/* é€😀 */\"a\": 1}", "{         \"a\": 1}", true, false},  // one blank per character
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Declared inside the loop so that flags found in one row cannot carry over to the next.
    CLIConfigIO::JsoncExtras found;
    EXPECT_EQ(CLIConfigIO::strip_jsonc(row.text, &found), row.strict);
    EXPECT_EQ(found.comments, row.comments);
    EXPECT_EQ(found.trailing_commas, row.trailing_commas);
  }
}

TEST(CLIConfigIOTypeNameTest, NamesEveryJsonType) {
  EXPECT_EQ(CLIConfigIO::type_name(OrderedJson(nullptr)), "null");
  EXPECT_EQ(CLIConfigIO::type_name(OrderedJson(false)), "bool");
  // Signed, unsigned and floating values are separate types inside the library but share one name
  // here.
  EXPECT_EQ(CLIConfigIO::type_name(OrderedJson(-3)), "number");
  EXPECT_EQ(CLIConfigIO::type_name(OrderedJson(3u)), "number");
  EXPECT_EQ(CLIConfigIO::type_name(OrderedJson(0.5)), "number");
  EXPECT_EQ(CLIConfigIO::type_name(OrderedJson("s")), "string");
  EXPECT_EQ(CLIConfigIO::type_name(OrderedJson::array()), "array");
  EXPECT_EQ(CLIConfigIO::type_name(OrderedJson::object()), "object");
}

TEST(CLIConfigLockTest, SerialisesAndReturnsValues) {
  CLIConfigLock lock;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // The counter is a plain int, so increments would get lost if two threads ran the callback
      // at once. Eight threads with 1000 rounds each must give exactly 8000.
      for (int i = 0; i < 1000; ++i) lock.with_lock([&] { ++counter; });
    });
  }
  // All threads must end before the counter is read, and before the lock and counter they hold by
  // reference go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
  EXPECT_EQ(lock.with_lock([] { return 7; }), 7);
}

}  // namespace
}  // namespace quorvane
