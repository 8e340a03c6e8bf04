#include "support/focus_sequences.hpp"

#include <QCoreApplication>
#include <QObject>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <random>
#include <sstream>

#include "base/timings.hpp"

namespace quorvane::desktop::test {

namespace {

using Kind = FocusStep::Kind;
using Value = std::optional<std::string>;  // a conversation id, or a new chat

std::string describe(const FocusStep& s) {
  switch (s.kind) {
    case Kind::open: return "open " + s.arg;
    case Kind::newChat: return "New Chat";
    case Kind::switchAgent: return "switch to " + s.arg;
    case Kind::type: return "type a word";
    case Kind::send: return "type a word and press Enter";
    case Kind::stop: return "Stop";
    case Kind::archive: return "archive " + s.arg;
    case Kind::remove: return "delete " + s.arg;
    case Kind::model: return "pick the model '" + s.arg + "'";
    case Kind::approvalMode: return "pick the approval mode " + s.arg;
    case Kind::workdir: return "pick the working folder " + s.arg;
    case Kind::phoneOpen: return "a phone opens " + s.arg;
    case Kind::phoneSend: return "a phone sends into " + s.arg;
    case Kind::phoneArchive: return "a phone archives " + s.arg;
    case Kind::phoneDelete: return "a phone deletes " + s.arg;
    case Kind::phoneAgent: return "a phone makes " + s.arg + " the default agent";
    case Kind::cliAgent: return "the command line picks " + s.arg;
    case Kind::takeFolder: return "the data folder is taken over";
    case Kind::status: return "status read";
    case Kind::list: return "list read";
    case Kind::tick: return "5 s tick";
    case Kind::fail: return "the next " + s.arg + " throws";
    case Kind::failAfter: return "the next " + s.arg + " throws after acting";
    case Kind::refuse: return "the next " + s.arg + " is refused";
    case Kind::hang: return "the next " + s.arg + " hangs";
    case Kind::release: return "the calls that hang go on";
    case Kind::failAtStart: return "a " + s.arg + " throws during start-up";
    case Kind::run: return "the core runs call " + std::to_string(s.n);
    case Kind::answer: return "an answer arrives";
    case Kind::events: return "the events arrive";
    case Kind::answerThenPhone: return "an answer arrives, then a phone opens " + s.arg;
    case Kind::settle: return "everything settles";
  }
  return "?";
}

std::string name(const Value& id) { return id.value_or("a new chat"); }

std::string trimmed(const std::string& text) {
  const char* space = " \t\r\n";
  const std::size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool startsWith(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }

template <typename T>
std::string listed(const std::set<T>& values, const std::function<std::string(const T&)>& show) {
  std::string out;
  for (const T& v : values) out += (out.empty() ? "" : " or ") + show(v);
  return out;
}

bool isFocusOp(const std::string& op) {
  for (const char* f : {"openConversation", "switchAgent", "send", "stopGeneration", "archiveConversation",
                        "deleteConversation"}) {
    if (op == f) return true;
  }
  return false;
}

/// One play: what the user knows, and the checks made after every step.
class Player {
 public:
  Player(DesktopAppState& state, CoreSide& core, Pace& pace) : state_(state), core_(core), pace_(pace) {
    connection_ = QObject::connect(&state_, &DesktopAppState::operationFinished, &state_,
                                   [this](const QString& name) { onFinished(name.toStdString()); });
  }
  ~Player() { QObject::disconnect(connection_); }

  std::optional<std::string> play(const std::vector<FocusStep>& steps) {
    for (const FocusStep& step : steps) {
      if (step.kind == Kind::failAtStart) core_.failNext(step.arg);
    }
    state_.start();
    if (!pace_.settle()) return "the start-up never settles";
    if (state_.loading()) return std::string("the start-up screen stays after its reads ended");
    core_.failNone();
    state_.syncFollowedState();
    if (!pace_.settle()) return "following never settles";
    agentBase_ = {state_.snapshot().draftAgentId};
    if (state_.snapshot().activeConvId) conv_ = ConvChoice::of(state_.snapshot().activeConvId);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      perform(steps[i]);
      if (!failure_) check();
      if (failure_) return "after step " + std::to_string(i + 1) + ": " + *failure_;
    }
    settleAll(true);
    if (!failure_) check();
    if (failure_) return "at the end: " + *failure_;
    return std::nullopt;
  }

  const FocusCounts& counts() const { return counts_; }

 private:
  struct Sent {
    std::string text;
    std::string key;        // the draft it was typed in
    Value conv;             // the conversation the window showed at Enter
    std::string agent;      // the agent the window showed at Enter
    std::size_t deletesBefore = 0;
    bool ended = false;
    bool succeeded = false;
    Value landed;  // where it went, when it succeeded
    Value seenIn;  // where the core was last seen holding it
    std::vector<std::string> words;  // the words typed into it
    bool skipped = false;            // its outcome unknowable: a deletion since
  };
  // The user's last choice of the open conversation.
  struct ConvChoice {
    enum class Kind { value, send, removal } kind = Kind::value;
    Value id;                  // value: the choice; removal: what was removed
    std::size_t send = 0;      // send: which
    std::string removeLine;    // removal: its core call
    std::size_t thrownAt = 0;  // removal: the calls that had thrown before it
    std::size_t refusedAt = 0;

    static ConvChoice of(Value id) {
      ConvChoice c;
      c.id = std::move(id);
      return c;
    }
    static ConvChoice ofSend(std::size_t send) {
      ConvChoice c;
      c.kind = Kind::send;
      c.send = send;
      return c;
    }
  };
  // The newest outside change after the user's last choice.
  struct Outside {
    std::string value;  // an agent; for a conversation, its id ("" for none)
    bool event = true;  // posted an event (the phone's agent route does not)
    bool delivered = false;
    bool raced = false;  // what the core ends with depends on a race with the user's calls
  };

  std::optional<std::string> target(const std::string& arg) {
    if (arg == "@new") return core_.lastCreated();
    if (arg == "@open") return state_.snapshot().activeConvId;
    return arg;
  }

  /// The agent the window shows: the open conversation's (its list row's
  /// while it is not read yet), else the new chat's.
  std::optional<std::string> openAgent() const {
    const StoreSnapshot& s = state_.snapshot();
    if (s.activeConv) return s.activeConv->agentId;
    if (s.activeConvId) {
      for (const ConversationSummary& c : s.conversations) {
        if (c.id == *s.activeConvId) return c.agent_id;
      }
    }
    return std::nullopt;
  }
  std::string shownAgent() const { return openAgent().value_or(state_.snapshot().draftAgentId); }
  /// The agent the chat talks to: the open conversation's once it is read,
  /// else the new chat's.
  std::string effectiveAgent() const {
    const StoreSnapshot& s = state_.snapshot();
    return s.activeConv ? s.activeConv->agentId : s.draftAgentId;
  }

  int inFlight() const {
    int n = 0;
    for (const auto& [op, count] : started_) {
      if (isFocusOp(op)) n += count - finishedCount(op);
    }
    return n;
  }
  int finishedCount(const std::string& op) const {
    auto it = finished_.find(op);
    return it == finished_.end() ? 0 : it->second;
  }
  void started(const std::string& op) {
    ++started_[op];
    ++serial_;
  }

  /// A choice of the open conversation: later outside changes count from here.
  void choose(ConvChoice c) {
    conv_ = std::move(c);
    convOutside_.reset();
    convEarlier_.clear();
    // An agent change that waited may be dropped by the choice; the status
    // brings the core's agent later.
    if (agentOutside_) agentOutside_->raced = true;
  }

  bool threw(const std::string& line, std::size_t since = 0) {
    const std::vector<std::string> t = core_.thrown();
    for (std::size_t i = since; i < t.size(); ++i) {
      if (t[i] == line || t[i].rfind(line + " ", 0) == 0) return true;
    }
    return false;
  }

  void perform(const FocusStep& step) {
    DesktopAppState& s = state_;
    switch (step.kind) {
      case Kind::open: {
        std::optional<std::string> id = target(step.arg);
        // The user opens what the sidebar lists.
        if (!id) return;
        std::optional<CoreSide::Conversation> c = core_.conversation(*id);
        if (!c || c->archived) return;
        started("openConversation");
        opens_.push_back({serial_, core_.thrown().size(), "activateConversation " + *id});
        s.openConversation(QString::fromStdString(*id));
        choose(ConvChoice::of(id));
        return;
      }
      case Kind::newChat:
        s.newConversation();
        choose(ConvChoice::of(std::nullopt));
        return;
      case Kind::switchAgent: {
        if (effectiveAgent() == step.arg) return;  // the agent the chat shows: nothing happens
        const std::optional<std::string> agentOpen = openAgent();
        const Value open = s.snapshot().activeConvId;
        started("switchAgent");
        switches_.push_back({serial_, core_.thrown().size(), "switchActiveAgent " + step.arg});
        s.switchAgent(QString::fromStdString(step.arg));
        // A switch keeps the window where it is, except that one to another
        // agent than the open conversation's leaves it for a new chat.
        choose(ConvChoice::of(agentOpen && *agentOpen != step.arg ? std::nullopt : open));
        agentBase_ = {step.arg};
        agentOutside_.reset();
        agentEarlier_.clear();
        lastSwitchSerial_ = serial_;
        return;
      }
      case Kind::type: {
        const std::string key = s.snapshot().activeConvId.value_or("__draft__");
        const std::string word = "w" + std::to_string(++texts_) + ";";
        typeWord(key, word);
        typed_[key].push_back(word);
        return;
      }
      case Kind::send: {
        const std::string key = s.snapshot().activeConvId.value_or("__draft__");
        // Every text sent holds a new word, so that each is found where it
        // went (a text put back may be in a conversation already, when its
        // call threw after the core acted).
        const std::string word = "text " + std::to_string(++texts_) + ";";
        typeWord(key, word);
        const std::string text = trimmed(s.draftTextNow().toStdString());
        Sent sent{text, key, s.snapshot().activeConvId, shownAgent(), deletes_, false, false, std::nullopt, std::nullopt,
                  typed_[key], false};
        sent.words.push_back(word);
        s.submitDraft();
        if (!s.draftTextNow().isEmpty()) {  // busy: not sent, the draft keeps it
          typed_[key].push_back(word);
          return;
        }
        typed_[key].clear();
        started("send");
        sends_.push_back(sent);
        if (sent.conv) {
          choose(ConvChoice::of(sent.conv));
        } else {
          choose(ConvChoice::ofSend(sends_.size() - 1));
        }
        return;
      }
      case Kind::stop:
        started("stopGeneration");
        s.stopGeneration();
        return;
      case Kind::archive:
      case Kind::remove: {
        std::optional<std::string> id = target(step.arg);
        if (!id || !core_.conversation(*id)) return;
        // One removal of a conversation at a time: two calls alike could
        // not be told apart by their outcomes.
        if (removing_.count(*id) != 0 && (started_["archiveConversation"] != finishedCount("archiveConversation") ||
                                          started_["deleteConversation"] != finishedCount("deleteConversation"))) {
          return;
        }
        removing_.insert(*id);
        const bool wasOpen = s.snapshot().activeConvId == id;
        removals_.push_back({serial_ + 1, core_.thrown().size(), core_.refused().size(),
                             step.kind == Kind::remove ? "deleteConversation " + *id : "setConversationArchived " + *id});
        const std::string line =
            step.kind == Kind::remove ? "deleteConversation " + *id : "setConversationArchived " + *id;
        ConvChoice removal{ConvChoice::Kind::removal, id, 0, line, core_.thrown().size(), core_.refused().size()};
        if (step.kind == Kind::remove) {
          ++deletes_;
          started("deleteConversation");
          s.deleteConversation(QString::fromStdString(*id));
        } else {
          started("archiveConversation");
          s.archiveConversation(QString::fromStdString(*id));
        }
        if (wasOpen) choose(removal);
        return;
      }
      case Kind::model:
        started("selectModel");
        s.selectModel(QString::fromStdString(step.arg));
        return;
      case Kind::approvalMode:
        started("setApprovalMode");
        s.setApprovalMode(QString::fromStdString(step.arg));
        return;
      case Kind::workdir:
        started("setWorkdir");
        s.setWorkdir(QString::fromStdString(step.arg));
        return;
      case Kind::phoneOpen:
      case Kind::answerThenPhone:
      case Kind::phoneSend: {
        if (step.kind == Kind::answerThenPhone) pace_.answer();
        std::optional<std::string> id = target(step.arg);
        if (!id) return;
        // Whether the core announced it is learnt from the phone's call
        // itself: the window's own calls may move the core's active
        // conversation on other threads meanwhile.
        const CoreSide::PhoneOutcome outcome = step.kind == Kind::phoneSend
                                                   ? core_.phoneSend(*id, "phone " + std::to_string(++texts_) + ";")
                                                   : core_.phoneOpen(*id);
        if (outcome.done && outcome.announced) {
          if (convOutside_) convEarlier_.insert(convOutside_->value);
          convOutside_ = Outside{*id, true, false, false};
        }
        return;
      }
      case Kind::phoneArchive:
      case Kind::phoneDelete: {
        std::optional<std::string> id = target(step.arg);
        if (!id) return;
        if (step.kind == Kind::phoneDelete) {
          if (core_.phoneDelete(*id)) ++deletes_;
        } else {
          core_.phoneArchive(*id);
        }
        return;
      }
      case Kind::phoneAgent:
        if (core_.activeAgent() == step.arg) return;
        if (agentOutside_) agentEarlier_.insert(agentOutside_->value);
        core_.phoneAgent(step.arg);
        agentOutside_ = Outside{step.arg, false, false, inFlight() > 0};
        return;
      case Kind::cliAgent:
        if (agentOutside_) agentEarlier_.insert(agentOutside_->value);
        core_.cliAgent(step.arg);
        agentOutside_ = Outside{step.arg, true, false, inFlight() > 0};
        return;
      case Kind::takeFolder: core_.takeFolder(); return;
      case Kind::status: s.refreshStatus(); return;
      case Kind::list: s.refreshConversations(); return;
      case Kind::tick: pace_.advance(std::chrono::milliseconds(5000)); return;
      case Kind::fail: core_.failNext(step.arg); return;
      case Kind::failAfter: core_.failAfterNext(step.arg); return;
      case Kind::refuse: core_.refuseNext(step.arg); return;
      case Kind::hang: core_.hangNext(step.arg); return;
      case Kind::release: pace_.release(); return;
      case Kind::failAtStart: return;  // before the start
      case Kind::run: pace_.run(step.n); return;
      case Kind::answer: pace_.answer(); return;
      case Kind::events:
        pace_.events();
        if (pace_.deliversOnlyAtEventSteps()) delivered();
        return;
      case Kind::settle: settleAll(false); return;
    }
  }

  /// Types `word` at the end of the draft `key` shows, as the composer does.
  void typeWord(const std::string& key, const std::string& word) {
    const std::string now = state_.draftTextNow().toStdString();
    (void)key;
    state_.setDraftText(QString::fromStdString(now.empty() ? word : now + " " + word));
  }

  /// Everything posted so far has reached the store.
  void delivered() {
    if (convOutside_) convOutside_->delivered = true;
    if (agentOutside_) agentOutside_->delivered = true;
  }

  /// Everything runs, answers and arrives; calls that hang keep hanging
  /// where the pace allows it, except at the `end`.
  void settleAll(bool end) {
    core_.finishCommands();
    if (end || !pace_.settlesAroundHungCalls()) pace_.release();
    if (!pace_.settle()) {
      failure_ = "the calls never settle";
      return;
    }
    delivered();
    if (state_.loading()) failure_ = "still loading";
    const bool hung = !core_.hanging().empty();
    checkOpenRead(hung);
    if (failure_ || hung) return;  // what waits on a call that hangs ends later
    for (const auto& [op, n] : started_) {
      if (finishedCount(op) != n) {
        failure_ = op + " started " + std::to_string(n) + " times, finished " + std::to_string(finishedCount(op));
        return;
      }
    }
    for (std::size_t i = 0; i < sends_.size(); ++i) {
      if (!sends_[i].ended && !failure_) {
        Sent& sent = sends_[i];
        const bool deletedSince = deletes_ > sent.deletesBefore;
        if (deletedSince) {
          // Where it went, or whether its text came back, cannot be told.
          ++counts_.skippedSends;
          sent.ended = true;
          sent.skipped = true;
          if (std::optional<std::string> id = core_.holding(sent.text)) sent.seenIn = id;
          continue;
        }
        std::optional<std::string> id = core_.holding(sent.text);
        failure_ = "the send of \"" + sent.text + "\" ended with " + (id ? "its text in " + *id : "its text lost") +
                   (state_.hasError() ? "" : " and no error");
      }
    }
    if (failure_) return;
    checkSidebar();
    if (failure_) return;
    checkIdle();
  }

  /// The sidebar lists every conversation the core holds, archived ones as
  /// archived, once the list has been read after the last change.
  void checkSidebar() {
    // After a list read that threw, the sidebar may show an old list until
    // a later read answers.
    std::size_t listThrown = 0;
    for (const std::string& line : core_.thrown()) listThrown += startsWith(line, "listConversations") ? 1 : 0;
    const int listCalls = core_.count("listConversations true");
    if (listThrown != listThrown_) {
      listThrown_ = listThrown;
      listCallsAtThrow_ = listCalls;
      return;
    }
    if (listCalls <= listCallsAtThrow_) return;
    std::map<std::string, bool> shown;
    for (const SidebarRow& row : state_.sidebarModel()->rows()) {
      if (row.kind == SidebarRow::Kind::conversation) shown[row.conversationId] = false;
      if (row.kind == SidebarRow::Kind::archivedConversation) shown[row.conversationId] = true;
    }
    const std::map<std::string, bool> held = core_.conversations();
    ++counts_.sidebarChecks;
    if (shown == held) return;
    auto show = [](const std::map<std::string, bool>& m) {
      std::string out;
      for (const auto& [id, archived] : m) out += " " + id + (archived ? " (archived)" : "");
      return out.empty() ? std::string(" nothing") : out;
    };
    failure_ = "the sidebar lists" + show(shown) + "; the core holds" + show(held);
  }

  /// The open conversation's read shows once settled, whatever other call
  /// hangs, unless its own read hangs or threw, or the core lost it.
  void checkOpenRead(bool hung) {
    const StoreSnapshot& s = state_.snapshot();
    if (!s.activeConvId) return;
    const std::string id = *s.activeConvId;
    if (!core_.conversation(id)) return;
    for (const std::string& line : core_.hanging()) {
      if (line == "getConversation " + id || line == "pendingApprovals " + id) return;
    }
    for (const std::string& line : core_.thrown()) {
      if (line == "getConversation " + id) return;
    }
    if (hung) ++counts_.hungReadChecks;
    if (s.activeConv) return;
    failure_ = "the open conversation " + id + " shows no read" +
               (hung ? " while other calls hang" : std::string()) + " once everything settled";
  }

  /// A chat whose agent runs nothing and whose conversation has no command
  /// in flight is not busy and shows no Stop, once the store's own timers
  /// have read the terminals and the busy conversation again.
  void checkIdle() {
    pace_.advance(std::chrono::duration_cast<std::chrono::milliseconds>(timings().ui_terminals));
    if (!pace_.settle()) {
      failure_ = "the calls never settle";
      return;
    }
    if (!core_.idle(state_.snapshot().activeConvId, shownAgent())) return;
    ++counts_.busyChecks;
    if (state_.isBusyNow()) {
      failure_ = "the chat of " + name(state_.snapshot().activeConvId) + " (" + shownAgent() +
                 ") is busy and shows Stop while nothing of it runs";
    }
  }

  /// Every draft the user typed in holds what was typed there and not sent.
  void checkDrafts() {
    const std::map<std::string, std::string>& drafts = state_.snapshot().drafts;
    for (const auto& [key, words] : typed_) {
      if (words.empty()) continue;
      ++counts_.draftChecks;
      auto it = drafts.find(key);
      const std::string draft = it == drafts.end() ? std::string() : it->second;
      for (const std::string& word : words) {
        if (draft.find(word) == std::string::npos) {
          failure_ = "the draft of " + (key == "__draft__" ? std::string("the new chat") : key) + " lost \"" + word +
                     "\": it holds \"" + draft + "\"";
          return;
        }
      }
    }
  }

  /// Right when a send or Stop ends, with nothing else of the user's out and
  /// the core unchanged since its call: a chat with nothing running is not
  /// busy, from the store's own reads after the answer.
  void checkIdleAtFinish(const std::string& op) {
    if (inFlight() != 0) return;
    if (!core_.quietSince(op == "send" ? "sendCommand" : "stopActiveCommand")) return;
    const StoreSnapshot& s = state_.snapshot();
    if (!core_.idle(s.activeConvId, effectiveAgent())) return;
    ++counts_.busyChecks;
    if (state_.isBusyNow()) {
      failure_ = "right after " + op + " ended, the chat of " + name(s.activeConvId) + " (" + effectiveAgent() +
                 ") is busy and shows Stop while nothing of it runs";
    }
  }

  void onFinished(const std::string& op) {
    ++finished_[op];
    if (failure_) return;
    if (op == "send" || op == "stopGeneration") checkIdleAtFinish(op);
    if (failure_) return;
    if (op == "send") settleSends();
    // A switch or an open whose core call threw says so, unless a later
    // operation has cleared the banner since.
    auto threwShown = [&](std::deque<FocusOp>& ops, const char* what) {
      if (ops.empty()) return;
      FocusOp f = ops.front();
      ops.pop_front();
      const bool thrown = threw(f.line, f.thrownAt);
      // The last switch's call threw: the core kept its agent, which the
      // status may bring back.
      if (thrown && &ops == &switches_ && f.serial == lastSwitchSerial_) agentBase_.insert(core_.activeAgent());
      if (f.serial == serial_ && thrown && !state_.hasError()) {
        failure_ = std::string(what) + " whose core call threw ended without an error";
      }
    };
    if (op == "switchAgent") threwShown(switches_, "a switch");
    if (op == "openConversation") threwShown(opens_, "an open");
    if ((op == "archiveConversation" || op == "deleteConversation") && !removals_.empty()) {
      Removal r = removals_.front();
      removals_.pop_front();
      bool failed = threw(r.line, r.thrownAt);
      const std::vector<std::string> refused = core_.refused();
      for (std::size_t i = r.refusedAt; i < refused.size(); ++i) {
        failed = failed || refused[i] == r.line || startsWith(refused[i], r.line + " ");
      }
      if (failed && r.serial == serial_ && !state_.hasError()) {
        failure_ = "a removal that the core refused ended without an error";
      }
    }
  }

  /// The sends that have an outcome now: the text where it was sent, or an
  /// error shown with the text back in its draft.
  void settleSends() {
    for (std::size_t i = 0; i < sends_.size() && !failure_; ++i) {
      Sent& sent = sends_[i];
      if (sent.ended) continue;
      std::optional<std::string> id = core_.holding(sent.text);
      const bool failed = !id || threw("sendCommand " + sent.text);
      if (!failed) {
        sent.ended = true;
        sent.succeeded = true;
        sent.landed = id;
        const bool deletedSince = deletes_ > sent.deletesBefore;
        if (deletedSince) {
          ++counts_.skippedSends;
          continue;
        }
        ++counts_.checkedSends;
        if (sent.conv && *sent.conv != *id) {
          failure_ = "\"" + sent.text + "\" went to " + *id + ", not " + *sent.conv;
        } else if (!sent.conv) {
          std::optional<CoreSide::Conversation> c = core_.conversation(*id);
          if (c && c->agent != sent.agent) {
            failure_ = "\"" + sent.text + "\" made a chat of " + c->agent + " while the window showed " + sent.agent;
          }
        }
        continue;
      }
      auto draft = state_.snapshot().drafts.find(sent.key);
      if (state_.hasError() && draft != state_.snapshot().drafts.end() &&
          ("\n" + draft->second + "\n").find("\n" + sent.text + "\n") != std::string::npos) {
        sent.ended = true;  // the error shows and the text is back in its draft
        ++counts_.checkedSends;
        std::vector<std::string>& words = typed_[sent.key];
        words.insert(words.end(), sent.words.begin(), sent.words.end());
      }
    }
  }

  /// The open conversations the user may see now.
  std::set<Value> convAllowed() {
    std::set<Value> base;
    switch (conv_.kind) {
      case ConvChoice::Kind::value: base = {conv_.id}; break;
      case ConvChoice::Kind::send: {
        Sent& sent = sends_[conv_.send];
        if (std::optional<std::string> id = core_.holding(sent.text)) sent.seenIn = id;
        // Until every send has finished, this one's answer may still be on
        // its way, wherever the core holds (or held) the text.
        if (sent.skipped) {
          // Deleted since: the window may be in a new chat or keep the id of
          // the conversation the text went to, which the core no longer finds.
          base = {std::nullopt};
          if (sent.seenIn) base.insert(sent.seenIn);
          if (sent.landed) base.insert(sent.landed);
        } else if (!sent.ended || started_["send"] != finishedCount("send")) {
          base = {std::nullopt};
          if (sent.seenIn) base.insert(sent.seenIn);
          if (sent.landed) base.insert(sent.landed);
        } else {
          base = {sent.succeeded ? sent.landed : std::nullopt};
        }
        break;
      }
      case ConvChoice::Kind::removal: {
        const std::string op = conv_.removeLine.rfind("delete", 0) == 0 ? "deleteConversation" : "archiveConversation";
        if (started_[op] != finishedCount(op)) {
          base = {std::nullopt, conv_.id};
          break;
        }
        const std::vector<std::string> refused = core_.refused();
        bool failed = threw(conv_.removeLine, conv_.thrownAt);
        for (std::size_t i = conv_.refusedAt; i < refused.size(); ++i) {
          failed = failed || refused[i] == conv_.removeLine || refused[i].rfind(conv_.removeLine + " ", 0) == 0;
        }
        // Refused or thrown: still there, shown again.
        base = {failed ? conv_.id : std::nullopt};
        break;
      }
    }
    if (!convOutside_) return base;
    const Value outside = convOutside_->value.empty() ? Value() : Value(convOutside_->value);
    if (convOutside_->delivered && inFlight() == 0) return {outside};
    base.insert(outside);
    // An earlier one may show until the newest has come.
    for (const std::string& v : convEarlier_) base.insert(v.empty() ? Value() : Value(v));
    return base;
  }

  /// The new chat's agents the user may see now.
  std::set<std::string> agentAllowed() {
    std::set<std::string> allowed = agentBase_;
    if (!agentOutside_) return allowed;
    if (agentOutside_->event && agentOutside_->delivered && !agentOutside_->raced && inFlight() == 0) {
      return {agentOutside_->value};
    }
    allowed.insert(agentOutside_->value);
    allowed.insert(agentEarlier_.begin(), agentEarlier_.end());
    // What the core ends with decides where the status leads.
    if (agentOutside_->raced) allowed.insert(core_.activeAgent());
    return allowed;
  }

  void check() {
    // A failed send's text may be back in its draft now (and typed on, or
    // sent again, by the next step).
    settleSends();
    if (failure_) return;
    checkDrafts();
    if (failure_) return;
    const StoreSnapshot& s = state_.snapshot();
    if (s.activeConv && (!s.activeConvId || s.activeConv->id != *s.activeConvId)) {
      failure_ = "the window shows the read of another conversation than the open one";
      return;
    }
    const std::set<Value> convs = convAllowed();
    (convs.size() == 1 ? counts_.exactChecks : counts_.eitherChecks) += 1;
    if (convs.count(s.activeConvId) == 0) {
      failure_ = "the user expects " + listed<Value>(convs, [](const Value& v) { return name(v); }) +
                 ", the window shows " + name(s.activeConvId);
      return;
    }
    const std::set<std::string> agents = agentAllowed();
    (agents.size() == 1 ? counts_.exactChecks : counts_.eitherChecks) += 1;
    if (agents.count(s.draftAgentId) == 0) {
      failure_ = "the new chat's agent should be " +
                 listed<std::string>(agents, [](const std::string& v) { return v; }) + ", the window shows " +
                 s.draftAgentId;
    }
  }

  struct FocusOp {
    std::uint64_t serial = 0;
    std::size_t thrownAt = 0;
    std::string line;
  };
  struct Removal {
    std::uint64_t serial = 0;  // its operation's place among those started
    std::size_t thrownAt = 0;
    std::size_t refusedAt = 0;
    std::string line;
  };

  DesktopAppState& state_;
  CoreSide& core_;
  Pace& pace_;
  QMetaObject::Connection connection_;
  std::optional<std::string> failure_;
  FocusCounts counts_;
  std::map<std::string, int> started_;
  std::map<std::string, int> finished_;
  std::uint64_t serial_ = 0;
  std::deque<FocusOp> switches_;
  std::deque<FocusOp> opens_;
  std::deque<Removal> removals_;
  // The words typed into each draft and not sent (or sent and put back).
  std::map<std::string, std::vector<std::string>> typed_;
  std::size_t listThrown_ = 0;
  int listCallsAtThrow_ = -1;  // the list calls made when the last throw was seen
  std::uint64_t lastSwitchSerial_ = 0;
  std::vector<Sent> sends_;
  std::size_t deletes_ = 0;
  std::set<std::string> removing_;  // conversations the user removed
  ConvChoice conv_;
  std::optional<Outside> convOutside_;
  std::set<std::string> convEarlier_;  // earlier outside changes after the last choice
  std::set<std::string> agentEarlier_;
  std::set<std::string> agentBase_;
  std::optional<Outside> agentOutside_;
  int texts_ = 0;
};

}  // namespace

std::vector<FocusStep> makeFocusSequence(std::uint64_t seed, int maxLength) {
  std::mt19937_64 rng(seed);
  auto pick = [&](std::initializer_list<const char*> options) {
    std::uniform_int_distribution<std::size_t> d(0, options.size() - 1);
    return std::string(*(options.begin() + d(rng)));
  };
  std::uniform_int_distribution<int> length(1, maxLength);
  std::uniform_int_distribution<int> roll(0, 239);
  std::vector<FocusStep> steps;
  // Now and then a read throws during start-up.
  if (roll(rng) < 24) {
    steps.push_back({Kind::failAtStart, pick({"getStatus", "listConversations", "getPairingInfo",
                                              "getTerminalState", "getApprovalMode", "getConversation"})});
  }
  const int n = length(rng);
  const char* const conversations[] = {"conv_A", "conv_B", "conv_C", "@new"};
  auto conversation = [&] { return std::string(conversations[std::uniform_int_distribution<int>(0, 3)(rng)]); };
  // The operation that makes the call `line` names, so that a fault of a
  // call meets its call now and then before other steps run.
  auto operationOf = [&](const std::string& line) -> std::optional<FocusStep> {
    if (line == "sendCommand") return FocusStep{Kind::send, {}};
    if (line == "activateConversation" || line == "getConversation") return FocusStep{Kind::open, conversation()};
    if (line == "switchActiveAgent") return FocusStep{Kind::switchAgent, pick({"opencode", "codex"})};
    if (line == "setConversationArchived") return FocusStep{Kind::archive, pick({"@open", "conv_B"})};
    if (line == "deleteConversation") return FocusStep{Kind::remove, pick({"@open", "conv_C"})};
    if (line == "stopActiveCommand") return FocusStep{Kind::stop, {}};
    if (line == "getStatus") return FocusStep{Kind::status, {}};
    if (line == "listConversations") return FocusStep{Kind::list, {}};
    return std::nullopt;
  };
  for (int i = 0; i < n; ++i) {
    const int r = roll(rng);
    FocusStep s{Kind::run, {}, 0};
    if (r < 18) {
      s = {Kind::open, conversation()};
    } else if (r < 25) {
      s = {Kind::newChat, {}};
    } else if (r < 36) {
      s = {Kind::switchAgent, pick({"opencode", "codex"})};
    } else if (r < 54) {
      s = {Kind::send, {}};
    } else if (r < 58) {
      s = {Kind::stop, {}};
    } else if (r < 63) {
      s = {Kind::archive, pick({"@open", "conv_B"})};
    } else if (r < 67) {
      s = {Kind::remove, pick({"@open", "conv_C"})};
    } else if (r < 69) {
      s = {Kind::model, pick({"p1::m1", ""})};
    } else if (r < 71) {
      s = {Kind::approvalMode, pick({"auto", "safe"})};
    } else if (r < 73) {
      s = {Kind::workdir, pick({"/tmp", "/"})};
    } else if (r < 80) {
      s = {Kind::phoneOpen, conversation()};
    } else if (r < 83) {
      s = {Kind::phoneSend, conversation()};
    } else if (r < 85) {
      s = {Kind::phoneArchive, pick({"@open", "conv_B"})};
    } else if (r < 87) {
      s = {Kind::phoneDelete, pick({"@open", "conv_C"})};
    } else if (r < 90) {
      s = {Kind::phoneAgent, pick({"opencode", "codex"})};
    } else if (r < 94) {
      s = {Kind::cliAgent, pick({"opencode", "codex"})};
    } else if (r < 96) {
      s = {Kind::takeFolder, {}};
    } else if (r < 101) {
      s = {Kind::status, {}};
    } else if (r < 104) {
      s = {Kind::list, {}};
    } else if (r < 108) {
      s = {Kind::tick, {}};
    } else if (r < 114) {
      s = {Kind::fail, pick({"sendCommand", "activateConversation", "switchActiveAgent", "getStatus",
                             "listConversations", "getPairingInfo", "getTerminalState", "getConversation",
                             "setConversationArchived", "deleteConversation", "stopActiveCommand"})};
    } else if (r < 118) {
      s = {Kind::failAfter, pick({"sendCommand", "activateConversation", "switchActiveAgent",
                                  "setConversationArchived", "deleteConversation"})};
    } else if (r < 123) {
      s = {Kind::refuse, pick({"setConversationArchived", "deleteConversation", "sendCommand"})};
    } else if (r < 160) {
      s = {Kind::run, {}, roll(rng)};
    } else if (r < 176) {
      s = {Kind::answer, {}};
    } else if (r < 190) {
      s = {Kind::events, {}};
    } else if (r < 194) {
      s = {Kind::answerThenPhone, conversation()};
    } else if (r < 200) {
      s = {Kind::settle, {}};
    } else if (r < 218) {
      s = {Kind::type, {}};
    } else if (r < 228) {
      s = {Kind::hang, pick({"getConversation", "getStatus", "listConversations", "getTerminalState",
                             "activateConversation", "sendCommand", "switchActiveAgent", "setConversationArchived",
                             "deleteConversation", "stopActiveCommand"})};
    } else {
      s = {Kind::release, {}};
    }
    steps.push_back(s);
    const bool fault = s.kind == Kind::fail || s.kind == Kind::failAfter || s.kind == Kind::refuse ||
                       s.kind == Kind::hang;
    if (fault && roll(rng) < 120) {
      if (std::optional<FocusStep> op = operationOf(s.arg)) {
        steps.push_back(*op);
        ++i;
      }
    }
  }
  return steps;
}

std::string describe(const std::vector<FocusStep>& steps) {
  std::ostringstream out;
  for (std::size_t i = 0; i < steps.size(); ++i) out << "  " << (i + 1) << ". " << describe(steps[i]) << "\n";
  return out.str();
}

std::optional<std::string> playFocusSequence(DesktopAppState& state, CoreSide& core, Pace& pace,
                                             const std::vector<FocusStep>& steps, FocusCounts* counts) {
  Player player(state, core, pace);
  std::optional<std::string> result = player.play(steps);
  if (counts != nullptr) *counts += player.counts();
  return result;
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
