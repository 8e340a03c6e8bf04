// Lenient JSON reading, for users' files and request bodies where a bad
// member is passed over instead of failing the whole value: a missing member,
// one of another type, or an `object` that is not an object gives no value.
// Also the two reader rules that go beyond the record rules of `ObjectReader`
// (a 32-bit integer, a map whose bad entries are skipped). Plain functions;
// share freely.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace quorvane::json {

/// The JSON object `text` holds; no value for an empty text, invalid JSON,
/// or a top-level value that is not an object.
inline std::optional<Json> parse_object(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::optional<Json> parsed = parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

/// `value` as a JSON string, or null when it is absent (for objects that
/// carry every key).
template <typename J = Json>
J text_or_null(const std::optional<std::string>& value) {
  return value ? J(*value) : J(nullptr);
}

/// The member `key` when it is a string.
template <typename J>
std::optional<std::string> string_member(const J& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->template get<std::string>();
}

/// The member `key` when it is a string, else `fallback`.
template <typename J>
std::string string_member_or(const J& object, std::string_view key, std::string fallback) {
  std::optional<std::string> text = string_member(object, key);
  return text ? std::move(*text) : std::move(fallback);
}

/// True when the member `key` is a string.
template <typename J>
bool has_string(const J& object, std::string_view key) {
  if (!object.is_object()) return false;
  auto it = object.find(std::string(key));
  return it != object.end() && it->is_string();
}

/// The member `key` when it is a boolean.
template <typename J>
std::optional<bool> bool_member(const J& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->template get<bool>();
}

/// The member `key` when it is a number.
template <typename J>
std::optional<double> number_member(const J& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->template get<double>();
}

/// The member `key` when it is a whole number within the signed 64-bit
/// range: an integer, or a whole double of magnitude below 9.2e18.
template <typename J>
std::optional<std::int64_t> integer_member(const J& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(std::string(key));
  if (it == object.end()) return std::nullopt;
  if (it->is_number_integer()) {
    if (it->is_number_unsigned() &&
        it->template get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return it->template get<std::int64_t>();
  }
  if (it->is_number_float()) {
    double d = it->template get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

/// The member `key` when it is an object; nullptr otherwise.
template <typename J>
const J* object_member(const J& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_object()) return nullptr;
  return &*it;
}

/// A required 32-bit integer read by `reader`: a whole number outside that
/// range fails it with "data corrupted: <key>".
template <typename J>
std::int32_t read_int32(BasicObjectReader<J>& reader, std::string_view key) {
  std::int64_t v = reader.integer(key);
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    reader.fail("data corrupted: " + std::string(key));
    return 0;
  }
  return static_cast<std::int32_t>(v);
}

/// The string entries of the optional object member `key`: an entry of
/// another type, or a member that is not an object, is left out and sets
/// `damaged`; the reader never fails here.
template <typename J>
std::map<std::string, std::string> lenient_string_map(const BasicObjectReader<J>& reader, std::string_view key,
                                                      bool& damaged) {
  std::map<std::string, std::string> out;
  if (reader.absent(key)) return out;
  const J& member = *reader.member(key);
  if (!member.is_object()) {
    damaged = true;
    return out;
  }
  for (auto it = member.begin(); it != member.end(); ++it) {
    if (it.value().is_string()) {
      out.emplace(it.key(), it.value().template get<std::string>());
    } else {
      damaged = true;
    }
  }
  return out;
}

}  // namespace quorvane::json
