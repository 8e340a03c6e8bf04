// `EnvironmentBackend` over the core: the setup flags and snapshot in the
// user defaults, the environment checks through the desktop command surface.
// `defaults` and `commands` must outlive the adapter.
#pragma once

#include "desktop/desktop_commands.hpp"
#include "environment/setup_state.hpp"
#include "environment_backend.hpp"
#include "setup/os_summary.hpp"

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

  // The command surface bounds each of these (probe, shell scripts).
  EnvironmentSetup::EnvironmentStatus checkEnvironment() override { return commands_.checkEnvironment().get(); }
  std::vector<EnvironmentSetup::NodeInstallOption> installedNodeVersions(
      const std::optional<std::string>& activeNodePath) override {
    return commands_.installedNodeVersions(activeNodePath).get();
  }
  bool switchNodeDefault(const std::string& version) override { return commands_.switchNodeDefault(version).get(); }
  void saveSetupSnapshot(const EnvironmentSetup::EnvironmentStatus& report) override {
    SetupState::save_snapshot(report, defaults_);
  }
  void setModelTab(const std::string& agentId) override { (void)defaults_.set_string(kModelTabKey, agentId); }
  std::string osSummary() override { return desktop::osSummary().toStdString(); }

  /// The model-provider page's selected tab: "" for General, else an agent id.
  static constexpr const char* kModelTabKey = "quorvane.modelTab";

 private:
  UserDefaults& defaults_;
  DesktopCommands& commands_;
};

}  // namespace quorvane::desktop
