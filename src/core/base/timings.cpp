/*
 * Keeps the limits in force in one global that is read and replaced as a whole copy under a lock.
 */
#include "base/timings.hpp"

#include <algorithm>
#include <mutex>

namespace quorvane {

namespace {
std::mutex g_mu;
Timings g_timings;  // guarded by g_mu
}  // namespace

Timings Timings::scaled(double factor) const {
  // The product is truncated before the 1 ms floor applies: 250 ms at factor 0.001 becomes 0, then
  // 1.
  Timings t = *this;
#define QUORVANE_TIMING_SCALE(name, ms) \
  t.name = Millis(std::max<long long>(1, static_cast<long long>(static_cast<double>(name.count()) * factor)));
  QUORVANE_TIMINGS(QUORVANE_TIMING_SCALE)
#undef QUORVANE_TIMING_SCALE
  return t;
}

Timings timings() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_timings;
}

void set_timings_for_testing(const Timings& t) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_timings = t;
}

}  // namespace quorvane
