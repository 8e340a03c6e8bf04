/*
 * Sorts an environment report into the wizard phase to show, and serves agent details from a fixed
 * table. The phase depends only on the report passed in, so a changed environment needs a new
 * report and another call.
 */
#include "environment/setup_wizard_model.hpp"

namespace quorvane {

namespace SetupWizardModel {

Phase evaluate(const EnvironmentSetup::EnvironmentStatus& report) {
  // Node.js is judged before the agents, so an installed agent beside an incompatible Node.js
  // still gives needNode.
  if (!report.node.installed || !report.node.compatible) return Phase::needNode;
  for (const auto& a : report.agents) {
    if (a.installed) return Phase::ready;
  }
  return Phase::needAgents;
}

}  // namespace SetupWizardModel

const std::map<std::string, AgentInstallInfo, std::less<>>& AgentInstallInfo::table() {
  static const std::map<std::string, AgentInstallInfo, std::less<>> rows = {
      {"opencode", {"opencode", "OpenCode", "https://opencode.ai/docs"}},
      {"claude-code", {"claude-code", "Claude Code", "https://docs.anthropic.com/en/docs/claude-code/overview"}},
      {"codex", {"codex", "Codex CLI", "https://github.com/openai/codex"}},
      {"pi", {"pi", "pi", "https://www.npmjs.com/package/@earendil-works/pi-coding-agent"}},
  };
  return rows;
}

std::optional<AgentInstallInfo> AgentInstallInfo::get(std::string_view agent_id) {
  const auto& rows = table();
  // The std::less<> comparator lets the lookup take the string_view without building a
  // std::string.
  auto it = rows.find(agent_id);
  if (it == rows.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> AgentInstallInfo::recommended_command(const EnvironmentSetup::AgentCliStatus& status) {
  for (const auto& m : status.methods) {
    if (m.recommended) return m.display;
  }
  // This check must come before front(), which is undefined on an empty vector.
  if (status.methods.empty()) return std::nullopt;
  return status.methods.front().display;
}

}  // namespace quorvane
