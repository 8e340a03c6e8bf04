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

  const std::string body = paste_text(text);
  // What OpenCode no longer shows must not stay on the screen into this
  // turn, where it would be read as part of it: OpenCode draws its whole
  // screen anew first.
  redraw(*session);
  if (interrupted_.load()) return stopping;
  const std::size_t offset = session->byte_count();
  const std::vector<std::string> before = session->screen().rows;
  // The input box as it was (a placeholder there may hold a short text too),
  // and the boxes above it that already showed the same text.
  const ResponseExtractor::PromptPlaces at_start = ResponseExtractor::find_prompt(before, body);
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
  // The input box holds something typed since the send began: the text, a
  // part of it, or the summary OpenCode shows for a long paste.
  const auto holds_new_text = [&](const ResponseExtractor::PromptPlaces& places) {
    return places.input_box && !places.typed.empty() && places.typed != at_start.typed;
  };
  if (!type(paste)) return not_delivered(AgentError::sendWriteFailed());
  if (!pause(t.paste_enter_delay)) return stopping;
  bool held = holds_new_text(ResponseExtractor::find_prompt(session->screen().rows, body));
  if (!type(tool_contracts::kSubmit)) return not_delivered(AgentError::sendWriteFailed());
  Clock::time_point entered = Clock::now();

  // What was pasted is what can appear on screen; a text with nothing
  // visible in it cannot be seen again and counts as delivered.
  const std::string target = PTYText::normalized(body);
  if (target.empty()) return std::nullopt;
  // OpenCode has taken the message as a prompt once its input box no longer
  // holds it and a turn of it began: the box was seen holding it and then
  // emptied by the Enter, or a box above shows it once more than before, or
  // OpenCode became busy. How the text itself is drawn there does not
  // matter: a long message shows only in part, a wrapped row of wide
  // characters loses one, and format characters hide letters. Seeing it in
  // the input box is not enough: an Enter that reached OpenCode before the
  // paste did submits nothing, and the next paste would join the text still
  // there. Such a text gets its Enter again.
  //
  // The time waited counts only steps that found OpenCode's output read up
  // to its end, each step counting no more than two polls: a service that
  // was itself stalled first reads what OpenCode drew meanwhile, and its own
  // stall never turns a message OpenCode took into a failure. A step that
  // has not read everything never gives up either. Nor does time count while
  // OpenCode is stopped: it may have read the Enter already, and a message
  // it takes once it goes on must not have been reported failed.
  const Clock::duration longest_step = 2 * t.wait_step;
  const Clock::time_point clock_limit = Clock::now() + std::max(t.paste_echo, t.paste_echo_longest);
  Clock::duration waited{};
  Clock::time_point last_step = Clock::now();
  // A screen taken while OpenCode's frame was still arriving may show an
  // input box drawn without its text: a prompt is taken only when a second
  // look right after the first, with everything read, says so too.
  bool taken_once = false;
  for (;;) {
    const bool caught_up = session->output_caught_up();
    const PTYSession::Screen screen = session->screen();
    const Clock::time_point now = Clock::now();
    if (caught_up && !session->child_stopped()) waited += std::min<Clock::duration>(now - last_step, longest_step);
    last_step = now;
    const ResponseExtractor::PromptPlaces places = ResponseExtractor::find_prompt(screen.rows, body);
    const bool holds = holds_new_text(places);
    bool taken = false;
    if (places.input_box && !holds) {
      taken = held || places.above_count > at_start.above_count || (places.busy && !at_start.busy);
    } else if (!places.input_area && screen.rows != before) {
      // A screen without an input area: the text shown, or echoed.
      taken = places.above_count > at_start.above_count;
      if (!taken) {
        std::string echoed = session->bytes(offset);
        echoed.resize(std::min(echoed.size(), screen.offset > offset ? screen.offset - offset : 0));
        taken = PTYText::normalized(echoed).find(target) != std::string::npos;
      }
    }
    if (taken && caught_up) {
      if (taken_once) return std::nullopt;
      taken_once = true;
      if (!pause(kRedrawPoll)) return stopping;
      continue;
    }
    taken_once = false;
    if (session->exit_state().did_exit || !session->is_child_alive()) {
      return AgentError::childDied("while sending");
    }
    held = held || holds;
    if (holds && now - entered >= t.prompt_enter_again) {
      if (!type(tool_contracts::kSubmit)) return not_delivered(AgentError::sendWriteFailed());
      entered = Clock::now();
    }
    if (caught_up && (waited >= t.paste_echo || now >= clock_limit)) {
      return not_delivered(AgentError::echoNotConfirmed(held ? "OpenCode did not take the message as a prompt"
                                                             : "message echo not observed in PTY output"));
    }
    if (!pause(t.wait_step)) return stopping;
  }
}

void OpenCodeAgent::redraw(PTYSession& session) {
  const Timings t = timings();
  // OpenCode repaints a moment after a change of size, and not at all when
  // the size is back to what it was by then: one row less, its frame, then
  // the size back and its frame. A frame has come once output arrived after
  // the change and then held still for a poll with all of it read. OpenCode
  // stalled draws nothing; the send goes on without the frames after a
  // while, and the terminal always gets its size back.
  const auto deadline = Clock::now() + t.redraw_wait;
  const auto frame = [&](std::size_t mark) {
    std::size_t seen = mark;
    while (Clock::now() < deadline) {
      if (!pause(kRedrawPoll)) return;
      const std::size_t now = session.byte_count();
      if (now > mark && now == seen && session.output_caught_up()) return;
      seen = now;
    }
  };
  std::size_t mark = session.byte_count();
  if (!session.set_rows(tool_contracts::kScreenRows - 1)) return;
  frame(mark);
  mark = session.byte_count();
  if (!session.set_rows(tool_contracts::kScreenRows)) return;
  frame(mark);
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
  // The new frame; the paste, the pause before Enter and Enter; then the
  // wait for the prompt, whose last Enter again may be written right before
  // it ends; then the take-back of a message not confirmed: the count of
  // unread input, the keys that end a paste, the pause for it to land and
  // the erasing keys. A service stalled meanwhile may take longer on the
  // clock, and its caller is told it could not learn the outcome.
  const auto take_back = PTYSession::kLongestDiscard + t.wait_step + t.paste_enter_delay + t.wait_step;
  return t.redraw_wait + 2 * kRedrawPoll + t.paste_write + t.paste_enter_delay + t.paste_write + t.paste_echo +
         t.paste_write + t.wait_step + take_back;
}

}  // namespace quorvane
