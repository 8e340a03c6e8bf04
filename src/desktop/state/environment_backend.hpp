// What the desktop needs of the core's environment side: the first-run
// setup flags, and the environment card's checks and install tasks. Calls are synchronous and may read a file; callable
// from any thread. `CoreEnvironmentBackend` forwards to the core; tests use a
// recording fake.
#pragma once

#include <string>
#include <vector>

#include "environment/environment_status.hpp"
#include "environment/node_versions.hpp"

namespace quorvane::desktop {

class EnvironmentBackend {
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

  /// The full environment report; a tool that cannot be found is missing.
  virtual EnvironmentSetup::EnvironmentStatus checkEnvironment() = 0;
  /// The installable Node.js versions, newest major first (never empty).
  virtual std::vector<EnvironmentSetup::NodeVersionOption> nodeVersions() = 0;
  /// Each returns true when its task started; false when nothing started
  /// (no script, a refused version, the same task still running), in which
  /// case no event follows.
  virtual bool installNvm() = 0;
  virtual bool installNode(const std::string& version) = 0;
  virtual bool installAgentCli(const std::string& agentId, const std::string& methodId) = 0;
  virtual bool updateAgentCli(const std::string& agentId) = 0;
};

}  // namespace quorvane::desktop
