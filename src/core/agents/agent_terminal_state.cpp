/*
 * Keeps one agent's output lines and status behind a mutex and tells subscribers about changes.
 * Each change follows the same path: alter the state under the lock, release it, then call
 * announce, which takes the same non-recursive lock again and would deadlock if called with it
 * held.
 */
#include "agents/agent_terminal_state.hpp"

#include "base/random.hpp"

namespace quorvane {

OutputLine::OutputLine(std::string text_in, OutputType type_in)
    : id(random::uuid()), text(std::move(text_in)), type(type_in), timestamp(Date::now()) {}

OutputLine::OutputLine(std::string id_in, std::string text_in, OutputType type_in, Date timestamp_in)
    : id(std::move(id_in)), text(std::move(text_in)), type(type_in), timestamp(timestamp_in) {}

AgentTerminalState::AgentTerminalState(std::string agent_id) : agent_id_(std::move(agent_id)) {}

std::vector<OutputLine> AgentTerminalState::output_lines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::vector<OutputLine>(lines_.begin(), lines_.end());
}

std::size_t AgentTerminalState::line_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_.size();
}

AgentStatus AgentTerminalState::status() const {
  std::lock_guard<std::mutex> lock(mu_);
  return status_;
}

void AgentTerminalState::append_line(std::string text, OutputType type) {
  OutputLine line(std::move(text), type);
  bool trimmed = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(std::move(line));
    // With 5000 lines stored, an append makes 5001 and the oldest goes. Subscribers are then
    // called twice, once for the append and once for the trim.
    while (lines_.size() > kMaxLines) {
      lines_.pop_front();
      trimmed = true;
    }
  }
  announce();
  if (trimmed) announce();
}

void AgentTerminalState::clear_output() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.clear();
  }
  announce();
}

void AgentTerminalState::set_status(AgentStatus status) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    status_ = status;
  }
  announce();
}

AgentTerminalState::Token AgentTerminalState::subscribe(std::function<void()> on_change) {
  std::lock_guard<std::mutex> lock(mu_);
  // Tokens rise from 1 and are not reused after unsubscribe.
  Token t = next_token_++;
  observers_.emplace(t, std::move(on_change));
  return t;
}

void AgentTerminalState::unsubscribe(Token token) {
  std::lock_guard<std::mutex> lock(mu_);
  observers_.erase(token);
}

void AgentTerminalState::announce() {
  std::vector<std::function<void()>> observers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The callbacks are copied so that they run unlocked and may read the state, subscribe or
    // unsubscribe. One removed after the copy still runs in this round.
    for (const auto& [token, fn] : observers_) observers.push_back(fn);
  }
  for (const auto& fn : observers) fn();
}

}  // namespace quorvane
