// GET /api/agents, POST /api/agents/default, GET /api/agents/<id>/models,
// POST /api/agents/<id>/switch and POST /api/agents/models/default.
#include "agents/agent_config_discovery.hpp"
#include "agents/agent_discovery.hpp"
#include "commands/workdir_prefs.hpp"
#include "lan/lan_api.hpp"
#include "lan/lan_api_common.hpp"
#include "lan/lan_reply.hpp"

namespace quorvane {

namespace {

using Deps = std::shared_ptr<const LanApiDependencies>;

using json::text_or_null;

HTTPResponse agents_response(const LanApiDependencies& deps) {
  // Read once, so that the "active" flags and "defaultAgent" in one reply agree even if another
  // thread changes the default meanwhile.
  const std::string default_agent = deps.registry.default_agent_id();
  Json agents = Json::array();
  for (const DetectedAgent& agent : deps.discovery->discover(false)) {
    Json object = Json::object();
    object["id"] = agent.id;
    object["name"] = agent.name;
    object["command"] = agent.command;
    object["installed"] = agent.installed;
    object["active"] = agent.id == default_agent;
    // The id "opencode" counts as executable without asking the registry; any other agent must run
    // headless.
    object["executable"] = agent.id == "opencode" || deps.registry.runs_headless(agent.id);
    // The key is left out when no version is known, whereas "workdir" is a key of every object.
    if (agent.version) object["version"] = *agent.version;
    object["workdir"] = text_or_null(deps.workdirs->get(agent.id));
    agents.push_back(std::move(object));
  }
  return lan_reply::json(200, Json{{"agents", std::move(agents)}, {"defaultAgent", default_agent}});
}

HTTPResponse set_default_agent_response(const LanApiDependencies& deps, const HTTPRequest& request) {
  std::optional<std::string> agent;
  if (auto body = lan_reply::parse_object(request.body)) agent = lan_reply::string_member(*body, "agent");
  // A body that does not parse to an object, one without "agent" and one with an empty "agent" all
  // end in this same 400.
  if (!agent || agent->empty()) return lan_reply::error(400, "expected JSON body {\"agent\": \"<id>\"}");
  // The registry returns text only when it refuses, so a value here means failure and the text
  // becomes the 409 message.
  if (std::optional<std::string> refused = deps.registry.set_default_agent(*agent)) {
    return lan_reply::error(409, *refused);
  }
  return lan_reply::json(200, Json{{"success", true}, {"defaultAgent", *agent}});
}

HTTPResponse agent_models_response(const LanApiDependencies& deps, const std::string& id) {
  // The id comes from the request path, so it is held against the catalog before any configuration
  // is looked up for it.
  if (id.empty() || !lan_api::is_catalog_agent(id)) return lan_reply::error(404, "unknown agent");
  AgentConfigDiscovery::AgentProviders config = AgentConfigDiscovery::discover(id);
  // Two notions of the chosen model meet in this reply. "isActive" and "activeModelId" come from
  // the agent's discovered configuration, while "isDefault" and "preferredModelId" come from the
  // default kept by the registry, so they can name different models.
  const std::optional<std::string> preferred_model = deps.registry.default_model(id);
  Json providers = Json::array();
  for (const protocol::Provider& provider : config.providers) {
    Json models = Json::array();
    for (const protocol::Model& model : provider.models) {
      // "isDefault" compares the model id alone; the provider stored with the default is reported
      // separately as "preferredProviderId". Without a stored default it is false for every model.
      models.push_back(Json{{"id", model.id},
                            {"name", model.name},
                            {"available", model.available},
                            {"isActive", model.is_active},
                            {"isDefault", preferred_model.has_value() && model.id == *preferred_model}});
    }
    Json object = Json::object();
    object["id"] = provider.id;
    object["name"] = provider.name;
    if (provider.base_url) object["baseURL"] = *provider.base_url;
    object["models"] = std::move(models);
    providers.push_back(std::move(object));
  }
  const std::optional<std::string> preferred_provider = deps.registry.default_model_provider(id);
  Json reply = Json::object();
  reply["agentId"] = id;
  reply["providers"] = std::move(providers);
  reply["activeModelId"] = text_or_null(config.active_model_id);
  reply["preferredModelId"] = text_or_null(preferred_model);
  reply["preferredProviderId"] = text_or_null(preferred_provider);
  reply["configVersion"] = AgentConfigDiscovery::config_version(id);
  return lan_reply::json(200, reply);
}

HTTPResponse agent_switch_response(const LanApiDependencies& deps, const std::string& id) {
  if (id.empty()) return lan_reply::error(400, "agentId is required");
  // `switch_active_agent` stores the id without any check of its own, so this catalog test is what
  // keeps an unknown id from becoming the active agent. An agent that is in the catalog but not
  // installed passes here, unlike in the "set default" route, whose registry call checks the
  // agent.
  if (!lan_api::is_catalog_agent(id)) return lan_reply::error(404, "unknown agent: " + id);
  if (std::optional<std::string> refused = deps.registry.switch_active_agent(id)) {
    return lan_reply::error(409, *refused);
  }
  return lan_reply::json(200, Json{{"success", true}, {"activeAgent", id}});
}

HTTPResponse set_default_model_response(const LanApiDependencies& deps, const HTTPRequest& request) {
  std::optional<Json> body = lan_reply::parse_object(request.body);
  std::optional<std::string> agent;
  if (body) agent = lan_reply::string_member(*body, "agentId");
  if (!agent || agent->empty()) {
    return lan_reply::error(400, "expected JSON body {\"agentId\": \"...\", \"modelId\": \"...\"}");
  }
  // `agent` can hold a value only if the body was parsed, so `body` needs no second test before it
  // is dereferenced here.
  std::optional<std::string> model = lan_reply::string_member(*body, "modelId");
  std::optional<std::string> provider = lan_reply::string_member(*body, "providerId");
  // Both values may be absent. A request without "modelId" is valid and makes the registry forget
  // the agent's default model.
  if (std::optional<std::string> refused = deps.registry.set_default_model(model, provider, *agent)) {
    return lan_reply::error(409, *refused);
  }
  return lan_reply::json(200, Json{{"success", true},
                                   {"agentId", *agent},
                                   {"modelId", text_or_null(model)},
                                   {"providerId", text_or_null(provider)}});
}

}  // namespace

// Each handler captures its own copy of the shared pointer, so the dependencies object lives as
// long as any handler does. The handlers must not change it, since they run concurrently on
// connection threads.
void register_agent_routes(HTTPAPI& api, Deps deps) {
  api.register_handler(LanRoute::agents, [deps](const RouteMatch&, const HTTPRequest&) {
    return agents_response(*deps);
  });
  api.register_handler(LanRoute::set_default_agent, [deps](const RouteMatch&, const HTTPRequest& r) {
    return set_default_agent_response(*deps, r);
  });
  api.register_handler(LanRoute::agent_models, [deps](const RouteMatch& m, const HTTPRequest&) {
    return agent_models_response(*deps, m.id);
  });
  api.register_handler(LanRoute::agent_switch, [deps](const RouteMatch& m, const HTTPRequest&) {
    return agent_switch_response(*deps, m.id);
  });
  api.register_handler(LanRoute::set_default_model, [deps](const RouteMatch&, const HTTPRequest& r) {
    return set_default_model_response(*deps, r);
  });
}

}  // namespace quorvane
