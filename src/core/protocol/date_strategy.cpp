/*
 * Writes and reads one date in the form the caller chose, reporting bad input through the shared
 * reader.
 */
#include "protocol/date_strategy.hpp"

#include <string>

namespace quorvane::protocol {

OrderedJson encode_date(Date date, DateStrategy strategy) {
  if (strategy == DateStrategy::iso8601) return date.iso8601();
  return date.reference_seconds;
}

Date read_date(json::ObjectReader& reader, std::string_view key, DateStrategy strategy) {
  if (strategy == DateStrategy::referenceSeconds) {
    return reader.reference_date(key);
  }
  std::string text = reader.string(key);
  // Returning here keeps the reader's own error; parsing the text anyway could report a missing
  // key as corrupted data.
  if (!reader.ok()) return Date{};
  std::optional<Date> date = Date::parse_iso8601(text);
  if (!date) {
    reader.fail("data corrupted: " + std::string(key));
    return Date{};
  }
  return *date;
}

}  // namespace quorvane::protocol
