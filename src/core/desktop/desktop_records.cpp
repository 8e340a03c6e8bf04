#include "desktop/desktop_records.hpp"

#include <limits>

namespace quorvane {

namespace {

void put(OrderedJson& j, const char* key, const std::optional<std::string>& value) {
  if (value) j[key] = *value;
}

template <typename T>
OrderedJson array_of(const std::vector<T>& items) {
  OrderedJson out = OrderedJson::array();
  for (const T& item : items) out.push_back(item.to_json());
  return out;
}

/// Decodes the required array member `key` element by element; one bad
/// element fails the reader.
template <typename T>
std::vector<T> list_of(json::ObjectReader& r, const char* key) {
  std::vector<T> out;
  const Json* a = r.array(key);
  if (a == nullptr) return out;
  for (const Json& element : *a) {
    Result<T> item = T::decode(element);
    if (!item) {
      r.fail(std::string(key) + ": " + item.error());
      return {};
    }
    out.push_back(std::move(*item));
  }
  return out;
}

std::uint16_t port_of(json::ObjectReader& r, const char* key) {
  std::int64_t v = r.integer(key);
  if (!r.ok()) return 0;
  if (v < 0 || v > std::numeric_limits<std::uint16_t>::max()) {
    r.fail("data corrupted: " + std::string(key));
    return 0;
  }
  return static_cast<std::uint16_t>(v);
}

template <typename T>
Result<T> finish(const json::ObjectReader& r, T value) {
  if (!r.ok()) return Result<T>::error(r.error());
  return value;
}

}  // namespace

OrderedJson PairingInfo::to_json() const {
  OrderedJson j = OrderedJson::object();
  put(j, "code", code);
  put(j, "expiresAt", expiresAt);
  put(j, "url", url);
  j["deviceId"] = deviceId;
  j["deviceName"] = deviceName;
  j["host"] = host;
  j["port"] = port;
  return j;
}

Result<PairingInfo> PairingInfo::decode(const Json& json) {
  json::ObjectReader r(json);
  PairingInfo v;
  v.code = r.optional_string("code");
  v.expiresAt = r.optional_string("expiresAt");
  v.url = r.optional_string("url");
  v.deviceId = r.string("deviceId");
  v.deviceName = r.string("deviceName");
  v.host = r.string("host");
  v.port = port_of(r, "port");
  return finish(r, std::move(v));
}

OrderedJson ProviderModel::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["name"] = name;
  j["available"] = available;
  j["isActive"] = isActive;
  j["isDefault"] = isDefault;
  return j;
}

Result<ProviderModel> ProviderModel::decode(const Json& json) {
  json::ObjectReader r(json);
  ProviderModel v;
  v.id = r.string("id");
  v.name = r.string("name");
  v.available = r.boolean("available");
  v.isActive = r.boolean("isActive");
  v.isDefault = r.boolean("isDefault");
  return finish(r, std::move(v));
}

OrderedJson ProviderInfo::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["name"] = name;
  j["models"] = array_of(models);
  put(j, "baseURL", baseURL);
  return j;
}

Result<ProviderInfo> ProviderInfo::decode(const Json& json) {
  json::ObjectReader r(json);
  ProviderInfo v;
  v.id = r.string("id");
  v.name = r.string("name");
  v.models = list_of<ProviderModel>(r, "models");
  v.baseURL = r.optional_string("baseURL");
  return finish(r, std::move(v));
}

OrderedJson AgentModelsInfo::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["agentId"] = agentId;
  j["providers"] = array_of(providers);
  put(j, "activeModelId", activeModelId);
  put(j, "preferredModelId", preferredModelId);
  put(j, "preferredProviderId", preferredProviderId);
  return j;
}

Result<AgentModelsInfo> AgentModelsInfo::decode(const Json& json) {
  json::ObjectReader r(json);
  AgentModelsInfo v;
  v.agentId = r.string("agentId");
  v.providers = list_of<ProviderInfo>(r, "providers");
  v.activeModelId = r.optional_string("activeModelId");
  v.preferredModelId = r.optional_string("preferredModelId");
  v.preferredProviderId = r.optional_string("preferredProviderId");
  return finish(r, std::move(v));
}

OrderedJson TranscriptEntryDTO::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["role"] = role;
  j["text"] = text;
  put(j, "source", source);
  put(j, "commandId", commandId);
  j["createdAtMs"] = createdAtMs;
  return j;
}

Result<TranscriptEntryDTO> TranscriptEntryDTO::decode(const Json& json) {
  json::ObjectReader r(json);
  TranscriptEntryDTO v;
  v.role = r.string("role");
  v.text = r.string("text");
  v.source = r.optional_string("source");
  v.commandId = r.optional_string("commandId");
  v.createdAtMs = r.number("createdAtMs");
  return finish(r, std::move(v));
}

OrderedJson ConversationDetail::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["agentId"] = agentId;
  put(j, "title", title);
  put(j, "titleSource", titleSource);
  j["createdAtMs"] = createdAtMs;
  j["updatedAtMs"] = updatedAtMs;
  j["archived"] = archived;
  j["isPinned"] = isPinned;
  put(j, "modelOverride", modelOverride);
  put(j, "modelProviderOverride", modelProviderOverride);
  put(j, "workdirOverride", workdirOverride);
  put(j, "approvalMode", approvalMode);
  put(j, "latestCommandId", latestCommandId);
  j["messageCount"] = messageCount;
  j["messages"] = array_of(messages);
  return j;
}

Result<ConversationDetail> ConversationDetail::decode(const Json& json) {
  json::ObjectReader r(json);
  ConversationDetail v;
  v.id = r.string("id");
  v.agentId = r.string("agentId");
  v.title = r.optional_string("title");
  v.titleSource = r.optional_string("titleSource");
  v.createdAtMs = r.number("createdAtMs");
  v.updatedAtMs = r.number("updatedAtMs");
  v.archived = r.boolean("archived");
  v.isPinned = r.boolean("isPinned");
  v.modelOverride = r.optional_string("modelOverride");
  v.modelProviderOverride = r.optional_string("modelProviderOverride");
  v.workdirOverride = r.optional_string("workdirOverride");
  v.approvalMode = r.optional_string("approvalMode");
  v.latestCommandId = r.optional_string("latestCommandId");
  v.messageCount = r.integer("messageCount");
  v.messages = list_of<TranscriptEntryDTO>(r, "messages");
  return finish(r, std::move(v));
}

OrderedJson TerminalLineDTO::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["text"] = text;
  j["type"] = type;
  return j;
}

Result<TerminalLineDTO> TerminalLineDTO::decode(const Json& json) {
  json::ObjectReader r(json);
  TerminalLineDTO v;
  v.id = r.integer("id");
  v.text = r.string("text");
  v.type = r.string("type");
  return finish(r, std::move(v));
}

OrderedJson TerminalAgentStateDTO::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["agentId"] = agentId;
  j["agentName"] = agentName;
  j["outputLines"] = array_of(outputLines);
  j["status"] = status;
  return j;
}

Result<TerminalAgentStateDTO> TerminalAgentStateDTO::decode(const Json& json) {
  json::ObjectReader r(json);
  TerminalAgentStateDTO v;
  v.agentId = r.string("agentId");
  v.agentName = r.string("agentName");
  v.outputLines = list_of<TerminalLineDTO>(r, "outputLines");
  v.status = r.string("status");
  return finish(r, std::move(v));
}

}  // namespace quorvane
