// Records coded as JSON objects, declared once: a record lists its fields
// (key and member, in the order they are written) and `encode_record` /
// `decode_record` apply the record rules to every one of them.
//
// The rules: a required field is always written; an optional field
// (`std::optional<…>`) is written only when present and never as null; on
// reading, a required field that is missing, null or of the wrong type fails
// the whole record (`ObjectReader`'s texts: "key not found: <key>", "value not
// found: <key>", "type mismatch: <key>", "data corrupted: <key>"), and an
// optional one may be missing or null. Unknown keys are ignored. A nested
// record or list of records reports its own error, prefixed as the field
// says (`NestedError`).
//
// Typical use, in the record's source file:
//
//   const auto kFields = std::make_tuple(json::field("id", &Thing::id),
//                                        json::field("note", &Thing::note));
//   OrderedJson Thing::to_json() const { return json::encode_record(*this, kFields); }
//   Result<Thing> Thing::decode(const Json& j) { return json::decode_record<Thing>(j, kFields); }
//
// Member types with built-in rules: std::string, bool, double, std::int64_t,
// int (within int's range, else "type mismatch"), std::uint16_t (0…65535,
// else "data corrupted"), std::map<std::string, std::string>, SharedText,
// and std::optional of each. Other values (enumerations, dates) use `custom`.
// Views that carry every key (absent texts as null) list their optional
// members with `nullable` instead of `field`.
// Plain functions and immutable field tables; share freely.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/shared_text.hpp"

namespace quorvane::json {

/// How the error of a nested record reads in its parent's error.
enum class NestedError {
  plain,    ///< the nested error as it is
  keyed,    ///< "<key>: <error>"
  indexed,  ///< "<key>[<index>]: <error>" (lists; a single record reads as `keyed`)
  skipped,  ///< lists only: an element that fails is left out and the record still reads
};

/// True for `std::optional<T>`.
template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

/// The record's error when `reader` failed, else `value`.
template <typename T>
Result<T> finish(const ObjectReader& reader, T value) {
  if (!reader.ok()) return Result<T>::error(reader.error());
  return value;
}

/// Writes `value` under `key` only when it is present.
template <typename J, typename T>
void put_present(J& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

/// The value rules of one member type: `put` writes it, `read` reads it as a
/// required field and `read_optional` as an optional one.
template <typename M>
struct ValueRules;

template <>
struct ValueRules<std::string> {
  template <typename J>
  static void put(J& j, const char* key, const std::string& v) { j[key] = v; }
  static std::string read(ObjectReader& r, const char* key) { return r.string(key); }
  static std::optional<std::string> read_optional(ObjectReader& r, const char* key) { return r.optional_string(key); }
};

template <>
struct ValueRules<bool> {
  template <typename J>
  static void put(J& j, const char* key, bool v) { j[key] = v; }
  static bool read(ObjectReader& r, const char* key) { return r.boolean(key); }
  static std::optional<bool> read_optional(ObjectReader& r, const char* key) { return r.optional_boolean(key); }
};

template <>
struct ValueRules<double> {
  template <typename J>
  static void put(J& j, const char* key, double v) { j[key] = v; }
  static double read(ObjectReader& r, const char* key) { return r.number(key); }
  static std::optional<double> read_optional(ObjectReader& r, const char* key) { return r.optional_number(key); }
};

template <>
struct ValueRules<std::int64_t> {
  template <typename J>
  static void put(J& j, const char* key, std::int64_t v) { j[key] = v; }
  static std::int64_t read(ObjectReader& r, const char* key) { return r.integer(key); }
  static std::optional<std::int64_t> read_optional(ObjectReader& r, const char* key) {
    return r.optional_integer(key);
  }
};

/// An `int`: an integer outside int's range is a type mismatch.
template <>
struct ValueRules<int> {
  template <typename J>
  static void put(J& j, const char* key, int v) { j[key] = v; }
  static int read(ObjectReader& r, const char* key) {
    std::int64_t v = r.integer(key);
    return narrow(r, key, v).value_or(0);
  }
  static std::optional<int> read_optional(ObjectReader& r, const char* key) {
    std::optional<std::int64_t> v = r.optional_integer(key);
    if (!v) return std::nullopt;
    return narrow(r, key, *v);
  }

 private:
  static std::optional<int> narrow(ObjectReader& r, const char* key, std::int64_t v) {
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
      r.fail(std::string("type mismatch: ") + key);
      return std::nullopt;
    }
    return static_cast<int>(v);
  }
};

/// A port: an integer outside 0…65535 is corrupted data.
template <>
struct ValueRules<std::uint16_t> {
  template <typename J>
  static void put(J& j, const char* key, std::uint16_t v) { j[key] = v; }
  static std::uint16_t read(ObjectReader& r, const char* key) {
    std::int64_t v = r.integer(key);
    if (!r.ok()) return 0;
    if (v < 0 || v > std::numeric_limits<std::uint16_t>::max()) {
      r.fail("data corrupted: " + std::string(key));
      return 0;
    }
    return static_cast<std::uint16_t>(v);
  }
};

template <>
struct ValueRules<std::map<std::string, std::string>> {
  template <typename J>
  static void put(J& j, const char* key, const std::map<std::string, std::string>& v) {
    J out = J::object();
    for (const auto& [k, value] : v) out[k] = value;
    j[key] = std::move(out);
  }
  static std::map<std::string, std::string> read(ObjectReader& r, const char* key) { return r.string_map(key); }
  static std::optional<std::map<std::string, std::string>> read_optional(ObjectReader& r, const char* key) {
    return r.optional_string_map(key);
  }
};

/// A text shared between copies; written and read as a string.
template <>
struct ValueRules<SharedText> {
  template <typename J>
  static void put(J& j, const char* key, const SharedText& v) { j[key] = v.str(); }
  static SharedText read(ObjectReader& r, const char* key) { return r.string(key); }
};

/// A required array of strings.
template <>
struct ValueRules<std::vector<std::string>> {
  template <typename J>
  static void put(J& j, const char* key, const std::vector<std::string>& v) { j[key] = v; }
  static std::vector<std::string> read(ObjectReader& r, const char* key) { return r.string_array(key); }
};

template <typename M>
struct ValueRules<std::optional<M>> {
  template <typename J>
  static void put(J& j, const char* key, const std::optional<M>& v) {
    if (v) ValueRules<M>::put(j, key, *v);
  }
  static std::optional<M> read(ObjectReader& r, const char* key) { return ValueRules<M>::read_optional(r, key); }
};

/// A member with built-in rules.
template <typename R, typename M>
struct Field {
  const char* key;
  M R::*member;

