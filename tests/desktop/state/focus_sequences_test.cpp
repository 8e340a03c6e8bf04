// Random sequences of the store's life against the scripted core (see
// support/focus_sequences.hpp for the steps and the checks made after each).
// Core calls run only when a step says (one queued job at a time, picked at
// random), answers wait until a step hands them over, and the core's events
// wait on the main queue until a step delivers them. A call a step made hang
// waits on a thread of its own (and the lane's later calls behind it) while
// the other calls go on, until a step releases it; the scripted core posts
// its events inside its calls, before it answers, as the real core does, and
// the phone and the command line post theirs from threads of their own. A
// send's echo marks the agent's terminal running while it is in the core. So
// an event reaches the store before or after its call's answer, and calls
// throw before or after they acted, in every order the seed picks. A failing
// sequence is shrunk and printed, shortest first; the counts of exact and
// open checks are printed.
//
// QUORVANE_SEQUENCE_SEED picks another seed, QUORVANE_SEQUENCE_COUNT another
// number of sequences.
#include <QLoggingCategory>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "base/main_executor.hpp"
#include "bridge/desktop_event_bridge.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "protocol/desktop_event_bus.hpp"
#include "state/desktop_app_state.hpp"
#include "support/fake_desktop_backend.hpp"
#include "support/fake_environment_backend.hpp"
#include "support/focus_sequences.hpp"
#include "support/manual_background_calls.hpp"
#include "support/manual_scheduler.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using namespace quorvane::desktop::test;

namespace {

/// The scripted core, keeping its conversations as the core's store does.
class FakeCore final : public CoreSide {
 public:
  explicit FakeCore(DesktopEventBus& bus) : bus_(bus) {
    b.keepsConversations = true;
    b.echoesRunning = true;
    b.events = &bus_;
    b.status.runtimeState = "online";
    b.status.activeAgentId = "opencode";
    b.status.agents = {{"opencode", "OpenCode", true, true, {}, {}}, {"codex", "Codex CLI", true, false, {}, {}}};
    b.terminals = {TerminalAgentStateDTO{"opencode", "OpenCode", {}, "idle"}};
    for (const auto& [id, agent] : {std::pair{"conv_A", "opencode"}, {"conv_B", "opencode"}, {"conv_C", "codex"}}) {
      ConversationDetail d = makeConversation(id, agent, 2);
      b.details[d.id] = d;
      b.conversations.push_back(summaryOf(d));
    }
  }
  ~FakeCore() override { b.releaseAll(); }

