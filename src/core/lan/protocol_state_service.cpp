/*
 * Builds one JSON picture of this computer with its agents, providers, sessions and conversations,
 * and serves it on the protocol state route. Each request reads the current state anew through a
 * set of source functions, turns it into protocol values and encodes them; nothing is cached here.
 * The order matters in two places: sessions carry the id of the device built first, and providers
 * are gathered from the agent list. The factory near the end ties the source functions to the live
 * managers, which are held by reference.
 */
#include "lan/protocol_state_service.hpp"

#include <algorithm>
#include <map>

#include <unistd.h>

#include <filesystem>

#include "agents/agent_config_discovery.hpp"
#include "agents/agent_discovery.hpp"
#include "base/unicode.hpp"
#include "commands/command_store.hpp"
#include "lan/host_names.hpp"
#include "session/session_manager.hpp"
#include "base/utf8.hpp"
#include "protocol/date_strategy.hpp"

namespace quorvane {

namespace {

/// The last component of a path, as a file URL names it: trailing slashes
/// are ignored and "/" stays "/".
std::string last_path_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Without this case the slash found at position 0 would leave an empty name. "/home/work/" gives
  // "work", and a path without a slash is returned whole.
  if (path == "/") return "/";
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

protocol::SessionLifecycle lifecycle_of(CommandStatus s) {
  using L = protocol::SessionLifecycle;
  switch (s) {
    case CommandStatus::queued:
    case CommandStatus::sent: return L::queued;
    case CommandStatus::working: return L::running;
    case CommandStatus::completed:
    case CommandStatus::completedWithRaw: return L::completed;
    case CommandStatus::failed: return L::failed;
  }
  // The switch has no default, so a compiler can warn when a status is added. This line covers a
  // value that is none of the named ones.
  return L::queued;
}

// `what` must not be empty: an empty match erases nothing and the loop would not end. The search
// goes on from the point of removal, so a match formed across the join with earlier text is left
// in.
std::string remove_all(std::string text, std::string_view what) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
  return text;
}

}  // namespace

ProtocolStateService::ProtocolStateService(Sources sources) : sources_(std::move(sources)) {}

// Lowercases first and then drops every character but a-z, 0-9 and the hyphen; spaces are not
// replaced, so "My PC 2" becomes "mypc2". A name with none of these characters gives the fixed
// fallback.
std::string ProtocolStateService::slug(std::string_view text) {
  std::string out;
  for (char32_t cp : utf8::to_u32(unicode::lowercase(text))) {
    if ((cp >= U'a' && cp <= U'z') || (cp >= U'0' && cp <= U'9') || cp == U'-') out.push_back(static_cast<char>(cp));
  }
  return out.empty() ? "unknown-device" : out;
}

protocol::SessionLifecycle ProtocolStateService::map_session_status(std::string_view status) {
  using L = protocol::SessionLifecycle;
  if (status == "running") return L::running;
  if (status == "exited") return L::stopped;
  if (status == "failed") return L::failed;
  return L::created;  // "starting" and anything else
}

std::string ProtocolStateService::display_name() const {
  if (auto name = sources_.localized_name()) return *name;
  return sources_.host_name();
}

// Derived from the display name and not stored, so renaming the computer changes the id, and two
// computers whose names reduce to the same slug share one.
std::string ProtocolStateService::device_id() const { return slug(display_name()); }

protocol::Device ProtocolStateService::device_projection(bool online) const {
  protocol::Device d;
  d.id = device_id();
  d.name = display_name();
  d.platform = protocol::DevicePlatform::linux;
  d.status = online ? protocol::DeviceStatus::online : protocol::DeviceStatus::offline;
  d.metadata["hostname"] = sources_.host_name();
  d.metadata["pid"] = std::to_string(sources_.process_id());
  // The port comes from the stored session record. Without a record, or without a port in it, the
  // key is left out and not sent empty.
  if (auto record = sources_.load_session(); record && record->http_port) {
    d.metadata["httpPort"] = std::to_string(*record->http_port);
  }
  return d;
}

