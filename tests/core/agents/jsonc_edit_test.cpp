/*
 * Exercises editing of JSON text that holds comments: a text and a wanted value go into
 * jsonc_edit, and the text that comes back is compared with the one expected. edit_document takes
 * the value of a whole document, while set_member and remove_member work on one member of a parent
 * object. Many expected texts are made by changed() from the input itself, so a stray change to a
 * byte outside the listed edits fails the comparison. Results are also read back through
 * CLIConfigIO::parse_jsonc, which checks the value apart from its layout. Handwritten cases come
 * first; RandomJsonc then generates documents and edits, for which general properties are checked
 * instead of exact texts.
 */
#include "agents/jsonc_edit.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "agents/cli_config_io.hpp"

namespace quorvane {
namespace {

// Turns a comment-free literal into the value a test wants. A bad literal marks the test as failed
// and yields a null value, so the caller carries on without an exception.
OrderedJson J(const std::string& text) {
  std::optional<OrderedJson> value = json::parse_ordered(text);
  // ADD_FAILURE and not an ASSERT macro, because a fatal assertion returns without a value and so
  // can't stand in a function that returns one.
  if (!value) ADD_FAILURE() << "bad JSON in the test: " << text;
  return value.value_or(OrderedJson());
}

/// `text` with each `from` (which must occur exactly once) replaced by `to`.
std::string changed(std::string text, const std::vector<std::pair<std::string, std::string>>& edits) {
  // Edits run in order, each on the text the earlier ones left, and "exactly once" is judged at
  // that moment. Their order can matter: to turn z1 into q and a2 into z1, the z1 edit must come
  // first, or the text would hold two z1 keys when it is looked up.
  for (const auto& [from, to] : edits) {
    const std::size_t at = text.find(from);
    // The second search starts one byte after the first hit, so overlapping occurrences count as
    // duplicates too.
    if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) {
      ADD_FAILURE() << "not exactly once in the fixture: " << from;
      // The edit is skipped and the rest still apply; the test has already failed by then, so the
      // returned text only serves the message.
      continue;
    }
    text.replace(at, from.size(), to);
  }
  return text;
}

/// The value a reader sees in `text`.
OrderedJson read(const std::string& text) {
  // Uses the comment-aware parser, since edited texts keep their comments and trailing commas; J
  // is for plain JSON literals.
  std::optional<OrderedJson> value = CLIConfigIO::parse_jsonc(text);
  if (!value) ADD_FAILURE() << "does not read back:\n" << text;
  return value.value_or(OrderedJson());
}

// A member added where the object's last value runs right up to its brace:
// the separating comma and the new member land at one offset, comma first.
TEST(JsoncEditTest, AddsAfterALastValueThatEndsAtTheBrace) {
  struct Case {
    std::string before;
    std::string after;
  };
  // An initializer list of pairs that each start with a string becomes an object, so this is
  // {"name": "Z"} and not an array.
  const OrderedJson zz = OrderedJson{{"name", "Z"}};
  // The new member takes the layout of the object it joins, not of the file: in the second case a
  // comment has a line of its own, yet the object is on one line and so is the addition. In the
  // last case the object spans lines, so the brace that followed the 1 directly moves to its own
  // line.
  const std::vector<Case> cases = {
      {"{\"a\":1} // c", "{\"a\":1, \"provider\": { \"zz\": { \"name\": \"Z\" } }} // c"},
      {"// c\n{\"model\": \"m\"}\n", "// c\n{\"model\": \"m\", \"provider\": { \"zz\": { \"name\": \"Z\" } }}\n"},
      {"{\"provider\": {\"a\": {\"x\": 1}}} /* c */",
       "{\"provider\": {\"a\": {\"x\": 1}, \"zz\": { \"name\": \"Z\" }}} /* c */"},
      {"// c\n{\n  \"a\": 1}", "// c\n{\n  \"a\": 1,\n  \"provider\": {\n    \"zz\": {\n      \"name\": \"Z\"\n    }\n  }\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    // Where "provider" is absent, set_member has to create it around "zz"; the third case already
    // has it and gains only the inner member.
    jsonc_edit::Outcome out = jsonc_edit::set_member(c.before, "provider", "zz", zz);
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.text, c.after);
    EXPECT_EQ(read(out.text)["provider"]["zz"], zz);
  }
}

// Members taken out of an object, alone or several at once, leave the text
// the object would have had without them: no comma, blank or line of theirs
// stays, in every layout, whichever members go (every subset of five).
TEST(JsoncEditTest, RemovedMembersLeaveTheTextAsIfNeverWritten) {
  // The pieces a text is joined from: `open` before the first member, `between` from one member to
  // the next, `close` after the last. A trailing comma therefore belongs to `close`.
  struct Layout {
    std::string name;
    std::string open;
    std::string between;
    std::string close;
    std::string empty;
  };
  const std::vector<Layout> layouts = {
      {"tight", "{", ",", "}", "{}"},
      {"spaced", "{", ", ", "}", "{}"},
      {"padded", "{ ", ", ", " }", "{ }"},
      {"pretty", "{\n  ", ",\n  ", "\n}", "{\n}"},
      {"pretty, trailing comma", "{\n  ", ",\n  ", ",\n}", "{\n}"},
  };
  const std::vector<std::string> keys = {"a", "b", "c", "d", "e"};
  // Writes the members as a person would have from the start, which is what the edited text must
  // equal. With the tight layout, a and c give {"a": "a-value","c": "c-value"}.
  auto render = [](const Layout& layout, const std::vector<std::string>& present) {
    if (present.empty()) return layout.empty;
    std::string out = layout.open;
    for (std::size_t i = 0; i < present.size(); ++i) {
      out += (i == 0 ? "" : layout.between) + "\"" + present[i] + "\": \"" + present[i] + "-value\"";
    }
    return out + layout.close;
  };
  for (const Layout& layout : layouts) {
    const std::string text = render(layout, keys);
    // `kept` is a bit mask, running from 1 to 31 for five keys: at least one member stays, and 31
    // keeps them all, which checks that an edit without changes returns the text as it was.
    for (unsigned kept = 1; kept < (1u << keys.size()); ++kept) {
      std::vector<std::string> present;
      OrderedJson want = OrderedJson::object();
      for (std::size_t i = 0; i < keys.size(); ++i) {
        // Bit i stands for keys[i], so kept = 5 (binary 00101) keeps a and c and removes b, d and
        // e. Going through the keys in order keeps `present` and `want` in the order of the text.
        if ((kept & (1u << i)) == 0) continue;
        present.push_back(keys[i]);
        want[keys[i]] = keys[i] + "-value";
      }
      SCOPED_TRACE(layout.name + ": " + want.dump());
      jsonc_edit::Outcome out = jsonc_edit::edit_document(text, want);
      ASSERT_TRUE(out.ok);
      EXPECT_EQ(out.text, render(layout, present));
    }
  }
}

// A pretty file with a comment in every place one can stand, around and
// inside the provider "p", and trailing commas.
const std::string kPretty = R"(// top note
{
  "provider": { // providers
    // before p
    "p": {
      // first inside
      "name": "P", // after name
      "options": {
        "baseURL": "https://a", /* url note */
        "apiKey": "k"
      },
      "models": {
        "m1": { "name": "One" }, // m1 note
        // m2 is the big one
        "m2": {
          "name": "Two" // inside m2
        },
      },
      /* last inside */
    }, // after p
    "q": {}
  } // brace line
}
)";
// The value of "p" in kPretty without its comments. The two must be kept equal by hand, member
// order included: the "unchanged" case saves this value and expects kPretty back byte for byte.
const std::string kPrettyP = R"({"name": "P", "options": {"baseURL": "https://a", "apiKey": "k"},
    "models": {"m1": {"name": "One"}, "m2": {"name": "Two"}}})";

