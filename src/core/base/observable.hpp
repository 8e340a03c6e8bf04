// A published value: the current value plus subscribers that hear about each
// change. Stands in for the published properties the desktop binds to; the
// desktop wraps each one in a Qt property with a change signal.
//
// Thread-safe: `mu_` guards the value and the observer list; observers are
// called on the setter's thread without the lock held, in subscription order,
// so they may read the value or subscribe and unsubscribe.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace quorvane {

/// Ends one subscription when destroyed (or on `reset`). Outliving the
/// observable is safe.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  ~Subscription() { reset(); }
  Subscription(Subscription&& o) noexcept : cancel_(std::exchange(o.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      reset();
      cancel_ = std::exchange(o.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  void reset() {
    if (cancel_) std::exchange(cancel_, nullptr)();
  }

 private:
  std::function<void()> cancel_;
};

template <typename T>
class Observable {
 public:
  using Observer = std::function<void(const T&)>;

  explicit Observable(T initial = T{}) : state_(std::make_shared<State>()) { state_->value = std::move(initial); }
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  /// A copy of the current value.
  T get() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->value;
  }

  /// Stores `value`. Observers are called with it when it differs from the
  /// value it replaces (every time for types without `==`). Returns whether
  /// observers were called.
  bool set(T value) {
    std::vector<Observer> observers;
    {
      std::lock_guard<std::mutex> lock(state_->mu);
      if constexpr (std::equality_comparable<T>) {
        if (state_->value == value) return false;
      }
      state_->value = value;
      for (const auto& [id, observer] : state_->observers) observers.push_back(observer);
    }
    for (const auto& observer : observers) observer(value);
    return true;
  }

  /// Calls `observer` with every later change until the subscription ends.
  [[nodiscard]] Subscription subscribe(Observer observer) {
    std::uint64_t id = 0;
    {
      std::lock_guard<std::mutex> lock(state_->mu);
      id = state_->next_id++;
      state_->observers.emplace(id, std::move(observer));
    }
    std::weak_ptr<State> weak = state_;
    return Subscription([weak, id] {
      if (auto state = weak.lock()) {
        std::lock_guard<std::mutex> lock(state->mu);
        state->observers.erase(id);
      }
    });
  }

 private:
  struct State {
    std::mutex mu;
    T value;                                       // guarded by mu
    std::uint64_t next_id = 1;                     // guarded by mu
    std::map<std::uint64_t, Observer> observers;   // guarded by mu
  };
  std::shared_ptr<State> state_;
};

}  // namespace quorvane
