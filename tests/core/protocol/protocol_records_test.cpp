/*
 * Pins the JSON form of the protocol records: devices, agents, sessions, conversations, events,
 * providers and models. Each record is encoded to compare key order and omitted optionals, and
 * most are decoded again and compared with the original. Tables of JSON texts go through one
 * shared runner that checks the exact error for each bad input. Records with times take a date
 * strategy, and both directions must use the same one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/agent.hpp"
#include "protocol/agent_model.hpp"
#include "protocol/conversation.hpp"
#include "protocol/device.hpp"
#include "protocol/event.hpp"
#include "protocol/provider.hpp"
#include "protocol/session.hpp"

namespace quorvane::protocol {
namespace {

// Text that does not parse is reported as a failure here and becomes a null value, so the caller
// goes on and never reads an empty result.
Json parse(const std::string& text) {
  auto j = json::parse(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j.value_or(Json());
}

// Returns the keys in the order they were written, so comparing the list also catches a key that
// has moved.
std::vector<std::string> keys(const OrderedJson& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

using Keys = std::vector<std::string>;

// One decoding case: the JSON text and the error it must give ("" = success).
struct DecodeRow {
  // Both pointers are borrowed; text built at run time must outlive the rows.
  const char* json;
  const char* error;
};

// The record type must be named at the call, since it cannot be deduced from a lambda passed as a
// std::function. A failed ASSERT leaves just this function: the remaining rows are skipped, but
// the calling test goes on.
template <typename T>
void run_decode_table(const std::vector<DecodeRow>& rows, const std::function<Result<T>(const Json&)>& decode) {
  for (const DecodeRow& row : rows) {
    Result<T> r = decode(parse(row.json));
    if (std::string(row.error).empty()) {
      EXPECT_TRUE(r.is_ok()) << row.json << " -> " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r.is_ok()) << row.json;
      EXPECT_EQ(r.error(), row.error) << row.json;
    }
  }
}

// Raw values are matched as they stand, without folding case or trimming: "windows" is not
// "Windows", and "openai " with a trailing space is no provider. An unknown text gives no value,
// with no fallback to a default.
TEST(RawEnum, ExactCaseSensitiveMatch) {
  EXPECT_EQ(raw_value(DevicePlatform::windows), "Windows");
  EXPECT_EQ(raw_value(DevicePlatform::linux), "Linux");
  EXPECT_EQ(from_raw<DevicePlatform>("macOS"), DevicePlatform::macOS);
  EXPECT_EQ(from_raw<DevicePlatform>("windows"), std::nullopt);
  EXPECT_EQ(from_raw<FailureReason>("quota_exceeded"), FailureReason::quotaExceeded);
  EXPECT_EQ(from_raw<FailureReason>("quota exceeded"), std::nullopt);
  EXPECT_EQ(from_raw<FailureReason>("Timeout"), std::nullopt);
  EXPECT_EQ(message(FailureReason::quotaExceeded), "Model quota has been exceeded.");
  EXPECT_EQ(message(FailureReason::unknown), "An unknown error occurred.");
  EXPECT_EQ(from_raw<ModelProvider>("deepseek"), ModelProvider::deepseek);
  EXPECT_EQ(from_raw<ModelProvider>("DeepSeek"), std::nullopt);
  EXPECT_EQ(from_raw<ModelProvider>("openai "), std::nullopt);
  EXPECT_EQ(from_raw<AgentStatus>("installed"), AgentStatus::installed);
  // "error" is not an agent status, so a decoder must refuse it; the agent table below checks that
  // it does.
  EXPECT_EQ(from_raw<AgentStatus>("error"), std::nullopt);
  EXPECT_EQ(from_raw<SessionLifecycle>("stopped"), SessionLifecycle::stopped);
  EXPECT_EQ(from_raw<MessageRole>("System"), std::nullopt);
}

// Walks the tables themselves, so a value added later is covered without a change here. Two
// entries with the same raw text would fail, because one of them would read back as the other.
TEST(RawEnum, EveryRawValueRoundTrips) {
  for (const auto& [e, raw] : RawEnum<FailureReason>::entries) EXPECT_EQ(from_raw<FailureReason>(raw), e) << raw;
  for (const auto& [e, raw] : RawEnum<AgentStatus>::entries) EXPECT_EQ(from_raw<AgentStatus>(raw), e) << raw;
  for (const auto& [e, raw] : RawEnum<SessionLifecycle>::entries) EXPECT_EQ(from_raw<SessionLifecycle>(raw), e) << raw;
  for (const auto& [e, raw] : RawEnum<ModelProvider>::entries) EXPECT_EQ(from_raw<ModelProvider>(raw), e) << raw;
}

TEST(Device, EncodesInDeclarationOrder) {
  // The platform is written with its capital letter and the status in lower case, and empty
  // metadata becomes {} and is not dropped.
  Device d{"qv_mac_0a1b2c3d", "Desk", DevicePlatform::windows, DeviceStatus::busy, {}};
  EXPECT_EQ(json::dump(encode(d)),
            R"({"id":"qv_mac_0a1b2c3d","name":"Desk","platform":"Windows","status":"busy","metadata":{}})");
}

// Each bad row spoils one thing, so the error can be tied to it. The texts tell three cases apart:
// a missing key, a value of the wrong JSON type, and a string that is no known enum value. Unknown
// extra keys are ignored.
TEST(Device, DecodeTable) {
  run_decode_table<Device>(
      {
          {R"({"id":"a","name":"n","platform":"Linux","status":"online","metadata":{"k":"v"},"extra":1})", ""},
          {R"({"id":"a","name":"n","platform":"windows","status":"online","metadata":{}})", "data corrupted: platform"},
          {R"({"id":"a","name":"n","platform":"Linux","status":"away","metadata":{}})", "data corrupted: status"},
          {R"({"id":"a","name":"n","platform":"Linux","status":"online"})", "key not found: metadata"},
          {R"({"id":"a","name":"n","platform":"Linux","status":"online","metadata":{"k":1}})", "type mismatch: metadata"},
          {R"({"id":7,"name":"n","platform":"Linux","status":"online","metadata":{}})", "type mismatch: id"},
          {R"({"name":"n","platform":"Linux","status":"online","metadata":{}})", "key not found: id"},
          {R"([1,2])", "expected an object"},
      },
      decode_device);
}

// Version is the one optional key here. It is left out when unset and otherwise stands between
// status and metadata.
TEST(Agent, OptionalVersionAndMetadata) {
  Agent a{"opencode", "OpenCode", "opencode", AgentExecutionMode::session, AgentStatus::running, std::nullopt, {}};
  OrderedJson j = encode(a);
  EXPECT_EQ(keys(j), (Keys{"id", "name", "type", "executionMode", "status", "metadata"}));
  // An empty map must still be an object, because the decoder refuses an agent without metadata.
  EXPECT_TRUE(j["metadata"].is_object());
  EXPECT_TRUE(j["metadata"].empty());
  a.version = "1.2.3";
  EXPECT_EQ(keys(encode(a)), (Keys{"id", "name", "type", "executionMode", "status", "version", "metadata"}));

  Result<Agent> back = decode_agent(parse(json::dump(encode(a))));
  ASSERT_TRUE(back.is_ok()) << back.error();
  EXPECT_EQ(*back, a);
}

// A null version counts as absent, but a number there is an error. The execution mode is
// case-sensitive, so "Session" is refused.
TEST(Agent, DecodeTable) {
  run_decode_table<Agent>(
      {
          {R"({"id":"a","name":"n","type":"a","executionMode":"headless","status":"installed","metadata":{}})", ""},
          {R"({"id":"a","name":"n","type":"a","executionMode":"headless","status":"idle","version":null,"metadata":{}})", ""},
          {R"({"id":"a","name":"n","type":"a","executionMode":"headless","status":"error","metadata":{}})", "data corrupted: status"},
          {R"({"id":"a","name":"n","type":"a","executionMode":"Session","status":"idle","metadata":{}})", "data corrupted: executionMode"},
          {R"({"id":"a","name":"n","type":"a","executionMode":"session","status":"idle"})", "key not found: metadata"},
          {R"({"id":"a","name":"n","type":"a","executionMode":"session","status":"idle","version":3,"metadata":{}})", "type mismatch: version"},
      },
      decode_agent);
}

// Metadata is compared by its contents, so two agents stay equal when a peer writes the keys in
// another order.
TEST(Agent, MetadataOrderDoesNotMatter) {
  Result<Agent> a = decode_agent(parse(R"({"id":"a","name":"n","type":"a","executionMode":"session","status":"idle","metadata":{"x":"1","y":"2"}})"));
  Result<Agent> b = decode_agent(parse(R"({"id":"a","name":"n","type":"a","executionMode":"session","status":"idle","metadata":{"y":"2","x":"1"}})"));
  ASSERT_TRUE(a.is_ok() && b.is_ok());
  EXPECT_EQ(*a, *b);
}

// A session with its model, project and failure reason unset and its two times 60 seconds apart.
// Tests copy it and set what they need.
Session sample_session() {
  return Session("s1", "qv_mac_00000000", "opencode", std::nullopt, SessionLifecycle::running,
                 SessionMode::interactive, Date::from_unix_seconds(1765000000), Date::from_unix_seconds(1765000060));
}

// Unset optionals leave seven keys. When set, they go to their own places in the order and not to
// the end: model and project before status, the failure reason before the times.
TEST(Session, AbsentOptionalsGiveSevenKeys) {
  OrderedJson j = encode(sample_session(), DateStrategy::iso8601);
  EXPECT_EQ(keys(j), (Keys{"id", "deviceId", "agentId", "status", "mode", "createdAt", "updatedAt"}));
  // 1765000000 seconds after the Unix epoch is this moment in UTC.
  EXPECT_EQ(j["createdAt"], "2025-12-06T05:46:40Z");

  Session full = sample_session();
  full.model_id = "gpt";
  full.project = "demo";
  full.failure_reason = FailureReason::rateLimited;
  OrderedJson f = encode(full, DateStrategy::referenceSeconds);
  EXPECT_EQ(keys(f), (Keys{"id", "deviceId", "agentId", "modelId", "project", "status", "mode", "failureReason",
                           "createdAt", "updatedAt"}));
  EXPECT_EQ(f["failureReason"], "rate_limited");
  // With the other strategy the same time is a number and not a string.
  EXPECT_TRUE(f["createdAt"].is_number());
}

// Equality after the round trip shows that neither date form loses anything for whole seconds.
TEST(Session, RoundTripsWithEitherDateStrategy) {
  Session s = sample_session();
  s.failure_reason = FailureReason::timeout;
  s.model_id = "m";
  for (DateStrategy strategy : {DateStrategy::iso8601, DateStrategy::referenceSeconds}) {
    Result<Session> back = decode_session(parse(json::dump(encode(s, strategy))), strategy);
    ASSERT_TRUE(back.is_ok()) << back.error();
    EXPECT_EQ(*back, s);
  }
  // A decoder must use the encoder's strategy.
  EXPECT_FALSE(decode_session(parse(json::dump(encode(s, DateStrategy::iso8601))), DateStrategy::referenceSeconds).is_ok());
  EXPECT_FALSE(decode_session(parse(json::dump(encode(s, DateStrategy::referenceSeconds))), DateStrategy::iso8601).is_ok());
  // A time outside years 1 to 9999 is unreadable in either form.
  OrderedJson far = encode(s, DateStrategy::referenceSeconds);
  // A valid JSON number that is far too large for a calendar date, so the range check has to
  // refuse it and not the type check.
  far["createdAt"] = 1e300;
  EXPECT_FALSE(decode_session(parse(json::dump(far)), DateStrategy::referenceSeconds).is_ok());
  OrderedJson year_zero = encode(s, DateStrategy::iso8601);
  // The text has the right shape, but year 0 lies just below the accepted range.
  year_zero["updatedAt"] = "0000-06-01T00:00:00Z";
  EXPECT_FALSE(decode_session(parse(json::dump(year_zero)), DateStrategy::iso8601).is_ok());
}

TEST(Session, DecodeTable) {
  // Holds the fields that stay valid and ends with a comma, so each row adds its status and the
  // closing brace. The last two rows spoil the times and are therefore written out in full.
  const std::string head = R"({"id":"s","deviceId":"d","agentId":"a","mode":"headless","createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-01T00:00:01Z",)";
  std::vector<std::string> texts = {
      head + R"("status":"completed"})",
      head + R"("status":"failed","failureReason":null,"modelId":null,"project":null})",
      head + R"("status":"failed","failureReason":"timeout","extraKey":[1]})",
      head + R"("status":"failed","failureReason":"Timeout"})",
      head + R"("status":"finished"})",
      head + R"("status":"failed","project":5})",
      R"({"id":"s","deviceId":"d","agentId":"a","status":"queued","mode":"headless","createdAt":"2026-01-01T00:00:00Z"})",
      R"({"id":"s","deviceId":"d","agentId":"a","status":"queued","mode":"headless","createdAt":"yesterday","updatedAt":"2026-01-01T00:00:00Z"})",
  };
  // These pointers reach into the strings of texts, which must stay alive and unchanged until the
  // table has run.
  std::vector<DecodeRow> rows = {
      {texts[0].c_str(), ""},
      {texts[1].c_str(), ""},
      {texts[2].c_str(), ""},
      {texts[3].c_str(), "data corrupted: failureReason"},
      {texts[4].c_str(), "data corrupted: status"},
      {texts[5].c_str(), "type mismatch: project"},
      {texts[6].c_str(), "key not found: updatedAt"},
      {texts[7].c_str(), "data corrupted: createdAt"},
  };
  // The lambda supplies the date strategy, because the runner's decoder takes just the JSON.
  run_decode_table<Session>(rows, [](const Json& j) { return decode_session(j, DateStrategy::iso8601); });

  // The table shows only that these rows decode. Here the values are checked too: "timeout"
  // becomes the enum value, and null optionals become unset ones.
  Result<Session> s = decode_session(parse(texts[2]), DateStrategy::iso8601);
  ASSERT_TRUE(s.is_ok());
  EXPECT_EQ(s->failure_reason, FailureReason::timeout);
  Result<Session> n = decode_session(parse(texts[1]), DateStrategy::iso8601);
  ASSERT_TRUE(n.is_ok());
  EXPECT_EQ(n->failure_reason, std::nullopt);
  EXPECT_EQ(n->project, std::nullopt);
}

// Appending adds a message with a new id and time and moves updated_at forward. The conversation's
// own id and creation time must not change, and an empty text is still a message.
TEST(Conversation, AppendMakesFreshIdsAndTimes) {
  Conversation c{"c1", "s1", "Title", {}, Date::from_unix_seconds(1700000000), Date::from_unix_seconds(1700000000)};
  c.append(MessageRole::user, "hello");
  c.append(MessageRole::assistant, "");
  ASSERT_EQ(c.messages.size(), 2u);
  EXPECT_EQ(c.messages[0].id.rfind("msg_", 0), 0u);
  // The prefix "msg_" takes 4 characters, which leaves 36 for the unique part.
  EXPECT_EQ(c.messages[0].id.size(), 40u);
  EXPECT_NE(c.messages[0].id, c.messages[1].id);
  EXPECT_EQ(c.messages[1].role, MessageRole::assistant);
  EXPECT_EQ(c.messages[1].content, "");
  // The conversation may not look older than its newest message; equal times are allowed.
  EXPECT_GE(c.updated_at, c.messages[1].created_at);
  EXPECT_EQ(c.created_at, Date::from_unix_seconds(1700000000));
  EXPECT_EQ(c.id, "c1");

  // Appended messages carry the current time, which can include a fraction of a second. The number
  // form can hold one, so the comparison below can be exact.
  Result<Conversation> back = decode_conversation(parse(json::dump(encode(c, DateStrategy::referenceSeconds))),
                                                  DateStrategy::referenceSeconds);
  ASSERT_TRUE(back.is_ok()) << back.error();
  EXPECT_EQ(*back, c);
}

// An error inside a message is prefixed with its position, as in "messages[0]: ", so the reader
// can find the bad entry. Messages must be an array, and in this date form a time given as a
// string is a type error even if it looks like a number.
TEST(Conversation, DecodeTable) {
  run_decode_table<Conversation>(
      {
          {R"({"id":"c","sessionId":"s","title":"t","messages":[],"createdAt":1.5,"updatedAt":2})", ""},
          {R"({"id":"c","sessionId":"s","title":"t","createdAt":1.5,"updatedAt":2})", "key not found: messages"},
          {R"({"id":"c","sessionId":"s","title":"t","messages":[{"id":"m","role":"robot","content":"x","createdAt":1}],"createdAt":1.5,"updatedAt":2})",
           "messages[0]: data corrupted: role"},
          {R"({"id":"c","sessionId":"s","title":"t","messages":[{"id":"m","role":"user","createdAt":1}],"createdAt":1.5,"updatedAt":2})",
           "messages[0]: key not found: content"},
          {R"({"id":"c","sessionId":"s","title":"t","messages":{},"createdAt":1.5,"updatedAt":2})", "type mismatch: messages"},
          {R"({"id":"c","sessionId":"s","title":"t","messages":[],"createdAt":"1.5","updatedAt":2})", "type mismatch: createdAt"},
      },
      [](const Json& j) { return decode_conversation(j, DateStrategy::referenceSeconds); });
  Conversation empty;
  // No messages are written as [] and not as null or a missing key, which the decoder would
  // refuse.
  EXPECT_EQ(json::dump(encode(empty, DateStrategy::referenceSeconds)["messages"]), "[]");
}

// Each factory must set the type text and the fields that belong to it, and leave the others unset
// so that they do not appear in the JSON. The extra map is written even when empty.
TEST(Event, FactoriesSetTheirFields) {
  struct Row {
    Event event;
    std::string type;
    std::string payload;
  };
  // The content field serves three purposes: the result of a session, the text of a failure and
  // the body of a message. The role has no field of its own and goes into extra.
  const std::vector<Row> rows = {
      {Event::session_completed("s1"), "session.completed", R"({"sessionId":"s1","status":"completed","extra":{}})"},
      {Event::session_completed("s1", "done"), "session.completed",
       R"({"sessionId":"s1","status":"completed","content":"done","extra":{}})"},
      {Event::session_failed("s1", "boom"), "session.failed",
       R"({"sessionId":"s1","status":"failed","content":"boom","extra":{}})"},
      {Event::message_appended("c1", "m1", MessageRole::assistant, "hi"), "message.appended",
       R"({"conversationId":"c1","messageId":"m1","content":"hi","extra":{"role":"assistant"}})"},
      {Event::device_status_changed("d1", DeviceStatus::offline), "device.statusChanged",
       R"({"deviceId":"d1","status":"offline","extra":{}})"},
      {Event::agent_status_changed("pi", AgentStatus::unavailable), "agent.statusChanged",
       R"({"agentId":"pi","status":"unavailable","extra":{}})"},
      {Event::session_updated("s1", SessionLifecycle::queued), "session.updated",
       R"({"sessionId":"s1","status":"queued","extra":{}})"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.event.type, row.type);
    // The payload is compared alone, because the timestamp beside it is set when the event is made
    // and cannot be written into the table.
    EXPECT_EQ(json::dump(encode(row.event.payload)), row.payload) << row.type;
    OrderedJson j = encode(row.event, DateStrategy::iso8601);
    EXPECT_EQ(keys(j), (Keys{"type", "timestamp", "payload"}));
    Result<Event> back = decode_event(parse(json::dump(encode(row.event, DateStrategy::referenceSeconds))),
                                      DateStrategy::referenceSeconds);
    ASSERT_TRUE(back.is_ok()) << back.error();
    EXPECT_EQ(*back, row.event);
  }
}

// Event types and payload statuses are open text: "custom.thing" and "whatever" both decode. Extra
// is required although the other payload fields are optional, and an error inside the payload
// carries the prefix "payload: ".
TEST(Event, DecodeTable) {
  run_decode_table<Event>(
      {
          {R"({"type":"custom.thing","timestamp":"2026-01-01T00:00:00Z","payload":{"extra":{}}})", ""},
          {R"({"type":"x","timestamp":"2026-01-01T00:00:00Z","payload":{"status":"whatever","extra":{}}})", ""},
          {R"({"type":"x","timestamp":"2026-01-01T00:00:00Z","payload":{"sessionId":"s"}})", "payload: key not found: extra"},
          {R"({"type":"x","timestamp":"2026-01-01T00:00:00Z","payload":{"extra":{"a":1}}})", "payload: type mismatch: extra"},
          {R"({"type":"x","payload":{"extra":{}}})", "key not found: timestamp"},
          {R"({"timestamp":"2026-01-01T00:00:00Z","payload":{"extra":{}}})", "key not found: type"},
          {R"({"type":"x","timestamp":"2026-01-01T00:00:00Z"})", "key not found: payload"},
          {R"({"type":"x","timestamp":"2026-01-01T00:00:00Z","payload":[]})", "type mismatch: payload"},
          {R"({"type":"x","timestamp":"2026-01-01T00:00:00Z","payload":{"deviceId":null,"content":null,"extra":{}}})", ""},
          {R"({"type":"x","timestamp":"2026-01-01T00:00:00Z","payload":{"messageId":5,"extra":{}}})", "payload: type mismatch: messageId"},
      },
      [](const Json& j) { return decode_event(j, DateStrategy::iso8601); });
  Result<EventPayload> only_extra = decode_event_payload(parse(R"({"extra":{}})"));
  ASSERT_TRUE(only_extra.is_ok());
  // A payload with nothing but an empty extra equals a default one, so absent fields leave no
  // trace.
  EXPECT_EQ(*only_extra, EventPayload{});
}

// Without a base URL the key is left out, while an empty model list is still written.
TEST(Provider, EncodingAndEquality) {
  Provider p{"anthropic", "Anthropic", std::nullopt, {}};
  EXPECT_EQ(json::dump(encode(p)), R"({"id":"anthropic","name":"Anthropic","models":[]})");
  Model a{"m1", "M1", "anthropic", true, false};
  Model b{"m2", "M2", "anthropic", false, true};
  Provider p1{"x", "X", "https://api.example/v1", {a, b}};
  Provider p2{"x", "X", "https://api.example/v1", {b, a}};
  // The same two models in another order make a different provider, because models are a list;
  // agent metadata, by contrast, ignores order.
  EXPECT_NE(p1, p2);
  EXPECT_EQ(json::dump(encode(b)), R"({"id":"m2","name":"M2","providerId":"anthropic","available":false,"isActive":true})");
  Result<Provider> back = decode_provider(parse(json::dump(encode(p1))));
  ASSERT_TRUE(back.is_ok()) << back.error();
  EXPECT_EQ(*back, p1);
}

// The key is "baseURL" and may be null or absent. The row with "baseUrl" is not refused for that
// spelling, which is ignored as unknown, but for its missing models. Flags must be real booleans,
// so "true" in quotes fails.
TEST(Provider, DecodeTable) {
  run_decode_table<Provider>(
      {
          {R"({"id":"p","name":"P","baseURL":null,"models":[]})", ""},
          {R"({"id":"p","name":"P","models":[]})", ""},
          {R"({"id":"p","name":"P","baseUrl":"x"})", "key not found: models"},
          {R"({"id":"p","name":"P","models":[{"id":"m","name":"M","providerId":"p","available":true}]})",
           "models[0]: key not found: isActive"},
          {R"({"id":"p","name":"P","models":[{"id":"m","name":"M","providerId":"p","available":"true","isActive":false}]})",
           "models[0]: type mismatch: available"},
      },
      decode_provider);
}

// A required field that is null gets its own error, "value not found", apart from "key not found"
// for a missing one. "meta" is not among the known providers and is refused; it does not fall back
// to "custom".
TEST(AgentModel, DecodeTable) {
  AgentModel m{"sonnet", "Sonnet", ModelProvider::anthropic, true, true};
  EXPECT_EQ(json::dump(encode(m)), R"({"id":"sonnet","name":"Sonnet","provider":"anthropic","available":true,"isDefault":true})");
  run_decode_table<AgentModel>(
      {
          {R"({"id":"m","name":"M","provider":"custom","available":false,"isDefault":false})", ""},
          {R"({"id":"m","name":"M","provider":"meta","available":false,"isDefault":false})", "data corrupted: provider"},
          {R"({"id":"m","name":"M","provider":"custom","available":false})", "key not found: isDefault"},
          {R"({"id":"m","name":"M","provider":null,"available":false,"isDefault":false})", "value not found: provider"},
      },
      decode_agent_model);
}

}  // namespace
}  // namespace quorvane::protocol
