// Why an agent run failed: the nine reasons with their snake_case raw values
// (what command records store) and the fixed English sentence of each.
// Constants; share freely.
#pragma once

#include <string_view>

#include "protocol/raw_enum.hpp"

namespace quorvane::protocol {

enum class FailureReason {
  quotaExceeded,
  authenticationFailed,
  rateLimited,
  networkError,
  providerError,
  processExited,
  timeout,
  modelUnavailable,
  unknown,
};

/// The user message of `reason`, e.g. "Command timed out." for `timeout`.
std::string_view message(FailureReason reason);

}  // namespace quorvane::protocol

namespace quorvane {
template <>
struct RawEnum<protocol::FailureReason> {
  using E = protocol::FailureReason;
  static constexpr std::array<std::pair<E, std::string_view>, 9> entries{{
      {E::quotaExceeded, "quota_exceeded"},
      {E::authenticationFailed, "authentication_failed"},
      {E::rateLimited, "rate_limited"},
      {E::networkError, "network_error"},
      {E::providerError, "provider_error"},
      {E::processExited, "process_exited"},
      {E::timeout, "timeout"},
      {E::modelUnavailable, "model_unavailable"},
      {E::unknown, "unknown"},
  }};
};
}  // namespace quorvane
