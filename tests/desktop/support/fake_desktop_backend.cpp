/*
 * Answers the store's backend calls from state a test scripts, and writes each call down as a line
 * of text. A call starts in record(), which logs it and may then hold it, hang it or make it
 * throw; after that it reads or changes the scripted state, and some calls post events, pause once
 * more on an "answer ..." line or throw although they acted. The scripted state is guarded by mu,
 * the log and the call controls by callMu_; where both are held, mu is taken first. Calls may
 * block on worker threads while the test's thread waits for them and turns the event loop.
 */
#include "fake_desktop_backend.hpp"

#include <QCoreApplication>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "desktop/support/wait_limit.hpp"

namespace quorvane::desktop::test {

namespace {
// An absent value is written as "-", so a default model set without model and provider for agent a
// is recorded as "setDefaultModel a - -".
std::string opt(const std::optional<std::string>& v) { return v ? *v : "-"; }
}  // namespace

FakeDesktopBackend::~FakeDesktopBackend() {
  std::lock_guard<std::mutex> lock(callMu_);
  // Wakes calls blocked in pause() or hangIfAsked(); both also return at once from now on.
  closing_ = true;
  cv_.notify_all();
}

// The line is logged before anything can block or throw, so calls() and count() show a call that
// is still held or that failed. The throw rules are read last: one armed while the call is held
// still hits it on release.
void FakeDesktopBackend::record(const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(callMu_);
    calls_.push_back(line);
    threads_.insert(std::this_thread::get_id());
  }
  // Called with callMu_ free, since pause() and hangIfAsked() lock it themselves.
  pause(line);
  hangIfAsked(line);
  std::lock_guard<std::mutex> lock(callMu_);
  for (auto t = throws_.begin(); t != throws_.end(); ++t) {
    // Rules match by prefix: "sendCommand" catches every send, "sendCommand hi" only those whose
    // text starts with hi.
    if (line.rfind(t->first, 0) != 0) continue;
    // A count of 2 throws twice and is then erased. A negative count does not reach zero and
    // throws until throwNone().
    if (--t->second == 0) throws_.erase(t);
    thrown_.push_back(line);
    throw std::runtime_error("core call failed: " + line);
  }
}

void FakeDesktopBackend::hangIfAsked(const std::string& line) {
  std::unique_lock<std::mutex> lock(callMu_);
  if (closing_) return;
  // The earliest armed rule whose prefix fits is the one used.
  auto rule = std::find_if(hangs_.begin(), hangs_.end(),
                           [&](const std::pair<std::string, int>& h) { return line.rfind(h.first, 0) == 0; });
  if (rule == hangs_.end()) return;
  // Only a positive count runs out. The rule is erased before the call blocks, so with a count of
  // 1 hangArmed() is already false while hanging() lists the call.
  if (rule->second > 0 && --rule->second == 0) hangs_.erase(rule);
  // Remembers the release number on entry, so one releaseHung() frees the calls hanging at that
  // moment and no later one. A call that came in at 0 leaves when the number becomes 1; one that
  // hangs after that notes 1 and waits for 2.
  const std::uint64_t release = hangRelease_;
  hanging_.push_back(line);
  cv_.notify_all();
  cv_.wait(lock, [&] { return closing_ || hangRelease_ != release; });
  // Removes a single entry: two equal calls may hang together, and each takes out one line as it
  // leaves.
  hanging_.erase(std::find(hanging_.begin(), hanging_.end(), line));
}

void FakeDesktopBackend::hangNext(const std::string& prefix, int times) {
  std::lock_guard<std::mutex> lock(callMu_);
  // A negative count is kept as -1, which hangs every matching call until releaseHung().
  hangs_.emplace_back(prefix, times < 0 ? -1 : times);
}

std::vector<std::string> FakeDesktopBackend::hanging() const {
  std::lock_guard<std::mutex> lock(callMu_);
  return hanging_;
}

bool FakeDesktopBackend::hangArmed() const {
  std::lock_guard<std::mutex> lock(callMu_);
  return !hangs_.empty();
}

void FakeDesktopBackend::releaseHung() {
  std::lock_guard<std::mutex> lock(callMu_);
  // The rules go too, so a call repeated after the release does not hang again.
  hangs_.clear();
  ++hangRelease_;
  cv_.notify_all();
}

