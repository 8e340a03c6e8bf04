/*
 * Converts text to a 64-bit integer only if all of it is an optionally signed decimal number in
 * range.
 */
#include "base/numbers.hpp"

#include <charconv>
#include <string>

namespace quorvane::numbers {

std::optional<std::int64_t> parse_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // `from_chars` accepts a minus but no plus. Parsing with the minus attached lets
  // -9223372036854775808 through, whose positive counterpart would not fit.
  std::string digits = negative ? "-" + std::string(text) : std::string(text);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace quorvane::numbers