  template <typename J>
  void put(J& j, const R& record) const { ValueRules<M>::put(j, key, record.*member); }
  void read(ObjectReader& r, R& record) const { record.*member = ValueRules<M>::read(r, key); }
};

template <typename R, typename M>
constexpr Field<R, M> field(const char* key, M R::*member) {
  return {key, member};
}

/// An optional member written as null when absent (for views that carry
/// every key) and read like any optional member.
template <typename R, typename M>
struct NullableField {
  const char* key;
  std::optional<M> R::*member;

  template <typename J>
  void put(J& j, const R& record) const {
    if (record.*member) {
      ValueRules<M>::put(j, key, *(record.*member));
    } else {
      j[key] = nullptr;
    }
  }
  void read(ObjectReader& r, R& record) const { record.*member = ValueRules<M>::read_optional(r, key); }
};

template <typename R, typename M>
constexpr NullableField<R, M> nullable(const char* key, std::optional<M> R::*member) {
  return {key, member};
}

/// A member written by `put(j, key, value)` and read by `read(reader, key)`
/// (which follows the record rules itself).
template <typename R, typename M, typename Put, typename Read>
struct CustomField {
  const char* key;
  M R::*member;
  Put put_value;
  Read read_value;

  template <typename J>
  void put(J& j, const R& record) const { put_value(j, key, record.*member); }
  void read(ObjectReader& r, R& record) const { record.*member = read_value(r, key); }
};

template <typename R, typename M, typename Put, typename Read>
constexpr CustomField<R, M, Put, Read> custom(const char* key, M R::*member, Put put, Read read) {
  return {key, member, std::move(put), std::move(read)};
}

/// An enumeration that travels as its raw text: `raw(e)` gives the text and
/// `from_raw(text)` the case (no value for an unknown text: "data corrupted").
/// `std::optional<E>` members are written only when present.
template <typename R, typename M, typename Raw, typename FromRaw>
struct EnumField {
  const char* key;
  M R::*member;
  Raw raw;
  FromRaw from_raw;

  template <typename J>
  void put(J& j, const R& record) const {
    if constexpr (is_optional) {
      if (record.*member) j[key] = std::string(raw(*(record.*member)));
    } else {
      j[key] = std::string(raw(record.*member));
    }
  }
  void read(ObjectReader& r, R& record) const {
    if constexpr (is_optional) {
      record.*member = r.template optional_enumeration<typename M::value_type>(key, from_raw);
    } else {
      record.*member = r.template enumeration<M>(key, from_raw);
    }
  }

  static constexpr bool is_optional = kIsOptional<M>;
};

template <typename R, typename M, typename Raw, typename FromRaw>
constexpr EnumField<R, M, Raw, FromRaw> enumeration(const char* key, M R::*member, Raw raw, FromRaw from_raw) {
  return {key, member, raw, from_raw};
}

/// A nested record (`N`, or `std::optional<N>` written only when present),
/// written by `encode(n)` and read by `decode(json)` (a `Result<N>`).
template <typename R, typename M, typename Encode, typename Decode>
struct RecordField {
  const char* key;
  M R::*member;
  Encode encode;
  Decode decode;
  NestedError errors;

