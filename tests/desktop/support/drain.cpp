#include "desktop/support/drain.hpp"

#include <QtCore/QCoreApplication>

#include "desktop/support/manual_background_calls.hpp"
#include "state/background_calls.hpp"

namespace quorvane::desktop::test {

namespace {

// A store that polls queues a job from each answer; it never settles.
constexpr int kMaxRounds = 50;

}  // namespace

bool drain(ManualBackgroundCalls& calls) {
  for (int round = 0; round < kMaxRounds; ++round) {
    calls.runAll();
    QCoreApplication::sendPostedEvents();
    if (calls.pending() == 0) return true;
  }
  return false;
}

void drain(QtPoolCalls& calls) {
  calls.waitForDone();
  QCoreApplication::sendPostedEvents();
}

}  // namespace quorvane::desktop::test
