// The error of a listening socket that could not be set up (the local socket
// server and the HTTP server's start): one case, `failure`, with a message.
// Plain value; share freely.
#pragma once

#include <string>

namespace quorvane {

struct UnixSocketError {
  std::string message;

  /// The error's text form: failure("<message>"), with double quotes and
  /// backslashes inside the message escaped by a backslash.
  std::string description() const {
    std::string out = "failure(\"";
    for (char c : message) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.append("\")");
    return out;
  }
};

}  // namespace quorvane
