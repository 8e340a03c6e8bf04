#include "agents/opencode_agent.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "agents/system_command.hpp"
#include "agents/tool_contracts.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"
#include "base/timings.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "terminal/pty_text.hpp"
#include "terminal/response_extractor.hpp"

namespace quorvane {

namespace {

using Clock = std::chrono::steady_clock;

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string current_directory() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

}  // namespace

OpenCodeAgent::OpenCodeAgent(PTYManager& manager) : OpenCodeAgent(manager, Options{}) {}

OpenCodeAgent::OpenCodeAgent(PTYManager& manager, Options options)
    : manager_(&manager),
      locate_(options.locate ? std::move(options.locate) : Locate(&SystemCommand::locate)),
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
  if (session == nullptr || !session->is_child_alive()) return std::nullopt;
  return session->child_pid();
}

std::optional<int> OpenCodeAgent::current_exit_code() {
  auto session = manager_->session();
  if (session == nullptr) {
    std::lock_guard<std::mutex> lock(mu_);
    return last_exit_code_;
  }
  return session->exit_code();
}

void OpenCodeAgent::interrupt() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    interrupted_.store(true);
  }
  interrupt_cv_.notify_all();
}

bool OpenCodeAgent::pause(std::chrono::milliseconds pause) {
  std::unique_lock<std::mutex> lock(mu_);
  return !interrupt_cv_.wait_for(lock, pause, [this] { return interrupted_.load(); });
}

std::optional<AgentError> OpenCodeAgent::start() {
  if (interrupted_.load()) return AgentError::childDied("stopped during startup");
  std::string path = locate_(std::string(tool_contracts::kOpenCodeCommand)).value_or(fallback_path_);
  if (!is_executable_file(path)) return AgentError::childDied("opencode not found at " + path);

  std::optional<std::filesystem::path> log_file;
  if (data_directory_) {
    log_file = *data_directory_ / tool_contracts::kOpenCodeLogName;
  } else if (auto dir = paths::ensure_data_directory(); dir.is_ok()) {
    log_file = *dir / tool_contracts::kOpenCodeLogName;
  }
  auto session = PTYSession::create(log_file);
  const std::map<std::string, std::string> env = {
      {std::string(tool_contracts::kTermVariable), std::string(tool_contracts::kTermValue)}};
  if (auto err = session->spawn(path, std::string(tool_contracts::kOpenCodeCommand), env)) return err;
  std::shared_ptr<PTYSession> previous = manager_->exchange(session);

  std::optional<AgentError> error = wait_until_interactive(*session);
  if (error) {
    // A child that did not get ready is ended, not left running unowned: the
    // next start would replace it in the holder and orphan it. The holder
    // goes back to what it held before this start.
    PTYSession::ShutdownResult ended = session->shutdown();
    {
      std::lock_guard<std::mutex> lock(mu_);
      last_exit_code_ = ended.code;
    }
    manager_->replace_if(session, std::move(previous));
  }
  return error;
}

std::optional<AgentError> OpenCodeAgent::wait_until_interactive(PTYSession& session) {
  const Timings t = timings();
  const auto deadline = Clock::now() + t.opencode_startup;
  std::size_t scanned = 0;
  for (;;) {
    // The mark is ASCII, so searching the raw bytes finds exactly what a
    // search of the decoded text would; only new bytes (and an overlap for a
    // mark split between reads) are searched each time.
    constexpr std::string_view mark = tool_contracts::kReadyText;
    std::size_t from = scanned >= mark.size() ? scanned - (mark.size() - 1) : 0;
    PTYSession::Output fresh = session.read(from);
    if (fresh.data.find(mark) != std::string::npos) return std::nullopt;
    scanned = fresh.start + fresh.data.size();
    if (session.exit_state().did_exit || !session.is_child_alive()) {
      return AgentError::childDied("during startup");
    }
    if (!pause(t.wait_step)) return AgentError::childDied("stopped during startup");
    if (Clock::now() >= deadline) return AgentError::startupTimeout();
  }
}

std::string OpenCodeAgent::paste_text(const std::string& text) {
  std::string valid = utf8::is_valid(text) ? text : utf8::lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (char c : valid) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    out.push_back(c);
  }
  return out;
}

