// What the desktop needs of the core's environment side. Today: the
// first-run setup flags. Calls are synchronous and may read a file; callable
// from any thread. `CoreEnvironmentBackend` forwards to the core; tests use a
// recording fake.
#pragma once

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
};

}  // namespace quorvane::desktop
