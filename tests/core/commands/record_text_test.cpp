// The exact stored and wire texts of records that other programs, older
// files and the LAN peer read: any change here is a format change.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "agents/detected_agent.hpp"
#include "commands/conversation_record.hpp"
#include "commands/danger_pattern.hpp"
#include "environment/node_versions.hpp"
#include "environment/setup_state.hpp"
#include "providers/codex_provider_config_store.hpp"
#include "providers/provider_catalog.hpp"

namespace quorvane {
namespace {

// Sets the three fields that an entry may lack: id, source and command id. The quotes and the line
// break in the text make the expected JSON show its escaping.
ConversationTranscriptEntry full_entry() {
  ConversationTranscriptEntry e;
  e.id = "msg_0000abcd";
  e.role = "user";
  e.text = "hi \"there\"\n";
  e.source = "desktop";
  e.command_id = "cmd_1";
  // The half millisecond shows that times are kept as floating point, and that a value this large
  // is written out in full digits, without an exponent or rounding.
  e.created_at_ms = 1700000000000.5;
  return e;
}

// Leaves id, source and command id unset. The same entry then gives two texts: to_json drops the
// three keys, while api_object writes each of them as null.
ConversationTranscriptEntry bare_entry() {
  ConversationTranscriptEntry e;
  e.role = "assistant";
  e.text = "ok";
  // A whole number still comes out with a fraction, as 2.0, because the field is floating point. A
  // reader of the stored text sees "createdAtMs":2.0 and not 2.
  e.created_at_ms = 2;
  return e;
}

// Fills the optional fields as well, so each key of a stored record appears in the expected text.
// The times 1.5 and 2.25 are exact in binary, so their decimal text is short and stable.
ConversationRecord full_record() {
  ConversationRecord r;
  r.id = "conv_A";
  r.agent_id = "codex";
  r.title = "T";
  r.title_source = "manual";
  r.created_at_ms = 1.5;
  r.updated_at_ms = 2.25;
  r.archived = true;
  r.is_pinned = true;
  r.model_override = "m";
  r.model_provider_override = "p";
  r.workdir_override = "/w";
  r.approval_mode = "askAll";
  r.latest_command_id = "cmd_9";
  // The order matters, since the messages are written as listed. Two entries also give the
  // "messageCount":2 expected from the summary and from the API form of the record.
  r.messages = {full_entry(), bare_entry()};
  return r;
}

// Only the ids and times are set. The unset texts vanish from the stored form and become null in
// the API form, but archived, isPinned and the empty message list are written in both, as false,
// false and [].
ConversationRecord bare_record() {
  ConversationRecord r;
  r.id = "conv_B";
  r.agent_id = "pi";
  r.created_at_ms = 3;
  r.updated_at_ms = 4;
  return r;
}

// Compares whole strings, so key order, number format and the choice between a missing key and
// null all count, not just the values. Conversation, setup and detected agent records keep an
// order of their own, for example id before agentId, whereas catalog and Codex records come out
// with their keys sorted by name.
TEST(RecordTextTest, EncodedTextsAreExact) {
  using EnvironmentSetup::NodeInstallOption;
  using EnvironmentSetup::NodeVersionOption;
  // The values are matched to members by position. The first three are all texts, so reordering
  // those members would still compile and would show only as values under the wrong keys: "22.1.0"
  // belongs to nodeVersion, "/usr/bin" to nodePath and "10.2.0" to npmVersion.
  SetupState::Snapshot full_snapshot{"22.1.0", "/usr/bin", "10.2.0", true, {"opencode", "codex"}, 1700000000000.25};
  // Default values only. The unset version and path texts are left out, while the flag, the agent
  // list and the time are still written as false, [] and 0.0.
  SetupState::Snapshot bare_snapshot;
  // The second provider has an empty address, key and model. These are plain texts and not
  // optional ones, so they are written as "" and their keys stay, unlike the unset fields of a
  // conversation entry.
  CodexProvidersInfo codex{
      "/h/.codex/config.toml",
      true,
      "a",
      {{"a", "A", "https://a/v1", "responses", "k", "m", true}, {"b", "B", "", "chat", "", "", false}},
      {{"responses", "Responses"}, {"chat", "Chat"}}};
  ProviderCatalogEntry catalog{
      "acme",
      "Acme",
      "Acme Cloud（云）",
      "https://a/anthropic",
      "anthropic",
      "bearer",
      {{"claude-code", "https://a/anthropic", "", "", ""}, {"codex", "https://a/v1", "responses", "", ""}},
      {"m1", "m2"},
      "https://a/v1/models",
      "https://a/keys",
      "https://a",
      "cn_official"};
  // The text is a function, so a row is encoded only when the loop below reaches it. Rows that
  // capture by reference use the local records above, which must therefore outlive that loop.
  struct Row {
    const char* name;
    std::function<std::string()> text;
    const char* expected;
  };
  // A conversation record has several forms here. The stored record holds messages but no count, a
  // summary holds the count but no messages, and the API record holds both. A change to one form
  // should leave the rows of the others as they are.
  const Row rows[] = {
      {"full entry", [] { return json::dump(to_json(full_entry())); },
       R"({"id":"msg_0000abcd","role":"user","text":"hi \"there\"\n","source":"desktop",)"
       R"("commandId":"cmd_1","createdAtMs":1700000000000.5})"},
      {"bare entry", [] { return json::dump(to_json(bare_entry())); },
       R"({"role":"assistant","text":"ok","createdAtMs":2.0})"},
      {"full entry, API", [] { return json::dump(full_entry().api_object()); },
       R"({"id":"msg_0000abcd","role":"user","text":"hi \"there\"\n","source":"desktop",)"
       R"("commandId":"cmd_1","createdAtMs":1700000000000.5})"},
      {"bare entry, API", [] { return json::dump(bare_entry().api_object()); },
       R"({"id":null,"role":"assistant","text":"ok","source":null,"commandId":null,"createdAtMs":2.0})"},
      {"full record", [] { return json::dump(to_json(full_record())); },
       R"({"id":"conv_A","agentId":"codex","title":"T","titleSource":"manual","createdAtMs":1.5,)"
       R"("updatedAtMs":2.25,"archived":true,"isPinned":true,"modelOverride":"m",)"
       R"("modelProviderOverride":"p","workdirOverride":"/w","approvalMode":"askAll",)"
       R"("latestCommandId":"cmd_9","messages":[{"id":"msg_0000abcd","role":"user",)"
       R"("text":"hi \"there\"\n","source":"desktop","commandId":"cmd_1","createdAtMs":1700000000000.5},)"
       R"({"role":"assistant","text":"ok","createdAtMs":2.0}]})"},
      {"bare record", [] { return json::dump(to_json(bare_record())); },
       R"({"id":"conv_B","agentId":"pi","createdAtMs":3.0,"updatedAtMs":4.0,"archived":false,)"
       R"("isPinned":false,"messages":[]})"},
      {"full summary", [] { return json::dump(to_json(full_record().summary())); },
       R"({"id":"conv_A","agentId":"codex","title":"T","titleSource":"manual","createdAtMs":1.5,)"
       R"("updatedAtMs":2.25,"archived":true,"isPinned":true,"modelOverride":"m",)"
       R"("modelProviderOverride":"p","workdirOverride":"/w","approvalMode":"askAll",)"
       R"("latestCommandId":"cmd_9","messageCount":2})"},
      {"full record, API", [] { return json::dump(full_record().api_object()); },
       R"({"id":"conv_A","agentId":"codex","title":"T","titleSource":"manual","createdAtMs":1.5,)"
       R"("updatedAtMs":2.25,"archived":true,"isPinned":true,"modelOverride":"m",)"
       R"("modelProviderOverride":"p","workdirOverride":"/w","approvalMode":"askAll",)"
       R"("latestCommandId":"cmd_9","messageCount":2,"messages":[{"id":"msg_0000abcd","role":"user",)"
       R"("text":"hi \"there\"\n","source":"desktop","commandId":"cmd_1","createdAtMs":1700000000000.5},)"
       R"({"id":null,"role":"assistant","text":"ok","source":null,"commandId":null,"createdAtMs":2.0}]})"},
      {"bare record, API", [] { return json::dump(bare_record().api_object()); },
       R"({"id":"conv_B","agentId":"pi","title":null,"titleSource":null,"createdAtMs":3.0,)"
       R"("updatedAtMs":4.0,"archived":false,"isPinned":false,"modelOverride":null,)"
       R"("modelProviderOverride":null,"workdirOverride":null,"approvalMode":null,"latestCommandId":null,)"
       R"("messageCount":0,"messages":[]})"},
      {"bare summary, API", [] { return json::dump(bare_record().summary().api_object()); },
       R"({"id":"conv_B","agentId":"pi","title":null,"titleSource":null,"createdAtMs":3.0,)"
       R"("updatedAtMs":4.0,"archived":false,"isPinned":false,"modelOverride":null,)"
       R"("modelProviderOverride":null,"workdirOverride":null,"approvalMode":null,"latestCommandId":null,)"
       R"("messageCount":0})"},
      {"index",
       [] {
         // The summaries keep the order of the list, and unset fields of the second one are
         // dropped as in a stored record. Only its "messageCount":0 tells that it has no messages.
         return json::dump(to_json(ConversationIndexFile{{full_record().summary(), bare_record().summary()}}));
       },
       R"({"conversations":[{"id":"conv_A","agentId":"codex","title":"T","titleSource":"manual",)"
       R"("createdAtMs":1.5,"updatedAtMs":2.25,"archived":true,"isPinned":true,"modelOverride":"m",)"
       R"("modelProviderOverride":"p","workdirOverride":"/w","approvalMode":"askAll",)"
       R"("latestCommandId":"cmd_9","messageCount":2},{"id":"conv_B","agentId":"pi","createdAtMs":3.0,)"
       R"("updatedAtMs":4.0,"archived":false,"isPinned":false,"messageCount":0}]})"},
      {"empty index", [] { return json::dump(to_json(ConversationIndexFile{})); }, R"({"conversations":[]})"},
      {"full snapshot", [&] { return json::dump(full_snapshot.encode()); },
       R"({"nodeVersion":"22.1.0","nodePath":"/usr/bin","npmVersion":"10.2.0","nvmDetected":true,)"
       R"("installedAgents":["opencode","codex"],"checkedAtMs":1700000000000.25})"},
      {"bare snapshot", [&] { return json::dump(bare_snapshot.encode()); },
       R"({"nvmDetected":false,"installedAgents":[],"checkedAtMs":0.0})"},
      {"full version option",
       [] {
         // The major version is written as the number 22, next to the full version as text.
         return json::dump(NodeVersionOption{"22.1.0", 22, true, "Jod", true}.encode());
       },
       R"({"version":"22.1.0","major":22,"lts":true,"ltsName":"Jod","recommended":true})"},
      {"bare version option",
       [] {
         // The empty braces leave the major version and the LTS name unset, so both keys are
         // missing from the text. The version itself may be a word instead of digits, and the two
         // false flags are still written.
         return json::dump(NodeVersionOption{"lts", {}, false, {}, false}.encode());
       },
       R"({"version":"lts","lts":false,"recommended":false})"},
      {"full install option",
       [] {
         // The last three values are isDefault, isActive and compatible, in that order.
         return json::dump(NodeInstallOption{"22.1.0", 22, "/n/bin", "nvm", true, true, true}.encode());
       },
       R"({"version":"22.1.0","major":22,"path":"/n/bin","source":"nvm","isDefault":true,"isActive":true,)"
       R"("compatible":true})"},
      {"bare install option",
       [] {
         // An install whose version is "unknown" has no major version, and the key is left out
         // instead of being written as 0 or null.
         return json::dump(NodeInstallOption{"unknown", {}, "/usr/bin", "system", false, false, false}.encode());
       },
       R"({"version":"unknown","path":"/usr/bin","source":"system","isDefault":false,"isActive":false,)"
       R"("compatible":false})"},
      {"catalog entry", [&] { return json::dump(to_json(catalog)); },
       R"({"apiFormat":"anthropic","authStyle":"bearer","baseUrl":"https://a/anthropic",)"
       R"("category":"cn_official","consoleUrl":"https://a/keys","displayName":"Acme Cloud（云）",)"
       R"("endpoints":[{"agent":"claude-code","baseUrl":"https://a/anthropic","npm":"","piApi":"",)"
       R"("wireApi":""},{"agent":"codex","baseUrl":"https://a/v1","npm":"","piApi":"",)"
       R"("wireApi":"responses"}],"id":"acme","models":["m1","m2"],"modelsUrl":"https://a/v1/models",)"
       R"("name":"Acme","websiteUrl":"https://a"})"},
      {"empty catalog entry", [] { return json::dump(to_json(ProviderCatalogEntry{})); },
       R"({"apiFormat":"","authStyle":"","baseUrl":"","category":"","consoleUrl":"","displayName":"",)"
       R"("endpoints":[],"id":"","models":[],"modelsUrl":"","name":"","websiteUrl":""})"},
      {"catalog endpoint",
       [] {
         // Each member gets a different letter, so a value under the wrong key shows at once. The
         // third one, "w", must appear as wireApi, which sorts last in the text.
         return json::dump(to_json(ProviderCatalogEndpoint{"codex", "u", "w", "n", "p"}));
       },
       R"({"agent":"codex","baseUrl":"u","npm":"n","piApi":"p","wireApi":"w"})"},
      {"codex info", [&] { return json::dump(to_json(codex)); },
       R"({"activeId":"a","configFile":"/h/.codex/config.toml","exists":true,"providers":[{"active":true,)"
       R"("apiKey":"k","baseURL":"https://a/v1","id":"a","model":"m","name":"A","wireApi":"responses"},)"
       R"({"active":false,"apiKey":"","baseURL":"","id":"b","model":"","name":"B","wireApi":"chat"}],)"
       R"("wireApis":[{"label":"Responses","value":"responses"},{"label":"Chat","value":"chat"}]})"},
      {"codex entry", [&] { return json::dump(to_json(codex.providers.front())); },
       R"({"active":true,"apiKey":"k","baseURL":"https://a/v1","id":"a","model":"m","name":"A",)"
       R"("wireApi":"responses"})"},
      {"wire API option", [&] { return json::dump(to_json(codex.wire_apis.front())); },
       R"({"label":"Responses","value":"responses"})"},
      {"detected agent",
       [] {
         // Version and path are optional and are both present here, so this row fixes where they
         // stand: after the installed flag.
         return json::dump(encode(DetectedAgent{"pi", "Pi", "pi", true, "1.2.0", "/u/bin/pi"}));
       },
       R"({"id":"pi","name":"Pi","command":"pi","installed":true,"version":"1.2.0","path":"/u/bin/pi"})"},
      {"missing agent",
       [] {
         // An agent that was not found has neither version nor path. Both keys are dropped, and
         // the reader has to go by "installed":false.
         return json::dump(encode(DetectedAgent{"pi", "Pi", "pi", false, {}, {}}));
       },
       R"({"id":"pi","name":"Pi","command":"pi","installed":false})"},
      {"danger hit",
       [] {
         return json::dump(to_json(DangerHit{"rm_root", "rm -rf /"}));
       },
       R"({"code":"rm_root","detail":"rm -rf /"})"},
  };
  // A mismatch does not end the loop, so one run reports each row that changed. The function
  // returns a std::string, which makes this a comparison of contents and not of pointers.
  for (const Row& row : rows) EXPECT_EQ(row.text(), row.expected) << row.name;
}