// The same provider written compactly on one line.
const std::string kCompact =
    R"({"provider": {"p": {"name": "P", "options": {"baseURL": "https://a", "apiKey": "k"}, "models": {"m1": {}}}}} // c)";
// The value of "p" in kCompact; m1 is an empty object here, so a case can give it its first field.
const std::string kCompactP = R"({"name": "P", "options": {"baseURL": "https://a", "apiKey": "k"}, "models": {"m1": {}}})";

// pi's shape: the models are an array of objects with an "id".
const std::string kArray = "{\r\n"
                           "  \"providers\": {\r\n"
                           "    \"p\": {\r\n"
                           "      \"models\": [\r\n"
                           "        // the main one\r\n"
                           "        { \"id\": \"a\", \"name\": \"A\" }, // a note\r\n"
                           "        {\r\n"
                           "          \"id\": \"b\", /* b note */\r\n"
                           "          \"name\": \"B\"\r\n"
                           "        },\r\n"
                           "      ],\r\n"
                           "    },\r\n"
                           "  },\r\n"
                           "}\r\n";
// The value of "p" in kArray. That text ends its lines with \r\n, so the cases built on it also
// show that added lines get the same ending.
const std::string kArrayP = R"({"models": [{"id": "a", "name": "A"}, {"id": "b", "name": "B"}]})";

// One edit of the member "p" inside `parent`. The two optionals choose the path through the loop
// below: `value` picks between setting and removing, `after` between an exact text and a refusal.
struct EditCase {
  std::string what;
  std::string before;
  std::string parent;
  std::optional<OrderedJson> value;  // none: remove "p"
  std::optional<std::string> after;  // none: refused for a comment inside a value replaced whole
  // Defaulted so that a case without renames can end its braces after `after`.
  jsonc_edit::Renames renames = {};   // the models the caller renamed
};