  template <typename J>
  void put(J& j, const R& record) const {
    if constexpr (is_optional) {
      if (record.*member) j[key] = encode(*(record.*member));
    } else {
      j[key] = encode(record.*member);
    }
  }
  void read(ObjectReader& r, R& record) const {
    const Json* object = is_optional ? r.optional_object(key) : r.object(key);
    if (object == nullptr) return;
    auto decoded = decode(*object);
    if (!decoded) {
      r.fail(errors == NestedError::plain ? decoded.error() : std::string(key) + ": " + decoded.error());
      return;
    }
    record.*member = std::move(*decoded);
  }

  static constexpr bool is_optional = kIsOptional<M>;
};

template <typename R, typename M, typename Encode, typename Decode>
constexpr RecordField<R, M, Encode, Decode> record(const char* key, M R::*member, Encode encode, Decode decode,
                                                   NestedError errors) {
  return {key, member, std::move(encode), std::move(decode), errors};
}

/// A required array of records, each written by `encode(n)` and read by
/// `decode(json)` (a `Result<N>`); the first element that fails fails the
/// record with its error, prefixed as `errors` says (with
/// `NestedError::skipped`, elements that fail are left out instead).
template <typename R, typename N, typename Encode, typename Decode>
struct ListField {
  const char* key;
  std::vector<N> R::*member;
  Encode encode;
  Decode decode;
  NestedError errors;

  template <typename J>
  void put(J& j, const R& record) const {
    J out = J::array();
    for (const N& item : record.*member) out.push_back(encode(item));
    j[key] = std::move(out);
  }
  void read(ObjectReader& r, R& record) const {
    std::vector<N> out;
    const Json* array = r.array(key);
    if (array == nullptr) return;
    out.reserve(array->size());
    for (std::size_t i = 0; i < array->size(); ++i) {
      auto decoded = decode((*array)[i]);
      if (!decoded) {
        switch (errors) {
          case NestedError::skipped: continue;
          case NestedError::plain: r.fail(decoded.error()); break;
          case NestedError::keyed: r.fail(std::string(key) + ": " + decoded.error()); break;
          case NestedError::indexed:
            r.fail(std::string(key) + "[" + std::to_string(i) + "]: " + decoded.error());
            break;
        }
        return;
      }
      out.push_back(std::move(*decoded));
    }
    record.*member = std::move(out);
  }
};

template <typename R, typename N, typename Encode, typename Decode>
constexpr ListField<R, N, Encode, Decode> list(const char* key, std::vector<N> R::*member, Encode encode,
                                               Decode decode, NestedError errors) {
  return {key, member, std::move(encode), std::move(decode), errors};
}

/// A record's own coding: its `to_json()` (else `encode()`) and its static
/// `decode(json)`.
template <typename N>
struct OwnCoding {
  auto operator()(const N& n) const {
    if constexpr (requires { n.to_json(); }) {
      return n.to_json();
    } else {
      return n.encode();
    }
  }
  Result<N> operator()(const Json& j) const { return N::decode(j); }
};

/// A nested record (`N` or `std::optional<N>`) coded by its own coding.
template <typename R, typename M>
constexpr auto nested(const char* key, M R::*member, NestedError errors) {
  if constexpr (kIsOptional<M>) {
    using Inner = typename M::value_type;
    return record(key, member, OwnCoding<Inner>{}, OwnCoding<Inner>{}, errors);
  } else {
    return record(key, member, OwnCoding<M>{}, OwnCoding<M>{}, errors);
  }
}

/// A list of records coded by their own coding.
template <typename R, typename N>
constexpr auto records(const char* key, std::vector<N> R::*member, NestedError errors) {
  return list(key, member, OwnCoding<N>{}, OwnCoding<N>{}, errors);
}

/// `record`'s JSON object (`J`: `OrderedJson`, or `Json` whose keys are
/// sorted): every field of `fields` (a tuple) in order.
template <typename J = OrderedJson, typename R, typename Fields>
J encode_record(const R& record, const Fields& fields) {
  J j = J::object();
  std::apply([&](const auto&... f) { (f.put(j, record), ...); }, fields);
  return j;
}

/// The record read from `json` field by field, or the first failure.
template <typename R, typename Fields>
Result<R> decode_record(const Json& json, const Fields& fields) {
  ObjectReader r(json);
  R record{};
  std::apply([&](const auto&... f) { (f.read(r, record), ...); }, fields);
  return finish(r, std::move(record));
}

/// The compact JSON text of `record` (its own coding) and one line feed.
template <typename R>
std::string encode_line(const R& record) {
  return dump(OwnCoding<R>{}(record)) + "\n";
}

/// The record `decode(json)` reads from the JSON text `text` (by default the
/// record's own `R::decode`), or `not_json` when the text is not JSON.
template <typename R, typename Decode = OwnCoding<R>>
Result<R> parse_record(std::string_view text, const char* not_json, Decode decode = {}) {
  std::optional<Json> parsed = parse(text);
  if (!parsed) return Result<R>::error(not_json);
  return decode(*parsed);
}

}  // namespace quorvane::json
