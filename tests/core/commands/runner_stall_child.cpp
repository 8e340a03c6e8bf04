// Stand-in for a service that a test can stall as a whole (SIGSTOP, then
// SIGCONT): starts the `opencode` stand-in (found on PATH, with the
// FAKE_OPENCODE_* settings it inherits) under a command runner whose silence
// rule is shortened, prints "ready", and then takes one message per input
// line. For each it prints "watching" once the runner watches the screen for
// its answer, and "final <status>\t<response or error>" once the command has
// ended (line breaks in the text written as "\n"). Given a text to look for,
// it prints "shows" once a step of the watch has read a screen that shows
// that text (a step that began after the screen showed it has ended), and
// from then on "step <steady clock in ns>" as each later step ends.
//
// Usage: runner_stall_child <settle ms> <minimum ms> [<text>]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "commands/command_runner.hpp"
#include "commands/command_store.hpp"
#include "commands/conversation_store.hpp"
#include "support/opencode_session.hpp"

namespace {

std::mutex out_mu;

void say(const std::string& line) {
  std::lock_guard lock(out_mu);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string one_line(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvane;
  if (argc != 3 && argc != 4) return 2;
  const std::string looked_for = argc == 4 ? argv[3] : "";
  test::OpenCodeSessionFixture opencode;
  Timings t = timings();
  t.runner_poll = Millis(50);
  t.answer_settle = Millis(std::atoi(argv[1]));
  t.answer_minimum = Millis(std::atoi(argv[2]));
  set_timings_for_testing(t);
  AgentResponse started = opencode.manager().start_session();
  if (!started.ok) {
    say("not started: " + started.error.value_or(""));
    return 3;
  }
  CommandStore store(opencode.home() / "commands");
  ConversationStore conversations(
      ConversationStore::Options{.directory = opencode.home() / "conversations", .command_running = {}, .now_ms = {}});
  std::mutex watched_mu;
  std::set<std::string> watched;
  std::set<std::string> shown_once, shown;
  CommandRunner::Options o;
  o.session_manager = &opencode.manager();
  o.store = &store;
  o.conversations = &conversations;
  o.on_watch_step = [&](const std::string& id) {
    std::lock_guard lock(watched_mu);
    if (watched.insert(id).second) say("watching");
    if (looked_for.empty()) return;
    if (shown.count(id) != 0) {
      say("step " + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
      return;
    }
    bool shows = false;
    if (const std::shared_ptr<PTYSession> session = opencode.session()) {
      for (const std::string& row : session->screen().rows) shows = shows || row.find(looked_for) != std::string::npos;
    }
    if (!shows) return;
    // The screen showed it when the step before ended: this step read it.
    if (!shown_once.insert(id).second) {
      shown.insert(id);
      say("shows");
    }
  };
  CommandRunner runner(std::move(o));
  say("ready");

  for (std::string text; std::getline(std::cin, text);) {
    AgentResponse r = runner.submit(SharedText(text), std::nullopt, std::string("opencode"));
    if (!r.ok || !r.command_id) {
      say("final refused\t" + r.error.value_or(""));
      continue;
    }
    for (;;) {
      std::optional<CommandInfo> info = store.get(*r.command_id);
      if (info && !is_open(info->status)) {
        std::string said = info->response ? *info->response : info->raw_output ? *info->raw_output : info->error.value_or("");
        say("final " + std::string(raw_value(info->status)) + "\t" + one_line(said));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return 0;
}
