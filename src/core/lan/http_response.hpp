// One HTTP reply as handlers return it: status, the reason phrase (written
// verbatim; whoever builds a reply chooses the pair) and the body bytes, which
// are JSON text in this system. Plain value; share freely.
#pragma once

#include <string>
#include <string_view>

#include "base/json.hpp"

namespace quorvane {

struct HTTPResponse {
  int status = 200;
  std::string reason = "OK";
  std::string body;

  /// A reply whose body is `value` serialised compactly.
  static HTTPResponse json(int status, std::string reason, const Json& value);
  /// {"success": false, "error": message} with the given status and reason.
  static HTTPResponse error(int status, std::string reason, std::string_view message);

  /// The bytes sent on the wire: status line, "Content-Type: application/json",
  /// "Content-Length", "Connection: close", a blank line and the body. No
  /// other header is written.
  std::string encode() const;
};

}  // namespace quorvane
