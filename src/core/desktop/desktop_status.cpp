#include "desktop/desktop_status.hpp"

#include <limits>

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

OrderedJson DesktopStatusAgent::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["name"] = name;
  j["installed"] = installed;
  j["active"] = active;
  put(j, "executable", executable);
  put(j, "version", version);
  return j;
}

Result<DesktopStatusAgent> DesktopStatusAgent::decode(const Json& json) {
  json::ObjectReader r(json);
  DesktopStatusAgent v;
  v.id = r.string("id");
  v.name = r.string("name");
  v.installed = r.boolean("installed");
  v.active = r.boolean("active");
  v.executable = r.optional_string("executable");
  v.version = r.optional_string("version");
  return finish(r, std::move(v));
}

OrderedJson DesktopStatusSession::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["agent"] = agent;
  j["agentName"] = agentName;
  j["status"] = status;
  return j;
}

Result<DesktopStatusSession> DesktopStatusSession::decode(const Json& json) {
  json::ObjectReader r(json);
  DesktopStatusSession v;
  v.id = r.string("id");
  v.agent = r.string("agent");
  v.agentName = r.string("agentName");
  v.status = r.string("status");
  return finish(r, std::move(v));
}

OrderedJson DesktopStatus::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["host"] = host;
  j["defaultAgent"] = defaultAgent;
  if (session) j["session"] = session->to_json();
  OrderedJson list = OrderedJson::array();
  for (const DesktopStatusAgent& a : agents) list.push_back(a.to_json());
  j["agents"] = std::move(list);
  j["port"] = port;
  put(j, "lanIp", lanIp);
  j["mdnsRunning"] = mdnsRunning;
  j["platform"] = platform;
  j["version"] = version;
  j["deviceId"] = deviceId;
  j["activeAgentId"] = activeAgentId;
  put(j, "activeConversationId", activeConversationId);
  j["runtimeState"] = runtimeState;
  return j;
}

Result<DesktopStatus> DesktopStatus::decode(const Json& json) {
  json::ObjectReader r(json);
  DesktopStatus v;
  v.host = r.string("host");
  v.defaultAgent = r.string("defaultAgent");
  if (const Json* s = r.optional_object("session")) {
    Result<DesktopStatusSession> session = DesktopStatusSession::decode(*s);
    if (session) {
      v.session = *session;
    } else {
      r.fail("session: " + session.error());
    }
  }
  if (const Json* list = r.array("agents")) {
    for (const Json& element : *list) {
      Result<DesktopStatusAgent> a = DesktopStatusAgent::decode(element);
      if (!a) {
        r.fail("agents: " + a.error());
        break;
      }
      v.agents.push_back(*a);
    }
  }
  std::int64_t port = r.integer("port");
  if (r.ok() && (port < 0 || port > std::numeric_limits<std::uint16_t>::max())) r.fail("data corrupted: port");
  v.port = static_cast<std::uint16_t>(r.ok() ? port : 0);
  v.lanIp = r.optional_string("lanIp");
  v.mdnsRunning = r.boolean("mdnsRunning");
  v.platform = r.string("platform");
  v.version = r.string("version");
  v.deviceId = r.string("deviceId");
  v.activeAgentId = r.string("activeAgentId");
  v.activeConversationId = r.optional_string("activeConversationId");
  v.runtimeState = r.string("runtimeState");
  return finish(r, std::move(v));
}

std::vector<DesktopStatusAgent> desktop_status_agents(const std::vector<DetectedAgent>& detected,
                                                      const std::string& default_agent_id) {
  std::vector<DesktopStatusAgent> rows;
  rows.reserve(detected.size());
  for (const DetectedAgent& a : detected) {
    rows.push_back(DesktopStatusAgent{a.id, a.name, a.installed, a.id == default_agent_id, a.path, a.version});
  }
  return rows;
}

std::string DesktopStatus::appVersion() {
#ifdef QUORVANE_VERSION
  return QUORVANE_VERSION;
#else
  return "1.0.0";
#endif
}

DesktopStatus DesktopStatus::current(const Sources& sources, std::uint16_t port,
                                     const std::optional<std::string>& lan_ip, bool mdns_running,
                                     const std::string& runtime_state) {
  DesktopStatus status;
  std::vector<DetectedAgent> detected = sources.discover_agents();
  std::string default_agent = sources.default_agent_id();
  status.agents = desktop_status_agents(detected, default_agent);
  AgentResponse session = sources.session_status();
  if (session.session_id) {
    status.session = DesktopStatusSession{*session.session_id, default_agent, sources.agent_name(default_agent), "online"};
  }
  status.host = sources.host_name();
  status.version = appVersion();
  status.deviceId = sources.device_id();
  status.activeAgentId = sources.default_agent_id();
  status.activeConversationId = sources.active_conversation();
  status.defaultAgent = default_agent;
  status.port = port;
  status.lanIp = lan_ip;
  status.mdnsRunning = mdns_running;
  status.runtimeState = runtime_state;
  return status;
}

}  // namespace quorvane
