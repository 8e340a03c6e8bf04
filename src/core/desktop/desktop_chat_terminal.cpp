// The chat area's terminals, working folders and folder browsing.
#include <map>

#include "agents/agent_discovery.hpp"
#include "agents/agent_manager.hpp"
#include "agents/agent_terminal_state.hpp"
#include "base/log.hpp"
#include "desktop/desktop_chat_commands.hpp"
#include "protocol/desktop_event_bus.hpp"

namespace quorvane {

// Walks the agent catalog, so the result keeps the catalog's order, and leaves out agents that
// have no terminal state.
std::vector<TerminalAgentStateDTO> DesktopChatCommands::getTerminalState() {
  std::map<std::string, std::string> detected_names;
  if (deps_.discover_agents) {
    // Later entries overwrite earlier ones with the same id, so the last detected name counts.
    for (const DetectedAgent& a : deps_.discover_agents()) detected_names[a.id] = a.name;
  }
  std::vector<TerminalAgentStateDTO> out;
  for (const AgentDefinition& row : AgentDiscovery::catalog()) {
    std::shared_ptr<AgentTerminalState> state = deps_.agents->terminal_state(row.id);
    if (!state) continue;
    TerminalAgentStateDTO dto;
    dto.agentId = state->agent_id();
    auto name = detected_names.find(row.id);
    // The detected name is preferred; the catalog's name fills in when the agent was not detected
    // or no discovery function was given.
    dto.agentName = name != detected_names.end() ? name->second : row.name;
    // Numbering restarts for each agent: three lines get 0, 1 and 2. It is the place in the
    // current output, not a lasting id, so numbers start over once the output is cleared.
    std::int64_t position = 0;
    for (const OutputLine& line : state->output_lines()) {
      dto.outputLines.push_back(TerminalLineDTO{position++, line.text, std::string(raw_value(line.type))});
    }
    dto.status = std::string(raw_value(state->status()));
    out.push_back(std::move(dto));
  }
  return out;
}

void DesktopChatCommands::clearTerminal(const std::string& agent_id) {
  if (std::shared_ptr<AgentTerminalState> state = deps_.agents->terminal_state(agent_id)) state->clear_output();
  // Posted even when the agent has no terminal state and nothing was cleared.
  deps_.events->post(DesktopEvent::terminalUpdated);
}

std::optional<std::string> DesktopChatCommands::getAgentWorkdir(const std::string& agent_id) {
  return deps_.workdirs->get(agent_id);
}

// Returns the folder in force after the call, which need not be the one asked for: after a refusal
// or a failed save it is the stored one. A caller learns whether its path was taken by looking at
// the result.
std::optional<std::string> DesktopChatCommands::setAgentWorkdir(const std::string& agent_id,
                                                                const std::optional<std::string>& path) {
  // "workdirs.json" is the folder owner's to write.
  if (!refusal().empty()) return deps_.workdirs->get(agent_id);
  auto stored = deps_.workdirs->set(agent_id, path);
  if (!stored) {
    // Not saved, so not taken: the folder in force is returned.
    log::warning("desktop", stored.error());
    return deps_.workdirs->get(agent_id);
  }
  return stored.value();
}

FolderBrowser::RootsInfo DesktopChatCommands::browseRoots() { return FolderBrowser::roots(); }

Expected<FolderBrowser::BrowseResult, FolderBrowser::BrowseError> DesktopChatCommands::browseFolder(
    const std::optional<std::string>& path) {
  return FolderBrowser::browse(path, std::nullopt, 0);
}

}  // namespace quorvane
