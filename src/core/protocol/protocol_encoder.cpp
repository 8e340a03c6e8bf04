// JSON encoding of the companion-app protocol records: keys in declaration
// order, enumerations as raw values, absent optionals left out.
#include "protocol/agent.hpp"
#include "protocol/agent_model.hpp"
#include "protocol/conversation.hpp"
#include "protocol/device.hpp"
#include "protocol/event.hpp"
#include "protocol/provider.hpp"
#include "protocol/session.hpp"

namespace quorvane::protocol {
namespace {

template <typename E>
std::string raw(E e) {
  return std::string(raw_value(e));
}

OrderedJson string_map(const std::map<std::string, std::string>& map) {
  OrderedJson out = OrderedJson::object();
  for (const auto& [key, value] : map) out[key] = value;
  return out;
}

void put_optional(OrderedJson& out, const char* key, const std::optional<std::string>& value) {
  if (value) out[key] = *value;
}

}  // namespace

OrderedJson encode(const Device& device) {
  OrderedJson out = OrderedJson::object();
  out["id"] = device.id;
  out["name"] = device.name;
  out["platform"] = raw(device.platform);
  out["status"] = raw(device.status);
  out["metadata"] = string_map(device.metadata);
  return out;
}

OrderedJson encode(const Agent& agent) {
  OrderedJson out = OrderedJson::object();
  out["id"] = agent.id;
  out["name"] = agent.name;
  out["type"] = agent.type;
  out["executionMode"] = raw(agent.execution_mode);
  out["status"] = raw(agent.status);
  put_optional(out, "version", agent.version);
  out["metadata"] = string_map(agent.metadata);
  return out;
}

OrderedJson encode(const Session& session, DateStrategy dates) {
  OrderedJson out = OrderedJson::object();
  out["id"] = session.id;
  out["deviceId"] = session.device_id;
  out["agentId"] = session.agent_id;
  put_optional(out, "modelId", session.model_id);
  put_optional(out, "project", session.project);
  out["status"] = raw(session.status);
  out["mode"] = raw(session.mode);
  if (session.failure_reason) out["failureReason"] = raw(*session.failure_reason);
  out["createdAt"] = encode_date(session.created_at, dates);
  out["updatedAt"] = encode_date(session.updated_at, dates);
  return out;
}

OrderedJson encode(const Message& message, DateStrategy dates) {
  OrderedJson out = OrderedJson::object();
  out["id"] = message.id;
  out["role"] = raw(message.role);
  out["content"] = message.content;
  out["createdAt"] = encode_date(message.created_at, dates);
  return out;
}

OrderedJson encode(const Conversation& conversation, DateStrategy dates) {
  OrderedJson out = OrderedJson::object();
  out["id"] = conversation.id;
  out["sessionId"] = conversation.session_id;
  out["title"] = conversation.title;
  OrderedJson messages = OrderedJson::array();
  for (const Message& m : conversation.messages) messages.push_back(encode(m, dates));
  out["messages"] = std::move(messages);
  out["createdAt"] = encode_date(conversation.created_at, dates);
  out["updatedAt"] = encode_date(conversation.updated_at, dates);
  return out;
}

OrderedJson encode(const EventPayload& payload) {
  OrderedJson out = OrderedJson::object();
  put_optional(out, "deviceId", payload.device_id);
  put_optional(out, "agentId", payload.agent_id);
  put_optional(out, "sessionId", payload.session_id);
  put_optional(out, "conversationId", payload.conversation_id);
  put_optional(out, "messageId", payload.message_id);
  put_optional(out, "status", payload.status);
  put_optional(out, "content", payload.content);
  out["extra"] = string_map(payload.extra);
  return out;
}

OrderedJson encode(const Event& event, DateStrategy dates) {
  OrderedJson out = OrderedJson::object();
  out["type"] = event.type;
  out["timestamp"] = encode_date(event.timestamp, dates);
  out["payload"] = encode(event.payload);
  return out;
}

OrderedJson encode(const Model& model) {
  OrderedJson out = OrderedJson::object();
  out["id"] = model.id;
  out["name"] = model.name;
  out["providerId"] = model.provider_id;
  out["available"] = model.available;
  out["isActive"] = model.is_active;
  return out;
}

OrderedJson encode(const Provider& provider) {
  OrderedJson out = OrderedJson::object();
  out["id"] = provider.id;
  out["name"] = provider.name;
  put_optional(out, "baseURL", provider.base_url);
  OrderedJson models = OrderedJson::array();
  for (const Model& m : provider.models) models.push_back(encode(m));
  out["models"] = std::move(models);
  return out;
}

OrderedJson encode(const AgentModel& model) {
  OrderedJson out = OrderedJson::object();
  out["id"] = model.id;
  out["name"] = model.name;
  out["provider"] = raw(model.provider);
  out["available"] = model.available;
  out["isDefault"] = model.is_default;
  return out;
}

}  // namespace quorvane::protocol
