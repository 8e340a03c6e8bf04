// How a record's dates are written to and read from JSON. The records fix no
// date form of their own: the caller picks the strategy, and a decoder must
// use the strategy of the encoder that wrote the text. Plain values; share freely.
#pragma once

#include <string_view>

#include "base/date.hpp"
#include "base/json.hpp"

namespace quorvane::protocol {

enum class DateStrategy {
  /// A JSON number: seconds since 2001-01-01T00:00:00Z (the stored files' form).
  referenceSeconds,
  /// A JSON string: ISO 8601 in UTC without fractions ("2026-12-14T13:42:32Z").
  iso8601,
};

/// `date` as one JSON value in the given form.
OrderedJson encode_date(Date date, DateStrategy strategy);

/// Reads the required date member `key`; on a missing key, a wrong JSON type,
/// text that is no ISO 8601 date or a time outside years 1 to 9999, fails
/// `reader` and returns the epoch.
Date read_date(json::ObjectReader& reader, std::string_view key, DateStrategy strategy);

}  // namespace quorvane::protocol
