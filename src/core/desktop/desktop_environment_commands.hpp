// The desktop's environment and setup area: checking the computer, listing
// and switching Node.js versions, and starting the install and update tasks.
//
// Threading: every operation is synchronous and may be called from any
// thread, several at once; the desktop calls them off its GUI thread. The
// check and the version lists block for their probes (the check up to 25 s
// plus a forced agent scan), `switchNodeDefault` until its script ends. The
// installs only start a task and return at once; the task's lines and its
// end arrive as the desktop events "env-setup-log" and "env-setup-done"
// under its task id ("nvm", "node", "cli:<agent>", "cli-upd:<agent>"). A
// second start of a task id that still runs is refused (`alreadyRunning`)
// and starts nothing. The tasks belong to this object: destroying it (or
// `stopTasks`) ends every running task's script and joins its thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "environment/environment_status.hpp"
#include "environment/install_tasks.hpp"
#include "environment/node_versions.hpp"

namespace quorvane {

class AgentDiscovery;
class DesktopEventBus;

class DesktopEnvironmentCommands {
 public:
  using TaskStart = EnvironmentSetup::TaskStart;

  /// `discovery` serves the check and the tasks post their events on `bus`;
  /// both must outlive this object.
  DesktopEnvironmentCommands(AgentDiscovery& discovery, const DesktopEventBus& bus)
      : discovery_(discovery), tasks_(bus) {}
  /// Stops and joins the running tasks.
  ~DesktopEnvironmentCommands() = default;
  DesktopEnvironmentCommands(const DesktopEnvironmentCommands&) = delete;
  DesktopEnvironmentCommands& operator=(const DesktopEnvironmentCommands&) = delete;

  /// The login-shell probe and a forced agent scan.
  EnvironmentSetup::EnvironmentStatus checkEnvironment();
  /// The installable versions from the release index, else the fallback list.
  std::vector<EnvironmentSetup::NodeVersionOption> getNodeVersions();
  std::vector<EnvironmentSetup::NodeInstallOption> installedNodeVersions(
      const std::optional<std::string>& active_node_path);
  /// True when the switch script exited with status 0.
  bool switchNodeDefault(const std::string& version);
  /// How the start went: only `started` is followed by "env-setup-done".
  TaskStart installNvm();
  TaskStart installNode(const std::string& version);
  TaskStart installAgentCli(const std::string& agent_id, const std::string& method_id);
  TaskStart updateAgentCli(const std::string& agent_id);

  /// Ends every running task (each still reports "env-setup-done", as
  /// failed) and joins their threads; later starts are refused (`stopped`).
  void stopTasks() { tasks_.stop(); }
  /// Task threads started and not yet joined.
  std::size_t taskThreadCount() const { return tasks_.thread_count(); }

 private:
  AgentDiscovery& discovery_;
  EnvironmentSetup::InstallTasks tasks_;
};

}  // namespace quorvane