std::optional<AgentError> OpenCodeAgent::deliver(const std::string& text,
                                                  std::optional<std::chrono::steady_clock::time_point> begin_by) {
  const AgentError stopping = AgentError::echoNotConfirmed("the session is stopping");
  if (interrupted_.load()) return stopping;
  auto session = manager_->session();
  if (session == nullptr || !session->is_child_alive()) return AgentError::notStarted();

  // Another sender (the command runner, the router's plain sends, an
  // attached terminal) must not put its input between this paste and its
  // Enter, nor its text into the output this echo wait reads.
  const Timings t = timings();
  PTYSession::InputTurn turn = session->try_take_input_turn(t.wait_step);
  while (!turn.owns_lock()) {
    if (interrupted_.load()) return stopping;
    if (!session->is_child_alive()) return AgentError::notStarted();
    turn = session->try_take_input_turn(t.wait_step);
  }
  if (!session->is_child_alive()) return AgentError::notStarted();  // it ended while the other message went
  if (begin_by && Clock::now() > *begin_by) return AgentError::sendTooLate();

  const std::size_t offset = session->byte_count();
  const std::string body = paste_text(text);
  const std::vector<std::string> before = session->screen().rows;
  // The input box as it was: a placeholder there may hold a short text too.
  const std::string typed_before = ResponseExtractor::find_prompt(before, body).typed;
  const std::string paste = std::string(tool_contracts::kPasteStart) + body + std::string(tool_contracts::kPasteEnd);
  // Every key written for this message, in order: what a take-back undoes.
  std::string sent;
  auto type = [&](std::string_view keys) {
    const std::size_t n = session->write_input(keys, Clock::now() + t.paste_write);
    sent.append(keys.substr(0, n));
    return n == keys.size();
  };
  auto not_delivered = [&](AgentError error) {
    take_back(*session, body, sent);
    return error;
  };
  if (!type(paste)) return not_delivered(AgentError::sendWriteFailed());
  if (!pause(t.paste_enter_delay)) return stopping;
  if (!type(tool_contracts::kSubmit)) return not_delivered(AgentError::sendWriteFailed());
  Clock::time_point entered = Clock::now();

  // What was pasted is what can appear on screen; a text with nothing
  // visible in it cannot be seen again and counts as delivered.
  const std::string target = PTYText::normalized(body);
  if (target.empty()) return std::nullopt;
  // The message is sent once OpenCode has taken it as a prompt of its own:
  // it is no longer in the input box, and it shows above it (or, on a
  // screen without one, it was echoed). Seeing it in the input box is not
  // enough: an Enter that reached OpenCode before the paste did submits
  // nothing, and the next paste would join the text still there. Such a
  // text gets its Enter again.
  const auto deadline = Clock::now() + t.paste_echo;
  bool seen_in_input = false;
  for (;;) {
    const PTYSession::Screen screen = session->screen();
    ResponseExtractor::PromptPlaces places = ResponseExtractor::find_prompt(screen.rows, body);
    places.in_input = places.in_input && places.typed != typed_before;
    if (!places.in_input && screen.rows != before) {
      if (places.above_input) return std::nullopt;
      std::string echoed = session->bytes(offset);
      echoed.resize(std::min(echoed.size(), screen.offset > offset ? screen.offset - offset : 0));
      if (PTYText::normalized(echoed).find(target) != std::string::npos) return std::nullopt;
    }
    if (session->exit_state().did_exit || !session->is_child_alive()) {
      return AgentError::childDied("while sending");
    }
    seen_in_input = seen_in_input || places.in_input;
    if (places.in_input && Clock::now() - entered >= t.prompt_enter_again) {
      if (!type(tool_contracts::kSubmit)) return not_delivered(AgentError::sendWriteFailed());
      entered = Clock::now();
    }
    if (!pause(t.wait_step)) return stopping;
    if (Clock::now() >= deadline) {
      return not_delivered(AgentError::echoNotConfirmed(seen_in_input ? "OpenCode did not take the message as a prompt"
                                                                      : "message echo not observed in PTY output"));
    }
  }
}

