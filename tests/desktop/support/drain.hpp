// Letting background calls finish in tests: every job run and every answer
// delivered through the event loop before the test looks. GUI thread only.
#pragma once

namespace quorvane::desktop {
class QtPoolCalls;
}

namespace quorvane::desktop::test {

class ManualBackgroundCalls;

/// Runs every job queued on `calls` (and the jobs they queue) and delivers
/// their answers, until nothing is queued. False when jobs still queue new
/// ones after many rounds.
bool drain(ManualBackgroundCalls& calls);

/// Waits until every job of `calls` has ended and delivers their answers.
void drain(QtPoolCalls& calls);

}  // namespace quorvane::desktop::test
