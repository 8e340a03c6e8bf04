// `EnvironmentBackend` over the core's setup flags in the user defaults.
// `defaults` must outlive the adapter.
#pragma once

#include "environment/setup_state.hpp"
#include "environment_backend.hpp"

namespace quorvane::desktop {

class CoreEnvironmentBackend final : public EnvironmentBackend {
 public:
  explicit CoreEnvironmentBackend(UserDefaults& defaults = UserDefaults::standard()) : defaults_(defaults) {}

  bool isSetupCompleted() override { return SetupState::is_completed(defaults_); }
  bool shouldShowSetupOnLaunch() override { return SetupState::should_show_on_launch(defaults_); }
  void markSetupCompleted() override { SetupState::mark_completed(defaults_); }
  void markSetupSkipped() override { SetupState::mark_skipped(defaults_); }

 private:
  UserDefaults& defaults_;
};

}  // namespace quorvane::desktop
