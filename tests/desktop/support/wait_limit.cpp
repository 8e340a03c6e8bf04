#include "desktop/support/wait_limit.hpp"

namespace quorvane::desktop_test {

namespace {

// The factor the build applies to every test's time limit (tests/CMakeLists.txt).
constexpr int kScale = QUORVANE_TEST_TIMEOUT_SCALE;
static_assert(kScale >= 1, "the time limit factor is a whole number of at least one");

}  // namespace

std::chrono::milliseconds waitLimit() { return std::chrono::minutes(2) * kScale; }

int waitLimitMs() { return static_cast<int>(waitLimit().count()); }

}  // namespace quorvane::desktop_test
