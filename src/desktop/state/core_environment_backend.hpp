// `EnvironmentBackend` over the core's setup flags in the user defaults and
// the command surface's environment operations (each waits for its future,
// so call them off the GUI thread). `defaults` and `commands` must outlive
// the adapter.
#pragma once

#include "desktop/desktop_commands.hpp"
#include "environment/setup_state.hpp"
#include "environment_backend.hpp"

namespace quorvane::desktop {

class CoreEnvironmentBackend final : public EnvironmentBackend {
 public:
  explicit CoreEnvironmentBackend(UserDefaults& defaults = UserDefaults::standard(),
                                  DesktopCommands& commands = DesktopCommands::shared())
      : defaults_(defaults), commands_(commands) {}

  bool isSetupCompleted() override { return SetupState::is_completed(defaults_); }
  bool shouldShowSetupOnLaunch() override { return SetupState::should_show_on_launch(defaults_); }
  void markSetupCompleted() override { SetupState::mark_completed(defaults_); }
  void markSetupSkipped() override { SetupState::mark_skipped(defaults_); }

  // --- Environment card: checks and install tasks ---------------------------
  EnvironmentSetup::EnvironmentStatus checkEnvironment() override { return commands_.checkEnvironment().get(); }
  std::vector<EnvironmentSetup::NodeVersionOption> nodeVersions() override {
    return commands_.getNodeVersions().get();
  }
  bool installNvm() override { return commands_.installNvm().get() == EnvironmentSetup::TaskStart::started; }
  bool installNode(const std::string& version) override {
    return commands_.installNode(version).get() == EnvironmentSetup::TaskStart::started;
  }
  bool installAgentCli(const std::string& agentId, const std::string& methodId) override {
    return commands_.installAgentCli(agentId, methodId).get();
  }
  bool updateAgentCli(const std::string& agentId) override { return commands_.updateAgentCli(agentId).get(); }

 private:
  UserDefaults& defaults_;
  DesktopCommands& commands_;
};

}  // namespace quorvane::desktop
