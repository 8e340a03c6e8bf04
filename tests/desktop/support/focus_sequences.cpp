#include "support/focus_sequences.hpp"

#include <QCoreApplication>
#include <QObject>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>

namespace quorvane::desktop::test {

namespace {

using Kind = FocusStep::Kind;

std::string describe(const FocusStep& s) {
  switch (s.kind) {
    case Kind::open: return "open " + s.arg;
    case Kind::newChat: return "New Chat";
    case Kind::switchAgent: return "switch to " + s.arg;
    case Kind::send: return "send";
    case Kind::stop: return "Stop";
    case Kind::archive: return "archive " + s.arg;
    case Kind::remove: return "delete " + s.arg;
    case Kind::phoneOpen: return "a phone opens " + s.arg;
    case Kind::cliAgent: return "the command line picks " + s.arg;
    case Kind::status: return "status read";
    case Kind::list: return "list read";
    case Kind::tick: return "5 s tick";
    case Kind::fail: return "the next " + s.arg + " throws";
    case Kind::run: return "the core runs call " + std::to_string(s.n);
    case Kind::answer: return "an answer arrives";
    case Kind::events: return "the events arrive";
  }
  return "?";
}

bool isFocusCall(const std::string& line) {
  for (const char* p : {"sendCommand", "activateConversation", "switchActiveAgent", "setConversationArchived",
                        "deleteConversation", "stopActiveCommand"}) {
    if (line.rfind(p, 0) == 0) return true;
  }
  return false;
}

/// One play: the user's knowledge and what the checks need.
class Player {
 public:
  Player(DesktopAppState& state, CoreSide& core, Pace& pace) : state_(state), core_(core), pace_(pace) {
    connection_ = QObject::connect(&state_, &DesktopAppState::operationFinished, &state_,
                                   [this](const QString& name) { onFinished(name.toStdString()); });
  }
  ~Player() { QObject::disconnect(connection_); }

  std::optional<std::string> play(const std::vector<FocusStep>& steps) {
    state_.start();
    if (!pace_.settle()) return "the start-up never settles";
    state_.syncFollowedState();
    if (!pace_.settle()) return "following never settles";
    for (const FocusStep& step : steps) {
      perform(step);
      if (failure_) return failure_;
    }
    if (!pace_.settle()) return "the calls never settle";
    core_.finishCommands();
    core_.failNone();  // the core recovers before the last refresh
    if (!pace_.settle()) return "the calls never settle";
    core_.clearCalls();
    pace_.advance(std::chrono::milliseconds(5000));
    if (!pace_.settle()) return "the refresh never settles";
    if (failure_) return failure_;
    return check();
  }

 private:
  struct Sent {
    std::string text;
    std::string key;                  // the draft it was typed in
    std::optional<std::string> conv;  // the conversation the window showed at Enter
    std::string agent;                // the agent the window showed at Enter
    std::size_t deletesBefore = 0;    // deletions the user had made by then
    bool agentChangedOutside = false;
    bool heldWhenEnded = false;       // the core held the text when the send ended
    bool failureShown = false;        // it ended with an error shown and the text in its draft
  };

  std::optional<std::string> target(const std::string& arg) {
    if (arg == "@new") return core_.lastCreated();
    if (arg == "@open") return state_.snapshot().activeConvId;
    return arg;
  }

  /// The agent the window shows: the open conversation's (its list row's
  /// while it is not read yet), else the new chat's.
  std::string shownAgent() const {
    const StoreSnapshot& s = state_.snapshot();
    if (s.activeConv) return s.activeConv->agentId;
    if (s.activeConvId) {
      for (const ConversationSummary& c : s.conversations) {
        if (c.id == *s.activeConvId) return c.agent_id;
      }
    }
    return s.draftAgentId;
  }

  void noteChoice() {
    lastChoice_ = state_.snapshot().activeConvId;
    outsideAfterChoice_ = false;
    thrownAtChoice_ = core_.thrown().size();
    sendChoice_.reset();
    removalChoice_.reset();
  }

