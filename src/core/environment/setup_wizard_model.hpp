// What the first-run setup wizard has to show, reduced from an environment
// report, and the fixed table of the four agent tools' display names and
// documentation links with the install command to suggest for one tool.
// Pure functions over immutable data; callable from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "environment/environment_status.hpp"

namespace quorvane {

namespace SetupWizardModel {

enum class Phase { needNode, needAgents, ready };

/// `needNode` when Node.js is missing or not compatible; else `ready` when at
/// least one agent tool is installed; else `needAgents`.
Phase evaluate(const EnvironmentSetup::EnvironmentStatus& report);

}  // namespace SetupWizardModel

/// One agent tool's display name and documentation link.
struct AgentInstallInfo {
  std::string id;
  std::string name;
  std::string documentationURL;

  bool operator==(const AgentInstallInfo&) const = default;

  /// The four rows, by agent id (built once, never changed).
  static const std::map<std::string, AgentInstallInfo, std::less<>>& table();
  /// The row of `agent_id`; nothing for any other text.
  static std::optional<AgentInstallInfo> get(std::string_view agent_id);
  /// The `display` of the first recommended method, else of the first
  /// method; nothing when there are no methods. `blocked` plays no part.
  static std::optional<std::string> recommended_command(const EnvironmentSetup::AgentCliStatus& status);
};

}  // namespace quorvane
