// Why the pairing store refuses a LAN API request, with the fixed message
// the client receives. Plain values; share freely.
#pragma once

#include <string_view>

namespace quorvane {

enum class AuthorizationError {
  missingBearerToken,       ///< no "Bearer " header, or nothing after the word
  invalidToken,             ///< the presented token is not the stored one
  missingTimestampOrNonce,  ///< a non-GET request without a readable timestamp or a nonce
  staleRequest,             ///< the timestamp is more than 120 s away from now
  replayedNonce,            ///< the nonce was accepted within the last 120 s
};

/// The message sent to the client for `error`.
constexpr std::string_view message(AuthorizationError error) {
  switch (error) {
    case AuthorizationError::missingBearerToken: return "missing bearer token";
    case AuthorizationError::invalidToken: return "invalid token";
    case AuthorizationError::missingTimestampOrNonce: return "missing timestamp/nonce";
    case AuthorizationError::staleRequest: return "stale request";
    case AuthorizationError::replayedNonce: return "replayed nonce";
  }
  return "invalid token";
}

}  // namespace quorvane
