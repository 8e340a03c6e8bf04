// `ErrorClassifier`: why a headless agent run failed, from its output text
// (and exit code, when known), by keyword search; and the one sentence shown
// to the user for a reason. Stateless; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/failure_reason.hpp"

namespace quorvane {

class ErrorClassifier {
 public:
  ErrorClassifier() = delete;

  /// The first keyword list (quota, authentication, rate limit, network,
  /// provider, in that order) with a keyword anywhere in the lower-cased
  /// output gives its reason. With no hit, a non-zero `exit_code` gives
  /// `processExited`; otherwise nothing. Never gives `timeout`,
  /// `modelUnavailable` or `unknown`.
  static std::optional<protocol::FailureReason> classify(std::string_view output,
                                                         std::optional<std::int32_t> exit_code);

  /// The reason's fixed sentence; for `processExited` and `unknown` the
  /// output's first non-blank line (cut to 120 characters) when there is one.
  static std::string summarize(std::string_view output, protocol::FailureReason reason);
};

}  // namespace quorvane
