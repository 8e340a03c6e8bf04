// `SystemCommand`: the one way the system starts short-lived child programs
// (agent tool lookups, version probes, headless agent runs, the environment
// probe) and finds the agent tools on disk. Static operations with no state;
// callable from any thread. `run` blocks its caller for up to the time limit,
// so call it from a background thread, never from the main thread.
//
// Every child runs as `ChildProcess` describes: stdin from /dev/null, only
// descriptors 0–2, default signal dispositions, its own process group.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/child_process.hpp"
#include "base/timings.hpp"

namespace quorvane {

/// What `SystemCommand::run` gives back for a child that ended in time.
struct CommandOutput {
  /// The exit code; for a child that a signal ended, the signal number.
  /// Non-zero values are returned like zero: the caller decides.
  std::int32_t exit_code = 0;
  /// Standard output and standard error in the order written, decoded as
  /// UTF-8 (invalid sequences become U+FFFD), white space and line breaks
  /// removed from both ends. Of a child that writes more than
  /// `ChildProcessOutput` keeps, only the first and the last bytes, joined
  /// by a line break.
  std::string output;
};

class SystemCommand {
 public:
  SystemCommand() = delete;

  using LaunchCallback = std::function<void(const std::shared_ptr<ChildProcess>&)>;

  /// Starts `executable_path` (used unchanged, no search) with `arguments`
  /// and waits for it.
  ///
  /// `additional_path_entries`: directories put in front of the child's
  /// PATH, those already on it left out; with none the child inherits this
  /// process's environment unchanged. `working_directory`: absent means this
  /// process's own. `on_launch` is called once on this thread right after a
  /// successful start and before the wait; the handle lets a caller stop the
  /// child early. `timeout` counts from when `on_launch` returns.
  ///
  /// Returns the status and output when the child exits within `timeout`.
  /// The output is collected as `ChildProcessOutput` describes: what does
  /// not fit its head and tail is dropped while the child runs, never held.
  /// Returns nothing when the program cannot be started (then `on_launch` is
  /// not called) or overruns the limit; an overrunning child's process group
  /// gets SIGTERM at once and SIGKILL after the kill grace, while this call
  /// returns without waiting for it.
  static std::optional<CommandOutput> run(const std::string& executable_path,
                                          const std::vector<std::string>& arguments, Millis timeout,
                                          const std::vector<std::string>& additional_path_entries = {},
                                          const std::optional<std::string>& working_directory = std::nullopt,
                                          const LaunchCallback& on_launch = {});

  /// The environment `run` gives a child: this process's environment with
  /// PATH widened by `additional_path_entries` (see `run`).
  static std::vector<std::string> environment_with_path_entries(
      const std::vector<std::string>& additional_path_entries);

  /// The absolute path of `command` (a bare name such as "opencode") as
  /// "/usr/bin/which" finds it with `conventional_search_paths()` in front
  /// of PATH, within the executable lookup limit. Nothing when which fails,
  /// finds nothing or prints a first line that is not an absolute path.
  static std::optional<std::string> locate(const std::string& command);

  /// Where Node.js-based command-line tools are usually installed, computed
  /// afresh at every call: NVM's default version's bin folder (when it
  /// exists), "/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin",
  /// "~/.local/bin", then the bin folders of the other installed NVM
  /// versions, newest first. Never fails; always holds the three fixed entries.
  static std::vector<std::string> conventional_search_paths();

  /// NVM version folder names newest first (a stable sort by major, minor,
  /// patch), the one matching `default_version` (a version without "v")
  /// moved to the front, then the names that are not versions in their
  /// given order.
  static std::vector<std::string> ordered_nvm_version_dirs(const std::vector<std::string>& contents,
                                                           const std::optional<std::string>& default_version);

  /// The first non-empty line of `text` with spaces and tabs trimmed, cut to
  /// `max_characters` grapheme clusters; nothing when that line is blank.
  static std::optional<std::string> first_line(std::string_view text, std::size_t max_characters);
};

}  // namespace quorvane
