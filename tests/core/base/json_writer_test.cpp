// The fast compact writer gives exactly the bytes of the general encoder:
// stored files and log lines keep their form whichever one wrote them.
#include "base/json_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane {
namespace {

TEST(JsonWriter, WritesTheSameBytesAsTheGeneralEncoder) {
  std::string controls;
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
    SCOPED_TRACE(text.substr(0, 40));
    OrderedJson record = OrderedJson::object();
    record["text"] = text;
    record[text] = {1, 2.5, -3, true, nullptr, OrderedJson::object(), OrderedJson::array(), text};
    record["createdAt"] = 787398123.4567;
    record["nested"] = {{"b", {{"a", Json::array()}}}, {"a", text}};
    EXPECT_EQ(json::dump_compact(record), json::dump(record));
    Json plain = Json::parse(json::dump(record));
    EXPECT_EQ(json::dump_compact(plain), json::dump(plain));
    std::string appended = "prefix:";
    json::append_compact(appended, Json(text));
    EXPECT_EQ(appended, "prefix:" + json::dump(Json(text)));
  }
  for (const Json& scalar : {Json(nullptr), Json(false), Json(0), Json(-1.5e300), Json(18446744073709551615ULL),
                             Json::object(), Json::array()}) {
    EXPECT_EQ(json::dump_compact(scalar), json::dump(scalar));
  }
}

}  // namespace
}  // namespace quorvane
