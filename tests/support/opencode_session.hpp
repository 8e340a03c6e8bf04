// A stand-in OpenCode session for tests: a temporary HOME, the `opencode`
// stand-in first on PATH (with its FAKE_OPENCODE_* settings, see `env()`),
// and a session manager whose OpenCode agent runs on a session holder of its
// own and keeps its data in "<HOME>/.quorvane". Nothing starts until the
// test calls `manager().start_session()`; a session still running at the
// end is stopped. Construct in a test body or fixture only (it changes the
// process environment and the time limits, and restores both).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agents/opencode_agent.hpp"
#include "base/timings.hpp"
#include "session/session_manager.hpp"
#include "support/fake_opencode_env.hpp"
#include "support/temp_home.hpp"
#include "terminal/pty_manager.hpp"

namespace quorvane::test {

class OpenCodeSessionFixture {
 public:
  OpenCodeSessionFixture() { use_program(std::nullopt); }
  ~OpenCodeSessionFixture() {
    if (manager_ && holder_.session() != nullptr) {
      Timings t = timings();
      t.shutdown_first = Millis(200);
      set_timings_for_testing(t);
      manager_->stop_session();
    }
  }
  OpenCodeSessionFixture(const OpenCodeSessionFixture&) = delete;
  OpenCodeSessionFixture& operator=(const OpenCodeSessionFixture&) = delete;

  /// A new session manager whose agent runs `program` instead of the
  /// `opencode` found on PATH (the stand-in). Requires: no session runs.
  void use_program(const std::optional<std::string>& program) {
    SessionManager::Options o;
    o.directory = data_directory();
    o.make_agent = [this, program] {
      OpenCodeAgent::Options a;
      a.data_directory = data_directory();
      if (program) a.locate = [program](const std::string&) { return program; };
      return std::make_shared<OpenCodeAgent>(holder_, std::move(a));
    };
    manager_ = std::make_unique<SessionManager>(holder_, std::move(o));
  }

  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path data_directory() const { return home_.path() / ".quorvane"; }
  /// The stand-in's settings.
  FakeOpenCodeEnv& env() { return env_; }
  /// The holder of the running session.
  PTYManager& holder() { return holder_; }
  const PTYManager& holder() const { return holder_; }
  SessionManager& manager() { return *manager_; }
  const SessionManager& manager() const { return *manager_; }
  /// The running session, or null.
  std::shared_ptr<PTYSession> session() const { return holder_.session(); }

 private:
  TempHome home_;
  FakeOpenCodeEnv env_;
  PTYManager holder_;
  std::unique_ptr<SessionManager> manager_;
};

}  // namespace quorvane::test