  DesktopBackend& backend() override { return b; }
  DesktopEventBus& bus() override { return bus_; }
  std::optional<std::string> activeConversation() override {
    std::optional<std::string> id;
    b.edit([&](FakeDesktopBackend& f) { id = f.status.activeConversationId; });
    return id;
  }
  std::string activeAgent() override {
    std::string id;
    b.edit([&](FakeDesktopBackend& f) { id = f.status.activeAgentId; });
    return id;
  }
  std::optional<Conversation> conversation(const std::string& id) override {
    std::optional<Conversation> c;
    b.edit([&](FakeDesktopBackend& f) {
      auto it = f.details.find(id);
      if (it == f.details.end()) return;
      c = Conversation{it->second.agentId, it->second.archived, {}};
      for (const TranscriptEntryDTO& m : it->second.messages) {
        if (m.role == "user") c->userTexts.push_back(m.text);
      }
    });
    return c;
  }
  std::optional<std::string> holding(const std::string& text) override {
    std::optional<std::string> id;
    b.edit([&](FakeDesktopBackend& f) {
      for (const auto& [key, d] : f.details) {
        for (const TranscriptEntryDTO& m : d.messages) {
          if (m.role == "user" && m.text == text) id = key;
        }
      }
    });
    return id;
  }
  std::optional<std::string> lastCreated() override {
    std::optional<std::string> id;
    b.edit([&](FakeDesktopBackend& f) {
      if (f.created > 0) id = f.created == 1 ? "conv_new" : "conv_new_" + std::to_string(f.created);
    });
    return id;
  }
  std::map<std::string, bool> conversations() override {
    std::map<std::string, bool> out;
    b.edit([&](FakeDesktopBackend& f) {
      for (const ConversationSummary& c : f.conversations) out[c.id] = c.archived;
    });
    return out;
  }
  PhoneOutcome phoneOpen(const std::string& id) override {
    bool changed = false;
    b.edit([&](FakeDesktopBackend& f) {
      auto it = f.details.find(id);
      if (it == f.details.end() || it->second.archived) return;
      changed = true;
      f.status.activeConversationId = id;
    });
    // Posted on a thread of the phone's, as the LAN API does.
    if (changed) std::thread([&] { bus_.post(DesktopEvent::activeConversationChanged, ConversationRef{id}); }).join();
    return {changed, changed};
  }
  PhoneOutcome phoneSend(const std::string& id, const std::string& text) override {
    bool sent = false;
    bool changed = false;
    b.edit([&](FakeDesktopBackend& f) {
      auto it = f.details.find(id);
      if (it == f.details.end() || it->second.archived) return;
      sent = true;
      it->second.messages.push_back(TranscriptEntryDTO{"user", text, std::string("phone"), std::nullopt, 0});
      it->second.messageCount = static_cast<std::int64_t>(it->second.messages.size());
      changed = f.status.activeConversationId != id;
      f.status.activeConversationId = id;
    });
    if (!sent) return {};
    std::thread([&] {
      if (changed) bus_.post(DesktopEvent::activeConversationChanged, ConversationRef{id});
      bus_.post(DesktopEvent::conversationsChanged, ConversationRef{id});
    }).join();
    return {true, changed};
  }
  bool phoneArchive(const std::string& id) override {
    bool done = false;
    b.edit([&](FakeDesktopBackend& f) {
      auto it = f.details.find(id);
      if (it == f.details.end() || it->second.archived) return;
      done = true;
      it->second.archived = true;
      for (ConversationSummary& c : f.conversations) {
        if (c.id == id) c.archived = true;
      }
      if (f.status.activeConversationId == id) f.status.activeConversationId.reset();
    });
    if (done) std::thread([&] { bus_.post(DesktopEvent::conversationsChanged, ConversationRef{id}); }).join();
    return done;
  }
  bool phoneDelete(const std::string& id) override {
    bool done = false;
    b.edit([&](FakeDesktopBackend& f) {
      done = f.details.erase(id) > 0;
      std::erase_if(f.conversations, [&](const ConversationSummary& c) { return c.id == id; });
      if (done && f.status.activeConversationId == id) f.status.activeConversationId.reset();
    });
    if (done) std::thread([&] { bus_.post(DesktopEvent::conversationsChanged, ConversationRef{id}); }).join();
    return done;
  }
  void phoneAgent(const std::string& agent) override {
    b.edit([&](FakeDesktopBackend& f) { f.status.activeAgentId = agent; });
  }
  void cliAgent(const std::string& agent) override {
    b.edit([&](FakeDesktopBackend& f) { f.status.activeAgentId = agent; });
    std::thread([&] { bus_.post(DesktopEvent::activeAgentChanged, ActiveAgentChange{agent}); }).join();
  }
  void takeFolder() override {
    // The stores are read again from the folder; the active conversation
    // lived in memory only.
    b.edit([&](FakeDesktopBackend& f) { f.status.activeConversationId.reset(); });
    std::thread([&] { bus_.post(DesktopEvent::conversationsChanged); }).join();
  }
  void failNext(const std::string& prefix) override { b.throwNext(prefix); }
  void failAfterNext(const std::string& prefix) override { b.throwAfterNext(prefix); }
  void refuseNext(const std::string& prefix) override { b.refuseNext(prefix); }
  void hangNext(const std::string& prefix) override { b.hangNext(prefix); }
  std::vector<std::string> hanging() override { return b.hanging(); }
  // The scripted agents run nothing: a send leaves no command in flight,
  // and its echo's running state ends before it answers.
  bool idle(const std::optional<std::string>&, const std::string&) override { return true; }
  // Only a send changes what runs, inside its own call.
  bool quietSince(const std::string&) override { return true; }
  void failNone() override { b.throwNone(); }
  std::vector<std::string> thrown() override { return b.thrown(); }
  std::vector<std::string> refused() override { return b.refused(); }
  int count(const std::string& line) override { return b.count(line); }
  void clearCalls() override { b.clearCalls(); }

  FakeDesktopBackend b;

 private:
  DesktopEventBus& bus_;
};

/// Every call, answer and event waits for a step. While a call is to hang,
/// each job runs on a thread of its own; one that hangs stays there.
class ManualPace final : public Pace {
 public:
  ManualPace(ManualBackgroundCalls& calls, ManualExecutor& executor, ManualScheduler& scheduler,
             FakeDesktopBackend& backend)
      : calls_(calls), executor_(executor), scheduler_(scheduler), backend_(backend) {
    calls_.holdAnswers = true;
  }
  ~ManualPace() override { release(); }
  void run(int n) override {
    if (calls_.pending() > 0) runJob(calls_.take(n % calls_.pending()));
  }
  void answer() override {
    calls_.answerNext();
    QCoreApplication::sendPostedEvents();
  }
  void events() override {
    executor_.drain();
    QCoreApplication::sendPostedEvents();
  }
  bool settle() override {
    for (int round = 0; round < 200; ++round) {
      while (calls_.pending() > 0) runJob(calls_.take(0));
      executor_.drain();
      while (calls_.answerNext()) {
      }
      QCoreApplication::sendPostedEvents();
      if (calls_.pending() == 0 && calls_.answersWaiting() == 0 && executor_.pending() == 0) return true;
    }
    return false;
  }
  void advance(std::chrono::milliseconds ms) override { scheduler_.advance(ms); }
  bool deliversOnlyAtEventSteps() const override { return true; }
  void release() override {
    backend_.releaseHung();
    for (std::thread& t : hung_) t.join();
    hung_.clear();
  }
  bool settlesAroundHungCalls() const override { return true; }

