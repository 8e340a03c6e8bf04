// What the desktop needs of the core's environment side: the first-run
// setup flags and snapshot, the environment checks the setup wizard runs
// and the environment card's install tasks. Calls are synchronous and may
// block (a file, a login shell); callable from any thread, so the desktop
// calls them through `offMain`. `CoreEnvironmentBackend` forwards to the
// core; tests use a recording fake.
#pragma once

#include <QObject>

#include <optional>
#include <string>
#include <vector>

#include "environment/environment_status.hpp"
#include "environment/install_tasks.hpp"
#include "environment/node_versions.hpp"

namespace quorvane::desktop {

// A QObject only so that QML can hand it, typed, to the controllers that use
// it; it has no properties, signals or thread affinity that matter.
class EnvironmentBackend : public QObject {
  Q_OBJECT

 public:
  virtual ~EnvironmentBackend() = default;
  /// Setup was completed once.
  virtual bool isSetupCompleted() = 0;
  /// Neither completed nor skipped: the wizard opens at launch.
  virtual bool shouldShowSetupOnLaunch() = 0;
  virtual void markSetupCompleted() = 0;
  virtual void markSetupSkipped() = 0;

  // --- Environment card: checks and install tasks ---------------------------
  // Each may block for seconds (a login-shell probe, a release index fetch);
  // call them off the GUI thread. A task that started reports its lines and
  // its end as "env-setup-log" and "env-setup-done" events under its task id.

  /// The login-shell probe and a fresh agent scan; never fails (a tool that
  /// cannot be found is reported as not installed).
  virtual EnvironmentSetup::EnvironmentStatus checkEnvironment() = 0;
  /// The installable Node.js versions, newest major first (never empty).
  virtual std::vector<EnvironmentSetup::NodeVersionOption> nodeVersions() = 0;
  /// Each returns true when its task started; false when nothing started
  /// (no script, the same task still running), in which case no event
  /// follows.
  virtual bool installNvm() = 0;
  /// `started`, or why nothing started (a refused version among others); no
  /// event follows a task that did not start.
  virtual EnvironmentSetup::TaskStart installNode(const std::string& version) = 0;
  virtual bool installAgentCli(const std::string& agentId, const std::string& methodId) = 0;
  virtual bool updateAgentCli(const std::string& agentId) = 0;

  // --- Setup wizard: Node.js default, snapshot, model tab ----------------------
  /// The installed Node.js versions, the active one first.
  virtual std::vector<EnvironmentSetup::NodeInstallOption> installedNodeVersions(
      const std::optional<std::string>& activeNodePath) = 0;
  /// Makes `version` NVM's default; true when the switch succeeded.
  virtual bool switchNodeDefault(const std::string& version) = 0;
  /// Stores the snapshot of `report` taken now.
  virtual void saveSetupSnapshot(const EnvironmentSetup::EnvironmentStatus& report) = 0;
  /// Remembers the agent whose tab the model-provider page opens on.
  virtual void setModelTab(const std::string& agentId) = 0;
  /// The operating-system line of the check step (reads small files).
  virtual std::string osSummary() = 0;
};

}  // namespace quorvane::desktop
