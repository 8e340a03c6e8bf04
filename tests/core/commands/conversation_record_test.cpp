/*
 * Checks how a conversation record becomes JSON and is read back, and how approval mode names are
 * normalized. One helper builds a record with the required fields set and another lists an
 * object's keys in order; the tests add to such a record or start from raw JSON text, then encode,
 * parse and compare. Two encodings are told apart: the file form drops absent fields, the API form
 * shows them as null. The tests share no state, so their order does not matter.
 */
#include "commands/conversation_record.hpp"

#include <gtest/gtest.h>

#include "commands/conversation_approval_mode.hpp"

namespace quorvane {
namespace {

ConversationRecord bare_record() {
  ConversationRecord r;
  r.id = "conv_1";
  r.agent_id = "codex";
  // Both fractions, .5 and .25, are exact in a double at this size, so a comparison after a round
  // trip fails on lost digits and not on rounding.
  r.created_at_ms = 1700000000000.5;
  r.updated_at_ms = 1700000000001.25;
  return r;
}

std::vector<std::string> keys_of(const OrderedJson& j) {
  std::vector<std::string> keys;
  // Walks the object in its own order, so comparing the result checks the sequence of the keys as
  // well as their presence.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(ConversationRecordTest, FileLeavesAbsentKeysOutAndApiObjectCarriesThemAsNull) {
  ConversationRecord r = bare_record();
  EXPECT_EQ(keys_of(to_json(r)), (std::vector<std::string>{"id", "agentId", "createdAtMs", "updatedAtMs", "archived",
                                                           "isPinned", "messages"}));
  OrderedJson api = r.api_object();
  EXPECT_EQ(keys_of(api),
            (std::vector<std::string>{"id", "agentId", "title", "titleSource", "createdAtMs", "updatedAtMs", "archived",
                                      "isPinned", "modelOverride", "modelProviderOverride", "workdirOverride",
                                      "approvalMode", "latestCommandId", "messageCount", "messages"}));
  for (const char* k : {"title", "titleSource", "modelOverride", "modelProviderOverride", "workdirOverride",
                        "approvalMode", "latestCommandId"}) {
    EXPECT_TRUE(api[k].is_null()) << k;
  }
  EXPECT_EQ(api["messageCount"], 0);
  EXPECT_TRUE(api["messages"].is_array());
  EXPECT_TRUE(api["messages"].empty());
  // The summary has the 15 keys above less the messages array, which leaves 14; messageCount
  // stays.
  EXPECT_EQ(keys_of(r.summary().api_object()).size(), 14u);
}

TEST(ConversationRecordTest, FullRecordRoundTripsWithFractionalTimes) {
  ConversationRecord r = bare_record();
  r.title = "t";
  r.title_source = "manual";
  r.archived = true;
  r.is_pinned = true;
  r.model_override = "m";
  r.model_provider_override = "p";
  r.workdir_override = "/tmp/a b";
  r.approval_mode = "askAll";
  r.latest_command_id = "cmd_1";
  r.messages.push_back({"msg_0123abcd", "user", " hi\n", "desktop", "cmd_1", 1700000000002.125});
  // As a double 0.1 + 0.2 is 0.30000000000000004, so an encoder that wrote 0.3 would fail the
  // equality below.
  r.messages.push_back({std::nullopt, "assistant", "ok", std::nullopt, std::nullopt, 0.1 + 0.2});
  auto back = parse_conversation_record(json::dump(to_json(r)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, r);
  // The message count is not set on the record: summary() derives it from the two messages, and it
  // has to survive encoding because a summary carries no messages to count again.
  auto summary = decode_conversation_summary(Json(to_json(r.summary())));
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->message_count, 2);
  EXPECT_EQ(*summary, r.summary());
}

TEST(ConversationRecordTest, EntryTextIsTheGeneralEncodersBytes) {
  const std::vector<ConversationTranscriptEntry> entries = {
      {"msg_0123abcd", "user", " hi\n\"there\" \\ caf\xc3\xa9", "desktop", "cmd_1", 1700000000002.125},
      {std::nullopt, "assistant", "bad \xff byte", std::nullopt, std::nullopt, 0.1 + 0.2},
      {"msg_00000000", "error", "", std::nullopt, "cmd_2", 1700000000000.0},
  };
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.role);
    // Starting from a bracket shows that the entry is appended to what the string holds, not
    // written over it.
    std::string out = "[";
    append_entry(out, entry);
    EXPECT_EQ(out, "[" + json::dump(to_json(entry)));
    OrderedJson without = to_json(entry);
    // Removing the key from the general encoding gives the expected bytes with the text left out,
    // the commas between the remaining keys included.
    without.erase("text");
    std::string bare;
    append_entry(bare, entry, false);
    EXPECT_EQ(bare, json::dump(without));
  }
}

