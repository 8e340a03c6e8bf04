// One child program on its own 40×120 pseudo-terminal, with a reader thread
// ("Quorvane PTY reader") that keeps what the child writes in memory, draws
// it on a character screen (`screen`) and appends it to an optional log
// file. Output is addressed by absolute byte offsets counted from the
// child's first byte. The memory keeps a window: the last `kKeptTail` bytes
// at least, and everything from the oldest `OutputHold` (a running command's
// start) on; older bytes are dropped, and a read from below the window gets
// what remains. The screen always shows all of the output.
//
// Ownership: always held by `std::shared_ptr` (`create`); the reader thread
// holds a reference until it ends, so a session outlives its reader. The
// reader is the only one that closes the terminal: it does so when the child
// hangs up the terminal or `shutdown` asks it to, and then reaps the child.
//
// Thread safety: every member may be called from any thread. `mu_` guards the
// output buffer and the exit state; the child's process id is reaped and
// signalled only while `mu_` is held, so a reaped id is never signalled.
// Writes into the terminal are serialised by `write_mu_`, which the reader
// also takes to close it, so a writer never touches a closed or reused
// descriptor. `screen_mu_` guards the screen and is never held with `mu_`.
// No blocking call is made while `mu_` is held. A whole message,
// and each chunk of keys from an attached terminal, is sent under the input
// turn (`take_input_turn`).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/agent_error.hpp"
#include "terminal/output_units.hpp"
#include "terminal/screen_renderer.hpp"

namespace quorvane {

class PTYSession : public std::enable_shared_from_this<PTYSession> {
 public:
  static constexpr unsigned short kRows = 40;
  static constexpr unsigned short kColumns = 120;
  /// The output always kept, at least: what a terminal attach replays.
  static constexpr std::size_t kKeptTail = 128 * 1024;

  /// Keeps the output from `offset()` on in memory while it lives. Movable;
  /// releasing it (or its session going) lets those bytes go.
  class OutputHold {
   public:
    OutputHold() = default;
    OutputHold(OutputHold&& other) noexcept;
    OutputHold& operator=(OutputHold&& other) noexcept;
    OutputHold(const OutputHold&) = delete;
    OutputHold& operator=(const OutputHold&) = delete;
    ~OutputHold();
    /// The first byte kept.
    std::size_t offset() const { return offset_; }

   private:
    friend class PTYSession;
    OutputHold(std::weak_ptr<PTYSession> session, std::size_t offset) : session_(std::move(session)), offset_(offset) {}
    void release();
    std::weak_ptr<PTYSession> session_;
    std::size_t offset_ = 0;
  };

  /// A read of the output: `data` begins at byte `start`, which is later than
  /// the offset asked for when that part had been dropped.
  struct Output {
    std::size_t start = 0;
    std::string data;
  };

  /// What the terminal shows after the child's first `offset` bytes: the
  /// 40 rows of a `ScreenRenderer` fed with all of its output (whole
  /// characters and sequences only), as `ScreenRenderer::lines` gives them.
  struct Screen {
    std::size_t offset = 0;
    std::vector<std::string> rows;
  };

  /// Exit of the child as far as it is known.
  struct ExitState {
    bool did_exit = false;             ///< the child has been reaped (or is known gone)
    std::optional<int> status;         ///< raw wait status; absent when never recorded
  };

  /// Outcome of `shutdown`.
  struct ShutdownResult {
    bool clean = false;                ///< ended normally with status 0
    std::optional<int> code;           ///< decoded exit code; absent when never reaped
  };

  /// A session that has not spawned anything yet. With `log_file`, that file
  /// is opened for appending (created with mode 0600 when missing, never
  /// truncated); a failure to open it only means there is no log.
  static std::shared_ptr<PTYSession> create(std::optional<std::filesystem::path> log_file = std::nullopt);
  ~PTYSession();
  PTYSession(const PTYSession&) = delete;
  PTYSession& operator=(const PTYSession&) = delete;

  /// Starts `path` (an absolute path, run as is) on a new pseudo-terminal
  /// with `argv_name` as its only argument, this process's environment with
  /// `environment` laid over it, no descriptors but the terminal, default
  /// signal handling and a session (and process group) of its own; then
  /// starts the reader thread. Returns at once. If the program cannot be
  /// executed the child exits with status 127.
  /// Fails with ptyFailure "forkpty failed, errno=<n>" when the terminal or
  /// the child cannot be created. Requires: called at most once.
  std::optional<AgentError> spawn(const std::string& path, const std::string& argv_name,
                                  const std::map<std::string, std::string>& environment);

