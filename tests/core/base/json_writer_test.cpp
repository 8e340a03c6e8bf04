// The fast compact writer gives exactly the bytes of the general encoder:
// stored files and log lines keep their form whichever one wrote them.
#include "base/json_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {
namespace {

TEST(JsonWriter, WritesTheSameBytesAsTheGeneralEncoder) {
  std::string controls;
  // Adds each control character from 0x00 to 0x1F, one by one because a literal converted to a
  // string would end at the NUL.
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  const std::vector<std::string> texts = {
      "",
      "plain",
      "quote \" backslash \\ slash /",
      controls + "\x7f",
      "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80",  // two-, three- and four-byte characters
      "bad \xff byte",                              // invalid UTF-8 is replaced as the encoder does
      "cut \xe2\x9c",                               // a sequence cut short at the end
      "surrogate \xed\xa0\x80 overlong \xc0\xaf",
      std::string(100000, 'x') + "\n\"tail\"",
  };
  for (const std::string& text : texts) {
    // Only the first 40 bytes label a failure, as one of the texts is over 100000 bytes long.
    SCOPED_TRACE(text.substr(0, 40));
    OrderedJson record = OrderedJson::object();
    record["text"] = text;
    // The text serves as a key as well as a value, so keys go through the same escaping checks,
    // including an empty key for the first text.
    record[text] = {1, 2.5, -3, true, nullptr, OrderedJson::object(), OrderedJson::array(), text};
    record["createdAt"] = 787398123.4567;
    record["nested"] = {{"b", {{"a", Json::array()}}}, {"a", text}};
    EXPECT_EQ(json::dump_compact(record), json::dump(record));
    // Repeats the comparison with Json in place of OrderedJson. Invalid bytes were already
    // replaced by json::dump here, so this pair sees valid text only; Json(text) below brings the
    // raw bytes back.
    Json plain = Json::parse(json::dump(record));
    EXPECT_EQ(json::dump_compact(plain), json::dump(plain));
    // Starts with content in the string to show that append_compact adds to it and does not
    // overwrite it.
    std::string appended = "prefix:";
    json::append_compact(appended, Json(text));
    EXPECT_EQ(appended, "prefix:" + json::dump(Json(text)));
  }
  // Values at the top level, without a record around them. The large integer is the highest
  // unsigned 64-bit value, which a signed type could not hold.
  for (const Json& scalar : {Json(nullptr), Json(false), Json(0), Json(-1.5e300), Json(18446744073709551615ULL),
                             Json::object(), Json::array()}) {
    EXPECT_EQ(json::dump_compact(scalar), json::dump(scalar));
  }
}

TEST(JsonWriter, ObjectWriterWritesTheBytesOfTheSameObjectBuilt) {
  struct Row {
    std::string name;
    std::string text;
    std::optional<std::string> optional;
    double number;
  };
  // The third row has invalid bytes in both strings. In the fourth the optional is present but
  // empty, which has to be written as an empty string and not treated as absent.
  const std::vector<Row> rows = {
      {"plain", "hello", std::nullopt, 787398123.0},
      {"escapes and a present optional", "a \"quote\"\n\tand \\", std::string("x\ny"), 787398123.4567},
      {"invalid UTF-8", "bad \xff byte", std::string("\xc0\xaf"), -0.5},
      {"huge and tiny numbers", std::string(70000, 'z'), std::string(), 1e300},
      {"a whole fraction", "", std::nullopt, 1e-7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Members are added in the order of the writer calls below, since the bytes are compared and a
    // different key order would fail.
    OrderedJson expected = OrderedJson::object();
    expected["text"] = row.text;
    // An absent optional leaves no key at all under optional_string, but string_or_null still
    // writes its key with a null. The same row value feeds both to show the difference.
    if (row.optional) expected["optional"] = *row.optional;
    expected["nullable"] = row.optional ? OrderedJson(*row.optional) : OrderedJson(nullptr);
    expected["number"] = row.number;
    expected["count"] = std::int64_t{-42};
    expected["flag"] = true;
    expected["nested"] = {{"b", 1}};
    expected["inner"] = OrderedJson::object();
    expected["inner"]["text"] = row.text;

    std::string out = "before:";
    json::ObjectWriter w(out);
    w.string("text", row.text);
    w.optional_string("optional", row.optional);
    w.string_or_null("nullable", row.optional);
    w.number("number", row.number);
    w.integer("count", -42);
    w.boolean("flag", true);
    // The value is JSON text already and goes in as it stands, without quotes or escaping, so the
    // caller answers for its form.
    w.raw("nested", R"({"b":1})");
    // value() leaves the outer object waiting for a value, and the inner writer supplies it in the
    // same output. The inner writer has to be closed before the outer one goes on, or the braces
    // would not match.
    json::ObjectWriter inner(w.value("inner"));
    inner.string("text", row.text);
    inner.close();
    w.close();
    EXPECT_EQ(out, "before:" + json::dump(expected));
  }
  std::string empty;
  // Closing without any member still gives a complete object.
  json::ObjectWriter(empty).close();
  EXPECT_EQ(empty, "{}");
}

}  // namespace
}  // namespace quorvane
