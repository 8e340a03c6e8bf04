// Strict parsing of decimal numbers from text. Pure functions; share freely.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::numbers {

/// A decimal integer with an optional leading "+" or "-", digits only (no
/// blanks), within the signed 64-bit range; none otherwise.
std::optional<std::int64_t> parse_integer(std::string_view text);

}  // namespace quorvane::numbers
