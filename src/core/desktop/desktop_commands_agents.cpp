// The command surface's agent, terminal and model operations.
#include "agents/agent_config_discovery.hpp"
#include "agents/agent_discovery.hpp"
#include "agents/agent_manager.hpp"
#include "agents/agent_terminal_state.hpp"
#include "base/notification_center.hpp"
#include "desktop/desktop_commands.hpp"
#include "protocol/desktop_event_bus.hpp"

namespace quorvane {

// Returns a string in both cases: the agent's id on success, the refusal's message otherwise. A
// caller tells them apart by comparing the result with the id it passed.
std::string DesktopCommands::setDefaultAgent(const std::string& agent_id) {
  // The optional holds an error, so a value means failure. Returning here keeps the notifications
  // below from announcing a change that did not take place.
  if (std::optional<AgentManagerError> refused = services_.agents->set_default_agent(agent_id)) {
    return refused->message();
  }
  // Sent only after the manager took the new default, so an observer that reads it back sees the
  // change. The id is stored in the std::any as a std::string, and a receiver must cast to exactly
  // that type.
  Notification n{std::string(AgentManager::kActiveAgentDidChange), {{"agentId", std::any(agent_id)}}};
  NotificationCenter::default_center().post(n);
  DesktopEventBus::shared().post(DesktopEvent::activeAgentChanged, std::any(agent_id));
  DesktopEventBus::shared().post(DesktopEvent::refreshAgents);
  return agent_id;
}

// Joins three sources by agent id: the catalog gives the order, the manager the live output and
// status, and discovery the display name.
std::vector<TerminalAgentStateDTO> DesktopCommands::getTerminalState() {
  std::map<std::string, std::string> detected_names;
  if (services_.discover_agents) {
    for (const DetectedAgent& a : services_.discover_agents()) detected_names[a.id] = a.name;
  }
  std::vector<TerminalAgentStateDTO> out;
  for (const AgentDefinition& row : AgentDiscovery::catalog()) {
    std::shared_ptr<AgentTerminalState> state = services_.agents->terminal_state(row.id);
    if (!state) continue;
    TerminalAgentStateDTO dto;
    dto.agentId = state->agent_id();
    auto name = detected_names.find(row.id);
    dto.agentName = name != detected_names.end() ? name->second : row.name;
    // Counts within one agent only, so each agent's lines start at 0.
    std::int64_t position = 0;
    for (const OutputLine& line : state->output_lines()) {
      dto.outputLines.push_back(TerminalLineDTO{position++, line.text, std::string(raw_value(line.type))});
    }
    dto.status = std::string(raw_value(state->status()));
    out.push_back(std::move(dto));
  }
  return out;
}

std::string DesktopCommands::getActiveAgentId() { return services_.agents->active_agent_id(); }

void DesktopCommands::switchActiveAgent(const std::string& agent_id) { services_.agents->switch_active_agent(agent_id); }

void DesktopCommands::clearTerminal(const std::string& agent_id) {
  if (std::shared_ptr<AgentTerminalState> state = services_.agents->terminal_state(agent_id)) state->clear_output();
  // Goes out whether or not a terminal state was found for the id.
  DesktopEventBus::shared().post(DesktopEvent::terminalUpdated);
}

// Combines what discovery finds in the agent's configuration with the preferences kept by the
// agent manager. Active values come from the former and preferred ones from the latter, so the two
// may name different models.
Expected<AgentModelsInfo, DesktopCommands::CommandError> DesktopCommands::getAgentModels(const std::string& agent_id) {
  // Checked first, so an id outside the catalog ends here and no discovery runs for it.
  if (AgentDiscovery::definition(agent_id) == nullptr) return CommandError::unknownAgent;
  AgentConfigDiscovery::AgentProviders found = AgentConfigDiscovery::discover(agent_id);
  std::optional<std::string> preferred_model = services_.agents->default_model(agent_id);
  std::optional<std::string> preferred_provider = services_.agents->default_model_provider(agent_id);
  AgentModelsInfo info;
  info.agentId = agent_id;
  for (const protocol::Provider& p : found.providers) {
    // The third value is the model list, left empty here and filled by the loop below.
    ProviderInfo provider{p.id, p.name, {}, p.base_url};
    for (const protocol::Model& m : p.models) {
      // The last flag marks the preferred model and compares model ids alone. With "m1" preferred,
      // an "m1" under two providers is marked in both; the preferred provider is reported
      // separately in preferredProviderId. Without a preference no model is marked.
      provider.models.push_back(
          ProviderModel{m.id, m.name, m.available, m.is_active, preferred_model.has_value() && *preferred_model == m.id});
    }
    info.providers.push_back(std::move(provider));
  }
  info.activeModelId = found.active_model_id;
  // Passed on as stored, without checking that the model is among those listed above.
  info.preferredModelId = preferred_model;
  info.preferredProviderId = preferred_provider;
  return info;
}

void DesktopCommands::setDefaultModel(const std::string& agent_id, const std::optional<std::string>& model_id,
                                      const std::optional<std::string>& provider_id) {
  // The manager takes the agent id last, whereas this method takes it first.
  services_.agents->set_default_model(model_id, provider_id, agent_id);
}

}  // namespace quorvane
