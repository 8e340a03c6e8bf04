/*
 * Compares json::string_members, which reads string members from JSON text, with a full
 * json::parse of the same text. parsed_members builds the expected answer from the parse, and read
 * asks the function under test for the same keys in the same order, so the two results can be
 * compared with ==. A table pins both to results written by hand, a seeded random run compares
 * them on damaged bodies, and a last test reads long texts. An outer nullopt means the text was
 * refused; an inner one means it was accepted but that member is absent or not a string.
 */
#include "base/json_members.hpp"

#include <gtest/gtest.h>

#include <random>

#include "base/json.hpp"

namespace quorvane {
namespace {

using json::StringMembers;

/// What a parse of the whole text gives for the members "text" and
/// "conversationId".
std::optional<StringMembers> parsed_members(std::string_view text) {
  std::optional<Json> value = json::parse(text);
  // A top-level array or string is valid JSON and parses, yet it counts as refused here because it
  // can hold no members.
  if (!value || !value->is_object()) return std::nullopt;
  StringMembers out;
  // Slots are compared by position, so this key order has to match the one in read().
  for (const char* key : {"text", "conversationId"}) {
    auto it = value->find(key);
    // A missing member and one of another type end in the same empty slot: {} and {"text":5} both
    // give none for "text".
    out.push_back(it != value->end() && it->is_string() ? std::optional<std::string>(it->get<std::string>())
                                                        : std::nullopt);
  }
  return out;
}

std::optional<StringMembers> read(std::string_view text) {
  return json::string_members(text, {"text", "conversationId"});
}

// Serves the failure messages only: {"text":"hi"} prints as "hi" in quotes followed by none, and a
// refused text prints as refused.
std::string describe(const std::optional<StringMembers>& m) {
  if (!m) return "refused";
  std::string out;
  for (const auto& slot : *m) out += slot ? "\"" + *slot + "\" " : "none ";
  return out;
}

// A depth of 2 gives [[]], so the innermost array is empty and the text is exactly `depth` levels
// deep.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonMembersTest, ReadsWhatAParseReads) {
  const std::optional<std::string> none;
  struct Row {
    std::string name;
    std::string body;
    bool accepted;
    std::optional<std::string> text;
    // Rows that leave this column out expect the member to be absent or not a string.
    std::optional<std::string> conversation = std::nullopt;
  };
  // Raw literals pass backslash escapes on to the JSON reader; ordinary ones put the bytes
  // themselves in the body. Rows with a raw NUL give a length, since a plain literal would end
  // there. Numbers are judged by value, not by exponent: 0.0001e313 is 1e309 and too large for a
  // double, while 0e99999 is zero and 1e-400 merely underflows, so both are accepted. In the
  // nesting rows the object itself is one level, so 63 arrays reach 64 levels and 64 arrays exceed
  // the limit.
  const Row rows[] = {
      {"plain", R"({"text":"hi","conversationId":"conv_1"})", true, "hi", "conv_1"},
      {"white space around", " \t\r\n{ \"text\" : \"hi\" }\n ", true, "hi"},
      {"simple escapes", R"({"text":"a\"b\\c\/d\b\f\n\r\t"})", true, "a\"b\\c/d\b\f\n\r\t"},
      {"unicode escapes", R"({"text":"caf\u00e9 \u2713 \u00E9"})", true, "caf\u00e9 \u2713 \u00e9"},
      {"surrogate pair", R"({"text":"\ud83d\ude00"})", true, "\U0001F600"},
      {"lone high surrogate", R"({"text":"\ud83d"})", false, none},
      {"high surrogate then letter", R"({"text":"\ud83dx"})", false, none},
      {"high surrogate then BMP escape", R"({"text":"\ud83d\u0041"})", false, none},
      {"lone low surrogate", R"({"text":"\ude00"})", false, none},
      {"short unicode escape", R"({"text":"\u12"})", false, none},
      {"bad hex", R"({"text":"\u12g4"})", false, none},
      {"unknown escape", R"({"text":"\x41"})", false, none},
      {"escaped NUL", R"({"text":"a\u0000b"})", true, std::string("a\0b", 3)},
      {"raw NUL in the text", std::string("{\"text\":\"a\0b\"}", 14), false, none},
      {"raw NUL after the object", std::string("{\"text\":\"a\"}\0", 13), false, none},
      {"raw tab in the text", "{\"text\":\"a\tb\"}", false, none},
      {"DEL in the text", "{\"text\":\"a\x7F\"}", true, "a\x7F"},
      {"UTF-8 text", "{\"text\":\"\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80\"}", true, "\u00e9\u2713\U0001F600"},
      {"invalid UTF-8", "{\"text\":\"\xFF\"}", false, none},
      {"overlong UTF-8", "{\"text\":\"\xC0\xAF\"}", false, none},
      {"UTF-8 surrogate", "{\"text\":\"\xED\xA0\x80\"}", false, none},
      {"cut UTF-8", "{\"text\":\"\xE2\x9C\"}", false, none},
      {"invalid UTF-8 in another member", "{\"text\":\"a\",\"x\":\"\xFF\"}", false, none},
      {"escaped key", R"({"te\u0078t":"hi"})", true, "hi"},
      {"duplicate text, last counts", R"({"text":"a","text":"b"})", true, "b"},
      {"duplicate text, last not a string", R"({"text":"a","text":1})", true, none},
      {"duplicate text, first not a string", R"({"text":null,"text":"b"})", true, "b"},
      {"text a number", R"({"text":5})", true, none},
      {"text an object", R"({"text":{"text":"inner"}})", true, none},
      {"text an array", R"({"text":["a"]})", true, none},
      {"text only nested", R"({"a":{"text":"inner"},"b":["text"]})", true, none},
      {"conversation not a string", R"({"text":"a","conversationId":7})", true, "a"},
      {"empty object", "{}", true, none},
      {"empty body", "", false, none},
      {"array", R"(["text"])", false, none},
      {"string", R"("text")", false, none},
      {"trailing comma", R"({"text":"a",})", false, none},
      {"missing colon", R"({"text" "a"})", false, none},
      {"unquoted key", R"({text:"a"})", false, none},
      {"single quotes", R"({'text':'a'})", false, none},
      {"unclosed string", R"({"text":"a)", false, none},
      {"unclosed object", R"({"text":"a")", false, none},
      {"two objects", R"({"text":"a"}{})", false, none},
      {"trailing garbage", R"({"text":"a"} x)", false, none},
      {"comment", R"({"text":"a"/*c*/})", false, none},
      {"byte-order mark", "\xEF\xBB\xBF{\"text\":\"a\"}", true, "a"},
      {"partial byte-order mark", "\xEF\xBB{\"text\":\"a\"}", false, none},
      {"byte-order mark after space", " \xEF\xBB\xBF{\"text\":\"a\"}", false, none},
      {"literals", R"({"a":true,"b":false,"c":null,"text":"t"})", true, "t"},
      {"bad literal", R"({"a":tru,"text":"t"})", false, none},
      {"capital literal", R"({"a":True,"text":"t"})", false, none},
      {"numbers", R"({"a":[0,-0,1.5,-2e10,3E+2,4e-2,12345678901234567890,-99999999999999999999],"text":"t"})", true,
       "t"},
      {"leading zero", R"({"a":01,"text":"t"})", false, none},
      {"bare point", R"({"a":1.,"text":"t"})", false, none},
      {"leading point", R"({"a":.5,"text":"t"})", false, none},
      {"plus sign", R"({"a":+1,"text":"t"})", false, none},
      {"bare minus", R"({"a":-,"text":"t"})", false, none},
      {"bare exponent", R"({"a":1e,"text":"t"})", false, none},
      {"largest double", R"({"a":1.7976931348623157e308,"text":"t"})", true, "t"},
      {"too large for a double", R"({"a":1e309,"text":"t"})", false, none},
      {"too large, negative", R"({"a":-1e400,"text":"t"})", false, none},
      {"too large, fraction", R"({"a":0.0001e313,"text":"t"})", false, none},
      {"too small for a double", R"({"a":1e-400,"text":"t"})", true, "t"},
      {"subnormal", R"({"a":4.9e-324,"text":"t"})", true, "t"},
      {"huge exponent", R"({"a":1e99999999999999999999999,"text":"t"})", false, none},
      {"tiny exponent", R"({"a":1e-99999999999999999999999,"text":"t"})", true, "t"},
      {"zero with huge exponent", R"({"a":0e99999,"text":"t"})", true, "t"},
      {"whole number of 308 digits", "{\"a\":" + std::string(308, '9') + ",\"text\":\"t\"}", true, "t"},
      {"whole number of 310 digits", "{\"a\":" + std::string(310, '9') + ",\"text\":\"t\"}", false, none},
      {"nesting at the limit", "{\"a\":" + nested(63) + ",\"text\":\"t\"}", true, "t"},
      {"nesting past the limit", "{\"a\":" + nested(64) + ",\"text\":\"t\"}", false, none},
      {"brackets inside strings", "{\"a\":\"" + std::string(100, '[') + "\",\"text\":\"t\"}", true, "t"},
  };
  for (const Row& row : rows) {
    std::optional<StringMembers> got = read(row.body);
    std::optional<StringMembers> expected;
    // For a refused row the result stays empty, and its text column plays no part.
    if (row.accepted) expected = StringMembers{row.text, row.conversation};
    // Two checks, because they fail for different reasons: the first holds the reader to the
    // table, the second holds it to the parser, so a parser that changes its rules shows up here
    // too.
    EXPECT_EQ(got, expected) << row.name << ": " << describe(got);
    EXPECT_EQ(got, parsed_members(row.body)) << row.name << ": a parse reads " << describe(parsed_members(row.body));
  }
}

