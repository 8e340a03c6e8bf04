/*
 * Maps each failure reason to its fixed sentence; the returned views point at string literals, so
 * they stay valid for the whole run.
 */
#include "protocol/failure_reason.hpp"

namespace quorvane::protocol {

std::string_view message(FailureReason reason) {
  switch (reason) {
    case FailureReason::quotaExceeded: return "Model quota has been exceeded.";
    case FailureReason::authenticationFailed: return "API key authentication failed.";
    case FailureReason::rateLimited: return "Too many requests. Please wait and retry.";
    case FailureReason::networkError: return "Network connection to provider failed.";
    case FailureReason::providerError: return "Provider returned an error.";
    case FailureReason::processExited: return "Agent process exited unexpectedly.";
    case FailureReason::timeout: return "Command timed out.";
    case FailureReason::modelUnavailable: return "Selected model is not available.";
    // Falls to the sentence below, which also answers a value outside the enumeration. Without a
    // `default`, compilers can warn when a new reason has no case.
    case FailureReason::unknown: break;
  }
  return "An unknown error occurred.";
}

}  // namespace quorvane::protocol
