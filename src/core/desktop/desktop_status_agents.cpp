// The status area's agent and model operations.
#include "agents/agent_config_discovery.hpp"
#include "agents/agent_discovery.hpp"
#include "agents/agent_manager.hpp"
#include "desktop/desktop_status_commands.hpp"
#include "protocol/desktop_event_bus.hpp"

namespace quorvane {

// Success and failure both come back as text, so a caller detects success by comparing the result
// with the id it passed.
std::string DesktopStatusCommands::setDefaultAgent(const std::string& agent_id) {
  // "config.json" is the folder owner's to write.
  if (std::string refused = refusal(); !refused.empty()) return refused;
  // A filled optional here means failure. Returning at this point keeps both events from being
  // posted for a change that did not happen.
  if (std::optional<AgentManagerError> refused = deps_.agents->set_default_agent(agent_id)) {
    return refused->message();
  }
  // The registry has published the new default agent on this thread; the
  // events follow, delivered later.
  deps_.events->post(DesktopEvent::activeAgentChanged, ActiveAgentChange{agent_id});
  // Posted after the registry has changed, so a listener that reads the agents again finds the new
  // default.
  deps_.events->post(DesktopEvent::refreshAgents);
  return agent_id;
}

std::string DesktopStatusCommands::getActiveAgentId() { return deps_.agents->active_agent_id(); }

// Unlike `setDefaultAgent`, an empty string means success here, and any text is the reason for
// failure.
std::string DesktopStatusCommands::switchActiveAgent(const std::string& agent_id) {
  if (std::string refused = refusal(); !refused.empty()) return refused;
  if (Status saved = deps_.agents->switch_active_agent(agent_id); !saved) return saved.message();
  return {};
}

// The result joins two origins: providers, models and the active model come from the agent's own
// configuration, the preferred model and provider from the registry. Both are read anew at each
// call.
Expected<AgentModelsInfo, DesktopStatusCommands::CommandError> DesktopStatusCommands::getAgentModels(const std::string& agent_id) {
  // Checked first, so no configuration is read for an id that the catalog does not know.
  if (AgentDiscovery::definition(agent_id) == nullptr) return CommandError::unknownAgent;
  AgentConfigDiscovery::AgentProviders found = AgentConfigDiscovery::discover(agent_id);
  std::optional<std::string> preferred_model = deps_.agents->default_model(agent_id);
  std::optional<std::string> preferred_provider = deps_.agents->default_model_provider(agent_id);
  AgentModelsInfo info;
  info.agentId = agent_id;
  for (const protocol::Provider& p : found.providers) {
    ProviderInfo provider{p.id, p.name, {}, p.base_url};
    for (const protocol::Model& m : p.models) {
      // Without a preferred model no entry is the default. The match uses the model id alone: if
      // two providers both list "m1" and "m1" is preferred, both entries get `isDefault`, and
      // `preferredProviderId` is what tells them apart.
      provider.models.push_back(
          ProviderModel{m.id, m.name, m.available, m.is_active, preferred_model.has_value() && *preferred_model == m.id});
    }
    // Moved only once its models are complete; `provider` is not used again in this pass.
    info.providers.push_back(std::move(provider));
  }
  info.activeModelId = found.active_model_id;
  info.preferredModelId = preferred_model;
  info.preferredProviderId = preferred_provider;
  return info;
}

std::string DesktopStatusCommands::setDefaultModel(const std::string& agent_id,
                                                   const std::optional<std::string>& model_id,
                                                   const std::optional<std::string>& provider_id) {
  if (std::string refused = refusal(); !refused.empty()) return refused;
  // The registry takes the agent id last, while this method takes it first. An empty `model_id` is
  // passed on as it is, which forgets the default.
  if (Status saved = deps_.agents->set_default_model(model_id, provider_id, agent_id); !saved) return saved.message();
  return {};
}

}  // namespace quorvane
