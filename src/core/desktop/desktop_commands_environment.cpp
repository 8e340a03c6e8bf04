// The command surface's environment operations: each hands one call of the
// environment service to a thread of its own and returns its future.
#include <exception>

#include "base/log.hpp"
#include "desktop/desktop_commands.hpp"
#include "environment/environment_probe.hpp"

namespace quorvane {

namespace {

/// Runs `work` on a thread of its own; an exception becomes `fallback`.
template <typename T, typename F>
std::future<T> off_main(F work, T fallback) {
  // std::launch::async gives the work a thread at once instead of deferring it to get(). The
  // returned future's destructor blocks until that thread ends, so a caller that drops the future
  // waits for the whole operation.
  return std::async(std::launch::async, [work = std::move(work), fallback = std::move(fallback)]() -> T {
    try {
      return work();
    } catch (const std::exception& e) {
      log::error("desktop", std::string("environment operation failed: ") + e.what());
    } catch (...) {
      log::error("desktop", "environment operation failed");
    }
    // Reached after either handler, so get() yields the fallback and never rethrows what the work
    // threw.
    return fallback;
  });
}

}  // namespace

using namespace EnvironmentSetup;

std::future<EnvironmentStatus> DesktopCommands::checkEnvironment() {
  return off_main([] { return check(); }, EnvironmentStatus{});
}

std::future<std::vector<NodeVersionOption>> DesktopCommands::getNodeVersions() {
  // The fallback list is built on the caller's thread before the launch, even when the fetch then
  // succeeds.
  return off_main([] { return fetch_node_versions(); }, fallback_node_versions());
}

std::future<std::vector<NodeInstallOption>> DesktopCommands::installedNodeVersions(
    const std::optional<std::string>& active_node_path) {
  // Captured by value: the caller's string may be gone before the thread reads it.
  return off_main([active_node_path] { return installed_node_versions(active_node_path); },
                  std::vector<NodeInstallOption>{});
}

std::future<bool> DesktopCommands::switchNodeDefault(const std::string& version) {
  return off_main([version] { return switch_node_default(version); }, false);
}

std::future<TaskStart> DesktopCommands::installNvm() {
  // A throw and a returned noScript look the same to the caller; only the log tells them apart.
  return off_main([] { return install_nvm("nvm"); }, TaskStart::noScript);
}

std::future<TaskStart> DesktopCommands::installNode(const std::string& version) {
  return off_main([version] { return install_node(version, "node"); }, TaskStart::noScript);
}

std::future<bool> DesktopCommands::installAgentCli(const std::string& agent_id, const std::string& method_id) {
  // Every start result other than started becomes false, as does an exception.
  return off_main([agent_id, method_id] { return install_agent_cli(agent_id, method_id) == TaskStart::started; },
                  false);
}

std::future<bool> DesktopCommands::updateAgentCli(const std::string& agent_id) {
  return off_main([agent_id] { return update_agent_cli(agent_id) == TaskStart::started; }, false);
}

}  // namespace quorvane
