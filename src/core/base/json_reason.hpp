// Parsing JSON that comes from outside and saying why it is not JSON, in
// the parser's own words, for a user to read. Plain functions; share freely.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quorvane::json {

/// A SAX reader that takes every event and keeps the first error: the
/// parser's message and the number of bytes it had read, the offending one
/// included.
class FirstErrorSax : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&, const Json::exception& e) override {
    failed = true;
    error_position = position;
    message = e.what();
    return false;
  }

  bool failed = false;
  std::size_t error_position = 0;
  std::string message;
};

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
