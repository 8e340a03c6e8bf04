// A scripted `EnvironmentBackend`: the setup flags live in memory and every
// change is counted; the checks answer from public fields (set them before
// the code under test asks, or through `edit`) and every call is recorded as
// one line: "checkEnvironment", "versions", "installedNodeVersions <path>",
// "switchNodeDefault 22.11.0", "saveSetupSnapshot", "nvm", "node:<v>",
// "cli:<agent>:<method>", "cli-upd:<agent>". Thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "environment/install_scripts.hpp"
#include "state/environment_backend.hpp"

namespace quorvane::desktop::test {

class FakeEnvironmentBackend final : public EnvironmentBackend {
 public:
  std::atomic<bool> completed{false};
  std::atomic<bool> skipped{false};
  /// Reading the two setup flags throws, as an unreadable settings file may.
  std::atomic<bool> flagsUnreadable{false};
  std::atomic<int> changes{0};
  /// Whether the install calls report a started task.
  std::atomic<bool> startsTasks{true};

  // --- Script (guarded by mu) ---
  mutable std::mutex mu;
  EnvironmentSetup::EnvironmentStatus status;
  std::vector<EnvironmentSetup::NodeVersionOption> versions;
  std::vector<EnvironmentSetup::NodeInstallOption> installedVersions;
  bool switchSucceeds = true;
  std::string os = "Debian GNU/Linux 12 (bookworm)";
  bool checksHeld = false;
  std::condition_variable checksLet;
  // --- Recorded (guarded by mu) ---
  std::vector<std::string> calls;
  std::vector<EnvironmentSetup::EnvironmentStatus> snapshots;
  std::vector<std::string> modelTabs;

  template <typename F>
  void edit(F f) {
    std::lock_guard<std::mutex> lock(mu);
    f(*this);
  }
  /// What the next check and version fetch answer.
  void setReport(EnvironmentSetup::EnvironmentStatus report) {
    std::lock_guard<std::mutex> lock(mu);
    status = std::move(report);
  }
  void setVersions(std::vector<EnvironmentSetup::NodeVersionOption> list) {
    std::lock_guard<std::mutex> lock(mu);
    versions = std::move(list);
  }
  std::vector<std::string> callLines() const {
    std::lock_guard<std::mutex> lock(mu);
    return calls;
  }
  int count(const std::string& line) const {
    std::lock_guard<std::mutex> lock(mu);
    int n = 0;
    for (const auto& c : calls) n += c == line ? 1 : 0;
    return n;
  }

  bool isSetupCompleted() override {
    if (flagsUnreadable) throw std::runtime_error("setup flags unreadable");
    return completed;
  }
  bool shouldShowSetupOnLaunch() override {
    if (flagsUnreadable) throw std::runtime_error("setup flags unreadable");
    return !completed && !skipped;
  }
  void markSetupCompleted() override {
    completed = true;
    ++changes;
  }
  void markSetupSkipped() override {
    skipped = true;
    ++changes;
  }

  EnvironmentSetup::EnvironmentStatus checkEnvironment() override {
    std::unique_lock<std::mutex> lock(mu);
    calls.emplace_back("checkEnvironment");
    checksLet.wait(lock, [this] { return !checksHeld; });
    return status;
  }
  /// While held, a check waits before it answers (a scan that is running).
  void holdChecks(bool held) {
    {
      std::lock_guard<std::mutex> lock(mu);
      checksHeld = held;
    }
    checksLet.notify_all();
  }

  std::vector<EnvironmentSetup::NodeVersionOption> nodeVersions() override {
    std::lock_guard<std::mutex> lock(mu);
    calls.emplace_back("versions");
    return versions;
  }
  bool installNvm() override { return record("nvm"); }
  /// Refuses a version the core refuses, as the core does.
  EnvironmentSetup::TaskStart installNode(const std::string& version) override {
    const bool started = record("node:" + version);
    if (!EnvironmentSetup::is_valid_node_version_request(version)) return EnvironmentSetup::TaskStart::invalidVersion;
    return started ? EnvironmentSetup::TaskStart::started : EnvironmentSetup::TaskStart::alreadyRunning;
  }
  bool installAgentCli(const std::string& agentId, const std::string& methodId) override {
    return record("cli:" + agentId + ":" + methodId);
  }
  bool updateAgentCli(const std::string& agentId) override { return record("cli-upd:" + agentId); }

  std::vector<EnvironmentSetup::NodeInstallOption> installedNodeVersions(
      const std::optional<std::string>& activeNodePath) override {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back("installedNodeVersions " + activeNodePath.value_or("-"));
    return installedVersions;
  }
  bool switchNodeDefault(const std::string& version) override {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back("switchNodeDefault " + version);
    return switchSucceeds;
  }
  void saveSetupSnapshot(const EnvironmentSetup::EnvironmentStatus& report) override {
    std::lock_guard<std::mutex> lock(mu);
    calls.emplace_back("saveSetupSnapshot");
    snapshots.push_back(report);
  }
  void setModelTab(const std::string& agentId) override {
    std::lock_guard<std::mutex> lock(mu);
    modelTabs.push_back(agentId);
  }
  std::string osSummary() override {
    std::lock_guard<std::mutex> lock(mu);
    return os;
  }

 private:
  bool record(std::string call) {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back(std::move(call));
    return startsTasks;
  }
};

}  // namespace quorvane::desktop::test