  void perform(const FocusStep& step) {
    DesktopAppState& s = state_;
    switch (step.kind) {
      case Kind::open: {
        std::optional<std::string> id = target(step.arg);
        // The user opens what the sidebar lists, never what they deleted.
        if (!id || deleted_.count(*id) != 0 || !core_.conversation(*id)) return;
        s.openConversation(QString::fromStdString(*id));
        ++started_["openConversation"];
        noteChoice();
        return;
      }
      case Kind::newChat:
        s.newConversation();
        noteChoice();
        return;
      case Kind::switchAgent: {
        if (shownAgent() == step.arg) return;  // already this agent: nothing happens
        const std::optional<std::string> before = s.snapshot().activeConvId;
        s.switchAgent(QString::fromStdString(step.arg));
        ++started_["switchAgent"];
        // A switch that keeps an open conversation open leaves the last
        // choice of the window's conversation as it was; one that leaves
        // it, or one in a new chat, keeps the window on a new chat.
        if (!before || s.snapshot().activeConvId != before) noteChoice();
        return;
      }
      case Kind::send: {
        const std::string key = s.snapshot().activeConvId.value_or("__draft__");
        std::string text = s.draftTextNow().toStdString();  // a text put back is sent again
        if (text.empty()) {
          text = "text " + std::to_string(++texts_);
          s.setDraftText(QString::fromStdString(text));
        }
        Sent sent{text, key, s.snapshot().activeConvId, shownAgent(), deleted_.size()};
        // A new chat's first message takes the core's default agent when the
        // core creates it: a command-line change the window has not heard of
        // by then gives it that agent (the core's surface takes no agent).
        sent.agentChangedOutside = cliChanges_ > 0;
        s.submitDraft();
        if (!s.draftTextNow().isEmpty()) return;  // busy: not sent, the draft keeps it
        ++started_["send"];
        sends_.push_back(sent);
        waitingSends_.push_back(sends_.size() - 1);
        noteChoice();
        if (!sent.conv) sendChoice_ = sends_.size() - 1;
        return;
      }
      case Kind::stop:
        s.stopGeneration();
        ++started_["stopGeneration"];
        return;
      case Kind::archive:
      case Kind::remove: {
        std::optional<std::string> id = target(step.arg);
        if (!id || deleted_.count(*id) != 0 || !core_.conversation(*id)) return;
        const bool wasOpen = s.snapshot().activeConvId == id;
        if (step.kind == Kind::remove) {
          deleted_.insert(*id);
          s.deleteConversation(QString::fromStdString(*id));
          ++started_["deleteConversation"];
        } else {
          s.archiveConversation(QString::fromStdString(*id));
          ++started_["archiveConversation"];
        }
        if (wasOpen) {
          noteChoice();
          removalChoice_ = *id;
        }
        return;
      }
      case Kind::phoneOpen: {
        std::optional<std::string> id = target(step.arg);
        if (!id || core_.activeConversation() == id) return;
        if (core_.phoneOpen(*id)) outsideAfterChoice_ = true;
        return;
      }
      case Kind::cliAgent:
        ++cliChanges_;
        core_.cliAgent(step.arg);
        outsideAfterChoice_ = true;
        for (std::size_t i : waitingSends_) sends_[i].agentChangedOutside = true;
        return;
      case Kind::status: s.refreshStatus(); return;
      case Kind::list: s.refreshConversations(); return;
      case Kind::tick: pace_.advance(std::chrono::milliseconds(5000)); return;
      case Kind::fail: core_.failNext(step.arg); return;
      case Kind::run: pace_.run(step.n); return;
      case Kind::answer: pace_.answer(); return;
      case Kind::events: pace_.events(); return;
    }
  }

  void onFinished(const std::string& name) {
    ++finished_[name];
    if (name != "send" || failure_) return;
    // A send that failed ends at once, one that went through after reading
    // the list, the conversation and the terminals: they may end in another
    // order than they were made. Each that has an outcome now is settled.
    for (auto it = waitingSends_.begin(); it != waitingSends_.end();) {
      Sent& sent = sends_[*it];
      auto draft = state_.snapshot().drafts.find(sent.key);
      if (core_.holding(sent.text)) {
        sent.heldWhenEnded = true;
      } else if (state_.hasError() && draft != state_.snapshot().drafts.end() &&
                 ("\n" + draft->second + "\n").find("\n" + sent.text + "\n") != std::string::npos) {
        sent.failureShown = true;  // the error shows and the text is back in its draft
      } else {
        ++it;
        continue;
      }
      it = waitingSends_.erase(it);
    }
  }

