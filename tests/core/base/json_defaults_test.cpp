#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/json.hpp"
#include "base/timings.hpp"
#include "base/user_defaults.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

TEST(ObjectReader, AppliesTheRecordRules) {
  auto doc = json::parse(R"({"s":"x","n":null,"b":true,"i":3,"f":2.5,"m":{"k":"v"},"bad":{"k":1},"e":"two"})");
  ASSERT_TRUE(doc);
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
    json::ObjectReader r(*doc);
    row.read(r);
    EXPECT_FALSE(r.ok()) << row.name;
    EXPECT_EQ(r.error(), row.error) << row.name;
  }
  json::ObjectReader not_object(Json::array());
  EXPECT_FALSE(not_object.ok());
}

TEST(ObjectReader, ArraysFailOnTheirFirstBadElement) {
  auto doc = json::parse(R"({"ids":[1,2,3],"mixed":[1,"x"],"names":["a","b"],"bad":["a",1]})");
  ASSERT_TRUE(doc);
  auto positive = [](const Json& v) -> Result<int> {
    if (!v.is_number_integer()) return Result<int>::error("type mismatch: element");
    return v.get<int>();
  };
  json::ObjectReader ok(*doc);
  EXPECT_EQ(ok.array_of<int>("ids", positive), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ok.string_array("names"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(ok.ok()) << ok.error();

  json::ObjectReader mixed(*doc);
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
  EXPECT_FALSE(json::parse("\xFF"));
  auto o = json::parse_ordered(R"({"z":1,"a":2})");
  ASSERT_TRUE(o);
  EXPECT_EQ(json::dump(*o), R"({"z":1,"a":2})");
  EXPECT_EQ(json::dump(Json(std::string("bad\xFF"))), "\"bad\xEF\xBF\xBD\"");
}

TEST(UserDefaults, PersistsValuesInTheConfigFolderWithMode0600) {
  test::TempHome home;
  auto path = UserDefaults::standard_path();
  EXPECT_EQ(path, home.path() / ".config" / "quorvane" / "defaults.json");
  {
    UserDefaults d(path);
    EXPECT_FALSE(d.get_bool("quorvane.setup.completed"));
    ASSERT_TRUE(d.set_bool("quorvane.setup.completed", true));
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

TEST(UserDefaults, ACorruptFileReadsAsEmpty) {
  test::TempHome home;
  auto path = UserDefaults::standard_path();
  test::write_text(path, "{broken");
  UserDefaults d(path);
  EXPECT_FALSE(d.get_bool("x"));
  ASSERT_TRUE(d.set_bool("x", true));
  EXPECT_TRUE(json::parse(test::read_text(path)));
}

TEST(Timings, ScalingKeepsEveryValuePositive) {
  Timings t;
  Timings fast = t.scaled(0.0001);
  EXPECT_EQ(fast.wait_step.count(), 1);
  EXPECT_EQ(fast.headless_run.count(), 60);
  EXPECT_EQ(t.answer_settle.count(), 4500);
}

}  // namespace
}  // namespace quorvane
