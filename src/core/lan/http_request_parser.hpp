// The framing rules of the LAN API's HTTP/1.1 requests: finding the blank
// line that ends a head in a growing buffer, and parsing a head into its
// request line and header fields. Pure functions and a small per-connection
// scanner; the scanner belongs to one connection's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

/// A parsed request head.
struct ParsedHead {
  std::string method;
  std::string path;
  std::optional<std::string> query;
  /// The last Content-Length line read as a signed decimal integer, 0 when it
  /// does not read as one or is absent. Never negative (a negative length
  /// fails the parse).
  std::int64_t content_length = 0;
  std::map<std::string, std::string> headers;
};

/// Parses the bytes of a head without its final blank line. No value when
/// they are not UTF-8, when the request line has fewer than two
/// space-separated tokens, or when the final Content-Length is negative.
/// Header lines: leading ":" signs are skipped, the name runs to the next ":"
/// and the value is the rest; a line without that ":" or with nothing after
/// it is dropped; names and values are trimmed of spaces and tabs, names
/// lower-cased; continuation lines are ordinary header lines.
std::optional<ParsedHead> parse_head(std::string_view head);

/// Finds the CR LF CR LF that ends a head while bytes keep arriving. Each
/// call searches only the bytes not searched before (plus the three before
/// them), so reading a head in many small pieces costs linear time.
class HeadTerminatorScanner {
 public:
  /// Offset of the first CR LF CR LF in `buffer`, or no value. `buffer` must
  /// be the same growing buffer on every call (only appended to).
  std::optional<std::size_t> find(std::string_view buffer);

 private:
  std::size_t searched_ = 0;
};

}  // namespace quorvane