  /// True while the child runs. Non-blocking; records the exit status when it
  /// finds the child ended.
  bool is_child_alive();

  /// Copy of the output from byte `from` to the end (empty when `from` is at
  /// or past the end); from the first byte kept when `from` is below it.
  std::string bytes(std::size_t from) const;
  /// The same, with the offset at which the copy begins.
  Output read(std::size_t from) const;
  /// Number of bytes the child has written so far.
  std::size_t byte_count() const;
  /// The offset of the first byte still in memory.
  std::size_t first_kept() const;
  /// Keeps everything the child writes from now on (`offset()` is
  /// `byte_count()` at this moment) until the hold is released.
  [[nodiscard]] OutputHold hold_output();

  /// The screen as the child has drawn it so far, from its first byte on (a
  /// program that redraws only the cells that changed still shows its whole
  /// screen here). Blank before the first output.
  Screen screen() const;

  ExitState exit_state() const;
  /// The child's decoded exit code once it has been reaped with a status.
  std::optional<int> exit_code() const;
  /// The child's process id; 0 before `spawn`.
  pid_t child_pid() const { return child_pid_; }
  /// Whether a log file is open.
  bool has_log() const { return log_fd_ >= 0; }
  /// Whether the terminal is still open for writing.
  bool is_open() const;

  /// Writes all of `data` into the terminal (the child's input). False when
  /// the terminal is closed, a write fails, or `deadline` passes first (what
  /// was written by then stays written).
  bool write(std::string_view data, std::chrono::steady_clock::time_point deadline);

  /// Writes `data` into the terminal the way a message goes in: never more
  /// at a time than keeps the child's unread input within
  /// `kUnreadInputLimit` bytes, so that all of it stays in the terminal's
  /// input queue, where `discard_unread_input` can count and drop it, and
  /// none waits outside it. Returns how many bytes were written; fewer than
  /// `data.size()` when the terminal closed, a write failed or `deadline`
  /// passed first (a child that reads nothing holds the rest back).
  std::size_t write_input(std::string_view data, std::chrono::steady_clock::time_point deadline);
  /// The input queue's bound for `write_input`: well inside what the
  /// terminal's input queue holds (4 KiB on Linux).
  static constexpr std::size_t kUnreadInputLimit = 2048;

  /// Drops what was written into the terminal that the child has not read
  /// yet, and returns those bytes (the end of what was written). Nothing
  /// when the unread input cannot be counted or dropped (the terminal is
  /// closed, or the system cannot reach the child's side of it).
  std::optional<std::string> discard_unread_input();
  /// The longest `discard_unread_input` waits for the count to hold still.
  static constexpr std::chrono::milliseconds kLongestDiscard{2 * 50};

  /// Whether the child is stopped (by SIGSTOP or a stop signal from its
  /// terminal): it reads and draws nothing until it is continued. False when
  /// it cannot be told.
  bool child_stopped() const;

  /// Sets the terminal's height in rows (its width stays); the child is
  /// told by SIGWINCH, and a full-screen program repaints every cell for the
  /// new size. The screen read here keeps its 40 rows. False when the
  /// terminal is closed or its size cannot be set.
  bool set_rows(int rows);

  /// True when everything the child has written so far has been read and
  /// drawn on the screen: the terminal holds no unread output and the
  /// reader is not handling a read.
  bool output_caught_up() const;

  /// One sender's turn at the terminal's input: held for a whole message
  /// (paste, Enter and the wait for its echo) and for each chunk of keys an
  /// attached terminal types, so the input of different senders never
  /// interleaves.
  using InputTurn = std::unique_lock<std::timed_mutex>;
  /// Blocks until the current holder is done.
  [[nodiscard]] InputTurn take_input_turn() { return InputTurn(input_turn_mu_); }
  /// The turn when it can be had within `wait`; otherwise a lock that does
  /// not own it (so a waiting sender can look for a reason to give up).
  [[nodiscard]] InputTurn try_take_input_turn(std::chrono::milliseconds wait) {
    return InputTurn(input_turn_mu_, wait);
  }

