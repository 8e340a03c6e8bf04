/*
 * Gathers the shell probe's values, a forced agent scan and the agent catalog, and copies the last
 * two into plain rows so that build_report needs no access to the discovery object.
 */
#include "agents/agent_discovery.hpp"
#include "environment/environment_probe.hpp"

namespace quorvane::EnvironmentSetup {

EnvironmentStatus check(AgentDiscovery& discovery) {
  ProbeValues values = probe_environment();
  std::vector<AgentDetection> detected;
  for (const DetectedAgent& d : discovery.discover(/*force=*/true)) {
    detected.push_back(AgentDetection{d.id, d.installed, d.version, d.path});
  }
  std::vector<AgentCatalogRow> catalog;
  for (const AgentDefinition& row : AgentDiscovery::catalog()) catalog.push_back(AgentCatalogRow{row.id, row.name});
  return build_report(values, catalog, detected);
}

}  // namespace quorvane::EnvironmentSetup
