// Waiting in tests for something to happen: a condition checked again and
// again until it holds or a deadline passes, never a fixed sleep. The step
// between checks only paces the checking; a test passes as soon as its
// condition holds. Call from any thread.
//
// A limit is for a hang only. On a loaded machine with a slow disk the
// program's own work (a merge of the intake log, a start that syncs its
// files, a child process coming up) can take tens of seconds that take a
// blink on an idle one, so a wait gives it minutes; what a test must see
// happen fast belongs to a benchmark, not to a limit here.
#pragma once

#include <chrono>
#include <thread>
#include <utility>

namespace quorvane::test {

/// The time limit of a wait unless a test names its own: one only a hang
/// meets, well inside a test program's own time limit.
inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::minutes(2);
/// The pause between two checks unless a test names its own.
inline constexpr std::chrono::milliseconds kWaitStep = std::chrono::milliseconds(10);

/// The deadline of a wait that starts now, for calls that take a point in
/// time (a write to a pseudo-terminal).
inline std::chrono::steady_clock::time_point wait_deadline(std::chrono::milliseconds limit = kWaitLimit) {
  return std::chrono::steady_clock::now() + limit;
}

/// Checks `condition` until it holds or `limit` passes; true when it held
/// (its last check comes at or after the deadline).
template <typename Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds limit = kWaitLimit,
                std::chrono::milliseconds step = kWaitStep) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

/// Calls `probe` until `done` holds for its value or `limit` passes;
/// returns the last value either way.
template <typename Probe, typename Done>
auto poll_until(Probe&& probe, Done&& done, std::chrono::milliseconds limit = kWaitLimit,
                std::chrono::milliseconds step = kWaitStep) {
  auto value = probe();
  eventually(
      [&] {
        if (done(value)) return true;
        value = probe();
        return done(value);
      },
      limit, step);
  return value;
}

}  // namespace quorvane::test
