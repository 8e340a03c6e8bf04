#include "state/background_calls.hpp"

namespace quorvane {

QtPoolCalls::QtPoolCalls() { pool_.setExpiryTimeout(30000); }

QtPoolCalls::~QtPoolCalls() { pool_.waitForDone(); }

void QtPoolCalls::post(std::function<void()> work) { pool_.start(std::move(work)); }

void QtPoolCalls::waitForDone() { pool_.waitForDone(); }

}  // namespace quorvane