// Wanted values are derived from the parsed fixtures and expected texts from the raw ones through
// changed(). A case thus shows just the bytes that may differ, and the full comparison covers the
// rest.
TEST(JsoncEditTest, EditsTheProviderFieldByFieldAndKeepsEveryOtherByte) {
  const OrderedJson pretty = J(kPrettyP);
  // Returns a copy of `pretty` with one place set. A pointer to a missing member creates it at the
  // end of its object, so "/models/m3" adds a model after m2, while "/options/baseURL" overwrites
  // in place.
  auto pretty_with = [&](const std::string& pointer, const OrderedJson& v) {
    OrderedJson out = pretty;
    out[OrderedJson::json_pointer(pointer)] = v;
    return out;
  };
  // `v` is taken by value, so the shared fixture stays as it is. `pointer` names the object that
  // holds the member and `key` the member to drop from it.
  auto without = [](OrderedJson v, const std::string& pointer, const std::string& key) {
    v[OrderedJson::json_pointer(pointer)].erase(key);
    return v;
  };
  const OrderedJson compact = J(kCompactP);
  const OrderedJson array = J(kArrayP);
  // An ordered object appends new keys, so putting "npm" second means rebuilding the object member
  // by member: name, npm, options, models. The order matters because the editor is expected to
  // write the field right after "name".
  OrderedJson npm_second = OrderedJson::object();
  for (auto it = pretty.begin(); it != pretty.end(); ++it) {
    npm_second[it.key()] = it.value();
    if (it.key() == "name") npm_second["npm"] = "x";
  }
  // Plain assignment appends, giving name, options, models, npm; the same field as above, but
  // expected after the last comment inside "p".
  OrderedJson npm_last = pretty;
  npm_last["npm"] = "x";
  OrderedJson array_plus_c = array;
  array_plus_c["models"].push_back(J(R"({"id": "c", "name": "C"})"));
  // Puts c where b stood. The case passes no rename, so b's element goes together with the note
  // inside it and c is written anew.
  OrderedJson array_c_for_b = array;
  array_c_for_b["models"][1] = J(R"({"id": "c", "name": "C"})");

  // Comma style follows the object that is edited: "models" ends with a trailing comma, so an
  // added m3 gets one; "options" doesn't, so an added "headers" gets none while the "k" before it
  // gains one. When both old models go and only m3 comes, it is expected without a trailing comma.
  // In the delete case the four edits together cut one stretch of lines, leaving the comments
  // before and after "p" one below the other.
  const std::vector<EditCase> cases = {
      {"unchanged", kPretty, "provider", pretty, kPretty},
      {"a changed base URL replaces only that text", kPretty, "provider", pretty_with("/options/baseURL", "https://b"),
       changed(kPretty, {{"\"https://a\"", "\"https://b\""}})},
      {"an emptied key goes with the comma before it", kPretty, "provider", without(pretty, "/options", "apiKey"),
       changed(kPretty, {{"\"https://a\", /* url note */\n        \"apiKey\": \"k\"\n",
                          "\"https://a\" /* url note */\n"}})},
      {"a removed model goes with the comments inside it", kPretty, "provider", without(pretty, "/models", "m2"),
       changed(kPretty, {{"        \"m2\": {\n          \"name\": \"Two\" // inside m2\n        },\n", ""}})},
      {"an added model follows the last one, after its trailing comma, and takes one too", kPretty, "provider",
       pretty_with("/models/m3", J(R"({"name": "Three"})")),
       changed(kPretty, {{"// inside m2\n        },\n",
                          "// inside m2\n        },\n        \"m3\": {\n          \"name\": \"Three\"\n        },\n"}})},
      {"a renamed model on one line", kPretty, "provider", pretty_with("/models/m1/name", "Uno"),
       changed(kPretty, {{"{ \"name\": \"One\" }", "{ \"name\": \"Uno\" }"}})},
      {"a model under a new key keeps its place, its fields and the comments inside it", kPretty, "provider",
       pretty_with("/models", J(R"({"m1": {"name": "One"}, "m2-new": {"name": "Two"}})")),
       changed(kPretty, {{"\"m2\": {", "\"m2-new\": {"}}),
       {{{"provider", "p", "models"}, "m2", "m2-new"}}},
      {"the first model under a new key stays first", kPretty, "provider",
       pretty_with("/models", J(R"({"m0": {"name": "One"}, "m2": {"name": "Two"}})")),
       changed(kPretty, {{"\"m1\": {", "\"m0\": {"}}),
       {{{"provider", "p", "models"}, "m1", "m0"}}},
      {"a field added last goes after the last comment inside", kPretty, "provider", npm_last,
       changed(kPretty, {{"      /* last inside */\n", "      /* last inside */\n      \"npm\": \"x\",\n"}})},
      {"a field added in the middle goes on its own line", kPretty, "provider", npm_second,
       changed(kPretty, {{"// after name\n", "// after name\n      \"npm\": \"x\",\n"}})},
      {"an added header object in the member's indentation", kPretty, "provider",
       pretty_with("/options/headers", J(R"({"X-A": "1"})")),
       changed(kPretty, {{"        \"apiKey\": \"k\"\n",
                          "        \"apiKey\": \"k\",\n        \"headers\": {\n          \"X-A\": \"1\"\n        }\n"}})},
      {"delete takes the member and its comments, not the ones around", kPretty, "provider", std::nullopt,
       changed(kPretty, {{"    \"p\": {\n      // first inside\n      \"name\": \"P\", // after name\n", "    "},
                         {"      /* last inside */\n    }, // after p", "// after p"},
                         {"      \"options\": {\n        \"baseURL\": \"https://a\", /* url note */\n"
                          "        \"apiKey\": \"k\"\n      },\n",
                          ""},
                         {"      \"models\": {\n        \"m1\": { \"name\": \"One\" }, // m1 note\n"
                          "        // m2 is the big one\n        \"m2\": {\n          \"name\": \"Two\" // inside m2\n"
                          "        },\n      },\n",
                          ""}})},
      {"models all replaced: the comments outside them stay, the new one follows", kPretty, "provider",
       pretty_with("/models", J(R"({"m3": {"name": "Three"}})")),
       changed(kPretty, {{"        \"m1\": { \"name\": \"One\" }, // m1 note\n", "        // m1 note\n"},
                         {"        \"m2\": {\n          \"name\": \"Two\" // inside m2\n        },\n",
                          "        \"m3\": {\n          \"name\": \"Three\"\n        }\n"}})},
      {"a new provider before p goes above the comment that opens p", kPretty, "provider", std::nullopt, std::nullopt},
      {"a value replaced whole with a comment inside is refused", kPretty, "provider",
       pretty_with("/options", J(R"(["x"])")), std::nullopt},
      {"so is a models object that becomes an array", kPretty, "provider", pretty_with("/models", J("[]")),
       std::nullopt},

      {"compact: base URL", kCompact, "provider", [&] {
         OrderedJson v = compact;
         v["options"]["baseURL"] = "https://b";
         return v;
       }(),
       changed(kCompact, {{"https://a", "https://b"}})},
      {"compact: emptied key", kCompact, "provider", without(compact, "/options", "apiKey"),
       changed(kCompact, {{", \"apiKey\": \"k\"", ""}})},
      {"compact: added field on the object's line", kCompact, "provider", [&] {
         // The new key is appended after apiKey, so its text is expected just before the closing
         // brace of "options", on the same line.
         OrderedJson v = compact;
         v["options"]["timeout"] = 5;
         return v;
       }(),
       changed(kCompact, {{"\"apiKey\": \"k\"}", "\"apiKey\": \"k\", \"timeout\": 5}"}})},
      {"compact: added model and a name for an empty one", kCompact, "provider", [&] {
         // Two changes in one object: m1 goes from {} to an object with a field, and m2 is new. On
         // one line, objects written by the editor have blanks inside their braces, unlike the
         // tight ones already in the text, which stay tight.
         OrderedJson v = compact;
         v["models"]["m1"]["name"] = "One";
         v["models"]["m2"] = J(R"({"name": "Two", "limit": {"context": 9}})");
         return v;
       }(),
       changed(kCompact, {{"{\"m1\": {}}",
                           "{\"m1\": { \"name\": \"One\" }, \"m2\": { \"name\": \"Two\", \"limit\": { \"context\": 9 } }}"}})},
      {"compact: delete", kCompact, "provider", std::nullopt, "{\"provider\": {}} // c"},

      {"array: a renamed model keeps its comments", kArray, "providers", [&] {
         // The "id" is untouched, so the element is recognised as the same one and only the string
         // "B" is rewritten, inside an element that also holds a comment.
         OrderedJson v = array;
         v["models"][1]["name"] = "B2";
         return v;
       }(),
       changed(kArray, {{"\"B\"", "\"B2\""}})},
      {"array: a removed model leaves the comment after its comma", kArray, "providers", [&] {
         // Erasing the first element moves b to index 0. The expected text leaves b's lines alone,
         // which holds only if elements are matched by "id" and not by position.
         OrderedJson v = array;
         v["models"].erase(0);
         return v;
       }(),
       changed(kArray, {{"{ \"id\": \"a\", \"name\": \"A\" }, // a note", "// a note"}})},
      {"array: an added model after the trailing comma takes one too", kArray, "providers", array_plus_c,
       changed(kArray, {{"        },\r\n      ],", "        },\r\n        {\r\n          \"id\": \"c\",\r\n"
                                                    "          \"name\": \"C\"\r\n        },\r\n      ],"}})},
      {"array: one model for another", kArray, "providers", array_c_for_b,
       changed(kArray, {{"        {\r\n          \"id\": \"b\", /* b note */\r\n          \"name\": \"B\"\r\n        },\r\n",
                         "        {\r\n          \"id\": \"c\",\r\n          \"name\": \"C\"\r\n        },\r\n"}})},
      {"array: a model under a new id keeps its place, its other fields and its comments", kArray, "providers",
       [&] {
         // Only the id changes, and the case names the rename from b to b2. Without that entry the
         // element would count as removed and a different one as added, and its inner note would
         // be lost.
         OrderedJson v = array;
         v["models"][1]["id"] = "b2";
         return v;
       }(),
       changed(kArray, {{"\"id\": \"b\"", "\"id\": \"b2\""}}),
       {{{"providers", "p", "models"}, "b", "b2"}}},
      {"array: a first model under a new id beside a new one before it", kArray, "providers", [&] {
         // The id is changed before the insertion, since afterwards index 0 would be the new
         // element. The new one is expected above "// the main one", so that comment stays next to
         // the element it was written for.
         OrderedJson v = array;
         v["models"][0]["id"] = "a2";
         v["models"].insert(v["models"].begin(), J(R"({"id": "new", "name": "New"})"));
         return v;
       }(),
       changed(kArray, {{"        // the main one\r\n        { \"id\": \"a\",",
                         "        {\r\n          \"id\": \"new\",\r\n          \"name\": \"New\"\r\n        },\r\n"
                         "        // the main one\r\n        { \"id\": \"a2\","}}),
       {{{"providers", "p", "models"}, "a", "a2"}}},
      {"array: models that become an object are refused", kArray, "providers", [&] {
         // Array and object can't be merged item by item, so the list would have to be replaced
         // whole, and it holds comments.
         OrderedJson v = array;
         v["models"] = OrderedJson::object();
         return v;
       }(),
       std::nullopt},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.what);
    // This label does more than describe: its prefix selects a different call and a different
    // check. The case has neither `value` nor `after`, so under another wording it would run as a
    // removal that is expected to be refused.
    const bool add_before_p = c.what.rfind("a new provider", 0) == 0;
    // Three ways to call: add a second provider, set "p" (with any renames), or remove it when the
    // case has no value.
    jsonc_edit::Outcome out = add_before_p ? jsonc_edit::set_member(c.before, c.parent, "a0", OrderedJson{{"n", 1}})
                              : c.value    ? jsonc_edit::set_member(c.before, c.parent, "p", *c.value, c.renames)
                                           : jsonc_edit::remove_member(c.before, c.parent, "p");
    if (add_before_p) {
      ASSERT_TRUE(out.ok);
      // The new member is expected ahead of "p" and not after the last member "q", and above "//
      // before p", so that the comment still stands directly over "p".
      EXPECT_EQ(out.text, changed(c.before, {{"    // before p\n", "    \"a0\": {\n      \"n\": 1\n    },\n    // before p\n"}}));
      continue;
    }
    // No expected text means the edit must be refused, and for this one reason; a refusal with
    // another failure code is also an error.
    if (!c.after) {
      EXPECT_FALSE(out.ok) << out.text;
      EXPECT_EQ(out.failure, jsonc_edit::Failure::comment_inside);
      continue;
    }
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.text, *c.after);
    const OrderedJson now = read(out.text);
    if (c.value) {
      EXPECT_TRUE(CLIConfigIO::same_values(now[c.parent]["p"], *c.value)) << out.text;
    } else {
      // Only the member goes. Its parent stays even when nothing is left in it, as in the compact
      // case, which ends as {"provider": {}}.
      EXPECT_FALSE(now[c.parent].contains("p"));
    }
  }
}


