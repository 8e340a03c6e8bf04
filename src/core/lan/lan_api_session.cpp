// POST /api/session/start and /stop, POST /api/discovery/refresh,
// GET /api/folders/roots, GET /api/folders and POST /api/agents/workdir.
#include <charconv>

#include "agents/agent_config_discovery.hpp"
#include "agents/agent_discovery.hpp"
#include "base/unicode.hpp"
#include "commands/folder_browser.hpp"
#include "commands/workdir_prefs.hpp"
#include "lan/lan_api.hpp"
#include "base/numbers.hpp"
#include "lan/lan_api_common.hpp"
#include "lan/lan_reply.hpp"

namespace quorvane {

namespace {

using Deps = std::shared_ptr<const LanApiDependencies>;

// Shared by session start and stop. A failure is a 409 with the agent's error text, and sessionId
// and status appear only when the response holds them.
HTTPResponse lifecycle_response(const AgentResponse& response) {
  if (!response.ok) return lan_reply::error(409, response.error.value_or("request failed"));
  Json reply = Json{{"success", true}};
  if (response.session_id) reply["sessionId"] = *response.session_id;
  if (response.status) reply["status"] = *response.status;
  return lan_reply::json(200, reply);
}

// Runs discovery, then adds the provider configuration of each installed agent. Configuration
// errors do not fail the request: they are collected as warnings beside the agents that were
// found.
HTTPResponse discovery_refresh_response(const LanApiDependencies& deps) {
  std::vector<DetectedAgent> detected = deps.discovery->discover(true);
  // Read once before the loop, so every entry's active flag is judged against the same id.
  const std::string default_agent = deps.registry.default_agent_id();
  Json agents = Json::array();
  Json warnings = Json::array();
  for (const DetectedAgent& agent : detected) {
    Json entry = Json::object();
    entry["id"] = agent.id;
    entry["name"] = agent.name;
    entry["installed"] = agent.installed;
    entry["version"] = agent.version.value_or("");
    // An agent that is not installed gets no providers or activeModelId member at all, whereas an
    // installed one without an active model gets a null activeModelId.
    if (agent.installed) {
      AgentConfigDiscovery::AgentProviders config = AgentConfigDiscovery::discover(agent.id);
      Json providers = Json::array();
      for (const protocol::Provider& provider : config.providers) {
        providers.push_back(Json{{"id", provider.id},
                                 {"name", provider.name},
                                 {"modelCount", provider.models.size()}});
      }
      entry["providers"] = std::move(providers);
      entry["activeModelId"] = json::text_or_null(config.active_model_id);
      // The agent's name goes in front because the errors end up in one flat list, apart from the
      // entries they concern.
      if (config.error) warnings.push_back(agent.name + ": " + *config.error);
    }
    entry["active"] = agent.id == default_agent;
    agents.push_back(std::move(entry));
  }
  Json reply = Json::object();
  reply["success"] = true;
  // The status must be chosen before the warnings are moved into the reply below. The HTTP status
  // is 200 and success is true in both cases.
  reply["status"] = warnings.empty() ? "updated" : "updated_with_warnings";
  reply["agents"] = std::move(agents);
  if (!warnings.empty()) reply["errors"] = std::move(warnings);
  return lan_reply::json(200, reply);
}

HTTPResponse folder_roots_response(const LanApiDependencies& deps) {
  // A folder_roots function set in the dependencies replaces the FolderBrowser listing; an unset
  // one is never called.
  FolderBrowser::RootsInfo roots = deps.folder_roots ? deps.folder_roots() : FolderBrowser::roots();
  return HTTPResponse{200, "OK", json::dump(FolderBrowser::to_json(roots))};
}

}  // namespace

/// A decimal integer with an optional leading "+" or "-", digits only,
/// within the signed 64-bit range; none otherwise.
std::optional<std::int64_t> parse_folder_query_integer(std::string_view text) { return numbers::parse_integer(text); }

namespace {

HTTPResponse folder_browse_response(const HTTPRequest& request) {
  std::map<std::string, std::string> query = request.query_items();
  // Keeps an absent key (no value) apart from a key with an empty value, a difference that is
  // passed on to browse for the path.
  auto item = [&](const char* key) -> std::optional<std::string> {
    auto it = query.find(key);
    if (it == query.end()) return std::nullopt;
    return it->second;
  };
  // A negative cursor is read as 0 here, so the page and its next cursor agree.
  std::int64_t cursor = 0;
  // An absent, malformed or out-of-range cursor also starts at 0, so "abc" and "-5" both give the
  // first page.
  if (auto raw = item("cursor")) cursor = std::max<std::int64_t>(0, parse_folder_query_integer(*raw).value_or(0));
  std::optional<std::int64_t> limit;
  // A limit that does not parse is treated as if none had been sent.
  if (auto raw = item("limit")) limit = parse_folder_query_integer(*raw);
  // Only the exact value "1" shows hidden entries; an absent key or "true" leaves them out.
  const bool show_hidden = item("hidden") == "1";

  auto browsed = FolderBrowser::browse(item("path"), limit, cursor);
  if (!browsed) {
    // Permission trouble is the one browse error with its own status; the others share the 400
    // reply.
    if (browsed.error() == FolderBrowser::BrowseError::permissionDenied) {
      return lan_reply::error(403, "permission-denied");
    }
    return lan_reply::error(400, "path-invalid");
  }
  const FolderBrowser::BrowseResult& page = *browsed;
  Json entries = Json::array();
  for (const FolderBrowser::EntryInfo& entry : page.entries) {
    // Hidden entries are dropped after the page was cut, so a page can hold fewer entries than
    // browse returned, or none, and still be truncated.
    if (entry.hidden && !show_hidden) continue;
    entries.push_back(Json{{"name", entry.name},
                           {"absolutePath", entry.absolute_path},
                           {"isSymlink", entry.is_symlink},
                           {"hidden", entry.hidden}});
  }
  Json reply = Json::object();
  reply["path"] = page.path;
  reply["parentPath"] = json::text_or_null(page.parent_path);
  reply["entries"] = std::move(entries);
  reply["truncated"] = page.truncated;
  // Counts the entries browse returned, hidden ones included, because the cursor is a position in
  // the unfiltered listing. With cursor 40 and 20 entries, 5 of them hidden, 15 are sent and the
  // next cursor is "60". Counting only those sent would repeat entries.
  reply["nextCursor"] = page.truncated
                            ? Json(std::to_string(cursor + static_cast<std::int64_t>(page.entries.size())))
                            : Json(nullptr);
  return lan_reply::json(200, reply);
}

// Sets or clears an agent's working folder. The agent is checked before the path, so an unknown
// agent gets 404 whatever path came with it.
HTTPResponse set_agent_workdir_response(const LanApiDependencies& deps, const HTTPRequest& request) {
  std::optional<Json> body = lan_reply::parse_object(request.body);
  std::optional<std::string> agent;
  if (body) agent = lan_reply::string_member(*body, "agentId");
  if (!agent || agent->empty()) {
    return lan_reply::error(400, "expected JSON body {\"agentId\": \"...\", \"path\": \"...\"}");
  }
  if (!lan_api::is_catalog_agent(*agent)) return lan_reply::error(404, "unknown agent");
  // Comes before the path is read, so clearing is refused for this agent as well as setting.
  if (*agent == "opencode") return lan_reply::error(400, "opencode does not support workdir");
  // Dereferencing the body is valid here because a non-empty agent can only have come from a
  // parsed body. A path that is missing, not a string or only whitespace becomes empty, which
  // means clear.
  const std::string path = unicode::trim(lan_reply::string_member(*body, "path").value_or(""));
  if (path.empty()) {
    auto cleared = deps.workdirs->set(*agent, std::nullopt);
    if (!cleared) return lan_reply::error(409, cleared.error());
    return lan_reply::json(200, Json{{"success", true}, {"agentId", *agent}, {"workdir", nullptr}});
  }
  auto resolved = FolderBrowser::validateWorkdir(path);
  if (!resolved) return lan_reply::error(400, "path-invalid");
  // The value from validateWorkdir is what gets stored and returned, not the text the client sent,
  // so the two can differ.
  auto stored = deps.workdirs->set(*agent, *resolved);
  if (!stored) return lan_reply::error(409, stored.error());
  return lan_reply::json(200, Json{{"success", true}, {"agentId", *agent}, {"workdir", *resolved}});
}

}  // namespace

void register_session_routes(HTTPAPI& api, Deps deps) {
  api.register_handler(LanRoute::session_start, [deps](const RouteMatch&, const HTTPRequest&) {
    return lifecycle_response(deps->start_session());
  });
  api.register_handler(LanRoute::session_stop, [deps](const RouteMatch&, const HTTPRequest&) {
    return lifecycle_response(deps->stop_session());
  });
  api.register_handler(LanRoute::discovery_refresh, [deps](const RouteMatch&, const HTTPRequest&) {
    return discovery_refresh_response(*deps);
  });
  api.register_handler(LanRoute::folder_roots, [deps](const RouteMatch&, const HTTPRequest&) {
    return folder_roots_response(*deps);
  });
  // Captures no dependencies, since browsing works from the query alone.
  api.register_handler(LanRoute::folder_browse, [](const RouteMatch&, const HTTPRequest& r) {
    return folder_browse_response(r);
  });
  api.register_handler(LanRoute::set_agent_workdir, [deps](const RouteMatch&, const HTTPRequest& r) {
    return set_agent_workdir_response(*deps, r);
  });
}

}  // namespace quorvane
