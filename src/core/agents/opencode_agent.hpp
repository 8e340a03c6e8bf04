// The driver of OpenCode's terminal interface: starts `opencode` on a 40×120
// pseudo-terminal (through the session holder it is given), waits until its prompt is on screen, pastes messages into
// it and confirms their echo, and stops it.
//
// Threading: `start` and `stop` are called one at a time (the session
// manager's lifecycle queue or the agent service thread); `send_message` and
// the read-only members may be called from any thread. The session pointer
// lives in the holder (with its own lock); the last exit code is guarded by
// the agent's own lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "agents/tool_contracts.hpp"
#include "base/timings.hpp"
#include "terminal/pty_manager.hpp"
#include "agents/terminal_agent.hpp"

namespace quorvane {

class OpenCodeAgent : public TerminalAgent {
 public:
  /// Finds a command's absolute path, or nothing.
  using Locate = std::function<std::optional<std::string>(const std::string& command)>;

  struct Options {
    /// How "opencode" is found; empty means the system's executable lookup.
    Locate locate;
    /// Tried when the lookup finds nothing.
    std::string fallback_path = std::string(tool_contracts::kOpenCodeFallbackPath);
    /// Folder of "opencode.log"; empty means the data folder "~/.quorvane"
    /// (created with mode 0700 when missing).
    std::optional<std::filesystem::path> data_directory;
  };

  /// `manager` is the session holder; it must outlive the agent.
  explicit OpenCodeAgent(PTYManager& manager);
  OpenCodeAgent(PTYManager& manager, Options options);

  const std::string& session_id() const override { return session_id_; }
  const std::string& cwd() const override { return cwd_; }
  bool is_running() override;
  std::optional<pid_t> pid() override;
  std::optional<int> current_exit_code() override;

  /// Locates `opencode` (else the fallback path), starts it with TERM set to
  /// "xterm-256color", puts the session into the holder and waits (up to
  /// `opencode_startup`) for "Ask anything" in its output.
  /// Failures: childDied "opencode not found at <path>" (nothing started),
  /// ptyFailure from the spawn (holder unchanged), childDied "during startup",
  /// startupTimeout. After a failed wait the started child has been ended
  /// (hang-up, then SIGTERM and SIGKILL of its group), its exit code is kept
  /// as this agent's last one, and the holder holds what it held before.
  std::optional<AgentError> start() override;

  /// Asks OpenCode to draw its whole screen anew (waiting up to
  /// `redraw_wait` for the frame), then pastes `text` (without ESC and
  /// control characters other than tab, line feed and carriage return) as
  /// one bracketed paste, presses Enter `paste_enter_delay` later and waits
  /// until OpenCode has taken it as a prompt: its input box no longer holds
  /// the text and a turn of it began (the box was seen holding it, a box
  /// above shows it once more than before however OpenCode draws it, or
  /// OpenCode became busy); on a screen without an input box: it shows
  /// above, or was echoed since the paste. While the input box holds it,
  /// Enter is pressed again every `prompt_enter_again`. The wait lasts
  /// `paste_echo`, counted only in steps that found OpenCode's output read up
  /// to its end and OpenCode was not stopped (and at most `paste_echo_longest`
  /// on the clock).
  /// One message at a time goes into a terminal: a second sender waits
  /// until the first one's wait is over, so each message is a prompt of its
  /// own.
  /// Failures: notStarted (nothing written), sendWriteFailed, childDied
  /// "while sending", echoNotConfirmed ("OpenCode did not take the message
  /// as a prompt" when it stayed in the input box, else "message echo not
  /// observed in PTY output").
  /// A message that fails to write or to be confirmed is first taken back
  /// out of OpenCode's input (`take_back_keys`), so that it is never typed
  /// later, on its own or joined with the next message.
  /// A message whose turn comes after `begin_by` is refused untyped
  /// (sendTooLate).
  std::optional<AgentError> deliver(const std::string& text,
                                    std::optional<std::chrono::steady_clock::time_point> begin_by) override;

  /// Shuts the session down, records its exit code and empties the holder.
  /// Failures: notStarted; stopFailed "opencode exit status <code>" when the
  /// child did not exit cleanly ("unknown" when it was never reaped).
  std::optional<AgentError> stop() override;

  /// A start in progress ends the child it started and fails with childDied
  /// "stopped during startup"; a send stops waiting for its turn or its echo
  /// and fails with echoNotConfirmed "the session is stopping". Later starts
  /// and sends fail the same way at once.
  void interrupt() override;

  /// The text as it is pasted: ESC and C0 controls other than tab, LF and CR
  /// removed, invalid UTF-8 replaced, so nothing in it can end the paste or
  /// reach the program as a key.
  static std::string paste_text(const std::string& text);

  /// The keys that take a message back out of OpenCode's input once it has
  /// read the first `read` bytes of what was written for it (the paste of
  /// `body` between its markers, then Enter, perhaps more than once): the
  /// rest of a paste marker it is in the middle of, so that the paste ends
  /// (`finish`), and then the backspaces that remove what the paste put
  /// into its input box (`erase`): one per user-perceived character, or two
  /// for a paste it shows as a summary ("[Pasted ~N lines]" and the space
  /// after it), which a backspace removes whole.
  struct TakeBack {
    std::string finish;
    std::string erase;
    bool operator==(const TakeBack&) const = default;
  };
  static TakeBack take_back_keys(const std::string& body, std::size_t read);

  /// The longest a `start` and a `send_message` can take once begun, under
  /// the limits `t` (each wait and write at its limit; a failed start's
  /// shutdown included). A send's wait for its turn behind another sender
  /// is not part of it.
  static std::chrono::milliseconds longest_start(const Timings& t);
  static std::chrono::milliseconds longest_send(const Timings& t);

  /// The session holder this agent uses.
  PTYManager& manager() const { return *manager_; }

 private:
  /// Waits for the ready mark in `session`'s output.
  std::optional<AgentError> wait_until_interactive(PTYSession& session);
  /// Takes the message whose keys were `sent` (the paste of `body`, then
  /// its Enters) back out of the program's input: what it has not read is
  /// dropped from the terminal, what it has read is erased. Input of
  /// others dropped with it is written again.
  void take_back(PTYSession& session, const std::string& body, const std::string& sent);
  /// Has OpenCode draw its whole screen anew (a resize and back) and waits
  /// for its frames, at most `redraw_wait` in all.
  void redraw(PTYSession& session);
  /// The poll of that wait.
  static constexpr std::chrono::milliseconds kRedrawPoll{20};
  /// Sleeps `pause` unless interrupted first; false once interrupted.
  bool pause(std::chrono::milliseconds pause);

  PTYManager* const manager_;
  const Locate locate_;
  const std::string fallback_path_;
  const std::optional<std::filesystem::path> data_directory_;
  const std::string session_id_;
  const std::string cwd_;

  mutable std::mutex mu_;
  std::optional<int> last_exit_code_;  // guarded by mu_
  std::condition_variable interrupt_cv_;  // with mu_
  std::atomic<bool> interrupted_{false};  // set once (under mu_ for the wake-up)
};

}  // namespace quorvane
