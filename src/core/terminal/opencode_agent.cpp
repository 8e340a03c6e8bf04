/*
 * Drives OpenCode in a pseudo-terminal: starts it, pastes messages into it and stops it, judging
 * start and delivery by what it prints. `start` puts the spawned session into the holder, and the
 * other operations fetch it from there anew on each call. The waits for the ready mark and for a
 * message's echo poll the session's output until they find it, the child ends or a deadline
 * passes. `stop` keeps the exit code under `mu_`, because the session that knew it leaves the
 * holder.
 */
#include "terminal/opencode_agent.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/paths.hpp"
#include "base/random.hpp"
#include "base/timings.hpp"
#include "base/utf8.hpp"
#include "terminal/pty_text.hpp"

namespace quorvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kReadyMark = "Ask anything";

// TEMPORARY: stands in for the system's executable lookup until the process
// runner provides it; searches this process's PATH only.
std::optional<std::string> temporary_locate(const std::string& command) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = dir + "/" + command;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  // `access` alone would also accept a directory, for which the execute bit means search
  // permission.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string current_directory() {
  std::error_code ec;
  // The `error_code` form does not throw when the working directory has been removed; the result
  // is then empty.
  std::filesystem::path p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

}  // namespace

OpenCodeAgent::OpenCodeAgent() : OpenCodeAgent(Options{}) {}

OpenCodeAgent::OpenCodeAgent(Options options)
    : manager_(options.manager != nullptr ? options.manager : &PTYManager::shared()),
      locate_(options.locate ? std::move(options.locate) : Locate(&temporary_locate)),
      fallback_path_(std::move(options.fallback_path)),
      data_directory_(std::move(options.data_directory)),
      session_id_(random::uuid()),
      cwd_(current_directory()) {}

bool OpenCodeAgent::is_running() {
  auto session = manager_->session();
  return session != nullptr && session->is_child_alive();
}

std::optional<pid_t> OpenCodeAgent::pid() {
  auto session = manager_->session();
  // Once a child has been reaped its id may name another process, so an ended child has none to
  // give.
  if (session == nullptr || !session->is_child_alive()) return std::nullopt;
  return session->child_pid();
}

std::optional<int> OpenCodeAgent::current_exit_code() {
  auto session = manager_->session();
  if (session == nullptr) {
    // Without a session the code left by the last `stop` answers; it is empty when no `stop` has
    // stored one.
    std::lock_guard<std::mutex> lock(mu_);
    return last_exit_code_;
  }
  return session->exit_code();
}

std::optional<AgentError> OpenCodeAgent::start() {
  std::string path = locate_("opencode").value_or(fallback_path_);
  // Checked before the fork, because `spawn` reports success even when the child's `execve` then
  // fails; that would show only as a child that died during startup.
  if (!is_executable_file(path)) return AgentError::childDied("opencode not found at " + path);

  std::optional<std::filesystem::path> log_file;
  if (data_directory_) {
    log_file = *data_directory_ / "opencode.log";
  } else if (auto dir = paths::ensure_data_directory(); dir.is_ok()) {
    log_file = *dir / "opencode.log";
  }
  auto session = PTYSession::create(log_file);
  if (auto err = session->spawn(path, "opencode", {{"TERM", "xterm-256color"}})) return err;
  // Only a session whose spawn succeeded goes in, so a failed spawn leaves the holder as it was.
  // When the wait below fails the session stays there, where `stop` still finds it.
  manager_->set_session(session);

  const Timings t = timings();
  const auto deadline = Clock::now() + t.opencode_startup;
  std::size_t scanned = 0;
  for (;;) {
    // The mark is ASCII, so searching the raw bytes finds exactly what a
    // search of the decoded text would; only new bytes (and an overlap for a
    // mark split between reads) are searched each time.
    std::size_t from = scanned >= kReadyMark.size() ? scanned - (kReadyMark.size() - 1) : 0;
    // The mark has 12 bytes: after 100 scanned bytes the search resumes at 89, so a mark of which
    // only the last byte was missing is still found.
    std::string fresh = session->bytes(from);
    if (fresh.find(kReadyMark) != std::string::npos) return std::nullopt;
    scanned = from + fresh.size();
    if (session->exit_state().did_exit || !session->is_child_alive()) {
      return AgentError::childDied("during startup");
    }
    std::this_thread::sleep_for(t.wait_step);
    if (Clock::now() >= deadline) return AgentError::startupTimeout();
  }
}

// Makes the text valid UTF-8 and drops control bytes except tab, newline and carriage return.
// Without its ESC, an end-of-paste marker inside the text cannot close the paste early: ESC
// "[201~" becomes plain "[201~".
std::string OpenCodeAgent::paste_text(const std::string& text) {
  std::string valid = utf8::is_valid(text) ? text : utf8::lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (char c : valid) {
    // Compared as unsigned: where `char` is signed, the bytes of multi-byte characters are
    // negative and would be dropped as control characters.
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    out.push_back(c);
  }
  return out;
}

std::optional<AgentError> OpenCodeAgent::send_message(const std::string& text) {
  auto session = manager_->session();
  if (session == nullptr || !session->is_child_alive()) return AgentError::notStarted();

  const Timings t = timings();
  // Taken before anything is written, so the same text from an earlier message cannot pass for
  // this one's echo.
  const std::size_t offset = session->byte_count();
  const std::string body = paste_text(text);
  const std::string paste = "\x1b[200~" + body + "\x1b[201~";
  if (!session->write(paste, Clock::now() + t.paste_write)) return AgentError::sendWriteFailed();
  std::this_thread::sleep_for(t.paste_enter_delay);
  // Sent after the closing marker, as a write of its own: line ends within the markers belong to
  // the message, while this one submits it.
  if (!session->write("\r", Clock::now() + t.paste_write)) return AgentError::sendWriteFailed();

  // What was pasted is what can appear on screen; a text with nothing
  // visible in it cannot be seen again and counts as delivered.
  const std::string target = PTYText::normalized(body);
  if (target.empty()) return std::nullopt;
  // The echo's time starts only now, so a slow paste does not shorten it.
  const auto deadline = Clock::now() + t.paste_echo;
  for (;;) {
    // All output since `offset` is normalised again in each round, so an echo split between two
    // reads is found once its rest arrives.
    if (PTYText::normalized(session->bytes(offset)).find(target) != std::string::npos) return std::nullopt;
    if (session->exit_state().did_exit || !session->is_child_alive()) {
      return AgentError::childDied("while sending");
    }
    std::this_thread::sleep_for(t.wait_step);
    if (Clock::now() >= deadline) return AgentError::echoNotConfirmed("message echo not observed in PTY output");
  }
}

std::optional<AgentError> OpenCodeAgent::stop() {
  auto session = manager_->session();
  if (session == nullptr) return AgentError::notStarted();
  PTYSession::ShutdownResult r = session->shutdown();
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Stored before the holder is emptied, so `current_exit_code` cannot find the holder empty and
    // still return an older code.
    last_exit_code_ = r.code;
  }
  // A session put in by another thread during the shutdown stays.
  manager_->clear_if(session);
  if (!r.clean) {
    // A child ended by a signal has the negated signal number as its code, so SIGTERM reads
    // "opencode exit status -15".
    return AgentError::stopFailed("opencode exit status " + (r.code ? std::to_string(*r.code) : std::string("unknown")));
  }
  return std::nullopt;
}

}  // namespace quorvane
