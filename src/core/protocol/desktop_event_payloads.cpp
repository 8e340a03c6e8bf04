#include "protocol/desktop_event_payloads.hpp"

namespace quorvane {

namespace {

void put(OrderedJson& j, const char* key, const std::optional<std::string>& value) {
  if (value) j[key] = *value;
}

template <typename T>
Result<T> finish(const json::ObjectReader& r, T value) {
  if (!r.ok()) return Result<T>::error(r.error());
  return value;
}

}  // namespace

bool payload_fits(DesktopEvent event, const DesktopEventPayload& payload) {
  switch (event) {
    case DesktopEvent::activeAgentChanged:
      return std::holds_alternative<ActiveAgentChange>(payload);
    case DesktopEvent::activeConversationChanged:
    case DesktopEvent::conversationsChanged:
      return std::holds_alternative<ConversationRef>(payload) || std::holds_alternative<std::monostate>(payload);
    case DesktopEvent::conversationDelta:
      return std::holds_alternative<ConversationDelta>(payload);
    case DesktopEvent::envSetupLog:
      return std::holds_alternative<EnvSetupLog>(payload);
    case DesktopEvent::envSetupDone:
      return std::holds_alternative<EnvSetupDone>(payload);
    case DesktopEvent::terminalUpdated:
    case DesktopEvent::runtimeStateChanged:
    case DesktopEvent::pairingRevealed:
    case DesktopEvent::refreshAgents:
      return std::holds_alternative<std::monostate>(payload);
  }
  return false;
}

OrderedJson ConversationDelta::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["conversationId"] = conversationId;
  j["commandId"] = commandId;
  j["text"] = text;
  j["done"] = done;
  return j;
}

Result<ConversationDelta> ConversationDelta::decode(const Json& json) {
  json::ObjectReader r(json);
  ConversationDelta v;
  v.conversationId = r.string("conversationId");
  v.commandId = r.string("commandId");
  v.text = r.string("text");
  v.done = r.boolean("done");
  return finish(r, std::move(v));
}

OrderedJson EnvSetupLog::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["task"] = task;
  j["line"] = line;
  return j;
}

Result<EnvSetupLog> EnvSetupLog::decode(const Json& json) {
  json::ObjectReader r(json);
  EnvSetupLog v;
  v.task = r.string("task");
  v.line = r.string("line");
  return finish(r, std::move(v));
}

OrderedJson EnvSetupDone::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["task"] = task;
  j["ok"] = ok;
  put(j, "error", error);
  return j;
}

Result<EnvSetupDone> EnvSetupDone::decode(const Json& json) {
  json::ObjectReader r(json);
  EnvSetupDone v;
  v.task = r.string("task");
  v.ok = r.boolean("ok");
  v.error = r.optional_string("error");
  return finish(r, std::move(v));
}

}  // namespace quorvane