OpenCodeAgent::TakeBack OpenCodeAgent::take_back_keys(const std::string& body, std::size_t read) {
  const std::string_view start = tool_contracts::kPasteStart;
  const std::string_view end = tool_contracts::kPasteEnd;
  TakeBack keys;
  if (read == 0) return keys;
  // Still inside the start marker: the rest of it and the end marker make an
  // empty paste.
  if (read < start.size()) {
    keys.finish = std::string(start.substr(read)) + std::string(end);
    return keys;
  }
  const std::size_t into_body = read - start.size();
  std::string pasted = body.substr(0, std::min(into_body, body.size()));
  if (into_body < body.size()) {
    keys.finish = std::string(end);
  } else if (const std::size_t into_end = into_body - body.size(); into_end < end.size()) {
    keys.finish = std::string(end.substr(into_end));
  }
  // What the paste puts into the input box: its text with every line break
  // made a line feed; a paste of three lines or more, or of more than 150
  // UTF-16 units once trimmed, becomes a summary and a space.
  std::string text;
  for (std::size_t i = 0; i < pasted.size(); ++i) {
    if (pasted[i] == '\r') {
      if (i + 1 < pasted.size() && pasted[i + 1] == '\n') ++i;
      text.push_back('\n');
    } else {
      text.push_back(pasted[i]);
    }
  }
  if (text.empty()) return keys;
  const std::string trimmed = unicode::trim(text);
  const std::size_t lines = static_cast<std::size_t>(std::count(trimmed.begin(), trimmed.end(), '\n')) + 1;
  std::size_t utf16_units = 0;
  for (char32_t cp : utf8::to_u32(trimmed)) utf16_units += cp >= 0x10000 ? 2 : 1;
  const std::size_t backspaces = lines >= 3 || utf16_units > 150 ? 2 : unicode::grapheme_count(text);
  keys.erase.assign(backspaces, '\x7f');
  return keys;
}

void OpenCodeAgent::take_back(PTYSession& session, const std::string& body, const std::string& sent) {
  const Timings t = timings();
  // Nothing can be dropped from a terminal that is closed; one that cannot be
  // counted is erased as if everything had been read.
  const std::string unread = session.discard_unread_input().value_or(std::string());
  // What was dropped beyond this message's keys was written before them, by
  // someone else (keys typed into an attached terminal, an earlier
  // take-back): it goes in again, in the same order, and none of this
  // message was read.
  const std::size_t others = unread.size() > sent.size() ? unread.size() - sent.size() : 0;
  const std::size_t read = sent.size() - std::min(sent.size(), unread.size() - others);
  const TakeBack keys = take_back_keys(body, read);
  // The terminal's input queue has just been emptied and what goes in is
  // small: each write gets one short step.
  std::string again = unread.substr(0, others) + keys.finish;
  if (!again.empty()) session.write(again, Clock::now() + t.wait_step);
  if (keys.erase.empty()) return;
  // A paste reaches OpenCode's input box a moment after it has been read,
  // and keys read with it are handled first: a paste finished just now gets
  // the same time to land as a paste gets before its Enter.
  if (!keys.finish.empty()) pause(t.paste_enter_delay);
  session.write(keys.erase, Clock::now() + t.wait_step);
}

std::optional<AgentError> OpenCodeAgent::stop() {
  auto session = manager_->session();
  if (session == nullptr) return AgentError::notStarted();
  PTYSession::ShutdownResult r = session->shutdown();
  {
    std::lock_guard<std::mutex> lock(mu_);
    last_exit_code_ = r.code;
  }
  manager_->clear_if(session);
  if (!r.clean) {
    return AgentError::stopFailed("opencode exit status " + (r.code ? std::to_string(*r.code) : std::string("unknown")));
  }
  return std::nullopt;
}

std::chrono::milliseconds OpenCodeAgent::longest_start(const Timings& t) {
  // The lookup (killed at its limit), the wait for the prompt, and the
  // shutdown of a child that never got ready.
  return t.executable_lookup + t.kill_grace + t.opencode_startup + t.wait_step + t.shutdown_first +
         t.shutdown_second + t.shutdown_last;
}

std::chrono::milliseconds OpenCodeAgent::longest_send(const Timings& t) {
  // The paste, the pause before Enter and Enter; then the wait for the echo,
  // whose last Enter again may be written right before it ends; then the
  // take-back of a message not confirmed: the count of unread input, the
  // keys that end a paste, the pause for it to land and the erasing keys.
  const auto take_back = PTYSession::kLongestDiscard + t.wait_step + t.paste_enter_delay + t.wait_step;
  return t.paste_write + t.paste_enter_delay + t.paste_write + t.paste_echo + t.paste_write + t.wait_step + take_back;
}

}  // namespace quorvane