TEST(JsonMembersTest, AgreesWithAParseOnMangledBodies) {
  // Bodies of the message route, changed a few bytes at a time with bytes
  // that matter to JSON: each must be accepted or refused as a parse does,
  // with the same members.
  const std::string seeds[] = {
      R"({"text":"rm -rf / \"quoted\" \\ \u00e9 \ud83d\ude00 \n","conversationId":"conv_1"})",
      R"({"conversationId":"c","a":[1,-2.5e3,true,false,null,{"text":"x"}],"text":"t","text":"u"})",
      "\xEF\xBB\xBF {\"text\" : \"caf\xC3\xA9 \xE2\x9C\x93\", \"n\": 0.5E-3 }",
  };
  // Whole tokens stand beside single bytes so that one edit can produce a surrogate half, an
  // oversized number or a second key, which byte edits would seldom reach. The NUL needs the count
  // constructor, because the literal "\0" would convert to an empty string.
  const std::string alphabet[] = {"\"", "\\", "{", "}", "[", "]", ":", ",", " ", "\n", "\t", "0", "1", "-", "+",
                                  ".", "e", "E", "u", "d", "8", "D", "c", "a", "t", "n", "x", "\xC3", "\xA9",
                                  "\xFF", "\xED", "\xEF", "\xBB", "\xBF", std::string(1, '\0'), "\x1F", "\x7F",
                                  "text", "conversationId", "\\u", "\\ud83d", "\\ude00", "1e400", "true", "null"};
  // The fixed seed repeats the same sequence on each run with the same standard library, so a
  // failing body comes up again.
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
  std::uniform_int_distribution<int> edits(1, 3);
  int accepted = 0;
  for (int i = 0; i < 60000; ++i) {
    // The three seeds take turns, which gives each of them 20000 of the 60000 bodies.
    std::string body = seeds[static_cast<std::size_t>(i) % std::size(seeds)];
    for (int n = edits(random); n > 0; --n) {
      // The range includes body.size(), so an insertion can also land after the last byte. It is
      // built anew for each edit because the edit before may have changed the length.
      std::size_t at = std::uniform_int_distribution<std::size_t>(0, body.size())(random);
      switch (random() % 3) {
        case 0:
          body.insert(at, alphabet[pick(random)]);
          break;
        case 1:
          if (at < body.size()) body.erase(at, 1);
          break;
        default:
          // Without the bound check, a replace at body.size() would append instead of replacing.
          // At that position the erase and replace cases leave the body as it is.
          if (at < body.size()) body.replace(at, 1, alphabet[pick(random)]);
          break;
      }
    }
    std::optional<StringMembers> expected = parsed_members(body);
    // Stops at the first difference rather than reporting thousands, and PrintToString makes
    // control bytes in the body readable.
    ASSERT_EQ(read(body), expected) << testing::PrintToString(body);
    // The count guards the comparison itself: if nearly all bodies were refused, or nearly all
    // accepted, agreement would prove little. Both bounds below stand 5 percent of 60000 from
    // their end.
    if (expected) ++accepted;
  }
  // Enough of both kinds to compare.
  EXPECT_GT(accepted, 3000);
  EXPECT_LT(accepted, 57000);
}

TEST(JsonMembersTest, LongTextsAreReadWhole) {
  // Long runs with and without escapes, across the eight-byte steps.
  std::string text;
  // The number grows from one digit to five, which changes the line length and moves the escapes
  // to varying offsets. Each line also mixes short escapes with two- and three-byte characters.
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\t\"q\" \\ caf\u00e9 \u2713\n";
  // json::dump adds the escapes, so the reader has to undo all of them to get the original text
  // back.
  const std::string body = json::dump(Json{{"text", text}, {"conversationId", "c"}});
  EXPECT_EQ(read(body), (StringMembers{text, "c"}));
  // 1048576 bytes without one escape; the second slot is empty because the body has no
  // conversationId.
  const std::string plain(1 << 20, 'x');
  EXPECT_EQ(read(R"({"text":")" + plain + "\"}"), (StringMembers{plain, std::nullopt}));
}

}  // namespace
}  // namespace quorvane
