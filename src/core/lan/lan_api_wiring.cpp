// The LAN API's view of the agent registry: a thin adapter from the real
// registry to `LanAgentRegistry`.
#include "agents/agent_manager.hpp"
#include "lan/lan_api.hpp"

namespace quorvane {

// Each function holds `manager` by reference, so the manager must outlive the returned registry
// and every copy of its functions. The setters report failure as a message and success as no
// value.
LanAgentRegistry lan_agent_registry(AgentManager& manager) {
  LanAgentRegistry r;
  r.default_agent_id = [&manager] { return manager.default_agent_id(); };
  r.set_default_agent = [&manager](const std::string& id) -> std::optional<std::string> {
    // Here a value means refusal, the reverse of the Status results below, where a false value
    // means failure. Swapping the tests would report successes as errors.
    if (std::optional<AgentManagerError> refused = manager.set_default_agent(id)) return refused->message();
    return std::nullopt;
  };
  r.switch_active_agent = [&manager](const std::string& id) -> std::optional<std::string> {
    if (Status saved = manager.switch_active_agent(id); !saved) return saved.message();
    return std::nullopt;
  };
  r.default_model = [&manager](const std::string& id) { return manager.default_model(id); };
  r.default_model_provider = [&manager](const std::string& id) { return manager.default_model_provider(id); };
  r.set_default_model = [&manager](const std::optional<std::string>& model, const std::optional<std::string>& provider,
                                   const std::string& agent) -> std::optional<std::string> {
    if (Status saved = manager.set_default_model(model, provider, agent); !saved) return saved.message();
    return std::nullopt;
  };
  // An agent counts as headless when the manager has a provider object for it.
  r.runs_headless = [&manager](const std::string& id) { return manager.provider(id) != nullptr; };
  r.terminal_state = [&manager](const std::string& id) { return manager.terminal_state(id); };
  return r;
}

}  // namespace quorvane
