// The environment area: each operation runs its one call of the environment
// service on the caller's thread.
#include "desktop/desktop_environment_commands.hpp"

#include <exception>

#include "base/log.hpp"
#include "environment/environment_probe.hpp"

namespace quorvane {

namespace {

/// Runs `work`; an exception is logged and becomes `fallback`.
template <typename T, typename F>
T guarded(F work, T fallback) {
  // The work runs before this function returns, which is why callers may hand in lambdas that
  // capture their parameters by reference.
  try {
    return work();
  } catch (const std::exception& e) {
    log::error("desktop", std::string("environment operation failed: ") + e.what());
  } catch (...) {
    // Catches thrown values that do not derive from std::exception; they carry no message to log.
    log::error("desktop", "environment operation failed");
  }
  return fallback;
}

}  // namespace

using namespace EnvironmentSetup;

EnvironmentStatus DesktopEnvironmentCommands::checkEnvironment() {
  // After a failure the caller gets a value-initialized status, and only the log tells that apart
  // from a real result.
  return guarded([this] { return check(discovery_); }, EnvironmentStatus{});
}

std::vector<NodeVersionOption> DesktopEnvironmentCommands::getNodeVersions() {
  // The fallback list is an argument, so it is built on each call, even when the fetch succeeds.
  return guarded([] { return fetch_node_versions(); }, fallback_node_versions());
}

std::vector<NodeInstallOption> DesktopEnvironmentCommands::installedNodeVersions(
    const std::optional<std::string>& active_node_path) {
  return guarded([&] { return installed_node_versions(active_node_path); }, std::vector<NodeInstallOption>{});
}

bool DesktopEnvironmentCommands::switchNodeDefault(const std::string& version) {
  // False stands for both a failed switch and an exception; only the exception is logged here.
  return guarded([&] { return tasks_.switch_node_default(version); }, false);
}

TaskStart DesktopEnvironmentCommands::installNvm() {
  // Only `started` promises a later "env-setup-done", so the fallback has to be one of the other
  // values, or a caller would wait for an end that never comes.
  return guarded([this] { return tasks_.install_nvm("nvm"); }, TaskStart::noScript);
}

TaskStart DesktopEnvironmentCommands::installNode(const std::string& version) {
  return guarded([&] { return tasks_.install_node(version, "node"); }, TaskStart::noScript);
}

TaskStart DesktopEnvironmentCommands::installAgentCli(const std::string& agent_id, const std::string& method_id) {
  return guarded([&] { return tasks_.install_agent_cli(agent_id, method_id); }, TaskStart::noScript);
}

TaskStart DesktopEnvironmentCommands::updateAgentCli(const std::string& agent_id) {
  return guarded([&] { return tasks_.update_agent_cli(agent_id); }, TaskStart::noScript);
}

}  // namespace quorvane
