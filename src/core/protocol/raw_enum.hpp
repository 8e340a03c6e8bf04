// Enumerations that travel as text. Each such enumeration declares one table
// of (case, raw value) pairs by specialising `RawEnum<E>`; `raw_value` and
// `from_raw` then map both ways with exact, case-sensitive comparison. Pure
// constant tables; share freely.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace quorvane {

/// Specialise with `static constexpr std::array<std::pair<E, std::string_view>, N> entries`
/// listing every case once, in declaration order.
template <typename E>
struct RawEnum;

/// The text of `e`; empty only for a value outside the declared cases.
template <typename E>
constexpr std::string_view raw_value(E e) {
  for (const auto& [value, raw] : RawEnum<E>::entries) {
    if (value == e) return raw;
  }
  return {};
}

/// The case whose raw value equals `text` exactly; no value when none does.
template <typename E>
constexpr std::optional<E> from_raw(std::string_view text) {
  for (const auto& [value, raw] : RawEnum<E>::entries) {
    if (raw == text) return value;
  }
  return std::nullopt;
}

}  // namespace quorvane
