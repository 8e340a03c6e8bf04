// A scripted `EnvironmentBackend`: the setup flags live in memory and every
// change is counted. Thread-safe.
#pragma once

#include <atomic>

#include "state/environment_backend.hpp"

namespace quorvane::desktop::test {

class FakeEnvironmentBackend final : public EnvironmentBackend {
 public:
  std::atomic<bool> completed{false};
  std::atomic<bool> skipped{false};
  std::atomic<int> changes{0};

  bool isSetupCompleted() override { return completed; }
  bool shouldShowSetupOnLaunch() override { return !completed && !skipped; }
  void markSetupCompleted() override {
    completed = true;
    ++changes;
  }
  void markSetupSkipped() override {
    skipped = true;
    ++changes;
  }
};

}  // namespace quorvane::desktop::test
