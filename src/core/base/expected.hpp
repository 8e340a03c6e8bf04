// The core's one result carrier: `Expected<T, E>` holds a value or an error.
// Every error type has a readable message: `describe(e)` found by argument-
// dependent lookup (a message-only error is a `std::string` and describes
// itself), so a caller can tell failures apart by their value and still show
// one text. `Result<T>` (a value or a message) and `Status` (ok or a message)
// are the message-only forms. Plain values; share freely. The core reports
// failures with these instead of exceptions.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quorvane {

/// A message-only error describes itself.
inline const std::string& describe(const std::string& message) { return message; }

/// Wraps an error for construction where the value and error types could be
/// confused: `return Unexpected{SubmitError::notFound};`.
template <typename E>
struct Unexpected {
  E error;
};
template <typename E>
Unexpected(E) -> Unexpected<E>;

template <typename T, typename E = std::string>
class Expected {
 public:
  using value_type = T;
  using error_type = E;

  /// Ok with a default value (for `Status`, the ok state).
  Expected()
    requires std::is_default_constructible_v<T>
      : v_(std::in_place_index<0>) {}
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Expected(Unexpected<E> e) : v_(std::in_place_index<1>, std::move(e.error)) {}  // NOLINT: implicit by design
  /// A typed error converts implicitly; a message never does (a text could be
  /// the value too), it goes through `error(message)`.
  template <typename U = E>
    requires(!std::is_same_v<std::decay_t<U>, std::string> && !std::is_same_v<std::decay_t<U>, std::decay_t<T>>)
  Expected(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit by design

  static Expected error(E e) { return Expected(Unexpected<E>{std::move(e)}); }
  /// The ok state of a value-less result (`Status::ok()`).
  static Expected ok()
    requires std::is_same_v<T, std::monostate>
  {
    return Expected();
  }

  bool ok() const
    requires(!std::is_same_v<T, std::monostate>)
  {
    return v_.index() == 0;
  }
  bool is_ok() const { return v_.index() == 0; }
  explicit operator bool() const { return is_ok(); }

  /// Requires: is_ok().
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  /// Requires: !is_ok().
  const E& error() const { return std::get<1>(v_); }
  /// The error's readable message; empty when ok.
  std::string message() const {
    if (is_ok()) return {};
    return std::string(describe(error()));
  }
  /// Drops the value: ok, or the error's message.
  Expected<std::monostate, std::string> status() const {
    if (is_ok()) return {};
    return Expected<std::monostate, std::string>::error(message());
  }

 private:
  std::variant<T, E> v_;
};

/// A value or a message.
template <typename T>
using Result = Expected<T, std::string>;

/// Ok or a message.
using Status = Expected<std::monostate, std::string>;

}  // namespace quorvane
