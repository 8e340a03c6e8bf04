// Compact JSON text written straight into a caller's buffer: the same bytes
// as `json::dump` (nlohmann's compact form, invalid UTF-8 replaced), but long
// strings are escaped in runs instead of byte by byte, so a record holding a
// message of megabytes costs one pass over its text. Pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/json.hpp"

namespace quorvane::json {

/// Appends `text` as a JSON string (quotes included).
void append_quoted(std::string& out, std::string_view text);
/// Appends the compact text of `value`; equal to `dump(value)`.
void append_compact(std::string& out, const Json& value);
void append_compact(std::string& out, const OrderedJson& value);
/// `dump(value)`, written with `append_compact`.
std::string dump_compact(const Json& value);
std::string dump_compact(const OrderedJson& value);

}  // namespace quorvane::json
