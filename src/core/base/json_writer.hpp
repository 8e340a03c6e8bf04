// Compact JSON text written straight into a caller's buffer: the same bytes
// as `json::dump` (nlohmann's compact form, invalid UTF-8 replaced), but long
// strings are escaped in runs instead of byte by byte, so a record holding a
// message of megabytes costs one pass over its text. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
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

/// One compact JSON object written member by member into `out`, without
/// building a value first: the bytes `dump` gives for an `OrderedJson`
/// object filled with the same members in the same order. Opens the object
/// when made; `close` ends it.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  void string(std::string_view key, std::string_view value);
  /// Left out when absent.
  void optional_string(std::string_view key, const std::optional<std::string>& value);
  /// The value, or null when absent.
  void string_or_null(std::string_view key, const std::optional<std::string>& value);
  void number(std::string_view key, double value);
  void integer(std::string_view key, std::int64_t value);
  void boolean(std::string_view key, bool value);
  /// A member whose value is already compact JSON text.
  void raw(std::string_view key, std::string_view json_text);
  /// Starts a member and gives the buffer, where the caller then writes the
  /// member's value as compact JSON text.
  std::string& value(std::string_view key) {
    this->key(key);
    return out_;
  }
  void close() { out_.push_back('}'); }

 private:
  void key(std::string_view key);

  std::string& out_;
  bool first_ = true;
};

}  // namespace quorvane::json
