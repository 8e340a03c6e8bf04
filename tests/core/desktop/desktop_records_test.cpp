/*
 * Pins down how the desktop records become JSON text and are read back from it. Writing goes
 * through to_json() and json::dump, and the checks compare whole strings or key lists, so key
 * order and left-out keys matter as much as values. Reading goes through parse_record, whose
 * Result tests false when a required field is missing, null or of the wrong type. Optional fields
 * are treated differently: a null reads as no value. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/desktop_records.hpp"

namespace quorvane {
namespace {

// Walks the object in its own iteration order, so comparing the result with a Keys list checks the
// order of the keys as well as which ones are present.
std::vector<std::string> keys(const OrderedJson& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

using Keys = std::vector<std::string>;

TEST(DesktopRecords, AbsentOptionalsAreLeftOutAndRequiredFieldsAlwaysWritten) {
  // The three leading nullopts are code, expiresAt and url, whose keys must vanish from the
  // output. The empty host is a value like any other and is still written as "".
  PairingInfo pairing{std::nullopt, std::nullopt, std::nullopt, "qv_mac_0a1b2c3d", "Studio", "", 8787};
  EXPECT_EQ(keys(pairing.to_json()), (Keys{"deviceId", "deviceName", "host", "port"}));
  EXPECT_EQ(json::dump(pairing.to_json()),
            R"({"deviceId":"qv_mac_0a1b2c3d","deviceName":"Studio","host":"","port":8787})");

  // Once set, the optionals come before deviceId in the output. Their place is fixed by the record
  // and not by when they were filled in.
  pairing.code = "012345";
  pairing.expiresAt = "2026-01-31T09:05:00Z";
  pairing.url = "quorvane://pair?host=";
  EXPECT_EQ(keys(pairing.to_json()), (Keys{"code", "expiresAt", "url", "deviceId", "deviceName", "host", "port"}));

  // An empty list is not an absent one: models is written as [], while the nullopt after it leaves
  // no key behind.
  ProviderInfo provider{"anthropic", "Anthropic", {}, std::nullopt};
  EXPECT_EQ(json::dump(provider.to_json()), R"({"id":"anthropic","name":"Anthropic","models":[]})");

  EnvSetupDone done{"nvm", true, std::nullopt};
  EXPECT_EQ(json::dump(done.to_json()), R"({"task":"nvm","ok":true})");
}

TEST(DesktopRecords, NestedRecordsRoundTrip) {
  ConversationDetail detail;
  detail.id = "conv_1";
  detail.agentId = "opencode";
  detail.title = "Hello";
  // The fractions .5 and .25 have exact binary forms and fit a double at this size, so the later
  // comparisons can use plain equality without a tolerance.
  detail.createdAtMs = 1700000000000.5;
  detail.updatedAtMs = 1700000000001.25;
  detail.isPinned = true;
  detail.approvalMode = "askAll";
  detail.messageCount = 2;
  detail.messages = {{"user", "hi", "desktop", "cmd_1", 1700000000000.5},
                     {"assistant", "hello", std::nullopt, "cmd_1", 1700000000002.0}};

  std::string text = json::dump(detail.to_json());
  Result<ConversationDetail> back = parse_record<ConversationDetail>(text);
  ASSERT_TRUE(back) << back.error();
  // Comparing the second dump with the first covers each written field at once, so a field lost or
  // changed on the way back shows up as a text difference.
  EXPECT_EQ(json::dump(back->to_json()), text);
  EXPECT_EQ(back->createdAtMs, 1700000000000.5);
  EXPECT_EQ(back->messages.at(0).createdAtMs, 1700000000000.5);
  // The second message was built without a source. It must come back as no value, not as an empty
  // string.
  EXPECT_FALSE(back->messages.at(1).source.has_value());

  AgentModelsInfo models{"codex", {{"p", "P", {{"m", "M", true, false, true}}, "https://x"}}, "m", "m", std::nullopt};
  text = json::dump(models.to_json());
  Result<AgentModelsInfo> models_back = parse_record<AgentModelsInfo>(text);
  ASSERT_TRUE(models_back) << models_back.error();
  EXPECT_EQ(json::dump(models_back->to_json()), text);

  TerminalAgentStateDTO terminal{"opencode", "OpenCode", {{0, "a", "normal"}, {1, "b", "error"}}, "idle"};
  text = json::dump(terminal.to_json());
  Result<TerminalAgentStateDTO> terminal_back = parse_record<TerminalAgentStateDTO>(text);
  ASSERT_TRUE(terminal_back) << terminal_back.error();
  EXPECT_EQ(json::dump(terminal_back->to_json()), text);
}

TEST(DesktopRecords, ReadingAcceptsNullOptionalsAndIgnoresUnknownKeys) {
  // The timestamps are whole numbers here though the fields hold fractions, title is null, and
  // "extra" belongs to no field. None of the three may fail the read.
  Result<ConversationDetail> detail = parse_record<ConversationDetail>(
      R"({"id":"c","agentId":"pi","title":null,"createdAtMs":1,"updatedAtMs":2,"archived":false,)"
      R"("isPinned":false,"messageCount":0,"messages":[],"extra":42})");
  ASSERT_TRUE(detail) << detail.error();
  EXPECT_FALSE(detail->title.has_value());

  Result<PairingInfo> pairing =
      parse_record<PairingInfo>(R"({"deviceId":"d","deviceName":"n","host":"","port":65535,"code":null})");
  ASSERT_TRUE(pairing) << pairing.error();
  // 65535 is the highest port accepted. The malformed rows below try 70000 and -1 to cover both
  // sides of the range.
  EXPECT_EQ(pairing->port, 65535);
  EXPECT_FALSE(pairing->code.has_value());
}

TEST(DesktopRecords, MalformedInputFailsTheWholeRecord) {
  // A bad input with the reason it must fail. The reason is printed when a row is wrongly
  // accepted, since the loop alone would not say which row it was.
  struct Row {
    const char* json;
    const char* why;
  };
  const std::vector<Row> pairing_rows = {
      {R"({"deviceId":"d","deviceName":"n","host":"","port":70000})", "port above 65535"},
      {R"({"deviceId":"d","deviceName":"n","host":"","port":-1})", "negative port"},
      {R"({"deviceId":"d","deviceName":"n","host":"","port":80.5})", "fractional port"},
      {R"({"deviceId":"d","deviceName":"n","port":80})", "host missing"},
      {R"({"deviceId":"d","deviceName":"n","host":null,"port":80})", "host null"},
      {R"({"deviceId":"d","deviceName":"n","host":"","port":"80"})", "port as text"},
      {R"([1,2])", "not an object"},
      {R"({"deviceId":)", "not JSON"},
  };
  for (const Row& row : pairing_rows) EXPECT_FALSE(parse_record<PairingInfo>(row.json)) << row.why;

  // Each row keeps the other required fields valid and breaks one thing, so a failure can be
  // traced to it. The third row shows that a fault inside a nested message fails the whole
  // conversation.
  const std::vector<Row> detail_rows = {
      {R"({"id":"c","agentId":"pi","createdAtMs":1,"updatedAtMs":2,"archived":false,"isPinned":false,"messages":[]})",
       "messageCount missing"},
      {R"({"id":"c","agentId":"pi","createdAtMs":1,"updatedAtMs":2,"archived":false,"isPinned":false,"messageCount":0})",
       "messages missing"},
      {R"({"id":"c","agentId":"pi","createdAtMs":1,"updatedAtMs":2,"archived":false,"isPinned":false,"messageCount":1,)"
       R"("messages":[{"role":"user","createdAtMs":1}]})",
       "a message without text"},
      {R"({"id":"c","agentId":"pi","createdAtMs":1,"updatedAtMs":2,"archived":"no","isPinned":false,"messageCount":0,"messages":[]})",
       "archived as text"},
  };
  for (const Row& row : detail_rows) EXPECT_FALSE(parse_record<ConversationDetail>(row.json)) << row.why;

  EXPECT_FALSE(parse_record<EnvSetupDone>(R"({"task":"nvm"})"));
  // A null does not pass as false for the done flag, unlike the null title and code accepted
  // above.
  EXPECT_FALSE(parse_record<ConversationDelta>(R"({"conversationId":"c","commandId":"x","text":"t","done":null})"));
}

}  // namespace
}  // namespace quorvane
