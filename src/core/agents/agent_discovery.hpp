// `AgentDiscovery`: the catalog of the four agent tools and the scan that
// finds which are installed, where and in which version. A scan looks up and
// probes the four tools in parallel through `SystemCommand`; its answer is
// cached for the discovery cache time, and a scan that finds nothing answers
// with the last list that found something.
//
// One scan runs at a time. Callers that find the cache stale while a scan
// runs wait for it and share its answer, so a burst of status and terminal
// refreshes when the cache runs out probes each tool once. A forced call
// wants a scan that began after it was made: arriving during a scan, it waits
// for that one to end and then takes the next (forced callers that wait
// together share it).
//
// The process's one instance belongs to its `ProcessCore`; tests build their own with a
// detector and a clock of their choosing. Thread-safe: `mu_` guards the cache
// and the running scan's slot and is never held during a scan; each call
// reads the clock once, with `mu_` held, before it decides.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/detected_agent.hpp"

namespace quorvane {

/// One catalog row; constants.
struct AgentDefinition {
  std::string id;
  std::string name;
  std::string command;
  std::vector<std::string> version_arguments;
};

class AgentDiscovery {
 public:
  using Detector = std::function<DetectedAgent(const AgentDefinition&)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  /// `detector` finds one tool (the real `detect` unless a test passes
  /// another); `clock` measures the cache age.
  explicit AgentDiscovery(Detector detector = &AgentDiscovery::detect,
                          Clock clock = &std::chrono::steady_clock::now);

  /// opencode, claude-code, codex, pi, in that order.
  static const std::vector<AgentDefinition>& catalog();
  /// The catalog row with `id`, or nothing.
  static const AgentDefinition* definition(std::string_view id);

  /// One record per catalog row, in catalog order. Unforced calls within
  /// the cache time of the last commit return the cached list without
  /// starting any program; others take the running scan's answer, or run
  /// the scan themselves when none runs. Blocks the caller for a scan (at
  /// most about the lookup limit plus the version probe limit; a forced call
  /// that arrives during a scan, for two). Never fails.
  std::vector<DetectedAgent> discover(bool force);

  /// Finds one tool: `SystemCommand::locate` of its command, then its
  /// version arguments with the tool's folder in front of PATH; the version
  /// is `version_line` of the output of a probe that exited with status 0.
  /// One that ended otherwise (a non-zero status, a signal, its time limit)
  /// gives none: the tool is installed, its version unknown.
  static DetectedAgent detect(const AgentDefinition& definition);

  /// The version a probe printed: the first line that reads as a version (a
  /// number with a dot in it that stands as a word of its own, such as
  /// "0.46.0" or "v1.2", on a line that is no warning, error, stack frame
  /// or runtime's own version such as "Node.js v20.1.0"), trimmed and cut
  /// to 64 characters. Every line ending ("\n", "\r\n", "\r" repeated, a
  /// "\r" alone) and the terminal's escape sequences (colour, a window
  /// title) are no part of a line: "\e[32m1.2.3\e[0m\r\r\n" reads as
  /// "1.2.3". Nothing when no line reads so (blank output, or only
  /// an error such as a runtime that cannot run): an error is never shown
  /// as a version, nor is a number inside one ("GLIBC_2.38"). A tool may
  /// print warnings before its version (for instance when it cannot write
  /// to its home), and those must not be shown as the version either.
  static std::optional<std::string> version_line(std::string_view output);

 private:
  /// The scan that runs now; its waiters keep it until they have read it.
  struct Flight {
    std::uint64_t number = 0;  ///< 1 for the first scan, then counting up
    bool done = false;
    std::vector<DetectedAgent> answer;
  };

  std::vector<DetectedAgent> scan() const;
  /// Takes a scan's result into the cache; the answer for its callers.
  std::vector<DetectedAgent> commit_locked(std::vector<DetectedAgent> found);  // requires mu_ held

  const Detector detector_;
  const Clock clock_;

  std::mutex mu_;
  std::condition_variable scan_done_;                            // notified under mu_ when a scan ends
  std::shared_ptr<Flight> running_;                              // guarded by mu_: none between scans
  std::uint64_t started_ = 0;                                    // guarded by mu_: number of the last scan begun
  std::uint64_t finished_ = 0;                                   // guarded by mu_: number of the last scan ended
  std::vector<DetectedAgent> cached_;                            // guarded by mu_
  std::optional<std::chrono::steady_clock::time_point> cached_at_;  // guarded by mu_
  std::vector<DetectedAgent> last_successful_;                   // guarded by mu_
};

}  // namespace quorvane