// The caller names the items it renamed; the editor never guesses one. A
// renamed item is edited in place under its new name, in objects and in
// arrays by "id", through chains and swaps; an item named like one renamed
// away is a new one; without a rename named, an item whose key or "id"
// changed goes and comes anew, whatever it shares with the old one.
TEST(JsoncEditTest, EditsTheItemsTheCallerRenamedInPlace) {
  // The long number is beyond 64 bits, so writing it again from its parsed value would change its
  // digits. Finding it unchanged shows that a2 was edited in place. The "// a2" comment is inside
  // its item and shares its fate, while "// z1" comes after the item's comma.
  const std::string object = "{\n  \"m\": {\n    \"z1\": { \"n\": 1 }, // z1\n    \"a2\": {\n      \"n\": "
                             "123456789012345678901 // a2\n    },\n    \"m3\": { \"n\": 3 },\n  },\n}\n";
  // The same three items as an array, where the name is the "id" field. Again "// a2" lies inside
  // its element and "// z1" outside.
  const std::string array = "{\n  \"m\": [\n    { \"id\": \"z1\", \"n\": 1 }, // z1\n    {\n      \"id\": \"a2\", "
                            "// a2\n      \"n\": 123456789012345678901\n    },\n"
                            "    { \"id\": \"m3\", \"n\": 3 },\n  ],\n}\n";
  struct Case {
    std::string what;
    std::string text;
    std::string want;
    // Each entry gives the keys leading to the object or array, the old name and the new one. Old
    // names refer to the text before the edit: in a swap, z1 to m3 and m3 to z1 both hold at once,
    // whereas applied one after the other they would undo each other.
    jsonc_edit::Renames renames;
    std::string after;  // empty: the item went and came anew, without its comment
  };
  // In the swaps the items stay where they are and only their names change, so the value 1 sits
  // first, now under m3. In the case with a key written twice, a reader takes the last a2, the 2;
  // that one becomes x, and the earlier a2 with the value 0 goes with its comma.
  const std::vector<Case> cases = {
      {"object: a chain", object, R"({"m": {"q": {"n": 1}, "z1": {"n": 123456789012345678901}, "m3": {"n": 3}}})",
       {{{"m"}, "z1", "q"}, {{"m"}, "a2", "z1"}},
       changed(object, {{"\"z1\": {", "\"q\": {"}, {"\"a2\": {", "\"z1\": {"}})},
      {"object: a swap", object, R"({"m": {"m3": {"n": 1}, "a2": {"n": 123456789012345678901}, "z1": {"n": 3}}})",
       {{{"m"}, "z1", "m3"}, {{"m"}, "m3", "z1"}},
       changed(object,
               {{"\"z1\": { \"n\": 1 }", "\"m3\": { \"n\": 1 }"}, {"\"m3\": { \"n\": 3 }", "\"z1\": { \"n\": 3 }"}})},
      {"object: a new item under the old name of one renamed", object,
       R"({"m": {"z1": {"n": 1}, "x": {"n": 123456789012345678901}, "m3": {"n": 3}, "a2": {"n": 9}}})",
       {{{"m"}, "a2", "x"}},
       changed(object, {{"\"a2\": {", "\"x\": {"},
                        {"    \"m3\": { \"n\": 3 },\n", "    \"m3\": { \"n\": 3 },\n    \"a2\": {\n      \"n\": 9\n    },\n"}})},
      {"object: a renamed key written twice: the one a reader skips goes too",
       "{\"m\": {\"a2\": 0, \"z1\": 1, \"a2\": 2}}", R"({"m": {"z1": 1, "x": 2}})", {{{"m"}, "a2", "x"}},
       "{\"m\": {\"z1\": 1, \"x\": 2}}"},
      {"object: no rename named, a key changed", object,
       R"({"m": {"z1": {"n": 1}, "x": {"n": 123456789012345678901}, "m3": {"n": 3}}})", {}, ""},
      {"array: a chain", array,
       R"({"m": [{"id": "q", "n": 1}, {"id": "z1", "n": 123456789012345678901}, {"id": "m3", "n": 3}]})",
       {{{"m"}, "z1", "q"}, {{"m"}, "a2", "z1"}},
       changed(array, {{"\"id\": \"z1\"", "\"id\": \"q\""}, {"\"id\": \"a2\"", "\"id\": \"z1\""}})},
      {"array: a swap", array,
       R"({"m": [{"id": "m3", "n": 1}, {"id": "a2", "n": 123456789012345678901}, {"id": "z1", "n": 3}]})",
       {{{"m"}, "z1", "m3"}, {{"m"}, "m3", "z1"}},
       changed(array, {{"\"id\": \"z1\", \"n\": 1", "\"id\": \"m3\", \"n\": 1"},
                       {"\"id\": \"m3\", \"n\": 3", "\"id\": \"z1\", \"n\": 3"}})},
      {"array: no rename named, an id changed", array,
       R"({"m": [{"id": "z1", "n": 1}, {"id": "x", "n": 123456789012345678901}, {"id": "m3", "n": 3}]})", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The empty third argument means no other texts to take values from, so text that survives
    // comes from `c.text` itself.
    jsonc_edit::Outcome out = jsonc_edit::edit_document(c.text, J(c.want), {}, c.renames);
    ASSERT_TRUE(out.ok);
    // For an item that went and came anew the exact layout isn't fixed here, only what happens to
    // the comments: the one inside a2 is gone, and the one beside the untouched z1 is still there.
    if (c.after.empty()) {
      EXPECT_EQ(out.text.find("// a2"), std::string::npos) << out.text;
      EXPECT_NE(out.text.find("// z1"), std::string::npos) << out.text;
    } else {
      EXPECT_EQ(out.text, c.after);
    }
    EXPECT_TRUE(CLIConfigIO::same_values(read(out.text), J(c.want))) << out.text;
  }
}

// The value a refused save would replace whole, the one holding the
// comment, is named by its keys.
// Values taken over from other texts (a member moved from another file)
// keep the text they have there, at any depth, on one line or on lines of
// their own, in added and in replaced values; the first text that holds the
// same value counts, and a value that differs from every text is written
// anew.
TEST(JsoncEditTest, ValuesTakenFromOtherTextsKeepTheirText) {
  const std::string lower = R"({"p": {"big": 12345678901234567890123, "f": 0.1, "e": 1E2, "s": "caf\u00e9",
    "list": [1.0, {"n": 2.50}], "changed": 7, "o": {"deep": 1e-1}}})";
  // Holds the same values for "f" and "deep" as `lower`, spelled differently, so the result shows
  // which text was used. It has no "big", for which the search must go on to the next text.
  const std::string nearer = R"({"p": {"f": 1e-1, "o": {"deep": 0.10}}})";
  struct Case {
    std::string what;
    std::string text;
    // Views into `lower` and `nearer`, which must outlive the cases.
    std::vector<std::string_view> sources;
    // Fragments that must appear somewhere in the result. The list [1.0, { "n": 2.50 }] has blanks
    // inside its braces that `lower` lacks: number spellings are taken over, while the layout
    // follows the edited text.
    std::vector<std::string> wanted_texts;
  };
  const std::vector<Case> cases = {
      {"added, on lines of their own", "{\n  \"p\": {}\n}\n", {lower},
       {"\"big\": 12345678901234567890123", "\"f\": 0.1", "\"e\": 1E2", "\"s\": \"caf\\u00e9\"", "1.0,", "\"n\": 2.50",
        "\"changed\": 8", "\"deep\": 1e-1"}},
      {"added, on one line", "{ \"p\": { \"other\": true } }", {lower},
       {"\"big\": 12345678901234567890123", "\"f\": 0.1", "[1.0, { \"n\": 2.50 }]", "\"changed\": 8"}},
      {"replaced whole", "{ \"p\": 5 }", {lower}, {"\"big\": 12345678901234567890123", "\"n\": 2.50"}},
      {"the first text that holds it", "{\n  \"p\": {}\n}\n", {nearer, lower},
       {"\"big\": 12345678901234567890123", "\"f\": 1e-1", "\"deep\": 0.10"}},
      {"no text that holds it", "{\n  \"p\": {}\n}\n", {}, {"\"big\": 1.2345678901234568e+22", "\"f\": 0.1"}},
  };
  // Starts from the parsed `lower`, so its values can be found there, except "changed": 8 differs
  // from the 7 in the source and has to be written from the value. With no sources at all, "big"
  // comes out in floating-point form, 1.2345678901234568e+22.
  OrderedJson want = J(lower);
  want["p"]["changed"] = 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    jsonc_edit::Outcome out = jsonc_edit::edit_document(c.text, want, c.sources);
    ASSERT_TRUE(out.ok);
    // Confirms that the carried-over spellings still mean the wanted values; the fragments below
    // then check the spelling itself.
    EXPECT_TRUE(CLIConfigIO::same_values(read(out.text), want)) << out.text;
    for (const std::string& text : c.wanted_texts) {
      EXPECT_NE(out.text.find(text), std::string::npos) << text << "\n" << out.text;
    }
  }
}

