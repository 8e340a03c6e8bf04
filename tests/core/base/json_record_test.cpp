/*
 * Checks the mapping between C++ records and JSON objects. A tuple of field descriptions ties
 * members to keys; json::encode_record uses it to write and json::decode_record to read, so one
 * table serves both directions. Leaf covers required and optional values, while Tree holds Leaf
 * records in lists and as an optional and shows how an inner error is reported by the outer
 * record.
 */
#include "base/json_record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace quorvane {
namespace {

// The member type decides what input is required: the optionals may be missing or null, while id
// and port must be there. The default of 0 for port does not make its key optional when decoding.
struct Leaf {
  std::string id;
  std::optional<std::string> note;
  std::uint16_t port = 0;
  std::optional<int> count;

  OrderedJson to_json() const;
  static Result<Leaf> decode(const Json& j);
};

// The order here is the order of the keys in the output. The table takes member pointers, so it
// follows the struct, and the two functions that use it are defined after it.
const auto kLeafFields = std::make_tuple(json::field("id", &Leaf::id), json::field("note", &Leaf::note),
                                         json::field("port", &Leaf::port), json::field("count", &Leaf::count));

OrderedJson Leaf::to_json() const { return json::encode_record(*this, kLeafFields); }
Result<Leaf> Leaf::decode(const Json& j) { return json::decode_record<Leaf>(j, kLeafFields); }

// The three lists have the same type and differ only in the error style chosen for them in
// kTreeFields.
struct Tree {
  std::vector<Leaf> plain;
  std::vector<Leaf> keyed;
  std::vector<Leaf> indexed;
  std::optional<Leaf> single;
};

// The style decides what precedes an inner error: plain adds nothing, keyed adds the field name,
// as in "keyed: ", and indexed adds the position too, as in "indexed[1]: ".
const auto kTreeFields = std::make_tuple(json::records("plain", &Tree::plain, json::NestedError::plain),
                                         json::records("keyed", &Tree::keyed, json::NestedError::keyed),
                                         json::records("indexed", &Tree::indexed, json::NestedError::indexed),
                                         json::nested("single", &Tree::single, json::NestedError::keyed));

TEST(JsonRecord, OptionalFieldsAreWrittenOnlyWhenPresentAndNeverAsNull) {
  Leaf bare{"a", std::nullopt, 8787, std::nullopt};
  // The comparison is on exact text, so the order of keys counts as well as the absence of note
  // and count.
  EXPECT_EQ(json::dump(bare.to_json()), R"({"id":"a","port":8787})");
  Leaf full{"a", "n", 1, 3};
  EXPECT_EQ(json::dump(full.to_json()), R"({"id":"a","note":"n","port":1,"count":3})");
  Result<Leaf> back = Leaf::decode(Json::parse(json::dump(full.to_json())));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->note, std::optional<std::string>("n"));
  EXPECT_EQ(back->count, std::optional<int>(3));
}

TEST(JsonRecord, OneBadFieldFailsTheWholeRecord) {
  struct Row {
    const char* input;
    const char* error;  ///< empty: decodes
  };
  // A required field tells three cases apart: no key, a null, and a wrong type. Range errors
  // depend on the field: 65536 is one above the largest 16-bit port and reads as corrupted data,
  // while 2147483648 is one above the largest 32-bit int and reads as a type mismatch.
  const Row rows[] = {
      {R"({"id":"a","port":1})", ""},
      {R"({"id":"a","port":1,"note":null,"count":null})", ""},
      {R"({"port":1})", "key not found: id"},
      {R"({"id":null,"port":1})", "value not found: id"},
      {R"({"id":7,"port":1})", "type mismatch: id"},
      {R"({"id":"a","port":1,"note":5})", "type mismatch: note"},
      {R"({"id":"a","port":65536})", "data corrupted: port"},
      {R"({"id":"a","port":1,"count":2147483648})", "type mismatch: count"},
      {R"([1])", "expected an object"},
  };
  for (const Row& row : rows) {
    Result<Leaf> r = Leaf::decode(Json::parse(row.input));
    if (*row.error == '\0') {
      EXPECT_TRUE(r) << row.input << ": " << r.error();
    } else {
      // Ends the test if the decode succeeded, since there would be no error to compare on the
      // next line.
      ASSERT_FALSE(r) << row.input;
      EXPECT_EQ(r.error(), row.error) << row.input;
    }
  }
}

TEST(JsonRecord, NestedErrorsCarryTheirFieldsPrefix) {
  struct Row {
    const char* input;
    const char* error;
  };
  const char* good = R"({"id":"a","port":1})";
  // Written without the outer braces so that the call below can add "single" to the same object.
  const std::string ok_lists = std::string(R"("plain":[)") + good + R"(],"keyed":[],"indexed":[])";
  // Positions count from zero: in the third row the first element decodes and the second fails,
  // which gives indexed[1]. The last row shows that a list may be empty but its key may not be
  // missing.
  const Row rows[] = {
      {R"({"plain":[{"port":1}],"keyed":[],"indexed":[]})", "key not found: id"},
      {R"({"plain":[],"keyed":[{"port":1}],"indexed":[]})", "keyed: key not found: id"},
      {R"({"plain":[],"keyed":[],"indexed":[{"id":"a","port":1},{"port":1}]})", "indexed[1]: key not found: id"},
      {R"({"plain":[],"keyed":[],"indexed":[],"single":{"id":"a"}})", "single: key not found: port"},
      {R"({"plain":[],"keyed":[]})", "key not found: indexed"},
  };
  for (const Row& row : rows) {
    Result<Tree> r = json::decode_record<Tree>(Json::parse(row.input), kTreeFields);
    ASSERT_FALSE(r) << row.input;
    EXPECT_EQ(r.error(), row.error) << row.input;
  }
  Result<Tree> fine = json::decode_record<Tree>(Json::parse("{" + ok_lists + R"(,"single":null})"), kTreeFields);
  ASSERT_TRUE(fine) << fine.error();
  EXPECT_EQ(fine->plain.size(), 1u);
  EXPECT_FALSE(fine->single.has_value());
  // A null "single" was read as absent, so encoding leaves the key out and does not write the null
  // back.
  EXPECT_EQ(json::dump(json::encode_record(*fine, kTreeFields)),
            std::string(R"({"plain":[{"id":"a","port":1}],"keyed":[],"indexed":[]})"));
}

}  // namespace
}  // namespace quorvane
