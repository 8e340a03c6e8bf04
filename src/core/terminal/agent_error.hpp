// Failures of the pseudo-terminal layer and of the interactive agent driver.
// `description()` is the fixed text that users, the local socket and the LAN
// API see. Plain value; share freely.
#pragma once

#include <string>

namespace quorvane {

/// What a message not typed because its caller would have stopped waiting
/// before it could be confirmed is answered.
inline constexpr const char* kSendTooLateText =
    "Message not sent: it reached the agent service too late to be typed within the command's time limit.";

struct AgentError {
  enum class Kind {
    ptyFailure,        ///< "Pseudo-terminal failure: " + detail
    childDied,         ///< "OpenCode exited unexpectedly: " + detail
    echoNotConfirmed,  ///< "Message delivery could not be confirmed: " + detail
    stopFailed,        ///< "Stop failed: " + detail
    startupTimeout,    ///< "OpenCode did not reach interactive state in time"
    notStarted,        ///< "No active OpenCode session."
    sendWriteFailed,   ///< "Failed to write message to PTY"
    sendTooLate,       ///< `kSendTooLateText`: its turn came after the caller stopped waiting
  };

  Kind kind;
  /// The detail appended to the fixed prefix; unused by the cases without one.
  std::string detail;

  static AgentError ptyFailure(std::string d) { return {Kind::ptyFailure, std::move(d)}; }
  static AgentError childDied(std::string d) { return {Kind::childDied, std::move(d)}; }
  static AgentError echoNotConfirmed(std::string d) { return {Kind::echoNotConfirmed, std::move(d)}; }
  static AgentError stopFailed(std::string d) { return {Kind::stopFailed, std::move(d)}; }
  static AgentError startupTimeout() { return {Kind::startupTimeout, {}}; }
  static AgentError notStarted() { return {Kind::notStarted, {}}; }
  static AgentError sendWriteFailed() { return {Kind::sendWriteFailed, {}}; }
  static AgentError sendTooLate() { return {Kind::sendTooLate, {}}; }

  /// The text shown for this error.
  std::string description() const;

  bool operator==(const AgentError&) const = default;
};

}  // namespace quorvane
