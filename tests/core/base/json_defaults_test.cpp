/*
 * Checks how JSON text becomes typed values, how settings are stored in a file, and how timings
 * are scaled. An ObjectReader is put over a parsed object and asked for fields; the accessors
 * return plain values, and a failure is found afterwards through ok() and error(). The reader only
 * refers to the JSON, so the document has to live longer than it. The settings tests write through
 * one UserDefaults object and then look at the file or open it again, with a temporary home set up
 * first so that the standard path falls inside it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/date.hpp"
#include "base/json.hpp"
#include "base/timings.hpp"
#include "base/user_defaults.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

TEST(ObjectReader, AppliesTheRecordRules) {
  auto doc = json::parse(R"({"s":"x","n":null,"b":true,"i":3,"f":2.5,"m":{"k":"v"},"bad":{"k":1},"e":"two"})");
  ASSERT_TRUE(doc);
  // Stands in for an enum's own conversion: no value means the text is unknown, which the reader
  // reports as corrupted data and not as a wrong type.
  auto from_raw = [](const std::string& s) -> std::optional<int> {
    if (s == "one") return 1;
    if (s == "two") return 2;
    return std::nullopt;
  };
  json::ObjectReader ok(*doc);
  EXPECT_EQ(ok.string("s"), "x");
  EXPECT_FALSE(ok.optional_string("n"));
  EXPECT_FALSE(ok.optional_string("missing"));
  EXPECT_TRUE(ok.boolean("b"));
  EXPECT_EQ(ok.integer("i"), 3);
  EXPECT_DOUBLE_EQ(ok.number("f"), 2.5);
  EXPECT_EQ(ok.string_map("m").at("k"), "v");
  EXPECT_EQ(ok.enumeration<int>("e", from_raw), 2);
  EXPECT_TRUE(ok.ok()) << ok.error();

  // A required field tells a missing key from a null, with different messages. An optional one
  // takes both as no value but still refuses a wrong type.
  struct Row {
    const char* name;
    std::function<void(json::ObjectReader&)> read;
    const char* error;
  } rows[] = {
      {"missing required", [](json::ObjectReader& r) { r.string("missing"); }, "key not found: missing"},
      {"null required", [](json::ObjectReader& r) { r.string("n"); }, "value not found: n"},
      {"wrong type", [](json::ObjectReader& r) { r.boolean("s"); }, "type mismatch: s"},
      {"optional of wrong type", [](json::ObjectReader& r) { r.optional_string("i"); }, "type mismatch: i"},
      {"fraction is not an integer", [](json::ObjectReader& r) { r.integer("f"); }, "type mismatch: f"},
      {"map with a non-text value", [](json::ObjectReader& r) { r.string_map("bad"); }, "type mismatch: bad"},
      {"unknown raw value",
       [&](json::ObjectReader& r) { r.enumeration<int>("s", from_raw); }, "data corrupted: s"},
  };
  for (const auto& row : rows) {
    // Each row gets a new reader, because an error stays with the reader it happened in.
    json::ObjectReader r(*doc);
    row.read(r);
    EXPECT_FALSE(r.ok()) << row.name;
    EXPECT_EQ(r.error(), row.error) << row.name;
  }
  const Json array = Json::array();  // the reader keeps a reference: it must outlive it
  json::ObjectReader not_object(array);
  // A document that is not an object fails at construction, before a field is asked for.
  EXPECT_FALSE(not_object.ok());
}

TEST(ObjectReader, IntegersOutsideTheSignedRangeOrWithAFractionAreRefused) {
  struct Row {
    const char* text;
    std::optional<std::int64_t> value;  // none: a type mismatch
  };
  // Above 2^53 doubles are 2 apart, so 9007199254740993.0 would be read as its neighbour. That is
  // why 9007199254740994.0 is refused although a double holds it exactly, while integers written
  // without a fraction are taken up to the full 64-bit range.
  const Row rows[] = {
      {"0", 0},
      {"-1", -1},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},   // 2^63
      {"18446744073709551615", std::nullopt},  // 2^64 - 1, once read as -1
      {"18446744073709551616", std::nullopt},  // 2^64
      {"-9223372036854775809", std::nullopt},  // -2^63 - 1
      // Whole numbers written with a fraction or exponent are read while a
      // double holds them exactly (up to 2^53); anything else is refused.
      {"3.0", 3},
      {"-0.0", 0},
      {"1e3", 1000},
      {"9007199254740992.0", 9007199254740992},
      {"-9007199254740992.0", -9007199254740992},
      {"9007199254740994.0", std::nullopt},
      {"3.5", std::nullopt},
      {"-0.5", std::nullopt},
      {"1e300", std::nullopt},
      {"-1e300", std::nullopt},
      {"9.3e18", std::nullopt},
      {"\"7\"", std::nullopt},
      {"true", std::nullopt},
  };
  for (const auto& row : rows) {
    auto doc = json::parse(std::string("{\"pid\":") + row.text + "}");
    ASSERT_TRUE(doc) << row.text;
    json::ObjectReader required(*doc);
    std::int64_t v = required.integer("pid");
    json::ObjectReader optional(*doc);
    // An empty result alone doesn't tell a missing field from a bad one; the reader's error does,
    // so the same text is read both ways.
    std::optional<std::int64_t> o = optional.optional_integer("pid");
    if (row.value) {
      EXPECT_TRUE(required.ok()) << row.text << ": " << required.error();
      EXPECT_EQ(v, *row.value) << row.text;
      EXPECT_EQ(o, row.value) << row.text;
    } else {
      EXPECT_EQ(required.error(), "type mismatch: pid") << row.text;
      EXPECT_EQ(optional.error(), "type mismatch: pid") << row.text;
      EXPECT_FALSE(o) << row.text;
    }
  }
}

TEST(ObjectReader, NumbersThatAreNotFiniteAreRefused) {
  // JSON text cannot hold them, but a value built in memory can.
  for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    // Built directly, since the parser would not let these values through.
    Json doc = {{"n", bad}};
    json::ObjectReader number(doc);
    number.number("n");
    EXPECT_EQ(number.error(), "type mismatch: n") << bad;
    json::ObjectReader optional(doc);
    EXPECT_FALSE(optional.optional_number("n"));
    EXPECT_EQ(optional.error(), "type mismatch: n") << bad;
    json::ObjectReader integer(doc);
    integer.integer("n");
    EXPECT_EQ(integer.error(), "type mismatch: n") << bad;
  }
  // The largest double is about 1.8e308, so the text is refused at parsing and not turned into
  // infinity.
  EXPECT_FALSE(json::parse(R"({"n":1e400})")) << "beyond a double is no JSON we read";
}

TEST(ObjectReader, ReferenceDatesOutsideYearsOneTo9999AreUnreadable) {
  struct Row {
    const char* text;
    bool readable;
  };
  // The limits are the Unix ones less 978307200: -62135596800 becomes -63113904000, and
  // 253402300800 becomes 252423993600, the first second that is too late.
  const Row rows[] = {
      {"0", true},
      {"787000000.5", true},
      {"-63113904000", true},    // 0001-01-01T00:00:00Z
      {"-63113904000.001", false},
      {"252423993599.999", true},  // 9999-12-31T23:59:59.999Z
      {"252423993600", false},     // 10000-01-01T00:00:00Z
      {"6.7e16", false},
      {"1e300", false},
      {"-1e300", false},
      {"\"0\"", false},
  };
  for (const auto& row : rows) {
    auto doc = json::parse(std::string("{\"createdAt\":") + row.text + "}");
    ASSERT_TRUE(doc) << row.text;
    json::ObjectReader required(*doc);
    Date d = required.reference_date("createdAt");
    json::ObjectReader optional(*doc);
    std::optional<Date> o = optional.optional_reference_date("createdAt");
    EXPECT_EQ(required.ok(), row.readable) << row.text << ": " << required.error();
    EXPECT_EQ(optional.ok(), row.readable) << row.text;
    EXPECT_EQ(o.has_value(), row.readable) << row.text;
    if (row.readable) {
      // Compared exactly: the number is stored as it was read, with no trip through another unit
      // that could shift its last bits.
      EXPECT_EQ(d.reference_seconds, doc->at("createdAt").get<double>()) << row.text;
    } else if (doc->at("createdAt").is_number()) {
      EXPECT_EQ(required.error(), "data corrupted: createdAt") << row.text;
    }
  }
  const Json empty = Json::object();  // the reader keeps a reference: it must outlive it
  json::ObjectReader absent(empty);
  EXPECT_FALSE(absent.optional_reference_date("createdAt"));
  EXPECT_TRUE(absent.ok());
}

TEST(ObjectReader, ArraysFailOnTheirFirstBadElement) {
  auto doc = json::parse(R"({"ids":[1,2,3],"mixed":[1,"x"],"names":["a","b"],"bad":["a",1]})");
  ASSERT_TRUE(doc);
  // Reads one element. Its error message is passed on unchanged as the reader's error, so it
  // doesn't name the key, unlike the one from string_array below.
  auto positive = [](const Json& v) -> Result<int> {
    if (!v.is_number_integer()) return Result<int>::error("type mismatch: element");
    return v.get<int>();
  };
  json::ObjectReader ok(*doc);
  EXPECT_EQ(ok.array_of<int>("ids", positive), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ok.string_array("names"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(ok.ok()) << ok.error();

  json::ObjectReader mixed(*doc);
  // The good 1 before the "x" is dropped too: a failed array comes back empty, not cut short.
  EXPECT_TRUE(mixed.array_of<int>("mixed", positive).empty());
  EXPECT_EQ(mixed.error(), "type mismatch: element");
  json::ObjectReader bad(*doc);
  EXPECT_TRUE(bad.string_array("bad").empty());
  EXPECT_EQ(bad.error(), "type mismatch: bad");
  json::ObjectReader missing(*doc);
  missing.string_array("none");
  EXPECT_EQ(missing.error(), "key not found: none");
}

TEST(Json, ParseNeverThrowsAndOrderedKeepsKeyOrder) {
  EXPECT_FALSE(json::parse("{"));
  // The byte FF can't occur in UTF-8, so this fails by its encoding.
  EXPECT_FALSE(json::parse("\xFF"));
  auto o = json::parse_ordered(R"({"z":1,"a":2})");
  ASSERT_TRUE(o);
  EXPECT_EQ(json::dump(*o), R"({"z":1,"a":2})");
  // Writing out is more lenient than parsing: the bad byte becomes U+FFFD, which is EF BF BD in
  // UTF-8, so text from outside can't make a dump fail.
  EXPECT_EQ(json::dump(Json(std::string("bad\xFF"))), "\"bad\xEF\xBF\xBD\"");
}

TEST(UserDefaults, PersistsValuesInTheConfigFolderWithMode0600) {
  test::TempHome home;
  auto path = UserDefaults::standard_path();
  EXPECT_EQ(path, home.path() / ".config" / "quorvane" / "defaults.json");
  {
    // The inner scope ends this object before the file is opened again, so the values read below
    // can only come from disk.
    UserDefaults d(path);
    EXPECT_FALSE(d.get_bool("quorvane.setup.completed"));
    ASSERT_TRUE(d.set_bool("quorvane.setup.completed", true));
    // The length is given because the data starts with a zero byte; without it the string would be
    // empty. JSON text has to carry such bytes through unchanged.
    ASSERT_TRUE(d.set_data("quorvane.setup.snapshot", std::string("\x00\x01{}", 4)));
    ASSERT_TRUE(d.set_string("lang", "zh"));
  }
  UserDefaults again(path);
  EXPECT_TRUE(again.get_bool("quorvane.setup.completed"));
  EXPECT_EQ(again.get_data("quorvane.setup.snapshot"), std::string("\x00\x01{}", 4));
  EXPECT_EQ(again.get_string("lang"), "zh");
  ASSERT_TRUE(again.remove("lang"));
  EXPECT_FALSE(again.get_string("lang"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Gives the contents of the copies kept beside a file. Names are matched by prefix only, as their
// ending varies. The order is that of the folder listing, which is unspecified, so comparing with
// a list is reliable for at most one copy.
std::vector<std::string> corrupt_copies(const std::filesystem::path& file) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path())) {
    if (e.path().filename().string().rfind(file.filename().string() + ".corrupt-", 0) == 0) {
      out.push_back(test::read_text(e.path()));
    }
  }
  return out;
}

TEST(UserDefaults, AnUnreadableFileReadsAsEmptyAndIsKeptBeforeItIsReplaced) {
  struct Row {
    const char* name;
    std::optional<std::string> file;
    bool kept;
  };
  // An array is valid JSON but has no keys to look up, so it counts as unreadable like broken
  // text. A blank file holds nothing worth keeping and simply starts afresh.
  const Row rows[] = {
      {"not JSON", std::string("{broken"), true},
      {"JSON but not an object", std::string("[\"quorvane.setup.completed\"]"), true},
      {"blank file", std::string(" \n"), false},
      {"a readable file", std::string("{\"lang\":\"zh\"}"), false},
      {"no file", std::nullopt, false},
  };
  for (const auto& row : rows) {
    test::TempHome home;
    auto path = UserDefaults::standard_path();
    if (row.file) test::write_text(path, *row.file);
    UserDefaults d(path);
    EXPECT_FALSE(d.get_bool("x")) << row.name;
    ASSERT_TRUE(d.set_bool("x", true)) << row.name;
    // The second write finds the file readable again and must not make another copy; with two, the
    // comparison below would fail.
    ASSERT_TRUE(d.set_bool("y", true)) << row.name;
    auto saved = json::parse(test::read_text(path));
    ASSERT_TRUE(saved) << row.name;
    EXPECT_EQ((*saved)["x"], true) << row.name;
    // The unreadable bytes are kept once, beside the file, with mode 0600.
    std::vector<std::string> expected;
    if (row.kept) expected.push_back(*row.file);
    EXPECT_EQ(corrupt_copies(path), expected) << row.name;
    if (row.kept) {
      for (const auto& e : std::filesystem::directory_iterator(path.parent_path())) {
        if (e.path() == path) continue;
        struct stat st {};
        ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << row.name;
      }
    }
  }
}

TEST(UserDefaults, AFileThatCannotBeReadIsNotReplaced) {
  test::TempHome home;
  auto path = UserDefaults::standard_path();
  std::filesystem::create_directories(path);  // a folder where the file belongs
  UserDefaults d(path);
  EXPECT_FALSE(d.get_bool("x"));
  // An existing entry that can't be read differs from a missing file: its contents are unknown, so
  // the write is refused and the caller sees false, while reads just give the default.
  EXPECT_FALSE(d.set_bool("x", true));
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST(Timings, ScalingKeepsEveryValuePositive) {
  Timings t;
  Timings fast = t.scaled(0.0001);
  // A wait scaled below one unit stops at 1, since 0 would turn it into no wait at all. Larger
  // results are kept as they come out, such as 60 for headless_run.
  EXPECT_EQ(fast.wait_step.count(), 1);
  EXPECT_EQ(fast.headless_run.count(), 60);
  // Scaling returns a new set of values and leaves t as it was.
  EXPECT_EQ(t.answer_settle.count(), 4500);
}

}  // namespace
}  // namespace quorvane
