// `AgentDiscovery`: the catalog of the four agent tools and the scan that
// finds which are installed, where and in which version. A scan looks up and
// probes the four tools in parallel through `SystemCommand`; its answer is
// cached for the discovery cache time, and a scan that finds nothing answers
// with the last list that found something.
//
// The process's one instance belongs to its `ProcessCore`; tests build their own with a
// detector and a clock of their choosing. Thread-safe: `mu_` guards the cache
// and is never held during a scan, so two callers that miss the cache both
// scan and the later commit wins.
#pragma once

#include <chrono>
#include <functional>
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
  /// starting any program. Blocks the caller for a scan (at most about the
  /// lookup limit plus the version probe limit). Never fails.
  std::vector<DetectedAgent> discover(bool force);

  /// Finds one tool: `SystemCommand::locate` of its command, then its
  /// version arguments with the tool's folder in front of PATH; the version
  /// is `version_line` of the output whatever the exit status.
  static DetectedAgent detect(const AgentDefinition& definition);

  /// The version a probe printed: the first line that reads as a version (a
  /// number with a dot in it, such as "0.46.0" or "v1.2", on a line that is
  /// no warning or error), else the first non-blank line; trimmed and cut to
  /// 64 characters. Nothing when the output is blank. A tool may print
  /// warnings before its version (for instance when it cannot write to its
  /// home), and those must not be shown as the version.
  static std::optional<std::string> version_line(std::string_view output);

 private:
  std::vector<DetectedAgent> scan() const;

  const Detector detector_;
  const Clock clock_;

  std::mutex mu_;
  std::vector<DetectedAgent> cached_;                            // guarded by mu_
  std::optional<std::chrono::steady_clock::time_point> cached_at_;  // guarded by mu_
  std::vector<DetectedAgent> last_successful_;                   // guarded by mu_
};

}  // namespace quorvane
