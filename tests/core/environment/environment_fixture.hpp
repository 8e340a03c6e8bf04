// Shared set-up for the environment tests: a temporary HOME with a folder of
// stand-in programs first on PATH, a stand-in NVM ("$HOME/.nvm/nvm.sh"
// defining an `nvm` function that records each call's arguments, one call per
// line, arguments joined by "|"), and a bus whose environment-setup events
// are recorded. Restores PATH, the limits and the settings afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/main_executor.hpp"
#include "base/notification_center.hpp"
#include "base/timings.hpp"
#include "environment/environment_settings.hpp"
#include "protocol/desktop_event_bus.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace quorvane::test {

struct SetupEvent {
  std::string event;  ///< "env-setup-log" or "env-setup-done"
  std::string task;
  std::string line;   ///< log only
  bool ok = false;    ///< done only
  std::string error;  ///< done only
};

class EnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_timings_ = timings();
    saved_settings_ = EnvironmentSetup::environment_settings();
    if (const char* p = std::getenv("PATH")) saved_path_ = p;
    bin_ = home_.path() / "bin";
    std::filesystem::create_directories(bin_);
    ::setenv("PATH", (bin_.string() + ":/usr/local/bin:/usr/bin:/bin").c_str(), 1);
    observer_ = bus_.subscribe([this](const DesktopEventRecord& e) { record(e); });
  }

  void TearDown() override {
    // Let deliveries already queued on the main executor finish first.
    auto drained = std::make_shared<std::promise<void>>();
    post_to_main([drained] { drained->set_value(); });
    drained->get_future().wait_for(test::kWaitLimit);
    observer_.reset();
    ::setenv("PATH", saved_path_.c_str(), 1);
    set_timings_for_testing(saved_timings_);
    EnvironmentSetup::set_environment_settings_for_testing(saved_settings_);
  }

  const std::filesystem::path& home() const { return home_.path(); }
  /// The bus the code under test posts on; its events are recorded.
  DesktopEventBus& bus() { return bus_; }
  const std::filesystem::path& bin() const { return bin_; }

  void write_executable(const std::filesystem::path& path, const std::string& text) {
    write_text(path, text);
    ::chmod(path.c_str(), 0755);
  }
  void write_tool(const std::string& name, const std::string& body) {
    write_executable(bin_ / name, "#!/bin/sh\n" + body + "\n");
  }

  /// The stand-in NVM: "nvm --version" prints `version` (nothing when empty);
  /// every other call is recorded and succeeds unless "$HOME/nvm-fail" exists.
  void install_fake_nvm(const std::string& version = "0.40.6") {
    write_text(home() / ".nvm" / "nvm.sh",
               "nvm() {\n"
               "  if [ \"$1\" = \"--version\" ]; then\n" +
                   (version.empty() ? std::string("    return 0\n") : "    echo " + version + "\n    return 0\n") +
                   "  fi\n"
                   "  local IFS='|'\n"
                   "  printf '%s\\n' \"$*\" >> \"$HOME/nvm-calls.txt\"\n"
                   "  echo \"nvm $1 ran\"\n"
                   "  [ -e \"$HOME/nvm-fail\" ] && return 3\n"
                   "  return 0\n"
                   "}\n");
  }
  std::vector<std::string> nvm_calls() const { return lines_of(home() / "nvm-calls.txt"); }

  static std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::vector<std::string> out;
    std::string text = read_text(path);
    std::size_t start = 0;
    while (start < text.size()) {
      auto lf = text.find('\n', start);
      if (lf == std::string::npos) lf = text.size();
      out.push_back(text.substr(start, lf - start));
      start = lf + 1;
    }
    return out;
  }

  /// Waits for "env-setup-done" of `task`; fails the test after `limit`.
  /// Only events after the first `since` ones count.
  SetupEvent wait_done(const std::string& task, std::size_t since = 0,
                       std::chrono::milliseconds limit = test::kWaitLimit) {
    std::unique_lock<std::mutex> lock(mu_);
    std::optional<SetupEvent> found;
    bool ok = cv_.wait_for(lock, limit, [&] {
      for (std::size_t i = since; i < events_.size(); ++i) {
        if (events_[i].event == "env-setup-done" && events_[i].task == task) {
          found = events_[i];
          return true;
        }
      }
      return false;
    });
    if (!ok) {
      ADD_FAILURE() << "no env-setup-done for " << task;
      return {};
    }
    return *found;
  }

  /// Waits until a log line of `task` equal to `line` has arrived.
  bool wait_line(const std::string& task, const std::string& line,
                 std::chrono::milliseconds limit = test::kWaitLimit) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      for (const auto& e : events_) {
        if (e.event == "env-setup-log" && e.task == task && e.line == line) return true;
      }
      return false;
    });
  }

  /// Every event of `task` so far, in delivery order.
  std::vector<SetupEvent> events_of(const std::string& task, std::size_t since = 0) {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<SetupEvent> out;
    for (std::size_t i = since; i < events_.size(); ++i) {
      if (events_[i].task == task) out.push_back(events_[i]);
    }
    return out;
  }
  std::vector<std::string> log_lines(const std::string& task, std::size_t since = 0) {
    std::vector<std::string> out;
    for (const auto& e : events_of(task, since)) {
      if (e.event == "env-setup-log") out.push_back(e.line);
    }
    return out;
  }
  std::size_t event_count() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_.size();
  }

 private:
  void record(const DesktopEventRecord& record) {
    SetupEvent e;
    e.event = std::string(raw_value(record.event));
    if (const auto* log = std::get_if<EnvSetupLog>(&record.payload)) {
      e.task = log->task;
      e.line = log->line;
    } else if (const auto* done = std::get_if<EnvSetupDone>(&record.payload)) {
      e.task = done->task;
      e.ok = done->ok;
      e.error = done->error.value_or("<missing>");
    } else {
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      events_.push_back(std::move(e));
    }
    cv_.notify_all();
  }

  TempHome home_;
  std::filesystem::path bin_;
  std::string saved_path_;
  Timings saved_timings_;
  EnvironmentSetup::EnvironmentSettings saved_settings_;
  DesktopEventBus bus_;
  Subscription observer_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SetupEvent> events_;  // guarded by mu_
};

}  // namespace quorvane::test
