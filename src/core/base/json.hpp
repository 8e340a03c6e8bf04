// JSON helpers over nlohmann::json that follow the record coding used across
// the system: required keys fail when missing or of the wrong type, optional
// keys may be missing or null, enumerations must match a raw value exactly.
// No function here throws. Plain functions and values; share freely.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.hpp"

namespace quorvane {

using Json = nlohmann::json;
/// Keeps key order: used for records (encoding order is declaration order)
/// and for users' files that are read and written back.
using OrderedJson = nlohmann::ordered_json;

namespace json {

/// Deepest nesting of arrays and objects that `parse` accepts: the value
/// [[1]] nests two deep. Deeper text is refused before any value is built, so
/// a hostile text costs one pass over its bytes and no memory.
inline constexpr std::size_t kMaxNesting = 64;

/// Parses `text`; no value when it is not valid JSON or nests deeper than
/// `kMaxNesting`. Never throws.
std::optional<Json> parse(std::string_view text);
std::optional<OrderedJson> parse_ordered(std::string_view text);

/// False when the arrays and objects of `text` nest deeper than `limit`
/// (brackets inside strings do not count). Meant as a guard before a parse:
/// for text that is not JSON the answer only has to agree with the parse
/// failing anyway.
bool nesting_within(std::string_view text, std::size_t limit = kMaxNesting);

/// Compact encoding with UTF-8 replacement of invalid bytes (never throws).
std::string dump(const Json& value);
std::string dump(const OrderedJson& value);
/// Pretty encoding (`indent` spaces) with invalid bytes replaced.
std::string dump_pretty(const Json& value, int indent = 2);
std::string dump_pretty(const OrderedJson& value, int indent = 2);

/// Reads the members of one JSON object with the record rules. The first
/// failure sticks: later reads return defaults and `ok()` stays false.
/// `object` must outlive the reader.
template <typename J>
class BasicObjectReader {
 public:
  explicit BasicObjectReader(const J& object) : object_(object) {
    if (!object.is_object()) fail("expected an object");
  }

  bool ok() const { return !error_.has_value(); }
  /// "key not found: <key>", "type mismatch: <key>", "data corrupted: <key>", ...
  const std::string& error() const {
    static const std::string none;
    return error_ ? *error_ : none;
  }
  void fail(std::string message) {
    if (!error_) error_ = std::move(message);
  }

  /// The member, or nullptr when it is missing (null counts as present).
  const J* member(std::string_view key) const {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(std::string(key));
    return it == object_.end() ? nullptr : &*it;
  }
  bool has(std::string_view key) const { return member(key) != nullptr; }
  /// True when the member is missing or null.
  bool absent(std::string_view key) const {
    const J* m = member(key);
    return m == nullptr || m->is_null();
  }

  std::string string(std::string_view key) { return required(key, &J::is_string, [](const J& v) { return v.template get<std::string>(); }); }
  std::optional<std::string> optional_string(std::string_view key) { return optional(key, &J::is_string, [](const J& v) { return v.template get<std::string>(); }); }
  bool boolean(std::string_view key) { return required(key, &J::is_boolean, [](const J& v) { return v.template get<bool>(); }); }
  std::optional<bool> optional_boolean(std::string_view key) { return optional(key, &J::is_boolean, [](const J& v) { return v.template get<bool>(); }); }
  /// Signed 64-bit integers. Written as an integer, the value must fit the
  /// signed range (2^63 and above is a type mismatch, never a wrapped
  /// negative number). Written with a fraction or exponent ("3.0", "1e3"), it
  /// is taken when it is whole and within +/-2^53, where a double still holds
  /// every integer exactly; "3.5", "1e300" and the like are type mismatches.
  std::int64_t integer(std::string_view key) { return required(key, &is_integer, &as_integer); }
  std::optional<std::int64_t> optional_integer(std::string_view key) { return optional(key, &is_integer, &as_integer); }
  /// Finite numbers (a value built in memory may hold an infinity or NaN;
  /// those are type mismatches).
  double number(std::string_view key) { return required(key, &is_finite_number, &as_double); }
  std::optional<double> optional_number(std::string_view key) { return optional(key, &is_finite_number, &as_double); }

  /// A date stored as seconds since 2001-01-01T00:00:00Z. A number outside
  /// years 1 to 9999 is no real time: "data corrupted: <key>".
  Date reference_date(std::string_view key) {
    double seconds = number(key);
    if (!ok()) return Date{};
    return checked_date(key, seconds).value_or(Date{});
  }
  std::optional<Date> optional_reference_date(std::string_view key) {
    std::optional<double> seconds = optional_number(key);
    if (!seconds) return std::nullopt;
    return checked_date(key, *seconds);
  }

  /// A required object member whose values are all strings.
  std::map<std::string, std::string> string_map(std::string_view key) {
    const J* m = member(key);
    if (m == nullptr) { fail("key not found: " + std::string(key)); return {}; }
    auto out = to_string_map(*m);
    if (!out) { fail("type mismatch: " + std::string(key)); return {}; }
    return *out;
  }
  std::optional<std::map<std::string, std::string>> optional_string_map(std::string_view key) {
    if (absent(key)) return std::nullopt;
    auto out = to_string_map(*member(key));
    if (!out) fail("type mismatch: " + std::string(key));
    return out;
  }