  std::optional<std::string> check() {
    const StoreSnapshot& s = state_.snapshot();
    auto name = [](const std::optional<std::string>& id) { return id.value_or("a new chat"); };
    if (state_.loading()) return std::string("still loading");
    for (const auto& [op, n] : started_) {
      if (finished_[op] != n) {
        return op + " started " + std::to_string(n) + " times, finished " + std::to_string(finished_[op]);
      }
    }
    for (const char* read : {"getStatus", "getPairingInfo", "getApprovalMode", "listConversations true"}) {
      if (core_.count(read) == 0) return std::string("the 5 s refresh did not read ") + read;
    }
    // The window and the core agree.
    const std::optional<std::string> coreOpen = core_.activeConversation();
    if (s.activeConvId) {
      if (!core_.conversation(*s.activeConvId)) return "the window shows " + *s.activeConvId + ", which is gone";
      if (coreOpen != s.activeConvId) return "the window shows " + *s.activeConvId + ", the core " + name(coreOpen);
      if (s.activeConv && s.activeConv->id != *s.activeConvId) return std::string("the window shows another read");
    } else if (s.draftAgentId != core_.activeAgent()) {
      return "a new chat of " + s.draftAgentId + " while the core's agent is " + core_.activeAgent();
    }
    if (coreOpen && !core_.conversation(*coreOpen)) return "the core's active conversation " + *coreOpen + " is gone";
    // The window is on the user's last choice, unless something outside
    // moved the core after it or a focus call threw since.
    bool threwSince = false;
    const std::vector<std::string> thrown = core_.thrown();
    for (std::size_t i = thrownAtChoice_; i < thrown.size(); ++i) threwSince = threwSince || isFocusCall(thrown[i]);
    if (!outsideAfterChoice_ && !threwSince) {
      std::optional<std::string> expected = lastChoice_;
      if (sendChoice_) expected = core_.holding(sends_[*sendChoice_].text);
      if (removalChoice_) {
        std::optional<CoreSide::Conversation> c = core_.conversation(*removalChoice_);
        expected = c && !c->archived ? removalChoice_ : std::nullopt;
      }
      if (s.activeConvId != expected) {
        return "the user's last choice was " + name(expected) + ", the window shows " + name(s.activeConvId);
      }
    }
    // Every sent text reached the conversation the window showed at Enter,
    // or its send ended with the error shown and the text back in its draft.
    // A switch of the agent that threw left the core's agent as it was: a
    // new chat sent behind it is a chat of that agent.
    bool switchThrew = false;
    for (const std::string& line : thrown) switchThrew = switchThrew || line.rfind("switchActiveAgent", 0) == 0;
    for (const Sent& sent : sends_) {
      std::optional<std::string> id = core_.holding(sent.text);
      const bool deletedSince = sent.conv ? deleted_.count(*sent.conv) != 0 : deleted_.size() > sent.deletesBefore;
      if (!sent.heldWhenEnded && !sent.failureShown && !deletedSince) {
        return "the send of \"" + sent.text + "\" ended with " + (id ? "its text in " + *id : "its text lost") +
               (state_.hasError() ? "" : " and no error");
      }
      // Failed (a text put back may have been sent again later), or deleted since.
      if (!id || !sent.heldWhenEnded) continue;
      if (sent.conv && *sent.conv != *id) return "\"" + sent.text + "\" went to " + *id + ", not " + *sent.conv;
      std::optional<CoreSide::Conversation> c = core_.conversation(*id);
      if (!sent.conv && !sent.agentChangedOutside && !switchThrew && c && c->agent != sent.agent) {
        return "\"" + sent.text + "\" made a chat of " + c->agent + " while the window showed " + sent.agent;
      }
    }
    return std::nullopt;
  }

