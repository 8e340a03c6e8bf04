/*
 * Drives a DesktopAppState over a fake backend, with conversations, approvals and failures
 * scripted as plain Qt values. The free functions in `script` work on whichever backend and state
 * they are handed; ChatRig owns one such set and forwards to them. The setters edit the backend
 * alone, so a change shows in the state after a later read. Loading, opening and refetching start
 * such reads and turn the event loop until a condition holds, returning false when the wait limit
 * passes first.
 */
#include "support/chat_rig.hpp"

#include <QCoreApplication>
#include <QTest>

#include "app/desktop_services.hpp"
#include "support/drain.hpp"
#include "desktop/support/wait_limit.hpp"

namespace quorvane::desktop::test {

namespace {

/// Turns the event loop until `done` holds (false after the tests' wait
/// limit).
template <typename F>
bool waitFor(F done) {
  return QTest::qWaitFor(done, desktop_test::waitLimitMs());
}

}  // namespace

namespace script {

// Builds the whole conversation from the arguments and replaces what the backend held under that
// id, so messages from an earlier call do not add up. An empty title leaves the title unset.
void setConversation(FakeDesktopBackend& backend, const QString& id, const QString& title, const QString& agent,
                     const QVariantList& messages, bool busy) {
  ConversationDetail d;
  d.id = id.toStdString();
  d.agentId = agent.toStdString();
  if (!title.isEmpty()) d.title = title.toStdString();
  if (busy) d.latestCommandId = "cmd_running";
  for (const QVariant& v : messages) {
    const QVariantMap m = v.toMap();
    TranscriptEntryDTO e;
    e.role = m.value(QStringLiteral("role")).toString().toStdString();
    e.text = m.value(QStringLiteral("text")).toString().toStdString();
    // Set only when the map has the key, so an explicit 0 stays distinct from a message without a
    // time.
    if (m.contains(QStringLiteral("createdAtMs"))) e.createdAtMs = m.value(QStringLiteral("createdAtMs")).toDouble();
    d.messages.push_back(std::move(e));
  }
  d.messageCount = static_cast<int>(d.messages.size());
  backend.edit([&](FakeDesktopBackend& b) {
    b.details[d.id] = d;
    // Erasing before the push keeps one summary per id when a conversation is scripted again; its
    // row moves to the end of the list.
    std::erase_if(b.conversations, [&](const ConversationSummary& s) { return s.id == d.id; });
    b.conversations.push_back(summaryOf(d));
  });
}

// Replaces the conversation's approvals as a whole; an empty list leaves it with none.
void setApprovals(FakeDesktopBackend& backend, const QString& convId, const QVariantList& approvals) {
  std::vector<PendingApproval> list;
  for (const QVariant& v : approvals) {
    const QVariantMap m = v.toMap();
    PendingApproval a;
    a.id = m.value(QStringLiteral("id")).toString().toStdString();
    a.text = m.value(QStringLiteral("text")).toString().toStdString();
    a.conversationID = convId.toStdString();
    for (const QString& label : m.value(QStringLiteral("reasons")).toStringList()) {
      // One label fills both fields of the hit, so a test names each reason once.
      a.reasons.push_back(DangerHit{label.toStdString(), label.toStdString()});
    }
    list.push_back(std::move(a));
  }
  backend.edit([&](FakeDesktopBackend& b) { b.approvals[convId.toStdString()] = std::move(list); });
}

// Waits for the conversation's content in the snapshot, not just for its id to become the active
// one.
bool open(DesktopAppState& state, const QString& id) {
  state.openConversation(id);
  const std::string want = id.toStdString();
  return waitFor([&] {
    const auto& s = state.snapshot();
    return s.activeConv.has_value() && s.activeConv->id == want;
  });
}

bool refetch(FakeDesktopBackend& backend, DesktopAppState& state, QtPoolCalls& calls) {
  if (!state.hasActiveConvId()) return false;
  // Counted before the fetch, so that an earlier read cannot pass for this one: with 1 read
  // recorded, the wait ends at 2.
  const int before = backend.count("getConversation " + state.activeConvIdText().toStdString());
  state.fetchConversation(state.activeConvIdText());
  const bool answered = waitFor([&] {
    return backend.count("getConversation " + state.activeConvIdText().toStdString()) > before;
  });
  // The answer is posted to the GUI thread when the job ends.
  drain(calls);
  return answered;
}

}  // namespace script

// The backend is scripted before the state is built on it. Nothing is loaded here; that takes
// load().
ChatRig::ChatRig(bool setupCompleted, QObject* parent) : QObject(parent) {
  env_.completed = setupCompleted;
  backend_.status.runtimeState = "online";
  backend_.status.activeAgentId = "claude-code";
  backend_.status.agents = {{"claude-code", "Claude Code", true, true, {}, {}},
                            {"opencode", "OpenCode", true, false, {}, {}}};
  backend_.terminals = {TerminalAgentStateDTO{"claude-code", "Claude Code", {}, "idle"}};
  state_ = std::make_unique<DesktopAppState>(backend_, env_, calls_, scheduler_);
}

ChatRig::~ChatRig() {
  // Held calls are let go first, since waitForDone() would otherwise wait for jobs that cannot
  // end. The state goes while the backend, pool and scheduler it was given still exist.
  backend_.releaseAll();
  state_.reset();
  calls_.waitForDone();
}

// Hands out plain pointers to the rig's own members, so the rig must outlive every use of the
// services.
void ChatRig::fill(DesktopServices& services) {
  services.desktop = &backend_;
  services.environment = &env_;
  services.calls = &calls_;
  services.scheduler = &scheduler_;
  services.appState = state_.get();
}

void ChatRig::setConversation(const QString& id, const QString& title, const QString& agent,
                              const QVariantList& messages, bool busy) {
  script::setConversation(backend_, id, title, agent, messages, busy);
}

void ChatRig::setApprovals(const QString& convId, const QVariantList& approvals) {
  script::setApprovals(backend_, convId, approvals);
}

// Changes terminals already listed; an agent without one is ignored, not added.
void ChatRig::setTerminalStatus(const QString& agent, const QString& status) {
  backend_.edit([&](FakeDesktopBackend& b) {
    for (TerminalAgentStateDTO& t : b.terminals) {
      if (t.agentId == agent.toStdString()) t.status = status.toStdString();
    }
  });
}

// The failure stays in force for later sends until an empty message removes the handler.
void ChatRig::failSends(const QString& message) {
  backend_.edit([&](FakeDesktopBackend& b) {
    if (message.isEmpty()) {
      b.onSend = nullptr;
      return;
    }
    const std::string text = message.toStdString();
    // The text is captured by value because the handler runs after this function has returned.
    b.onSend = [text](const std::string&, const std::optional<std::string>&) -> DesktopBackend::SendResult {
      return ConversationCommandService::SubmitError{ConversationCommandService::SubmitError::Kind::sendFailed, text};
    };
  });
}

// qWaitFor tests its condition before waiting, so this relies on loading() being true once start()
// returns.
bool ChatRig::load() {
  state_->start();
  return waitFor([this] { return !state_->loading(); });
}

bool ChatRig::open(const QString& id) { return script::open(*state_, id); }

bool ChatRig::refetch() { return script::refetch(backend_, *state_, calls_); }

QStringList ChatRig::calls() const {
  QStringList out;
  for (const std::string& c : backend_.calls()) out << QString::fromStdString(c);
  return out;
}

int ChatRig::count(const QString& line) const { return backend_.count(line.toStdString()); }

}  // namespace quorvane::desktop::test
