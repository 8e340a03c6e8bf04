// Test helper: signs LAN API requests the way the companion app does, with
// the bearer token, a timestamp (seconds since 1970) and a fresh nonce.
#pragma once

#include <string>

#include "base/date.hpp"
#include "base/random.hpp"
#include "lan/http_request.hpp"

namespace quorvane::test {

struct RequestSigner {
  std::string token;

  /// `request` with "authorization", "x-quorvane-timestamp" (now, or `at`)
  /// and a new "x-quorvane-nonce".
  HTTPRequest sign(HTTPRequest request, Date at = Date::now()) const {
    request.headers["authorization"] = "Bearer " + token;
    request.headers["x-quorvane-timestamp"] = std::to_string(at.unix_seconds());
    request.headers["x-quorvane-nonce"] = random::uuid();
    return request;
  }

  /// The same headers as raw HTTP header lines (each ending in CR LF).
  std::string header_lines(Date at = Date::now()) const {
    return "Authorization: Bearer " + token + "\r\nX-Quorvane-Timestamp: " + std::to_string(at.unix_seconds()) +
           "\r\nX-Quorvane-Nonce: " + random::uuid() + "\r\n";
  }
};

}  // namespace quorvane::test