// `comment_in` must hold the keys from the root down to the value that can't be replaced, as deep
// as the change of kind and no deeper. In the first case "provider" is itself an array where an
// object is needed, so the path stops there; in the others it is a field of "p".
TEST(JsoncEditTest, NamesTheValueThatHoldsTheComment) {
  struct Case {
    std::string before;
    std::string parent;
    OrderedJson value;
    std::vector<std::string> comment_in;
  };
  // Turns "options" from an object into a list. The fixture has the url note inside that object,
  // so the path must end at "options" and not at "p".
  OrderedJson options_list = J(kPrettyP);
  options_list["options"] = J(R"(["x"])");
  OrderedJson models_object = J(kArrayP);
  models_object["models"] = OrderedJson::object();
  const std::vector<Case> cases = {
      {"{\n  \"provider\": [ /* none yet */ ]\n}\n", "provider", J(R"({"name": "P"})"), {"provider"}},
      {kPretty, "provider", options_list, {"provider", "p", "options"}},
      {kArray, "providers", models_object, {"providers", "p", "models"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    jsonc_edit::Outcome out = jsonc_edit::set_member(c.before, c.parent, "p", c.value);
    ASSERT_FALSE(out.ok);
    EXPECT_EQ(out.failure, jsonc_edit::Failure::comment_inside);
    EXPECT_EQ(out.comment_in, c.comment_in);
  }
}

// New text is indented with the file's own unit however wide it is, in
// blanks or in tabs.
TEST(JsoncEditTest, WritesTheFilesIndentationAtAnyWidth) {
  const OrderedJson p = J(R"({"name": "P", "models": {"m": {"name": "M"}}})");
  // The widths multiply with depth: the innermost line, at level 5 with width 5000, starts with
  // 25000 blanks or tabs.
  for (const std::size_t width : {std::size_t{2}, std::size_t{1025}, std::size_t{1100}, std::size_t{5000}}) {
    for (const char blank : {' ', '\t'}) {
      SCOPED_TRACE(std::to_string(width) + (blank == ' ' ? " blanks" : " tabs"));
      auto in = [&](int levels) { return std::string(width * static_cast<std::size_t>(levels), blank); };
      // One member at the first level is all there is to learn the unit from. The blanks for
      // levels 2 to 5 have to be worked out from it, in the same character.
      const std::string text = "// c\n{\n" + in(1) + "\"a\": 1\n}\n";
      jsonc_edit::Outcome out = jsonc_edit::set_member(text, "provider", "p", p);
      ASSERT_TRUE(out.ok);
      // "a" gains a comma because a member now follows it, and the last members get none, as the
      // file has no trailing commas.
      EXPECT_EQ(out.text, "// c\n{\n" + in(1) + "\"a\": 1,\n" + in(1) + "\"provider\": {\n" + in(2) + "\"p\": {\n" +
                              in(3) + "\"name\": \"P\",\n" + in(3) + "\"models\": {\n" + in(4) + "\"m\": {\n" + in(5) +
                              "\"name\": \"M\"\n" + in(4) + "}\n" + in(3) + "}\n" + in(2) + "}\n" + in(1) + "}\n}\n");
    }
  }
}

// A long list is compared element by element like a short one: a comment
// inside it stays, and only the changed elements' text changes.
TEST(JsoncEditTest, EditsLongListsElementByElement) {
  constexpr int kCount = 3000;
  std::string text = "{\n  \"providers\": {\n    \"p\": {\n      \"models\": [\n        // the first one\n";
  OrderedJson models = OrderedJson::array();
  // Builds the text and the matching value side by side, ids m0 to m2999. The last element has no
  // comma, so the element added later must give it one.
  for (int i = 0; i < kCount; ++i) {
    const std::string id = "m" + std::to_string(i);
    text += "        { \"id\": \"" + id + "\" }" + (i + 1 < kCount ? ",\n" : "\n");
    models.push_back(OrderedJson{{"id", id}});
  }
  text += "      ]\n    }\n  }\n}\n";
  // Set before the erase below, which shifts later elements down by one; afterwards index 1500
  // would hold m1501.
  models[1500]["name"] = "Renamed";
  models.erase(10);
  models.push_back(OrderedJson{{"id", "new"}});
  jsonc_edit::Outcome out = jsonc_edit::set_member(text, "providers", "p", OrderedJson{{"models", models}});
  ASSERT_TRUE(out.ok);
  // The quote after the number keeps the edits unique: "m10" followed by a quote doesn't match
  // m100 or m1000. Elements between the three changes must come back as they were, although those
  // after m10 moved by one index.
  EXPECT_EQ(out.text, changed(text, {{"        { \"id\": \"m10\" },\n", ""},
                                     {"{ \"id\": \"m1500\" }", "{ \"id\": \"m1500\", \"name\": \"Renamed\" }"},
                                     {"{ \"id\": \"m2999\" }\n",
                                      "{ \"id\": \"m2999\" },\n        {\n          \"id\": \"new\"\n        }\n"}}));

  // Long runs of equal elements: the run stays, the element that moves is
  // removed and added at its new place.
  const std::string head = "{\"providers\": {\"p\": {\"n\": [ // c\n";
  std::string run;
  // The text has 1500 ones followed by a 2; the wanted list has the 2 first and then the ones.
  OrderedJson wanted = OrderedJson::array({2});
  for (int i = 0; i < 1500; ++i) {
    run += "1,\n";
    wanted.push_back(1);
  }
  // The list holds a comment, so replacing it whole would be refused; a successful result means
  // the elements were matched up one by one.
  out = jsonc_edit::set_member(head + run + "2\n]}}}", "providers", "p", OrderedJson{{"n", wanted}});
  ASSERT_TRUE(out.ok);
  // `run` ends with "1,\n", so the comma is the second byte from the end. It is cut only after the
  // call, because in the input a 2 still followed it.
  run.erase(run.size() - 2, 1);  // the last one's comma
  EXPECT_EQ(out.text, head + "2,\n" + run + "]}}}");
}

// Random providers written with comments and trailing commas in random
// places, pretty or on one line, edited into random other values of the same
// shape: the result reads back as the wanted value, every byte outside the
// provider stays, and saving the same value again changes nothing.
class RandomJsonc {
 public:
  // A fixed seed makes a run repeatable with the same standard library. The engine's numbers are
  // standardised but the distributions' results are not, so another library may produce other
  // documents.
  explicit RandomJsonc(std::uint32_t seed) : rng_(seed) {}

  bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng_) < percent; }
  // Gives 0 to n - 1, so n must not be zero: n - 1 would wrap around to the largest size. Callers
  // check for emptiness first or pass a size plus one.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  // Small ranges on purpose of comparison: equal values turn up often, so old and new values can
  // coincide in part.
  OrderedJson scalar() {
    switch (below(4)) {
      case 0: return "s" + std::to_string(below(5));
      case 1: return static_cast<int>(below(100));
      case 2: return chance(50);
      default: return nullptr;
    }
  }

  OrderedJson value(int depth) {
    // Nesting ends at depth 3 at the latest. Above that, 40% are scalars and the rest split 60 to
    // 40, so about 36% are objects and 24% arrays.
    if (depth >= 3 || chance(40)) return scalar();
    if (chance(60)) {
      OrderedJson object = OrderedJson::object();
      const std::size_t n = below(4);
      // Keys come from six letters and may repeat, in which case the later value overwrites the
      // earlier; `n` is therefore an upper limit on the members.
      for (std::size_t i = 0; i < n; ++i) object[key()] = value(depth + 1);
      return object;
    }
    OrderedJson array = OrderedJson::array();
    const std::size_t n = below(4);
    // Chosen once per array, so it holds either only objects with an "id" or only scalars. Ids are
    // drawn from six and can repeat within one array, which puts duplicate ids to the test as
    // well.
    const bool ids = chance(60);
    for (std::size_t i = 0; i < n; ++i) {
      if (ids) {
        OrderedJson element = value(depth + 1);
        if (!element.is_object()) element = OrderedJson::object();
        element["id"] = "id" + std::to_string(below(6));
        array.push_back(std::move(element));
      } else {
        array.push_back(scalar());
      }
    }
    return array;
  }

  /// `v` changed in a few places; an object or array changes its kind only
  /// when `kinds` is set.
  OrderedJson mutate(const OrderedJson& v, int depth, bool kinds) {
    // The depth check protects the root, so the provider itself stays an object. When a kind
    // changes, half the time the result is a scalar, otherwise an empty array for an object and
    // the reverse.
    if (kinds && depth > 0 && (v.is_object() || v.is_array()) && chance(10)) {
      return chance(50) ? scalar() : v.is_object() ? OrderedJson::array() : OrderedJson::object();
    }
    if (v.is_object()) {
      OrderedJson out = v;
      std::vector<std::string> keys;
      for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
      if (!keys.empty() && chance(25)) out.erase(keys[below(keys.size())]);
      if (chance(25)) {
        std::string k = key();
        // Only a missing key is added; an existing one is left to the loop below, so this step
        // never overwrites a value.
        if (!out.contains(k)) out[k] = value(depth + 1);
      }
      for (auto it = out.begin(); it != out.end(); ++it) {
        if (chance(35)) it.value() = mutate(it.value(), depth + 1, kinds);
      }
      return out;
    }
    if (v.is_array()) {
      OrderedJson out = v;
      if (!out.empty() && chance(30)) out.erase(below(out.size()));
      if (chance(30)) {
        // The new element follows the first one's kind, which speaks for the whole array because
        // value() doesn't mix them. An empty array gets an object.
        OrderedJson element = out.empty() || out[0].is_object() ? OrderedJson::object() : scalar();
        if (element.is_object()) {
          // The prefix differs from the "id" that value() uses, so this id matches no generated
          // element and counts as an addition.
          element["id"] = "new" + std::to_string(below(3));
          element["n"] = scalar();
        }
        // The size plus one makes the position after the last element possible too.
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(below(out.size() + 1)), element);
      }
      for (auto& element : out) {
        // For objects this reaches their "id" as well, which can change or disappear, so elements
        // may lose what they are matched by.
        if (chance(30)) element = mutate(element, depth + 1, kinds);
      }
      return out;
    }
    return chance(50) ? scalar() : v;
  }

  /// `v` as JSON with comments; `one_line` keeps it on one line.
  std::string render(const OrderedJson& v, bool one_line, const std::string& indent) {
    if (!v.is_object() && !v.is_array()) return v.dump();
    const bool object = v.is_object();
    const std::string open = object ? "{" : "[";
    const std::string close = object ? "}" : "]";
    if (v.empty()) return chance(20) ? open + " " + block() + " " + close : open + close;
    std::vector<std::string> items;
    const std::string inner = indent + "  ";
    // Once `one_line` is set it holds for everything below. In a pretty parent the children may
    // still go on one line, either all of them here or single ones by the chance drawn in the
    // loop, which mixes both layouts in a document.
    const bool inner_one_line = one_line || chance(40);
    for (auto it = v.begin(); it != v.end(); ++it) {
      // Dumping the key as a JSON string adds the quotes and escapes. The key is asked for only in
      // objects, because an array's iterator has none and would throw.
      std::string item = object ? OrderedJson(it.key()).dump() + (chance(10) ? " " + block() + " " : "") + ": " : "";
      items.push_back(item + render(it.value(), inner_one_line || chance(30), inner));
    }
    const bool trailing = chance(30);
    std::string out = open;
    // On one line only block comments are used: a line comment would swallow the members and
    // brackets after it.
    if (one_line) {
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (chance(15)) out += " " + block() + " ";
        out += items[i];
        if (chance(15)) out += " " + block();
        if (i + 1 < items.size() || trailing) out += ", ";
      }
      return out + close;
    }
    if (chance(20)) out += " " + line();
    out += "\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (chance(20)) out += inner + (chance(50) ? line() : block()) + "\n";
      out += inner + items[i];
      // The comma goes before the line comment, since after it the comma would be part of the
      // comment.
      if (i + 1 < items.size() || trailing) out += ",";
      if (chance(20)) out += " " + line();
      out += "\n";
    }
    if (chance(20)) out += inner + block() + "\n";
    return out + indent + close;
  }

 private:
  std::string key() { return std::string(1, static_cast<char>('a' + below(6))); }
  std::string line() { return "// c" + std::to_string(++comments_); }
  std::string block() { return "/* c" + std::to_string(++comments_) + " */"; }

  std::mt19937 rng_;
  // Never reset, so comments are numbered through all rounds and no two have the same text.
  int comments_ = 0;
};

