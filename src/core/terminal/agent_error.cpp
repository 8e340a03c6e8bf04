/*
 * Builds the text shown for an `AgentError` from its kind, appending `detail` only for the four
 * kinds whose text ends in a colon.
 */
#include "terminal/agent_error.hpp"

namespace quorvane {

std::string AgentError::description() const {
  switch (kind) {
    case Kind::ptyFailure:
      return "Pseudo-terminal failure: " + detail;
    case Kind::childDied:
      return "OpenCode exited unexpectedly: " + detail;
    case Kind::echoNotConfirmed:
      return "Message delivery could not be confirmed: " + detail;
    case Kind::stopFailed:
      return "Stop failed: " + detail;
    case Kind::startupTimeout:
      return "OpenCode did not reach interactive state in time";
    case Kind::notStarted:
      return "No active OpenCode session.";
    case Kind::sendWriteFailed:
      return "Failed to write message to PTY";
    case Kind::sendTooLate:
      return kSendTooLateText;
  }
  // Each enumerator returns above; this serves a `kind` holding some other value, which gets an
  // empty text.
  return {};
}

}  // namespace quorvane
