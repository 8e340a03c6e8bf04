// A point in time stored the way the stored files and wire records code it by
// default: seconds since 2001-01-01T00:00:00Z as a double, so a value decoded
// from a file encodes back to the same number. Plain value; share freely.
//
// Accepted range: years 1 to 9999 (0001-01-01T00:00:00Z up to, not including,
// 10000-01-01T00:00:00Z). A stored or received time outside it (say 1e300
// seconds, or a corrupted 6.7e16) is no real time: the checked constructors
// and the JSON readers refuse it as an unreadable value. Formatting and
// millisecond conversion clamp such a value to the range, so an unchecked
// date can never reach an undefined conversion.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

struct Date {
  /// Seconds from 1970-01-01 to 2001-01-01.
  static constexpr double kReferenceOffset = 978307200.0;

  /// Unix seconds of 0001-01-01T00:00:00Z, the first accepted time.
  static constexpr double kMinUnixSeconds = -62135596800.0;
  /// Unix seconds of 10000-01-01T00:00:00Z, just past the last accepted time.
  static constexpr double kEndUnixSeconds = 253402300800.0;

  double reference_seconds = 0.0;  ///< seconds since 2001-01-01T00:00:00Z

  static Date now();
  static Date from_reference(double seconds) { return Date{seconds}; }
  static Date from_unix_seconds(double seconds) { return Date{seconds - kReferenceOffset}; }
  static Date from_unix_ms(std::int64_t ms) { return from_unix_seconds(static_cast<double>(ms) / 1000.0); }
  /// Like `from_reference`, but no value for a time outside years 1 to 9999
  /// (or not finite).
  static std::optional<Date> from_reference_checked(double seconds);
  /// Whether the date lies within years 1 to 9999.
  bool in_range() const;

  double unix_seconds() const { return reference_seconds + kReferenceOffset; }
  /// Milliseconds since 1970, rounded down (clamped to the accepted range).
  std::int64_t unix_ms() const;
  Date adding(double seconds) const { return Date{reference_seconds + seconds}; }
  /// Seconds from `other` to this date (positive when this is later).
  double seconds_since(Date other) const { return reference_seconds - other.reference_seconds; }

  /// ISO 8601 in UTC without fractions: "2026-12-14T13:42:32Z".
  std::string iso8601() const;
  /// ISO 8601 in UTC with milliseconds: "2026-12-14T13:42:32.123Z".
  std::string iso8601_ms() const;
  /// Parses "YYYY-MM-DDTHH:MM:SS[.fff](Z|±HH:MM|±HHMM)"; no value otherwise,
  /// nor for a time outside years 1 to 9999 once the offset is applied.
  static std::optional<Date> parse_iso8601(std::string_view text);

  auto operator<=>(const Date&) const = default;
};

}  // namespace quorvane