// The first failure of a damaged record, as the stores and logs report it.
TEST(RecordTextTest, DecodeErrorsAreExact) {
  using EnvironmentSetup::NodeInstallOption;
  using EnvironmentSetup::NodeVersionOption;
  // Each row names its own decoder, as the decoders return different result types. The function
  // reduces them to one text that can be compared.
  struct Row {
    const char* name;
    std::function<std::string(const Json&)> error;
    // Well-formed JSON that has the wrong shape for its decoder. Text that cannot be parsed at all
    // would stop the test before the decoder is called.
    const char* text;
    const char* expected;
  };
  // Generic, so it accepts the result of each decoder used below. A decoder that wrongly succeeds
  // yields "<decoded>", which matches no expected error, so the row fails with a readable text
  // instead of reading an error that is not there.
  auto error_of = [](auto result) { return result ? std::string("<decoded>") : result.error(); };
  // The wording separates three cases: a missing key, a null where a value is required, and a
  // value of the wrong type. A number that does not fit counts as the wrong type: 4294967296 is
  // 2^32, one more than 32 bits can hold, and a count of 1.5 is refused and not rounded. Where two
  // fields are bad, the one read first is reported: the damaged provider lacks a name and has a
  // numeric active flag, and the name is named.
  const Row rows[] = {
      {"entry without text", [&](const Json& j) { return error_of(decode_transcript_entry(j)); },
       R"({"role":"user","createdAtMs":1})", R"(key not found: text)"},
      {"entry with a numeric id", [&](const Json& j) { return error_of(decode_transcript_entry(j)); },
       R"({"id":1,"role":"user","text":"x","createdAtMs":1})", R"(type mismatch: id)"},
      {"summary with a null agent", [&](const Json& j) { return error_of(decode_conversation_summary(j)); },
       R"({"id":"c","agentId":null,"createdAtMs":1,"updatedAtMs":2,"archived":false,"isPinned":false,)"
       R"("messageCount":0})",
       R"(value not found: agentId)"},
      {"summary with a fractional count", [&](const Json& j) { return error_of(decode_conversation_summary(j)); },
       R"({"id":"c","agentId":"a","createdAtMs":1,"updatedAtMs":2,"archived":false,"isPinned":false,)"
       R"("messageCount":1.5})",
       R"(type mismatch: messageCount)"},
      {"index with a damaged summary", [&](const Json& j) { return error_of(decode_conversation_index(j)); },
       R"({"conversations":[{"id":"c"}]})", R"(conversations: key not found: agentId)"},
      {"index without a list", [&](const Json& j) { return error_of(decode_conversation_index(j)); },
       R"({"conversations":{}})", R"(type mismatch: conversations)"},
      {"record that is no object", [&](const Json& j) { return error_of(decode_conversation_record(j)); }, "[]",
       R"(expected an object)"},
      {"snapshot with an agent that is no text",
       [&](const Json& j) { return error_of(SetupState::Snapshot::decode(j)); },
       R"({"nvmDetected":false,"installedAgents":[1],"checkedAtMs":1})", R"(type mismatch: installedAgents)"},
      {"snapshot without a time", [&](const Json& j) { return error_of(SetupState::Snapshot::decode(j)); },
       R"({"nvmDetected":false,"installedAgents":[]})", R"(key not found: checkedAtMs)"},
      {"version option with a huge major", [&](const Json& j) { return error_of(NodeVersionOption::decode(j)); },
       R"({"version":"1","major":4294967296,"lts":false,"recommended":false})", R"(type mismatch: major)"},
      {"install option without a path", [&](const Json& j) { return error_of(NodeInstallOption::decode(j)); },
       R"({"version":"1","source":"nvm","isDefault":false,"isActive":false,"compatible":false})",
       R"(key not found: path)"},
      {"catalog entry with a damaged endpoint",
       [&](const Json& j) { return error_of(provider_catalog_entry_from_json(j)); },
       R"({"id":"a","name":"A","displayName":"A","baseUrl":"","apiFormat":"anthropic","authStyle":"bearer",)"
       R"("endpoints":[{"agent":"codex"}],"models":[],"modelsUrl":"","consoleUrl":"","websiteUrl":"","category":"c"})",
       R"(key not found: baseUrl)"},
      {"catalog entry with a numeric model",
       [&](const Json& j) { return error_of(provider_catalog_entry_from_json(j)); },
       R"({"id":"a","name":"A","displayName":"A","baseUrl":"","apiFormat":"anthropic","authStyle":"bearer",)"
       R"("endpoints":[],"models":[1],"modelsUrl":"","consoleUrl":"","websiteUrl":"","category":"c"})",
       R"(type mismatch: models)"},
      {"codex info with a damaged wire API", [&](const Json& j) { return error_of(codex_providers_info_from_json(j)); },
       R"({"configFile":"f","exists":true,"activeId":"","providers":[],"wireApis":[{"value":"v"}]})",
       R"(key not found: label)"},
      {"codex info with a damaged provider", [&](const Json& j) { return error_of(codex_providers_info_from_json(j)); },
       R"({"configFile":"f","exists":true,"activeId":"","providers":[{"id":"a","active":1}],"wireApis":[]})",
       R"(key not found: name)"},
      {"detected agent without a command", [&](const Json& j) { return error_of(decode_detected_agent(j)); },
       R"({"id":"pi","name":"Pi","installed":true})", R"(key not found: command)"},
      {"detected agent with a numeric version", [&](const Json& j) { return error_of(decode_detected_agent(j)); },
       R"({"id":"pi","name":"Pi","command":"pi","installed":true,"version":1})", R"(type mismatch: version)"},
      {"danger hit without a detail", [&](const Json& j) { return error_of(decode_danger_hit(j)); },
       R"({"code":"rm_root"})", R"(key not found: detail)"},
  };
  for (const Row& row : rows) {
    std::optional<Json> j = json::parse(row.text);
    // Must stop the test, because the next line dereferences the parsed value, which would be
    // undefined behaviour if parsing had failed.
    ASSERT_TRUE(j) << row.name;
    // The message must match in full, including the "conversations: " prefix that the index puts
    // before an error from one of its summaries. Errors from a catalog endpoint or a Codex
    // provider carry no such prefix.
    EXPECT_EQ(row.error(*j), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace quorvane
