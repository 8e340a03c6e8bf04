// A scripted `EnvironmentBackend`: the setup flags live in memory and every
// change is counted; the environment card's checks answer from fields and
// its install calls are recorded. Thread-safe.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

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

  // --- Environment card: checks and install tasks ---------------------------
  /// What the next check and version fetch answer (set before they run).
  void setReport(EnvironmentSetup::EnvironmentStatus report) {
    std::lock_guard lock(mu_);
    report_ = std::move(report);
  }
  void setVersions(std::vector<EnvironmentSetup::NodeVersionOption> versions) {
    std::lock_guard lock(mu_);
    versions_ = std::move(versions);
  }
  /// Whether the install calls report a started task.
  std::atomic<bool> startsTasks{true};
  /// Every call in order: "check", "versions", "nvm", "node:<v>",
  /// "cli:<agent>:<method>", "cli-upd:<agent>".
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  int count(const std::string& call) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& c : calls_) n += c == call ? 1 : 0;
    return n;
  }

  EnvironmentSetup::EnvironmentStatus checkEnvironment() override {
    std::lock_guard lock(mu_);
    calls_.push_back("check");
    return report_;
  }
  std::vector<EnvironmentSetup::NodeVersionOption> nodeVersions() override {
    std::lock_guard lock(mu_);
    calls_.push_back("versions");
    return versions_;
  }
  bool installNvm() override { return record("nvm"); }
  bool installNode(const std::string& version) override { return record("node:" + version); }
  bool installAgentCli(const std::string& agentId, const std::string& methodId) override {
    return record("cli:" + agentId + ":" + methodId);
  }
  bool updateAgentCli(const std::string& agentId) override { return record("cli-upd:" + agentId); }

 private:
  bool record(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
    return startsTasks;
  }

  mutable std::mutex mu_;
  EnvironmentSetup::EnvironmentStatus report_;                 // guarded by mu_
  std::vector<EnvironmentSetup::NodeVersionOption> versions_;  // guarded by mu_
  std::vector<std::string> calls_;                             // guarded by mu_
};

}  // namespace quorvane::desktop::test
