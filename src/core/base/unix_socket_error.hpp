// The failure carrier of the LAN HTTP server's start: the text of what
// failed, rendered as `failure("…")`. (The local control socket's errors are
// plain text; see UnixSocketServer::open.)
#pragma once

#include <string>

namespace quorvane {

/// The failure text of the HTTP server's start, "HTTP listener failed on port
/// 7842: Address already in use"; rendered as `failure("…")`.
struct UnixSocketError {
  std::string failure;
  /// Double quotes and backslashes inside the text are escaped with a backslash.
  std::string description() const {
    std::string out = "failure(\"";
    for (char c : failure) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    return out + "\")";
  }
};

}  // namespace quorvane
