// `AgentTerminalState`: the lines shown in the desktop's terminal dock for
// one agent (the newest 5000, oldest first) and the agent's status. The agent
// registry owns one per installed agent for the whole process.
//
// Writers post to the main executor before they change it; it also guards
// its state with `mu_`, so a read from another thread sees a whole state.
// Subscribers are called after every change (also a change that leaves the
// value equal, such as clearing an empty list), on the changing thread,
// without the lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "agents/agent_info.hpp"
#include "base/date.hpp"
#include "base/json.hpp"
#include "protocol/raw_enum.hpp"

namespace quorvane {

enum class OutputType { normal, error, system };

template <>
struct RawEnum<OutputType> {
  static constexpr std::array<std::pair<OutputType, std::string_view>, 3> entries{{
      {OutputType::normal, "normal"},
      {OutputType::error, "error"},
      {OutputType::system, "system"},
  }};
};

/// One line; identified by `id` (a new upper-case UUID per line).
struct OutputLine {
  std::string id;
  /// Stored as given: not split, not cleaned.
  std::string text;
  OutputType type = OutputType::normal;
  Date timestamp;

  /// A line with a new id and the present time.
  OutputLine(std::string text, OutputType type);
  OutputLine(std::string id, std::string text, OutputType type, Date timestamp);
};

class AgentTerminalState {
 public:
  using Token = std::uint64_t;
  static constexpr std::size_t kMaxLines = 5000;

  explicit AgentTerminalState(std::string agent_id);
  AgentTerminalState(const AgentTerminalState&) = delete;
  AgentTerminalState& operator=(const AgentTerminalState&) = delete;

  const std::string& agent_id() const { return agent_id_; }

  /// A copy of the lines, oldest first.
  std::vector<OutputLine> output_lines() const;
  std::size_t line_count() const;
  AgentStatus status() const;

  /// Appends one line; beyond `kMaxLines` the oldest line goes.
  void append_line(std::string text, OutputType type);
  void clear_output();
  void set_status(AgentStatus status);

  /// `on_change` runs after every change of the lines or the status.
  Token subscribe(std::function<void()> on_change);
  void unsubscribe(Token token);

 private:
  void announce();

  const std::string agent_id_;
  mutable std::mutex mu_;
  std::deque<OutputLine> lines_;                       // guarded by mu_
  AgentStatus status_ = AgentStatus::idle;             // guarded by mu_
  Token next_token_ = 1;                               // guarded by mu_
  std::map<Token, std::function<void()>> observers_;  // guarded by mu_
};

}  // namespace quorvane
