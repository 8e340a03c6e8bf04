// The two clocks of the LAN service: a monotonic one for ages and lifetimes
// (unaffected when the wall clock is set) and the wall clock for timestamps
// that peers send and for expiry times shown to the user. `RealServiceClock`
// reads the system; `ManualServiceClock` is the test stand-in that only moves
// when told. Both are thread-safe.
#pragma once

#include <atomic>
#include <chrono>

#include "base/date.hpp"

namespace quorvane {

class ServiceClock {
 public:
  virtual ~ServiceClock() = default;
  virtual std::chrono::steady_clock::time_point monotonic_now() const = 0;
  virtual Date wall_now() const = 0;
};

class RealServiceClock final : public ServiceClock {
 public:
  std::chrono::steady_clock::time_point monotonic_now() const override { return std::chrono::steady_clock::now(); }
  Date wall_now() const override { return Date::now(); }
};

/// For tests: starts at the real time and moves only through `advance` and
/// `set_wall` (which moves the wall clock alone, as a user setting it would).
class ManualServiceClock final : public ServiceClock {
 public:
  ManualServiceClock()
      : monotonic_ns_(std::chrono::steady_clock::now().time_since_epoch().count()),
        wall_seconds_(Date::now().reference_seconds) {}

  std::chrono::steady_clock::time_point monotonic_now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(monotonic_ns_.load()));
  }
  Date wall_now() const override { return Date::from_reference(wall_seconds_.load()); }

  /// Moves both clocks forward by `seconds`.
  void advance(double seconds) {
    monotonic_ns_ += static_cast<std::chrono::steady_clock::rep>(seconds * 1e9);
    wall_seconds_ = wall_seconds_.load() + seconds;
  }
  void set_wall(Date d) { wall_seconds_ = d.reference_seconds; }

 private:
  // Relaxed is enough: each value is read and written whole, and tests move
  // the clock from one thread.
  std::atomic<std::chrono::steady_clock::rep> monotonic_ns_;
  std::atomic<double> wall_seconds_;
};

}  // namespace quorvane