// True once at least n calls hang together, false when the wait limit passes first. The condition
// is looked at before the deadline, so calls already hanging are found whatever the limit.
bool FakeDesktopBackend::waitHanging(int n) {
  auto deadline = std::chrono::steady_clock::now() + desktop_test::waitLimit();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(callMu_);
      // Waits in slices of 5 ms and drops the lock between them, because the events turned below
      // may themselves call the backend, and record() needs callMu_.
      if (cv_.wait_for(lock, std::chrono::milliseconds(5), [&] { return static_cast<int>(hanging_.size()) >= n; })) {
        return true;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

// Disarms throws, late throws and refusals. Holds and hangs stay armed, and thrown() and refused()
// keep what they have noted.
void FakeDesktopBackend::throwNone() {
  std::lock_guard<std::mutex> lock(callMu_);
  throws_.clear();
  throwsAfter_.clear();
  refusals_.clear();
}

void FakeDesktopBackend::throwAfterNext(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(callMu_);
  // Each entry serves one call, so arming the same prefix twice makes two calls throw.
  throwsAfter_.push_back(prefix);
}

// Used up only by sendCommand, setConversationArchived and deleteConversation, which ask refuse();
// for other calls the prefix stays armed without effect.
void FakeDesktopBackend::refuseNext(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(callMu_);
  refusals_.push_back(prefix);
}

std::vector<std::string> FakeDesktopBackend::refused() const {
  std::lock_guard<std::mutex> lock(callMu_);
  return refused_;
}

// Called once a method has changed the state and posted its events, so the caller sees a failure
// although the effect stands. record() throws before anything has changed.
void FakeDesktopBackend::afterAct(const std::string& line) {
  std::lock_guard<std::mutex> lock(callMu_);
  for (auto it = throwsAfter_.begin(); it != throwsAfter_.end(); ++it) {
    if (line.rfind(*it, 0) != 0) continue;
    throwsAfter_.erase(it);
    thrown_.push_back(line);
    throw std::runtime_error("core call failed after acting: " + line);
  }
}

// Uses up one matching refusal and notes the line in refused_. The caller then returns its own
// kind of error before it touches the state.
bool FakeDesktopBackend::refuse(const std::string& line) {
  std::lock_guard<std::mutex> lock(callMu_);
  for (auto it = refusals_.begin(); it != refusals_.end(); ++it) {
    if (line.rfind(*it, 0) != 0) continue;
    refusals_.erase(it);
    refused_.push_back(line);
    return true;
  }
  return false;
}

std::vector<std::string> FakeDesktopBackend::thrown() const {
  std::lock_guard<std::mutex> lock(callMu_);
  return thrown_;
}

// A hold goes from 0 (armed) to 1 (a call waits) to 2 (released). Unlike the throw and hang rules
// it matches the whole line.
void FakeDesktopBackend::pause(const std::string& line) {
  std::unique_lock<std::mutex> lock(callMu_);
  if (closing_) return;
  auto it = holds_.find(line);
  // With a hold at 1 a second equal call passes straight through, so a hold stops one call. One
  // released before its call came stands at 2 and stops none.
  if (it == holds_.end() || it->second != 0) return;
  it->second = 1;
  cv_.notify_all();
  cv_.wait(lock, [&] { return closing_ || holds_[line] == 2; });
  holds_.erase(line);
}

void FakeDesktopBackend::throwNext(const std::string& line, int times) {
  std::lock_guard<std::mutex> lock(callMu_);
  // Counts add up: arming a line once and then twice more makes three calls throw. record()
  // compares the text as a prefix.
  throws_[line] += times;
}

void FakeDesktopBackend::post(DesktopEvent event, DesktopEventPayload payload) {
  // Without an events target the event is dropped. The methods here post after letting go of mu,
  // so a listener may read the backend again.
  if (events != nullptr) events->post(event, std::move(payload));
}

std::vector<std::string> FakeDesktopBackend::calls() const {
  std::lock_guard<std::mutex> lock(callMu_);
  return calls_;
}

void FakeDesktopBackend::clearCalls() {
  std::lock_guard<std::mutex> lock(callMu_);
  calls_.clear();
}

int FakeDesktopBackend::count(const std::string& line) const {
  std::lock_guard<std::mutex> lock(callMu_);
  int n = 0;
  // Counts whole lines only; a prefix such as "sendCommand" counts nothing when the sends carry a
  // text.
  for (const std::string& c : calls_) n += c == line ? 1 : 0;
  return n;
}

void FakeDesktopBackend::hold(const std::string& line) {
  std::lock_guard<std::mutex> lock(callMu_);
  // Arms the hold again even if an earlier one on this line was released, so it must be set before
  // the call to be stopped begins.
  holds_[line] = 0;
}

bool FakeDesktopBackend::waitHeld(const std::string& line) {
  // The call may only start from a task on the event loop: keep it turning.
  auto deadline = std::chrono::steady_clock::now() + desktop_test::waitLimit();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(callMu_);
      if (cv_.wait_for(lock, std::chrono::milliseconds(5), [&] {
            auto it = holds_.find(line);
            // Only state 1 counts. A line that was not held, or whose hold was already released,
            // runs into the wait limit and gives false.
            return it != holds_.end() && it->second == 1;
          })) {
        return true;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

void FakeDesktopBackend::release(const std::string& line) {
  std::lock_guard<std::mutex> lock(callMu_);
  auto it = holds_.find(line);
  // Marked rather than erased: the waiting call looks the line up with operator[], which would
  // create a missing entry again at 0 and leave the call waiting. pause() erases it after waking.
  // A line without a hold is ignored.
  if (it != holds_.end()) it->second = 2;
  cv_.notify_all();
}

void FakeDesktopBackend::releaseAll() {
  std::lock_guard<std::mutex> lock(callMu_);
  // The flag is not taken back here, so later holds and hangs stop nothing either. Logging, throws
  // and refusals go on as before.
  closing_ = true;
  cv_.notify_all();
}

bool FakeDesktopBackend::ranOn(std::thread::id thread) const {
  std::lock_guard<std::mutex> lock(callMu_);
  // clearCalls() leaves the threads alone, so this covers every call since the backend was made.
  return threads_.count(thread) != 0;
}

DesktopStatus FakeDesktopBackend::getStatus() {
  record("getStatus");
  DesktopStatus read;
  {
    std::lock_guard<std::mutex> lock(mu);
    // A counter of its own, apart from throwNext(): these failures are not listed in thrown().
    if (statusThrows > 0) {
      --statusThrows;
      throw std::runtime_error("status unreadable");
    }
    read = status;
  }
  // The copy is already taken and mu is free, so a test can hold the answer, change status
  // meanwhile and have the old status arrive late. A hold on "getStatus" itself stops the call
  // before it reads.
  pause("answer getStatus");
  return read;
}

std::vector<TerminalAgentStateDTO> FakeDesktopBackend::getTerminalState() {
  record("getTerminalState");
  // Locked after record(), so a held call answers with the state as it is on release, not as it
  // was when the call came in.
  std::lock_guard<std::mutex> lock(mu);
  return terminals;
}

PairingInfo FakeDesktopBackend::getPairingInfo() {
  record("getPairingInfo");
  std::lock_guard<std::mutex> lock(mu);
  return pairing;
}

PairingInfo FakeDesktopBackend::revealPairingCode() {
  record("revealPairingCode");
  std::lock_guard<std::mutex> lock(mu);
  // A code already there is kept, so revealing twice gives the same one; regeneratePairingCode()
  // replaces it whatever it was.
  if (!pairing.code) pairing.code = "123456";
  return pairing;
}

PairingInfo FakeDesktopBackend::regeneratePairingCode() {
  record("regeneratePairingCode");
  std::lock_guard<std::mutex> lock(mu);
  pairing.code = "654321";
  return pairing;
}

std::string FakeDesktopBackend::getApprovalMode() {
  record("getApprovalMode");
  std::lock_guard<std::mutex> lock(mu);
  return approvalMode;
}

std::string FakeDesktopBackend::switchActiveAgent(const std::string& agentId) {
  record("switchActiveAgent " + agentId);
  {
    std::lock_guard<std::mutex> lock(mu);
    // Entries in switchThrows are not used up: the agent fails on each try until the test removes
    // it. Both this throw and the refusal below leave the active agent as it was.
    if (switchThrows.count(agentId) != 0) throw std::runtime_error("agent registry unavailable");
    if (!folderRefusal.empty()) return folderRefusal;
    status.activeAgentId = agentId;  // as the core: the last call to end wins
  }
  afterAct("switchActiveAgent " + agentId);
  return {};
}

void FakeDesktopBackend::clearTerminal(const std::string& agentId) { record("clearTerminal " + agentId); }

Expected<AgentModelsInfo, DesktopBackend::CommandError> FakeDesktopBackend::getAgentModels(const std::string& agentId) {
  record("getAgentModels " + agentId);
  std::lock_guard<std::mutex> lock(mu);
  // Three outcomes can be scripted: a throw for agents in modelsThrow, an unknownAgent error for
  // those without an entry in models, and otherwise the entry.
  if (modelsThrow.count(agentId) != 0) throw std::runtime_error("unreadable configuration");
  auto it = models.find(agentId);
  if (it == models.end()) return CommandError::unknownAgent;
  return it->second;
}

std::string FakeDesktopBackend::setDefaultModel(const std::string& agentId, const std::optional<std::string>& modelId,
                                                const std::optional<std::string>& providerId) {
  record("setDefaultModel " + agentId + " " + opt(modelId) + " " + opt(providerId));
  std::lock_guard<std::mutex> lock(mu);
  // Nothing is written to models, so getAgentModels() goes on giving what the test scripted.
  return folderRefusal;
}

std::optional<std::string> FakeDesktopBackend::getAgentWorkdir(const std::string& agentId) {
  record("getAgentWorkdir " + agentId);
  std::lock_guard<std::mutex> lock(mu);
  auto it = workdirs.find(agentId);
  return it == workdirs.end() ? std::nullopt : std::optional<std::string>(it->second);
}

DesktopBackend::SendResult FakeDesktopBackend::sendCommand(const std::string& text,
                                                           const std::optional<std::string>& conversationId,
                                                           const std::optional<std::string>& workdir,
                                                           const std::optional<std::string>& mode,
                                                           const std::optional<std::string>& agent) {
  // The agent is not part of the line; sentAgents keeps it by text. A plain send of hi reads
  // "sendCommand hi conv=- workdir=- mode=-".
  const std::string line = "sendCommand " + text + " conv=" + opt(conversationId) + " workdir=" + opt(workdir) +
                           " mode=" + opt(mode);
  // The echo: the agent's terminal runs while the send is in the core, and
  // is idle again by the time it answers, whatever the outcome.
  struct Echo {
    FakeDesktopBackend& b;
    std::string agent;
    // Runs on every way out, a throw from record() or afterAct() included. It locks mu itself, so
    // the blocks below must have released mu by then.
    ~Echo() {
      if (agent.empty()) return;
      std::lock_guard<std::mutex> lock(b.mu);
      b.setTerminalStatusLocked(agent, "idle");
    }
  } echo{*this, {}};
  {
    // Done before record(), so the terminal already shows running while the send is held or hangs
    // there.
    std::lock_guard<std::mutex> lock(mu);
    if (echoesRunning) {
      auto it = conversationId ? details.find(*conversationId) : details.end();
      // The agent of a known conversation comes first, then the one named in the call, then the
      // active one.
      echo.agent = it != details.end() ? it->second.agentId
                   : agent            ? *agent
                                      : status.activeAgentId;
      setTerminalStatusLocked(echo.agent, "running");
    }
  }
  record(line);
  // Refused by the runner (no session) before anything changed.
  if (refuse(line)) {
    return ConversationCommandService::SubmitError{ConversationCommandService::SubmitError::Kind::sendFailed,
                                                   "OpenCode session is unavailable."};
  }
  // The conversation to announce as active. It is chosen under mu but posted only after the lock
  // is gone.
  std::optional<std::string> changed;
  SendResult result = std::string();
  {
    std::lock_guard<std::mutex> lock(mu);
    if (onSend) {
      // Runs with mu held, so the callback must neither lock mu nor call the backend's methods. It
      // also replaces the bookkeeping below: no message or conversation is added for it.
      result = onSend(text, conversationId);
      if (result && !result.value().empty()) {
        // As the core: a created conversation is announced, a given one when it was not the active one.
        if (!conversationId || status.activeConversationId != result.value()) changed = result.value();
        status.activeConversationId = result.value();
      }
    } else if (conversationId) {
      // As the core: the named conversation becomes the active one before
      // it is checked; a missing or archived one is then refused.
      auto it = details.find(*conversationId);
      // An unknown id is refused with the active conversation untouched. An archived one is
      // refused further down, after it became active, so that change is still announced. Without
      // keepsConversations any id is accepted.
      if (it == details.end() && keepsConversations) {
        result = ConversationCommandService::SubmitError{ConversationCommandService::SubmitError::Kind::conversationNotFound, ""};
      } else {
        if (status.activeConversationId != *conversationId) changed = *conversationId;
        status.activeConversationId = *conversationId;
        // keepsConversations must be tested first: without it the iterator may be the end and must
        // not be read.
        if (keepsConversations && it->second.archived) {
          result = ConversationCommandService::SubmitError{
              ConversationCommandService::SubmitError::Kind::conversationArchived, ""};
        } else {
          if (keepsConversations) {
            it->second.messages.push_back(TranscriptEntryDTO{"user", text, std::string("desktop"), std::nullopt, 0});
            // The count follows the number of messages, and the summary row gets the same value,
            // so the list and the opened conversation agree.
            it->second.messageCount = static_cast<std::int64_t>(it->second.messages.size());
            for (ConversationSummary& c : conversations) {
              if (c.id == *conversationId) c.message_count = it->second.messageCount;
            }
          }
          result = *conversationId;
        }
      }
    } else {
      // As the core: a new conversation of the active agent, made active.
      ++created;
      // With keepsConversations the first conversation is "conv_new", the second "conv_new_2", the
      // third "conv_new_3". Without it each new one is "conv_new".
      const std::string id = keepsConversations && created > 1 ? "conv_new_" + std::to_string(created) : "conv_new";
      // A conversation the test already scripted under this id is left as it is and only becomes
      // active.
      if (keepsConversations && details.count(id) == 0) {
        ConversationDetail d;
        d.id = id;
        // The agent named, else the default one.
        d.agentId = agent ? *agent : status.activeAgentId.empty() ? "opencode" : status.activeAgentId;
        d.title = text;
        d.messages.push_back(TranscriptEntryDTO{"user", text, std::string("desktop"), std::nullopt, 0});
        d.messageCount = 1;
        details[id] = d;
        conversations.push_back(summaryOf(d));
      }
      changed = id;
      status.activeConversationId = id;
      result = id;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    // Reached by sends that were answered, errors from the checks above included, but not by those
    // record() threw on or refuse() turned down. A second send of the same text replaces the first
    // one's entry.
    sent.insert_or_assign(text, result);
    sentAgents.insert_or_assign(text, agent);
  }
  if (changed) post(DesktopEvent::activeConversationChanged, ConversationRef{*changed});
  // As the core: the conversation that received the text is announced changed.
  if (keepsConversations && result && !result.value().empty()) {
    post(DesktopEvent::conversationsChanged, ConversationRef{result.value()});
  }
  // The state has changed and the events are posted by now, so holding this line lets a test see
  // them before the send's answer. The terminal stays running meanwhile.
  pause("answer " + line);
  afterAct(line);
  return result;
}

DesktopBackend::DecideResult FakeDesktopBackend::decideApproval(const std::string& id, const std::string& action) {
  record("decideApproval " + id + " " + action);
  // The approval is not taken out of approvals, so pendingApprovals() lists it until the test
  // changes the script.
  return std::optional<std::string>("executed");
}

bool FakeDesktopBackend::stopActiveCommand() {
  record("stopActiveCommand");
  std::lock_guard<std::mutex> lock(mu);
  // Notes which conversation was active when the stop arrived, "-" for none, so a test can tell
  // where it landed.
  stoppedIn.push_back(status.activeConversationId.value_or("-"));
  if (echoesRunning) {
    auto it = status.activeConversationId ? details.find(*status.activeConversationId) : details.end();
    setTerminalStatusLocked(it != details.end() ? it->second.agentId : status.activeAgentId, "idle");
  }
  return true;
}

// The caller holds mu. An agent without a row in terminals is ignored; no row is added for it.
void FakeDesktopBackend::setTerminalStatusLocked(const std::string& agent, const std::string& to) {
  for (TerminalAgentStateDTO& t : terminals) {
    if (t.agentId == agent) t.status = to;
  }
}

std::vector<PendingApproval> FakeDesktopBackend::pendingApprovals(const std::string& conversationId) {
  record("pendingApprovals " + conversationId);
  std::lock_guard<std::mutex> lock(mu);
  auto it = approvals.find(conversationId);
  return it == approvals.end() ? std::vector<PendingApproval>{} : it->second;
}

std::vector<ConversationSummary> FakeDesktopBackend::listConversations(bool includeArchived) {
  record(std::string("listConversations ") + (includeArchived ? "true" : "false"));
  std::lock_guard<std::mutex> lock(mu);
  // The flag shows only in the recorded line; archived rows are returned either way.
  return conversations;
}

Expected<ConversationDetail, DesktopBackend::CommandError> FakeDesktopBackend::getConversation(const std::string& id) {
  record("getConversation " + id);
  std::lock_guard<std::mutex> lock(mu);
  auto it = details.find(id);
  if (it == details.end()) return CommandError::conversationNotFound;
  return it->second;
}

void FakeDesktopBackend::activateConversation(const std::string& id) {
  record("activateConversation " + id);
  {
    std::lock_guard<std::mutex> lock(mu);
    // The id is not looked up, so one without details becomes active too, and the event is posted
    // even if it was active before.
    status.activeConversationId = id;  // as the core: the last call to end wins
  }
  post(DesktopEvent::activeConversationChanged, ConversationRef{id});
  pause("answer activateConversation " + id);
  afterAct("activateConversation " + id);
}

// Failures are keyed by method name and stay until the test removes them, unlike the single
// refusals of refuseNext(). It locks mu itself, so callers must not hold it.
DesktopBackend::StoreOutcome FakeDesktopBackend::outcome(const std::string& op) {
  std::lock_guard<std::mutex> lock(mu);
  auto it = failures.find(op);
  if (it != failures.end()) return it->second;
  return std::monostate{};
}

DesktopBackend::StoreOutcome FakeDesktopBackend::setConversationArchived(const std::string& id, bool archived) {
  const std::string line = "setConversationArchived " + id + (archived ? " true" : " false");
  record(line);
  if (refuse(line)) return DesktopChatCommands::StoreFailure(ConversationStore::Failure{ConversationStore::StoreError::notFound, ""});
  StoreOutcome r = outcome("setConversationArchived");
  {
    std::lock_guard<std::mutex> lock(mu);
    // A scripted failure, or a rig that keeps no conversations, ends the call here: no state
    // change, no event, and a throwAfterNext() rule for it stays armed.
    if (!r || !keepsConversations) return r;
    auto it = details.find(id);
    if (it == details.end()) {
      // An unknown id is noted in refused() like a scripted refusal. callMu_ is taken inside mu;
      // taking them the other way round elsewhere could deadlock.
      std::lock_guard<std::mutex> calls(callMu_);
      refused_.push_back(line);
      return DesktopChatCommands::StoreFailure(ConversationStore::Failure{ConversationStore::StoreError::notFound, ""});
    }
    it->second.archived = archived;
    for (ConversationSummary& c : conversations) {
      if (c.id == id) c.archived = archived;
    }
    // As the core: an archived conversation is no longer the active one.
    if (archived && status.activeConversationId == id) status.activeConversationId.reset();
  }
  if (keepsConversations) post(DesktopEvent::conversationsChanged, {});
  afterAct(line);
  return r;
}

DesktopBackend::StoreOutcome FakeDesktopBackend::deleteConversation(const std::string& id) {
  const std::string line = "deleteConversation " + id;
  record(line);
  if (refuse(line)) return DesktopChatCommands::StoreFailure(ConversationStore::Failure{ConversationStore::StoreError::notFound, ""});
  StoreOutcome r = outcome("deleteConversation");
  {
    std::lock_guard<std::mutex> lock(mu);
    if (!r || !keepsConversations) return r;
    // Erasing nothing means the id was unknown, which is answered as not found. Otherwise the
    // summary row and the active id must go as well, or the list would offer a conversation that
    // getConversation() cannot find.
    if (details.erase(id) == 0) {
      std::lock_guard<std::mutex> calls(callMu_);
      refused_.push_back(line);
      return DesktopChatCommands::StoreFailure(ConversationStore::Failure{ConversationStore::StoreError::notFound, ""});
    }
    std::erase_if(conversations, [&](const ConversationSummary& c) { return c.id == id; });
    if (status.activeConversationId == id) status.activeConversationId.reset();
  }
  if (keepsConversations) post(DesktopEvent::conversationsChanged, {});
  afterAct(line);
  return r;
}

// Like the three setters that follow, this records the call and gives the scripted outcome without
// touching details or conversations, so a later read still shows the old value.
DesktopBackend::StoreOutcome FakeDesktopBackend::togglePinConversation(const std::string& id, bool pinned) {
  record("togglePinConversation " + id + (pinned ? " true" : " false"));
  return outcome("togglePinConversation");
}

DesktopBackend::StoreOutcome FakeDesktopBackend::setConversationWorkdir(const std::string& id,
                                                                        const std::optional<std::string>& workdir) {
  record("setConversationWorkdir " + id + " " + opt(workdir));
  return outcome("setConversationWorkdir");
}

DesktopBackend::StoreOutcome FakeDesktopBackend::setConversationApprovalMode(const std::string& id,
                                                                             const std::optional<std::string>& mode) {
  record("setConversationApprovalMode " + id + " " + opt(mode));
  return outcome("setConversationApprovalMode");
}

DesktopBackend::StoreOutcome FakeDesktopBackend::setConversationModel(const std::string& id,
                                                                      const std::optional<std::string>& modelId,
                                                                      const std::optional<std::string>& providerId) {
  record("setConversationModel " + id + " " + opt(modelId) + " " + opt(providerId));
  return outcome("setConversationModel");
}

// Recorded only; no event is posted, so a test that needs one posts it itself.
void FakeDesktopBackend::announceConversationsChanged() { record("announceConversationsChanged"); }

FolderBrowser::RootsInfo FakeDesktopBackend::browseRoots() {
  record("browseRoots");
  std::optional<FolderBrowser::RootsInfo> scripted;
  {
    std::lock_guard<std::mutex> lock(mu);
    scripted = roots;
  }
  // Without scripted roots FolderBrowser is asked, after mu has been released.
  return scripted ? *scripted : FolderBrowser::roots();
}

Expected<FolderBrowser::BrowseResult, FolderBrowser::BrowseError> FakeDesktopBackend::browseFolder(
    const std::optional<std::string>& path) {
  record("browseFolder " + opt(path));
  return FolderBrowser::browse(path, std::nullopt, 0);
}

// Roles alternate from the user and times rise by a second: n = 3 gives m0 (user, 1000 ms), m1
// (assistant, 2000 ms) and m2 (user, 3000 ms). With n = 0 there are no messages.
ConversationDetail makeConversation(const std::string& id, const std::string& agent, int n,
                                    std::optional<std::string> latestCommand) {
  ConversationDetail d;
  d.id = id;
  d.agentId = agent;
  d.title = "Title " + id;
  d.latestCommandId = std::move(latestCommand);
  for (int i = 0; i < n; ++i) {
    TranscriptEntryDTO e;
    e.role = i % 2 == 0 ? "user" : "assistant";
    e.text = "m" + std::to_string(i);
    e.createdAtMs = 1000.0 * (i + 1);
    d.messages.push_back(e);
  }
  d.messageCount = n;
  return d;
}

// The summary is a copy with no tie to the detail, so whoever changes one later must change the
// other, as sendCommand() does with the message count.
ConversationSummary summaryOf(const ConversationDetail& d) {
  ConversationSummary s;
  s.id = d.id;
  s.agent_id = d.agentId;
  s.title = d.title;
  s.updated_at_ms = d.updatedAtMs;
  s.archived = d.archived;
  s.is_pinned = d.isPinned;
  s.workdir_override = d.workdirOverride;
  s.approval_mode = d.approvalMode;
  s.latest_command_id = d.latestCommandId;
  s.message_count = d.messageCount;
  return s;
}

}  // namespace quorvane::desktop::test
