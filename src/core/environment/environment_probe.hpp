// The environment report: one login-shell probe script that prints which
// Node.js, npm, NVM and Python the user's shell finds, plus a forced
// detection of the agent tools, reduced to an `EnvironmentStatus` with the
// install methods of each agent tool. Nothing here throws or reports an
// error: whatever cannot be found is reported as not installed.
// Stateless; every function may be called from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "environment/environment_status.hpp"
#include "environment/node_contracts.hpp"

namespace quorvane {
class AgentDiscovery;
}

namespace quorvane::EnvironmentSetup {

/// A Node.js installation is compatible with the agent tools from this major on.
inline constexpr int kMinNodeMajor = node_contracts::kMinCompatibleNodeMajor;

/// The probe's output: key to non-empty, trimmed value.
using ProbeValues = std::map<std::string, std::string>;

/// The probe script (without the preamble). It prints "KEY=value" lines for
/// NODE_PATH, NODE_VER, NPM_PATH, NPM_VER, NVM_PATH, NVM_VER, NVM_DIR,
/// PY_PATH and PY_VER, in that order.
std::string_view probe_script();

/// Parses the probe's output: lines split at line feeds; the key is the text
/// before a line's first "=", the value the rest trimmed of white space and
/// line breaks. Lines without "=" and empty values are skipped; a later line
/// replaces an earlier one with the same key.
ProbeValues parse_probe_output(std::string_view output);

/// Runs the probe in the login shell (25 s limit). Empty when the shell could
/// not be started or ran out of time; the exit status is not looked at.
ProbeValues probe_environment();

/// The major number of a version text ("v22.12.0" → 22, " vv22 " → 22);
/// nothing for "lts", "x22", an empty text or an overflowing number.
std::optional<int> node_major(std::string_view version);

/// The install methods of `agent_id` in table order, with `blocked` filled in
/// from the Node.js major and whether Python is installed; empty for an
/// agent without a row.
std::vector<InstallMethod> install_methods(std::string_view agent_id, std::optional<int> major,
                                          bool python_installed);

/// One catalog agent as the report needs it.
struct AgentCatalogRow {
  std::string id;
  std::string name;
};

/// One detected agent tool.
struct AgentDetection {
  std::string id;
  bool installed = false;
  std::optional<std::string> version;
  std::optional<std::string> path;
};

/// Builds the report from the probe's values, the agent catalog (in its
/// order) and the detection's records (the first record per id counts;
/// records whose id is not in the catalog are ignored).
EnvironmentStatus build_report(const ProbeValues& values, const std::vector<AgentCatalogRow>& catalog,
                               const std::vector<AgentDetection>& detected);

/// The whole report: the probe, then a forced detection of the agent tools
/// through `discovery`. Blocks for up to the probe's limit plus one detection
/// scan; stores nothing.
EnvironmentStatus check(AgentDiscovery& discovery);

}  // namespace quorvane::EnvironmentSetup
