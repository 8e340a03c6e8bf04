// JSON decoding of the companion-app protocol records: unknown keys ignored,
// required keys and JSON types checked, enumerations matched exactly. A
// failure yields the reader's first error and no partial record.
#include "protocol/agent.hpp"
#include "protocol/agent_model.hpp"
#include "protocol/conversation.hpp"
#include "protocol/device.hpp"
#include "protocol/event.hpp"
#include "protocol/provider.hpp"
#include "protocol/session.hpp"

namespace quorvane::protocol {
namespace {

template <typename T>
Result<T> finish(const json::ObjectReader& reader, T value) {
  if (!reader.ok()) return Result<T>::error(reader.error());
  return value;
}

/// Decodes every element of the required array `key` with `decode_one`; the
/// first bad element fails `reader` with "<key>[<index>]: <error>".
template <typename T, typename F>
std::vector<T> read_list(json::ObjectReader& reader, const char* key, F decode_one) {
  std::vector<T> out;
  const Json* array = reader.array(key);
  if (array == nullptr) return out;
  for (std::size_t i = 0; i < array->size(); ++i) {
    Result<T> element = decode_one((*array)[i]);
    if (!element) {
      reader.fail(std::string(key) + "[" + std::to_string(i) + "]: " + element.error());
      return {};
    }
    out.push_back(std::move(*element));
  }
  return out;
}

}  // namespace

Result<Device> decode_device(const Json& json) {
  json::ObjectReader r(json);
  Device d;
  d.id = r.string("id");
  d.name = r.string("name");
  d.platform = r.enumeration<DevicePlatform>("platform", from_raw<DevicePlatform>);
  d.status = r.enumeration<DeviceStatus>("status", from_raw<DeviceStatus>);
  d.metadata = r.string_map("metadata");
  return finish(r, std::move(d));
}

Result<Agent> decode_agent(const Json& json) {
  json::ObjectReader r(json);
  Agent a;
  a.id = r.string("id");
  a.name = r.string("name");
  a.type = r.string("type");
  a.execution_mode = r.enumeration<AgentExecutionMode>("executionMode", from_raw<AgentExecutionMode>);
  a.status = r.enumeration<AgentStatus>("status", from_raw<AgentStatus>);
  a.version = r.optional_string("version");
  a.metadata = r.string_map("metadata");
  return finish(r, std::move(a));
}

Result<Session> decode_session(const Json& json, DateStrategy dates) {
  json::ObjectReader r(json);
  Session s;
  s.id = r.string("id");
  s.device_id = r.string("deviceId");
  s.agent_id = r.string("agentId");
  s.model_id = r.optional_string("modelId");
  s.project = r.optional_string("project");
  s.status = r.enumeration<SessionLifecycle>("status", from_raw<SessionLifecycle>);
  s.mode = r.enumeration<SessionMode>("mode", from_raw<SessionMode>);
  s.failure_reason = r.optional_enumeration<FailureReason>("failureReason", from_raw<FailureReason>);
  s.created_at = read_date(r, "createdAt", dates);
  s.updated_at = read_date(r, "updatedAt", dates);
  return finish(r, std::move(s));
}

Result<Message> decode_message(const Json& json, DateStrategy dates) {
  json::ObjectReader r(json);
  Message m;
  m.id = r.string("id");
  m.role = r.enumeration<MessageRole>("role", from_raw<MessageRole>);
  m.content = r.string("content");
  m.created_at = read_date(r, "createdAt", dates);
  return finish(r, std::move(m));
}

Result<Conversation> decode_conversation(const Json& json, DateStrategy dates) {
  json::ObjectReader r(json);
  Conversation c;
  c.id = r.string("id");
  c.session_id = r.string("sessionId");
  c.title = r.string("title");
  c.messages = read_list<Message>(r, "messages", [dates](const Json& j) { return decode_message(j, dates); });
  c.created_at = read_date(r, "createdAt", dates);
  c.updated_at = read_date(r, "updatedAt", dates);
  return finish(r, std::move(c));
}

Result<EventPayload> decode_event_payload(const Json& json) {
  json::ObjectReader r(json);
  EventPayload p;
  p.device_id = r.optional_string("deviceId");
  p.agent_id = r.optional_string("agentId");
  p.session_id = r.optional_string("sessionId");
  p.conversation_id = r.optional_string("conversationId");
  p.message_id = r.optional_string("messageId");
  p.status = r.optional_string("status");
  p.content = r.optional_string("content");
  p.extra = r.string_map("extra");
  return finish(r, std::move(p));
}

Result<Event> decode_event(const Json& json, DateStrategy dates) {
  json::ObjectReader r(json);
  Event e;
  e.type = r.string("type");
  e.timestamp = read_date(r, "timestamp", dates);
  if (const Json* payload = r.object("payload")) {
    Result<EventPayload> p = decode_event_payload(*payload);
    if (p) {
      e.payload = std::move(*p);
    } else {
      r.fail("payload: " + p.error());
    }
  }
  return finish(r, std::move(e));
}

Result<Model> decode_model(const Json& json) {
  json::ObjectReader r(json);
  Model m;
  m.id = r.string("id");
  m.name = r.string("name");
  m.provider_id = r.string("providerId");
  m.available = r.boolean("available");
  m.is_active = r.boolean("isActive");
  return finish(r, std::move(m));
}

Result<Provider> decode_provider(const Json& json) {
  json::ObjectReader r(json);
  Provider p;
  p.id = r.string("id");
  p.name = r.string("name");
  p.base_url = r.optional_string("baseURL");
  p.models = read_list<Model>(r, "models", [](const Json& j) { return decode_model(j); });
  return finish(r, std::move(p));
}

Result<AgentModel> decode_agent_model(const Json& json) {
  json::ObjectReader r(json);
  AgentModel m;
  m.id = r.string("id");
  m.name = r.string("name");
  m.provider = r.enumeration<ModelProvider>("provider", from_raw<ModelProvider>);
  m.available = r.boolean("available");
  m.is_default = r.boolean("isDefault");
  return finish(r, std::move(m));
}

}  // namespace quorvane::protocol
