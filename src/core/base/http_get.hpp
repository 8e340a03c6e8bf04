// Outgoing HTTP GET over libcurl for the desktop core: the status probe of
// the agent service and the vendors' model lists. Only http and https; every
// call has a whole-request time limit and may be cancelled through a flag.
// Redirects are followed by this code (at most 5), so that credential
// headers are sent only to the scheme, host and port the caller named.
// Stateless; safe from any thread. Never throws.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/timings.hpp"

namespace quorvane {

struct HttpGetRequest {
  std::string url;
  /// Sent on every request of the call ("Name", "value").
  std::vector<std::pair<std::string, std::string>> headers;
  /// Sent only while the request goes to the original scheme, host and port:
  /// a redirect elsewhere drops them.
  std::vector<std::pair<std::string, std::string>> credential_headers;
  /// Limit for the whole call, redirects included.
  Millis timeout{15000};
  /// When set: the limit for connecting, and the call gives up once no byte
  /// has arrived for this long (counted in whole seconds, at least one).
  std::optional<Millis> idle_timeout;
  /// The schemes the call and its redirects may use: "http,https", or one of them.
  std::string protocols = "http,https";
  /// The largest body accepted; a longer one fails the call.
  std::size_t max_body = 8 * 1024 * 1024;
  /// When set and it becomes true, the transfer is abandoned.
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpGetReply {
  long status = 0;  ///< the final response's HTTP status code
  std::string body;
};

/// Performs the GET. Fails with libcurl's description of a transport error
/// ("Couldn't connect to server", "Timeout was reached", …), "cancelled",
/// "too many redirects", "response too large" (over `max_body`) or
/// "unsupported URL" (also for a scheme outside `protocols`, or a redirect
/// to one). A reply of any HTTP status is a success.
Result<HttpGetReply> http_get(const HttpGetRequest& request);

}  // namespace quorvane