  /// A required member that must be of the given kind; nullptr (and failure) otherwise.
  const J* object(std::string_view key) { return kind(key, &J::is_object, false); }
  const J* array(std::string_view key) { return kind(key, &J::is_array, false); }
  const J* optional_object(std::string_view key) { return kind(key, &J::is_object, true); }
  const J* optional_array(std::string_view key) { return kind(key, &J::is_array, true); }

  /// A required array whose every element decodes with `decode(element)`,
  /// which gives a `Result<T>`; the first element that fails fails the reader
  /// with that element's error.
  template <typename T, typename F>
  std::vector<T> array_of(std::string_view key, F decode) {
    std::vector<T> out;
    const J* a = array(key);
    if (a == nullptr) return out;
    for (const J& element : *a) {
      auto decoded = decode(element);
      if (!decoded) {
        fail(decoded.error());
        return {};
      }
      out.push_back(std::move(*decoded));
    }
    return out;
  }
  /// A required array of strings.
  std::vector<std::string> string_array(std::string_view key) {
    std::vector<std::string> out;
    const J* a = array(key);
    if (a == nullptr) return out;
    for (const J& element : *a) {
      if (!element.is_string()) {
        fail("type mismatch: " + std::string(key));
        return {};
      }
      out.push_back(element.template get<std::string>());
    }
    return out;
  }

  /// An enumeration from its raw value: `from_raw(text)` gives std::optional<E>.
  template <typename E, typename F>
  E enumeration(std::string_view key, F from_raw, E fallback = E{}) {
    std::string raw = string(key);
    if (!ok()) return fallback;
    std::optional<E> e = from_raw(raw);
    if (!e) { fail("data corrupted: " + std::string(key)); return fallback; }
    return *e;
  }
  template <typename E, typename F>
  std::optional<E> optional_enumeration(std::string_view key, F from_raw) {
    std::optional<std::string> raw = optional_string(key);
    if (!raw) return std::nullopt;
    std::optional<E> e = from_raw(*raw);
    if (!e) fail("data corrupted: " + std::string(key));
    return e;
  }

 private:
  /// 2^53: beyond it a double no longer holds every integer, so a whole
  /// double there may stand for a different integer than the one written.
  static constexpr double kExactDoubleLimit = 9007199254740992.0;
  static bool is_integer(const J& v) {
    if (v.is_number_unsigned()) {
      return v.template get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    }
    if (v.is_number_integer()) return true;
    if (v.is_number_float()) {
      double d = v.template get<double>();
      // The range test comes first: converting a double outside the range
      // of the integer type is undefined.
      return std::isfinite(d) && d >= -kExactDoubleLimit && d <= kExactDoubleLimit && d == std::trunc(d);
    }
    return false;
  }
  static std::int64_t as_integer(const J& v) {
    if (v.is_number_unsigned()) return static_cast<std::int64_t>(v.template get<std::uint64_t>());
    if (v.is_number_integer()) return v.template get<std::int64_t>();
    return static_cast<std::int64_t>(v.template get<double>());
  }
  static bool is_finite_number(const J& v) { return v.is_number() && std::isfinite(v.template get<double>()); }
  static double as_double(const J& v) { return v.template get<double>(); }
  std::optional<Date> checked_date(std::string_view key, double seconds) {
    std::optional<Date> date = Date::from_reference_checked(seconds);
    if (!date) fail("data corrupted: " + std::string(key));
    return date;
  }
  static std::optional<std::map<std::string, std::string>> to_string_map(const J& v) {
    if (!v.is_object()) return std::nullopt;
    std::map<std::string, std::string> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!it.value().is_string()) return std::nullopt;
      out.emplace(it.key(), it.value().template get<std::string>());
    }
    return out;
  }
  template <typename Pred, typename Get>
  auto required(std::string_view key, Pred pred, Get get) -> decltype(get(std::declval<const J&>())) {
    using T = decltype(get(std::declval<const J&>()));
    const J* m = member(key);
    if (m == nullptr) { fail("key not found: " + std::string(key)); return T{}; }
    if (!std::invoke(pred, *m)) { fail((m->is_null() ? "value not found: " : "type mismatch: ") + std::string(key)); return T{}; }
    return get(*m);
  }
  template <typename Pred, typename Get>
  auto optional(std::string_view key, Pred pred, Get get) -> std::optional<decltype(get(std::declval<const J&>()))> {
    const J* m = member(key);
    if (m == nullptr || m->is_null()) return std::nullopt;
    if (!std::invoke(pred, *m)) { fail("type mismatch: " + std::string(key)); return std::nullopt; }
    return get(*m);
  }
  template <typename Pred>
  const J* kind(std::string_view key, Pred pred, bool may_be_absent) {
    const J* m = member(key);
    if (m == nullptr || (may_be_absent && m->is_null())) {
      if (!may_be_absent) fail("key not found: " + std::string(key));
      return nullptr;
    }
    if (!((*m).*pred)()) { fail("type mismatch: " + std::string(key)); return nullptr; }
    return m;
  }

  const J& object_;
  std::optional<std::string> error_;
};

using ObjectReader = BasicObjectReader<Json>;
using OrderedObjectReader = BasicObjectReader<OrderedJson>;

}  // namespace json
}  // namespace quorvane
