// The failure carrier of the socket layers (the local control socket and the
// LAN HTTP server): the text of what failed, rendered for people as
// `failure("…")`.
#pragma once

#include <string>

namespace quorvane {

/// The failure text of the socket layer: the call that failed and its errno,
/// "socket(): errno=13"; rendered for people as `failure("…")`.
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
