// One HTTP request as the LAN API's handlers receive it: the request line's
// method and target (split into path and query), the header fields with their
// names lower-cased, and the body bytes. Plain value; share freely.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

struct HTTPRequest {
  /// The request line's first token exactly as sent (case kept).
  std::string method;
  /// The target up to, not including, its first "?"; neither decoded nor normalised.
  std::string path;
  /// Everything after the first "?" (may be empty); absent when the target has none.
  std::optional<std::string> query;
  /// Exactly Content-Length bytes.
  std::string body;
  /// Header names trimmed and lower-cased, values trimmed; the last of a repeated name wins.
  std::map<std::string, std::string> headers;

  /// The query split into key and value pairs: pieces separated by "&", each
  /// "key=value" with percent-escapes decoded ("+" stays a plus sign). A key
  /// whose escapes do not decode is skipped; a value that does not decode, or
  /// is missing, is empty text. A later key replaces an earlier one.
  std::map<std::string, std::string> query_items() const;

  /// The header value under its lower-case `name`, or no value.
  std::optional<std::string> header(std::string_view name) const;
};

/// Decodes "%XX" escapes; no value when an escape is malformed or the result
/// is not well-formed UTF-8.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace quorvane
