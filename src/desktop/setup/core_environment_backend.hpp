// `EnvironmentBackend` over the core: the setup flags and snapshot in the
// user defaults, the checks and install tasks through the desktop command
// surface's environment area (synchronous; call them off the GUI thread).
// `defaults` and `environment` must outlive the adapter.
#pragma once

#include "desktop/desktop_environment_commands.hpp"
#include "environment/setup_state.hpp"
#include "state/environment_backend.hpp"
#include "setup/os_summary.hpp"

namespace quorvane::desktop {

class CoreEnvironmentBackend final : public EnvironmentBackend {
 public:
  CoreEnvironmentBackend(UserDefaults& defaults, DesktopEnvironmentCommands& environment)
      : defaults_(defaults), environment_(environment) {}

  bool isSetupCompleted() override { return SetupState::is_completed(defaults_); }
  bool shouldShowSetupOnLaunch() override { return SetupState::should_show_on_launch(defaults_); }
  void markSetupCompleted() override { SetupState::mark_completed(defaults_); }
  void markSetupSkipped() override { SetupState::mark_skipped(defaults_); }

  // The command surface bounds each of these (probe, shell scripts).
  EnvironmentSetup::EnvironmentStatus checkEnvironment() override { return environment_.checkEnvironment(); }

  // --- Environment card: install tasks -----------------------------------------
  std::vector<EnvironmentSetup::NodeVersionOption> nodeVersions() override { return environment_.getNodeVersions(); }
  bool installNvm() override { return environment_.installNvm() == EnvironmentSetup::TaskStart::started; }
  EnvironmentSetup::TaskStart installNode(const std::string& version) override {
    return environment_.installNode(version);
  }
  bool installAgentCli(const std::string& agentId, const std::string& methodId) override {
    return environment_.installAgentCli(agentId, methodId) == EnvironmentSetup::TaskStart::started;
  }
  bool updateAgentCli(const std::string& agentId) override {
    return environment_.updateAgentCli(agentId) == EnvironmentSetup::TaskStart::started;
  }

  // --- Setup wizard: Node.js default, snapshot, model tab -----------------------
  std::vector<EnvironmentSetup::NodeInstallOption> installedNodeVersions(
      const std::optional<std::string>& activeNodePath) override {
    return environment_.installedNodeVersions(activeNodePath);
  }
  bool switchNodeDefault(const std::string& version) override { return environment_.switchNodeDefault(version); }
  void saveSetupSnapshot(const EnvironmentSetup::EnvironmentStatus& report) override {
    SetupState::save_snapshot(report, defaults_);
  }
  void setModelTab(const std::string& agentId) override { (void)defaults_.set_string(kModelTabKey, agentId); }
  std::string osSummary() override { return desktop::osSummary().toStdString(); }

  /// The model-provider page's selected tab: "" for General, else an agent id.
  static constexpr const char* kModelTabKey = "quorvane.modelTab";

 private:
  UserDefaults& defaults_;
  DesktopEnvironmentCommands& environment_;
};

}  // namespace quorvane::desktop