  /// Blocks until the child has been reaped or `timeout` passes; returns
  /// whether it has been reaped.
  bool wait_for_exit(std::chrono::milliseconds timeout) const;

  /// Ends the child: the reader closes the terminal (a hang-up for the child)
  /// and reaps it; if it has not ended after `shutdown_first`, its process
  /// group gets SIGTERM, `shutdown_second` later SIGKILL, and then up to
  /// `shutdown_last` more is allowed for it to go. A child that was never
  /// reaped gives clean = false and no code.
  ShutdownResult shutdown();

  /// Minus the signal number for a child killed by a signal, else its exit
  /// status (0–255).
  static int decode_exit_code(int wait_status);
  /// Ended normally with status 0.
  static bool exited_cleanly(int wait_status);

 private:
  explicit PTYSession(int log_fd);

  void read_loop();
  void append_output(const char* data, std::size_t size);
  /// Applies output the reader has just appended to the screen.
  void draw(std::string_view bytes);
  /// Drops whole chunks below the window. Requires: mu_ held.
  void trim_locked();
  Output read_locked(std::size_t from) const;
  void close_master();
  void reap_after_loop();
  /// Records `status` (nullopt: gone without one) once. Requires: mu_ held.
  void record_exit_locked(std::optional<int> status);
  /// Signals the child's process group unless it has been reaped.
  void signal_group(int sig);

  static constexpr std::size_t kChunkSize = 64 * 1024;

  mutable std::mutex mu_;
  mutable std::condition_variable exited_cv_;
  // Chunk i holds bytes [(dropped_ + i) * kChunkSize, ...); every chunk but
  // the last is full.
  std::deque<std::unique_ptr<std::string>> chunks_;  // guarded by mu_
  std::size_t dropped_ = 0;                          // guarded by mu_: chunks dropped from the front
  std::size_t total_ = 0;                            // guarded by mu_
  std::multiset<std::size_t> holds_;                 // guarded by mu_: offsets of live OutputHolds
  bool did_exit_ = false;                             // guarded by mu_
  std::optional<int> exit_status_;                    // guarded by mu_

  // The screen, fed by the reader after each read; taken after mu_ is let go.
  mutable std::mutex screen_mu_;
  ScreenRenderer screen_;             // guarded by screen_mu_
  UnitBuffer screen_units_;           // guarded by screen_mu_
  std::size_t screen_offset_ = 0;     // guarded by screen_mu_: bytes drawn on screen_
  std::size_t screen_taken_ = 0;      // guarded by screen_mu_: bytes handed to screen_units_

  std::timed_mutex input_turn_mu_;  // held by one sender at a time; never with mu_ or write_mu_ held first

  mutable std::mutex write_mu_;
  // The last bytes written into the terminal, newest at the end: what a
  // discard of unread input names. Guarded by write_mu_.
  std::string input_tail_;
  static constexpr std::size_t kInputTailSize = 16 * 1024;
  // When the last byte was written (guarded by write_mu_), and how long the
  // kernel is given to move a write into the terminal's input queue before
  // the queue is counted.
  std::chrono::steady_clock::time_point last_input_write_{};
  static constexpr std::chrono::milliseconds kInputSettle{kLongestDiscard / 2};
  /// Writes one piece under write_mu_ (held by the caller); returns the
  /// bytes written, or -1 when the terminal is closed or failed.
  ssize_t write_piece_locked(std::string_view data, std::chrono::steady_clock::time_point deadline);
  /// Bytes written that the child has not read yet; nothing when they
  /// cannot be counted. Requires: write_mu_ held.
  std::optional<std::size_t> unread_input_locked() const;
  // Set by the reader from the moment it reads until what it read is on the
  // screen.
  std::atomic<bool> reading_{false};
  int master_fd_ = -1;  // guarded by write_mu_ for writes and the close; the reader reads it freely
  std::atomic<bool> master_open_{false};  // release on open/close; readers acquire

  // Written once by `spawn` under mu_, before the session is handed to anyone
  // else and before the reader starts; constant afterwards.
  pid_t child_pid_ = 0;
  bool spawned_ = false;
  const int log_fd_;
  int wake_fd_ = -1;  // eventfd that wakes the reader for shutdown; created by spawn
  std::atomic<bool> stop_requested_{false};  // set by shutdown; the reader reads it
};

}  // namespace quorvane