  DesktopAppState& state_;
  CoreSide& core_;
  Pace& pace_;
  QMetaObject::Connection connection_;
  std::optional<std::string> failure_;
  std::map<std::string, int> started_;
  std::map<std::string, int> finished_;
  std::vector<Sent> sends_;
  std::vector<std::size_t> waitingSends_;
  std::set<std::string> deleted_;
  std::optional<std::string> lastChoice_;
  std::optional<std::size_t> sendChoice_;
  std::optional<std::string> removalChoice_;
  bool outsideAfterChoice_ = false;
  std::size_t thrownAtChoice_ = 0;
  int texts_ = 0;
  int cliChanges_ = 0;
};

}  // namespace

std::vector<FocusStep> makeFocusSequence(std::uint64_t seed, int maxLength) {
  std::mt19937_64 rng(seed);
  auto pick = [&](std::initializer_list<const char*> options) {
    std::uniform_int_distribution<std::size_t> d(0, options.size() - 1);
    return std::string(*(options.begin() + d(rng)));
  };
  std::uniform_int_distribution<int> length(1, maxLength);
  std::uniform_int_distribution<int> roll(0, 99);
  std::vector<FocusStep> steps;
  const int n = length(rng);
  for (int i = 0; i < n; ++i) {
    const int r = roll(rng);
    FocusStep s{Kind::run, {}, 0};
    if (r < 10) {
      s = {Kind::open, pick({"conv_A", "conv_B", "conv_C", "@new"})};
    } else if (r < 14) {
      s = {Kind::newChat, {}};
    } else if (r < 20) {
      s = {Kind::switchAgent, pick({"opencode", "codex"})};
    } else if (r < 30) {
      s = {Kind::send, {}};
    } else if (r < 32) {
      s = {Kind::stop, {}};
    } else if (r < 35) {
      s = {Kind::archive, pick({"@open", "conv_B"})};
    } else if (r < 37) {
      s = {Kind::remove, pick({"@open", "conv_C"})};
    } else if (r < 41) {
      s = {Kind::phoneOpen, pick({"conv_A", "conv_B", "conv_C", "@new"})};
    } else if (r < 43) {
      s = {Kind::cliAgent, pick({"opencode", "codex"})};
    } else if (r < 47) {
      s = {Kind::status, {}};
    } else if (r < 49) {
      s = {Kind::list, {}};
    } else if (r < 51) {
      s = {Kind::tick, {}};
    } else if (r < 55) {
      s = {Kind::fail, pick({"sendCommand", "activateConversation", "switchActiveAgent", "getStatus",
                             "listConversations", "getPairingInfo", "getTerminalState", "getConversation",
                             "setConversationArchived", "deleteConversation", "stopActiveCommand"})};
    } else if (r < 80) {
      s = {Kind::run, {}, roll(rng)};
    } else if (r < 90) {
      s = {Kind::answer, {}};
    } else {
      s = {Kind::events, {}};
    }
    steps.push_back(s);
  }
  return steps;
}

std::string describe(const std::vector<FocusStep>& steps) {
  std::ostringstream out;
  for (std::size_t i = 0; i < steps.size(); ++i) out << "  " << (i + 1) << ". " << describe(steps[i]) << "\n";
  return out.str();
}

std::optional<std::string> playFocusSequence(DesktopAppState& state, CoreSide& core, Pace& pace,
                                             const std::vector<FocusStep>& steps) {
  Player player(state, core, pace);
  return player.play(steps);
}

std::vector<FocusStep> shrinkFocusSequence(std::vector<FocusStep> steps,
                                           const std::function<bool(const std::vector<FocusStep>&)>& fails) {
  for (std::size_t run = std::max<std::size_t>(steps.size() / 2, 1);; run /= 2) {
    for (std::size_t at = 0; at + run <= steps.size();) {
      std::vector<FocusStep> shorter = steps;
      shorter.erase(shorter.begin() + static_cast<std::ptrdiff_t>(at),
                    shorter.begin() + static_cast<std::ptrdiff_t>(at + run));
      if (fails(shorter)) {
        steps = std::move(shorter);
      } else {
        at += run;
      }
    }
    if (run <= 1) break;
  }
  return steps;
}

std::uint64_t environmentNumber(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  return std::strtoull(v, nullptr, 10);
}

}  // namespace quorvane::desktop::test