TEST(JsoncEditTest, RandomEditsKeepTheTextAroundAndReadBackAsWanted) {
  RandomJsonc random(20261215);
  int edited = 0;
  int refused = 0;
  for (int round = 0; round < 800; ++round) {
    // The last quarter also turns objects and arrays into other kinds of
    // value, which replaces them whole.
    const bool kinds = round >= 600;
    OrderedJson before = random.value(0);
    // set_member is to edit the provider field by field, so a scalar or array at the root is
    // wrapped into an object with one member.
    if (!before.is_object()) before = OrderedJson{{"name", before}};
    const OrderedJson want = random.mutate(before, 0, kinds);
    const bool one_line = random.chance(30);
    // Fixed text on both sides of "p", with a member before and after it, so the unchanged parts
    // can be compared exactly. The pretty form puts "p" four blanks in, which is the indent handed
    // to render() below.
    const std::string prefix = one_line ? "/* head */ {\"provider\": {\"a\": 1, \"p\": "
                                        : "// head\n{\n  \"provider\": {\n    \"a\": 1, // a\n    \"p\": ";
    const std::string suffix = one_line ? ", \"z\": [2]}} // end\n" : ",\n    \"z\": [2]\n  } // end\n}\n";
    const std::string provider = random.render(before, one_line, "    ");
    const std::string text = prefix + provider + suffix;
    SCOPED_TRACE(text + "\nwanted: " + want.dump());
    // Checks the generator first: if its text doesn't read back as `before`, the round says
    // nothing about the editor.
    ASSERT_TRUE(CLIConfigIO::same_values(read(text)["provider"]["p"], before));

    jsonc_edit::Outcome out = jsonc_edit::set_member(text, "provider", "p", want);
    if (kinds && !out.ok) {
      // Only for a comment inside a value replaced whole.
      EXPECT_EQ(out.failure, jsonc_edit::Failure::comment_inside);
      // Strings from the generator never contain these marks, so finding one means a real comment.
      // A provider without comments must not be refused.
      EXPECT_TRUE(provider.find("// c") != std::string::npos || provider.find("/* c") != std::string::npos);
      ++refused;
      continue;
    }
    ASSERT_TRUE(out.ok);
    SCOPED_TRACE(out.text);
    // Fatal, because with a shorter text the subtraction below would wrap around and substr would
    // throw. It also ensures that prefix and suffix are not matched against the same bytes.
    ASSERT_GE(out.text.size(), prefix.size() + suffix.size());
    EXPECT_EQ(out.text.substr(0, prefix.size()), prefix);
    EXPECT_EQ(out.text.substr(out.text.size() - suffix.size()), suffix);
    const OrderedJson now = read(out.text);
    EXPECT_TRUE(CLIConfigIO::same_values(now["provider"]["p"], want)) << now.dump();
    EXPECT_EQ(now["provider"]["a"], 1);
    // Saving once more starts from the edited text, so differences here would show that the editor
    // doesn't recognise its own output as up to date.
    jsonc_edit::Outcome again = jsonc_edit::set_member(out.text, "provider", "p", want);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.text, out.text);
    // mutate() can leave the value as it was, and such rounds are not counted as edits.
    if (out.text != text) ++edited;

    // Removal starts from the original text, comments inside the provider included: unlike a
    // replacement, it must succeed whatever "p" contains.
    jsonc_edit::Outcome removed = jsonc_edit::remove_member(text, "provider", "p");
    ASSERT_TRUE(removed.ok);
    EXPECT_EQ(read(removed.text), J(R"({"provider": {"a": 1, "z": [2]}})"));
    for (const char* kept : {"head", "// a", "// end"}) {
      // The "// a" comment exists only in the pretty prefix; the other two marks appear in both
      // forms.
      if (!one_line || std::string(kept) != "// a") {
        EXPECT_NE(removed.text.find(kept), std::string::npos) << kept;
      }
    }
    // One broken round is enough to read, as each failure prints whole documents. After an early
    // stop the counts below may fall short as well, and their failures then only follow from the
    // first.
    if (::testing::Test::HasFailure()) break;
  }
  // Guards against a test that passes without testing much: enough rounds must change the text and
  // some must be refused. Only rounds 600 to 799 can be refused, so fewer than 100 refusals means
  // more than half of those went through.
  EXPECT_GT(edited, 350);
  EXPECT_GT(refused, 0);
  EXPECT_LT(refused, 100);
}

}  // namespace
}  // namespace quorvane