TEST(ConversationRecordTest, ReadingRules) {
  struct Row {
    const char* json;
    bool readable;
  };
  const Row rows[] = {
      {R"({"id":"c","agentId":"a","createdAtMs":1,"updatedAtMs":2,"archived":false,"isPinned":false,"messages":[]})",
       true},
      // null optional keys read as absent; unknown keys are ignored
      {R"({"id":"c","agentId":"a","title":null,"createdAtMs":1,"updatedAtMs":2,"archived":false,"isPinned":false,)"
       R"("messages":[],"extra":1})",
       true},
      {R"({"id":"c","agentId":"a","createdAtMs":1,"updatedAtMs":2,"isPinned":false,"messages":[]})", false},
      {R"({"id":"c","agentId":"a","createdAtMs":1,"updatedAtMs":2,"archived":false,"messages":[]})", false},
      {R"({"id":"c","agentId":"a","createdAtMs":1,"updatedAtMs":2,"archived":0,"isPinned":false,"messages":[]})",
       false},
      // a message that cannot be read costs only itself (see below)
      {R"({"id":"c","agentId":"a","createdAtMs":1,"updatedAtMs":2,"archived":false,"isPinned":false,)"
       R"("messages":[{"role":"user","createdAtMs":1}]})",
       true},
      {R"({"id":"c","agentId":"a","createdAtMs":1,"updatedAtMs":2,"archived":false,"isPinned":false,)"
       R"("messages":{}})",
       false},
      {R"({"id":"c","agentId":"a","createdAtMs":1,"updatedAtMs":2,"archived":false,"isPinned":false,"title":5,)"
       R"("messages":[]})",
       false},
  };
  for (const auto& row : rows) EXPECT_EQ(parse_conversation_record(row.json).is_ok(), row.readable) << row.json;
}

TEST(ConversationRecordTest, UnreadableMessagesAreSkippedAndCounted) {
  const std::string text =
      R"({"id":"c","agentId":"a","createdAtMs":1,"updatedAtMs":2,"archived":false,"isPinned":false,"messages":[)"
      R"({"role":"user","text":"one","createdAtMs":1},)"
      R"({"role":"user","createdAtMs":2},)"                          // no text
      R"({"role":"assistant","text":"two","createdAtMs":"3"},)"      // time as text
      R"(7,)"                                                        // no object
      R"({"role":"assistant","text":"three","createdAtMs":4,"source":5},)"  // source of the wrong type
      R"({"role":"assistant","text":"four","createdAtMs":5}]})";
  // The parser could not reach 99 with the six elements above, so a counter left untouched is
  // noticed.
  std::size_t skipped = 99;
  auto r = parse_conversation_record(text, &skipped);
  ASSERT_TRUE(r) << r.error();
  // Six elements less the two good ones: a missing text, a time given as a string, a bare number,
  // and an optional source of the wrong type, which costs the whole message.
  EXPECT_EQ(skipped, 4u);
  ASSERT_EQ(r->messages.size(), 2u);
  EXPECT_EQ(r->messages[0].text, "one");
  EXPECT_EQ(r->messages[1].text, "four");

  std::size_t none = 99;
  // The skipped elements are not carried in the record, so its own encoding reads back with none,
  // and the counter is set to 0 and not left at 99.
  ASSERT_TRUE(parse_conversation_record(json::dump(to_json(*r)), &none));
  EXPECT_EQ(none, 0u);
}

TEST(ConversationRecordTest, MessageWithoutIdReadsAbsentAndShowsNull) {
  auto r = parse_conversation_record(
      R"({"id":"c","agentId":"a","createdAtMs":1,"updatedAtMs":2,"archived":false,"isPinned":false,)"
      R"("messages":[{"role":"user","text":"x","createdAtMs":1}]})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->messages.size(), 1u);
  EXPECT_FALSE(r->messages[0].id);
  OrderedJson api = r->messages[0].api_object();
  EXPECT_EQ(keys_of(api), (std::vector<std::string>{"id", "role", "text", "source", "commandId", "createdAtMs"}));
  EXPECT_TRUE(api["id"].is_null());
  EXPECT_TRUE(api["source"].is_null());
}

TEST(ConversationApprovalModeTest, Normalize) {
  struct Row {
    std::optional<std::string> in;
    std::optional<std::string> out;
  };
  const Row rows[] = {
      {std::nullopt, std::nullopt}, {" askAll\n", "askAll"}, {"safe", "safe"},     {"auto", "auto"},
      {"askall", std::nullopt},     {"ask All", std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt},
      {"SAFE", std::nullopt},
  };
  // Whitespace is trimmed at the ends only and the match is exact, case included: " askAll\n"
  // gives askAll, while askall, SAFE and "ask All" give nothing, the same as blank or absent
  // input.
  for (const auto& row : rows) EXPECT_EQ(ConversationApprovalMode::normalize(row.in), row.out) << row.in.value_or("<none>");
}

}  // namespace
}  // namespace quorvane