std::vector<protocol::Agent> ProtocolStateService::agent_projections(const std::string& default_agent_id) const {
  using S = protocol::AgentStatus;
  std::vector<protocol::Agent> out;
  for (const DetectedTool& tool : sources_.detected_agents()) {
    protocol::Agent a;
    a.id = tool.id;
    a.name = tool.name;
    a.type = tool.id;
    a.version = tool.version;
    a.execution_mode = tool.id == "opencode" ? protocol::AgentExecutionMode::session
                                             : protocol::AgentExecutionMode::headless;
    const bool is_default = tool.id == default_agent_id;
    // Comes before the other cases, so a missing tool is shown as unavailable even when it is the
    // default agent.
    if (!tool.installed) {
      a.status = S::unavailable;
    } else if (tool.id == "opencode") {
      if (is_default) {
        AgentResponse status = sources_.current_status();
        // Only for the default "opencode" is the session manager asked. A failed answer, an absent
        // status or any text other than "running" shows as stopped.
        a.status = status.ok && status.status == "running" ? S::running : S::stopped;
      } else {
        a.status = S::installed;
      }
    } else {
      a.status = is_default ? S::idle : S::installed;
    }
    // Sent even when no path is known, as an empty string, whereas the model and error keys below
    // appear only when they have a value.
    a.metadata["path"] = tool.path.value_or("");
    if (auto model = sources_.default_model(tool.id)) a.metadata["defaultModel"] = *model;
    if (tool.installed) {
      if (auto config = sources_.read_config(tool.id)) {
        if (config->active_model_id) a.metadata["activeModel"] = *config->active_model_id;
        // A configuration that could not be read properly is reported beside the agent, and the
        // rest of the list is still built.
        if (config->error) a.metadata[kConfigErrorKey] = *config->error;
      }
    }
    out.push_back(std::move(a));
  }
  return out;
}

// Expects the list from `agent_projections`, whose unavailable status marks the tools to skip.
// Configurations are read again here. Providers are joined in agent order without merging, so one
// configured for two agents is listed twice.
std::vector<protocol::Provider> ProtocolStateService::provider_projections(
    const std::vector<protocol::Agent>& agents) const {
  std::vector<protocol::Provider> out;
  for (const protocol::Agent& a : agents) {
    if (a.status == protocol::AgentStatus::unavailable) continue;
    if (auto config = sources_.read_config(a.id)) {
      out.insert(out.end(), config->providers.begin(), config->providers.end());
    }
  }
  return out;
}

std::vector<protocol::Session> ProtocolStateService::session_projections(const std::vector<CommandInfo>& commands,
                                                                         const std::string& device_id) const {
  std::vector<protocol::Session> out;
  if (std::optional<SessionInfo> record = sources_.load_session()) {
    AgentResponse status = sources_.current_status();
    // The live status wins, and the stored one is used only when the session manager gives none.
    // For example a record saved as running whose live status is "exited" is shown as stopped.
    std::string text = status.status ? *status.status : std::string(raw_value(record->status));
    protocol::Session s(record->id, device_id, "opencode", last_path_component(record->cwd),
                        map_session_status(text), protocol::SessionMode::interactive, record->created_at, Date::now());
    out.push_back(std::move(s));
  }

  // Headless sessions: commands grouped by "headless-…" session id, each
  // group oldest first, groups ordered by their oldest command.
  std::vector<std::string> order;
  // Holds pointers into `commands`, which must stay unchanged while the groups are in use.
  std::map<std::string, std::vector<const CommandInfo*>> groups;
  for (const CommandInfo& c : commands) {
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    if (c.session_id.rfind("headless-", 0) != 0) continue;
    auto [it, added] = groups.try_emplace(c.session_id);
    if (added) order.push_back(c.session_id);
    // Keeps the order of the input, and the code below takes the front as the oldest and the back
    // as the latest. The commands must therefore arrive oldest first.
    it->second.push_back(&c);
  }
  // Ids with equal times keep the order in which they were first seen. Every id in `order` has a
  // group, so the look-ups add no entries.
  std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
    return groups[a].front()->created_at < groups[b].front()->created_at;
  });
  // One project name for all headless sessions: it comes from this process's working directory,
  // not from the commands.
  const std::string project = last_path_component(sources_.current_directory());
  for (const std::string& id : order) {
    const auto& group = groups[id];
    const CommandInfo& first = *group.front();
    const CommandInfo& last = *group.back();
    // The id without its prefix stands where the interactive session has "opencode", so
    // "headless-codex" gives "codex". The latest command alone sets the lifecycle: a failed
    // command followed by a completed one shows as completed. Its creation time stands in while it
    // has not finished.
    out.emplace_back(id, device_id, remove_all(id, "headless-"), project, lifecycle_of(last.status),
                     protocol::SessionMode::headless, first.created_at, last.completed_at.value_or(last.created_at));
  }
  return out;
}

