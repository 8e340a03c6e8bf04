// `CodingAgent`: what the command runner needs of an agent that runs one
// prompt to its end (the headless agents), with the status and result of a
// run. Implementations are immutable and may be shared between threads;
// `execute` blocks its caller for the whole run.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/detected_agent.hpp"
#include "protocol/raw_enum.hpp"

namespace quorvane {

enum class AgentExecutionStatus { queued, running, thinking, completed, failed };

template <>
struct RawEnum<AgentExecutionStatus> {
  static constexpr std::array<std::pair<AgentExecutionStatus, std::string_view>, 5> entries{{
      {AgentExecutionStatus::queued, "queued"},
      {AgentExecutionStatus::running, "running"},
      {AgentExecutionStatus::thinking, "thinking"},
      {AgentExecutionStatus::completed, "completed"},
      {AgentExecutionStatus::failed, "failed"},
  }};
};

/// The outcome of one run. A plain value.
struct AgentResult {
  /// "run_" and a new upper-case UUID.
  std::string id;
  std::string agent_id;
  std::string agent_name;
  /// `completed` or `failed` for a headless run.
  AgentExecutionStatus status = AgentExecutionStatus::failed;
  /// One line for lists and errors, at most 200 characters.
  std::string summary;
  /// Always empty.
  std::vector<std::string> files_changed;
  /// From the start of `execute` (detection included) to its end.
  double duration_seconds = 0;
  /// The cleaned output or the failure text, at most 8000 characters.
  std::string output;
};

class CodingAgent {
 public:
  virtual ~CodingAgent() = default;

  virtual const std::string& id() const = 0;
  virtual const std::string& name() const = 0;
  virtual bool is_session_capable() const = 0;
  virtual double execution_timeout_seconds() const = 0;
  /// This agent's detection record when it is installed, else nothing.
  virtual std::optional<DetectedAgent> detect() const = 0;
  /// Runs the agent once with `prompt`; returns a result in every case.
  virtual AgentResult execute(const std::string& prompt) const = 0;
};

}  // namespace quorvane