 private:
  /// Runs `job` here, or, while a call is to hang, on a thread of its own
  /// until it ends or hangs.
  void runJob(std::function<void()> job) {
    if (!backend_.hangArmed()) {
      job();
      return;
    }
    const std::size_t before = backend_.hanging().size();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread t([job = std::move(job), ended]() mutable {
      job();
      job = nullptr;
      ended->store(true, std::memory_order_release);
    });
    while (!ended->load(std::memory_order_acquire) && backend_.hanging().size() <= before) std::this_thread::yield();
    if (ended->load(std::memory_order_acquire)) {
      t.join();
    } else {
      hung_.push_back(std::move(t));
    }
  }

  ManualBackgroundCalls& calls_;
  ManualExecutor& executor_;
  ManualScheduler& scheduler_;
  FakeDesktopBackend& backend_;
  std::vector<std::thread> hung_;
};

/// One sequence in a world of its own.
std::optional<std::string> playOnce(const std::vector<FocusStep>& steps, FocusCounts* counts = nullptr) {
  auto executor = std::make_shared<ManualExecutor>();
  std::shared_ptr<MainExecutor> previous = set_main_executor(executor);
  std::optional<std::string> result;
  {
    DesktopEventBus bus;
    FakeCore core(bus);
    FakeEnvironmentBackend env;
    env.completed = true;
    ManualScheduler scheduler;
    ManualBackgroundCalls calls;
    DesktopEventBridge bridge{DesktopEventBridge::Sources{.bus = &bus}};
    DesktopAppState state{core.b, env, calls, scheduler, &bridge};
    ManualPace pace(calls, *executor, scheduler, core.b);
    result = playFocusSequence(state, core, pace, steps, counts);
  }
  set_main_executor(previous);
  return result;
}

}  // namespace

class FocusSequencesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    // Calls that throw are part of the sequences; their log lines are not news.
    QLoggingCategory::setFilterRules(QStringLiteral("quorvane.desktop.state.warning=false"));
  }
  void cleanupTestCase() { QLoggingCategory::setFilterRules(QString()); }

  // Sequences that once showed the player's own model wrong, kept as they were.
  void sequencesTheModelOnceGotWrong() {
    using K = FocusStep::Kind;
    // A phone deletes the conversation a new chat's send created, after its
    // answer opened it: the window may keep the id the fetch no longer finds.
    const std::vector<FocusStep> deletedAfterTheSend = {
        {K::send, {}}, {K::run, {}, 0}, {K::answer, {}}, {K::phoneDelete, "@open"}, {K::settle, {}}};
    std::optional<std::string> broken = playOnce(deletedAfterTheSend);
    QVERIFY2(!broken, broken.value_or("").c_str());
  }

  void randomSequencesKeepTheWindowTheCoreAndEveryTextInStep() {
    const std::uint64_t seed = environmentNumber("QUORVANE_SEQUENCE_SEED", 20261216);
    const std::uint64_t count = environmentNumber("QUORVANE_SEQUENCE_COUNT", 3000);
    qInfo("seed %llu, %llu sequences", static_cast<unsigned long long>(seed), static_cast<unsigned long long>(count));
    std::vector<std::pair<std::vector<FocusStep>, std::string>> failures;
    FocusCounts counts;
    for (std::uint64_t i = 0; i < count && failures.size() < 3; ++i) {
      std::vector<FocusStep> steps = makeFocusSequence(seed + i);
      if (!playOnce(steps, &counts)) continue;
      std::vector<FocusStep> shortest =
          shrinkFocusSequence(steps, [](const std::vector<FocusStep>& s) { return playOnce(s).has_value(); });
      failures.emplace_back(shortest, "seed " + std::to_string(seed + i) + ": " + playOnce(shortest).value_or("?"));
    }
    qInfo("checks: %llu exact, %llu with the expectation left open by the sequence; sends: %llu checked, %llu "
          "skipped (their conversation deleted meanwhile); %llu drafts, %llu sidebars, %llu idle chats, %llu open "
          "reads while calls hung",
          static_cast<unsigned long long>(counts.exactChecks), static_cast<unsigned long long>(counts.eitherChecks),
          static_cast<unsigned long long>(counts.checkedSends), static_cast<unsigned long long>(counts.skippedSends),
          static_cast<unsigned long long>(counts.draftChecks), static_cast<unsigned long long>(counts.sidebarChecks),
          static_cast<unsigned long long>(counts.busyChecks), static_cast<unsigned long long>(counts.hungReadChecks));
    std::sort(failures.begin(), failures.end(),
              [](const auto& a, const auto& b) { return a.first.size() < b.first.size(); });
    std::string report;
    for (const auto& [steps, why] : failures) report += "\n" + why + "\n" + describe(steps);
    QVERIFY2(failures.empty(), report.c_str());
  }
};

QUORVANE_DESKTOP_TEST(FocusSequencesTest, Gui)
#include "focus_sequences_test.moc"
