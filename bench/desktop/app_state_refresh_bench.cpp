// GUI-thread time of the state store's refreshes with a large history:
// the 5 s refresh (status, pairing and mode, the list of 5,000
// conversations into the sidebar) and the busy poll of a 2,000-message
// transcript into the message list. The backend's answers are produced with
// the timer paused: in the program they are made on worker threads. Target:
// well under 4 ms per 5 s refresh.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "state/desktop_app_state.hpp"
#include "support/fake_desktop_backend.hpp"
#include "support/fake_environment_backend.hpp"
#include "support/manual_background_calls.hpp"
#include "support/manual_scheduler.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using namespace std::chrono_literals;

namespace {

struct Fixture {
  test::FakeDesktopBackend backend;
  test::FakeEnvironmentBackend env;
  test::ManualScheduler scheduler;
  test::ManualBackgroundCalls calls;
  DesktopAppState state{backend, env, calls, scheduler};

  explicit Fixture(int conversations, int messages) {
    env.completed = true;
    backend.status.runtimeState = "online";
    for (int i = 0; i < conversations; ++i) {
      ConversationSummary c;
      c.id = "conv_" + std::to_string(i);
      c.agent_id = "opencode";
      c.title = "Conversation " + std::to_string(i);
      c.updated_at_ms = 1.0e12 - i;
      if (i % 3 != 0) c.workdir_override = "/home/me/project" + std::to_string(i % 40);
      c.archived = i % 10 == 9;
      backend.conversations.push_back(c);
    }
    ConversationDetail open = test::makeConversation("conv_0", "opencode", messages, std::string("cmd_1"));
    backend.details["conv_0"] = open;
    state.start();
    settle(nullptr);
    state.openConversation(QStringLiteral("conv_0"));
    settle(nullptr);
  }

  /// Runs background jobs (timer paused) and delivers their results (timed).
  void settle(benchmark::State* st) {
    for (;;) {
      if (calls.pending() > 0) {
        if (st != nullptr) st->PauseTiming();
        calls.runAll();
        if (st != nullptr) st->ResumeTiming();
      }
      QCoreApplication::sendPostedEvents();
      if (calls.pending() == 0) break;
    }
  }
};

void BM_FiveSecondRefresh(benchmark::State& st) {
  Fixture f(5000, 2000);
  int round = 0;
  for (auto _ : st) {
    st.PauseTiming();
    // One conversation moved to the top, as after a new message.
    f.backend.edit([&](test::FakeDesktopBackend& b) {
      b.conversations[static_cast<std::size_t>(round % 5000)].updated_at_ms = 2.0e12 + round;
    });
    ++round;
    st.ResumeTiming();
    f.scheduler.advance(5000ms);
    f.settle(&st);
  }
  st.counters["rows"] = f.state.sidebarModel()->rowCount();
}
BENCHMARK(BM_FiveSecondRefresh)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_BusyPollOfLongTranscript(benchmark::State& st) {
  Fixture f(100, 2000);
  f.state.syncFollowedState();
  f.settle(nullptr);
  int round = 0;
  for (auto _ : st) {
    st.PauseTiming();
    f.backend.edit([&](test::FakeDesktopBackend& b) {
      b.details["conv_0"].messages.push_back(TranscriptEntryDTO{"assistant", "more " + std::to_string(round), {}, {}, 1});
    });
    ++round;
    st.ResumeTiming();
    f.scheduler.advance(700ms);
    f.settle(&st);
  }
  st.counters["messages"] = f.state.messageModel()->rowCount();
}
BENCHMARK(BM_BusyPollOfLongTranscript)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
