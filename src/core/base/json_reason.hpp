// Parsing JSON that comes from outside and saying why it is not JSON, in
// the parser's own words, for a user to read. Plain functions; share freely.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quorvane::json {

/// The longest reason `parse_with_reason` gives, in bytes.
inline constexpr std::size_t kMaxReasonBytes = 240;

/// Parses `text` as `parse` does; when it is not JSON, the error says why in
/// the parser's words ("parse error at line 1, column 1: syntax error while
/// parsing value - invalid literal; last read: '<'"), or "nesting deeper
/// than 64 levels", or "NUL byte at offset N". The reason is valid UTF-8 and
/// at most `kMaxReasonBytes` long (a longer one is cut and ends in "…"): the
/// parser quotes the text it stopped in. Never throws.
Result<Json> parse_with_reason(std::string_view text);

}  // namespace quorvane::json