std::vector<protocol::Conversation> ProtocolStateService::conversation_projections(
    const std::vector<CommandInfo>& commands) {
  std::vector<protocol::Conversation> out;
  out.reserve(commands.size());
  for (const CommandInfo& c : commands) {
    protocol::Conversation conv;
    conv.id = "conv_" + c.command_id;
    conv.session_id = c.session_id;
    // Cuts by grapheme and not by byte, so a title of at most 48 does not end inside a character.
    conv.title = unicode::grapheme_prefix(c.text.view(), 48);
    conv.created_at = c.created_at;
    conv.updated_at = c.created_at;
    conv.append(protocol::MessageRole::user, c.text);
    // The first value present is taken, even an empty one: with an empty response and an error
    // text, no assistant message is added.
    const std::optional<std::string>& reply = c.response ? c.response : c.raw_output ? c.raw_output : c.error;
    if (reply && !reply->empty()) conv.append(protocol::MessageRole::assistant, *reply);
    out.push_back(std::move(conv));
  }
  return out;
}

ProtocolStateService::Snapshot ProtocolStateService::snapshot() const {
  Snapshot s;
  s.device = device_projection(true);
  // Read once and used for both sessions and conversations, so the two lists describe the same
  // commands. The other sources are read one after another with no common lock, and may change in
  // between.
  std::vector<CommandInfo> commands = sources_.all_commands();
  std::string default_agent = sources_.default_agent_id();
  s.agents = agent_projections(default_agent);
  s.providers = provider_projections(s.agents);
  s.sessions = session_projections(commands, s.device.id);
  s.conversations = conversation_projections(commands);
  return s;
}

std::string ProtocolStateService::encode(const Snapshot& snapshot) {
  constexpr auto kDates = protocol::DateStrategy::iso8601;
  // `Json` keeps its object keys sorted, so converting sorts every level.
  Json out = Json::object();
  out["device"] = Json(protocol::encode(snapshot.device));
  // Each list is set to an empty array before it is filled, so a snapshot without agents sends []
  // and not a missing key.
  out["agents"] = Json::array();
  for (const auto& a : snapshot.agents) out["agents"].push_back(Json(protocol::encode(a)));
  out["providers"] = Json::array();
  for (const auto& p : snapshot.providers) out["providers"].push_back(Json(protocol::encode(p)));
  out["sessions"] = Json::array();
  for (const auto& s : snapshot.sessions) out["sessions"].push_back(Json(protocol::encode(s, kDates)));
  out["conversations"] = Json::array();
  for (const auto& c : snapshot.conversations) out["conversations"].push_back(Json(protocol::encode(c, kDates)));
  return json::dump_pretty(out, 2);
}

HTTPResponse ProtocolStateService::response() const { return HTTPResponse{200, "OK", encode(snapshot())}; }

// The first three arguments are captured by reference and must outlive the returned sources and
// any service that holds them. The two functions are moved in.
ProtocolStateService::Sources system_protocol_state_sources(
    SessionManager& sessions, CommandStore& commands, AgentDiscovery& discovery,
    std::function<std::string()> default_agent_id,
    std::function<std::optional<std::string>(const std::string& agent_id)> default_model) {
  ProtocolStateService::Sources s;
  s.localized_name = [] { return host_names::localized_name(); };
  s.host_name = [] { return host_names::network_name(); };
  s.process_id = [] { return static_cast<long>(::getpid()); };
  s.load_session = [&sessions] { return sessions.load(); };
  s.current_status = [&sessions] { return sessions.current_status(); };
  s.all_commands = [&commands] { return commands.all(); };
  s.default_agent_id = std::move(default_agent_id);
  s.default_model = std::move(default_model);
  s.detected_agents = [&discovery] {
    std::vector<ProtocolStateService::DetectedTool> out;
    for (const DetectedAgent& a : discovery.discover(false)) {
      out.push_back({a.id, a.name, a.installed, a.version, a.path});
    }
    return out;
  };
  s.read_config = [](const std::string& id) -> std::optional<ProtocolStateService::ToolConfig> {
    // For any other id no discovery is run, so such an agent gets no active model or error in its
    // metadata and adds no providers.
    if (id != "opencode" && id != "claude-code" && id != "codex" && id != "pi") return std::nullopt;
    AgentConfigDiscovery::AgentProviders p = AgentConfigDiscovery::discover(id);
    return ProtocolStateService::ToolConfig{std::move(p.providers), std::move(p.active_model_id), std::move(p.error)};
  };
  s.current_directory = [] {
    std::error_code ec;
    // The overload with an error code does not throw when the working directory has been removed;
    // the path is then empty, and so is the project name of the headless sessions.
    return std::filesystem::current_path(ec).string();
  };
  return s;
}

void register_protocol_state_route(HTTPAPI& api, std::shared_ptr<const ProtocolStateService> service) {
  // The handler holds its own share of the service, which therefore lives at least as long as the
  // handler stays registered.
  api.register_handler(LanRoute::protocol_state,
                       [service](const RouteMatch&, const HTTPRequest&) { return service->response(); });
}

}  // namespace quorvane
