// The store's fields, start-up, timers, refreshes and event reactions.
#include "desktop_app_state.hpp"

#include <QLoggingCategory>

#include <utility>

#include "bridge/desktop_core_object.hpp"
#include "bridge/desktop_event_bridge.hpp"
#include "base/timings.hpp"

namespace quorvane::desktop {

namespace {
// The info threshold keeps the debug lines of this category silent unless logging rules turn them
// on.
Q_LOGGING_CATEGORY(lcStore, "quorvane.desktop.state", QtInfoMsg)
}

DesktopAppState::DesktopAppState(DesktopBackend& desktop, EnvironmentBackend& environment, BackgroundCalls& calls,
                                 Scheduler& scheduler, DesktopEventBridge* events, DesktopCoreObject* core,
                                 QObject* parent)
    : QObject(parent),
      desktop_(desktop),
      environment_(environment),
      calls_(calls),
      scheduler_(scheduler),
      events_(events),
      core_(core),
      status_(this),
      pairing_(this),
      activeConv_(this),
      composer_(this) {
  // Fills the grouped views from the default snapshot, so that they hold consistent values before
  // `start` has loaded anything.
  updateViews();
}

DesktopAppState::~DesktopAppState() = default;

// --- Start-up -------------------------------------------------------------------

void DesktopAppState::start() {
  // A second call does nothing; otherwise the event connections would be made twice and each event
  // handled twice.
  if (didStart_) return;
  didStart_ = true;
  initialLoad();
  startPolling();
  subscribeEvents();
}

void DesktopAppState::initialLoad() {
  // Counts down the four first reads, whose callbacks share it. The last one to end, in whatever
  // order they finish, goes on with the open conversation and the setup flags.
  auto remaining = std::make_shared<int>(4);
  Then oneDone = [this, remaining] {
    // A read that failed counts too, so the status may still be missing at this point and is
    // tested below.
    if (--*remaining > 0) return;
    const std::optional<DesktopStatus>& status = s_.status;
    // A conversation the user opened meanwhile stays open.
    if (focusChoice_ == 0 && !s_.activeConvId && status && status->activeConversationId &&
        !status->activeConversationId->empty()) {
      std::string id = *status->activeConversationId;
      // The id must be set before the fetch, because `fetchConversationThen` skips a conversation
      // that is not the open one. The setup flags are read after that fetch ends, so loading lasts
      // until the conversation is in.
      setActiveConvId(id);
      fetchConversationThen(id, [this] { finishInitialLoad(); });
    } else {
      finishInitialLoad();
    }
  };
  refreshStatusThen(oneDone);
  refreshTerminalThen(oneDone);
  refreshSecurityThen(oneDone);
  refreshConversationsThen(oneDone);
}

void DesktopAppState::finishInitialLoad() {
  // The work gets the backend's address and not `this`, so it does not touch the store's own
  // fields while it runs.
  EnvironmentBackend* env = &environment_;
  call(
      [env] {
        // Read in its own statement to fix the order of the two reads; the arguments of one call
        // may be evaluated in either order.
        bool completed = env->isSetupCompleted();
        return std::make_pair(completed, env->shouldShowSetupOnLaunch());
      },
      [this](std::optional<std::pair<bool, bool>> flags) {
        // Flags that cannot be read open no wizard; the workspace shows.
        if (flags) setSetupCompleted(flags->first);
        // Comes after the completed flag, so a listener that reacts to the end of loading already
        // reads the right value. It runs without flags as well, or the window would stay in its
        // loading state.
        setLoading(false);
        if (flags && flags->second) setSetupWizardOpen(true);
        qCDebug(lcStore) << "initial load finished; setup wizard" << (flags && flags->second ? "shown" : "not shown");
      });
}

void DesktopAppState::startPolling() {
  // Three reads, each on its own: one that fails or hangs holds back none of
  // the others.
  pollTimer_ = scheduler_.repeat(timings().ui_refresh, this, [this] {
    // The token is captured by the completion callback and so is held until the read ends. A tick
    // that gets no token skips this read, which keeps a slow one from piling up behind the timer.
    if (TickGate::Token tick = statusGate_.enter()) refreshStatusThen([tick] {});
    if (TickGate::Token tick = securityGate_.enter()) refreshSecurityThen([tick] {});
    if (TickGate::Token tick = listGate_.enter()) refreshConversationsThen([tick] {});
  });
  // The terminal timer runs only while terminal output can change or is shown.
  syncTerminalPolling(false);
}

void DesktopAppState::subscribeEvents() {
  // The bridge and the core object are optional; a null one just leaves its connections out.
  // `this` as the context object makes Qt drop them when the store is destroyed.
  if (events_ != nullptr) {
    connect(events_, &DesktopEventBridge::terminalUpdated, this, [this] { refreshTerminalThen({}); });
    connect(events_, &DesktopEventBridge::activeAgentChanged, this, &DesktopAppState::onActiveAgentChanged);
    // The signal is treated as a hint to read again, so the shown state comes from the full status
    // and not from the event.
    connect(events_, &DesktopEventBridge::runtimeStateChanged, this, [this] { refreshStatusThen({}); });
    connect(events_, &DesktopEventBridge::pairingRevealed, this, &DesktopAppState::onPairingRevealed);
    connect(events_, &DesktopEventBridge::refreshAgents, this, &DesktopAppState::onRefreshAgents);
    connect(events_, &DesktopEventBridge::conversationsChanged, this, &DesktopAppState::onConversationsChanged);
    connect(events_, &DesktopEventBridge::conversationDelta, this, &DesktopAppState::onConversationDelta);
    connect(events_, &DesktopEventBridge::activeConversationChanged, this,
            &DesktopAppState::onActiveConversationChanged);
    connect(events_, &DesktopEventBridge::devicePaired, this, &DesktopAppState::onDevicePaired);
  }
  if (core_ != nullptr) {
    // The current value counts as the first one delivered.
    connect(core_, &DesktopCoreObject::runtimeStateChanged, this, [this] { refreshStatusThen({}); });
    refreshStatusThen({});
  }
}

// --- Refreshes --------------------------------------------------------------------

void DesktopAppState::refreshStatusThen(Then then) {
  reads_.request(
      "status",
      [this](Then ended) {
        // The background work copies this pointer and nothing else of the store; the answer
        // callback is the part that changes `s_`.
        DesktopBackend* b = &desktop_;
        callOrdered(
            statusOrder_, [b] { return b->getStatus(); },
            [this](std::uint64_t stamp, DesktopStatus status) {
              // The status sets the status and the new chat's agent, never the
              // open conversation. The core's agent in it is newer than every
              // change the window knows of only when no focus call is out and
              // it was read after the last of them.
              const bool agentIsNewer = focusCallsOut_ == 0 && stamp > focusOrder_;
              // Copied first, since the status is moved away on the next line while the agent is
              // needed after it.
              const std::string agent = status.activeAgentId;
              setStatus(std::move(status));
              if (agentIsNewer) {
                // Raised even if the agent is empty, so that events older than this read are
                // ranked against it. With `focusOrder_` at 7, a status stamped 5 leaves the agent
                // alone, and one stamped 9 sets it and moves the mark to 9.
                focusOrder_ = stamp;
                if (!agent.empty()) setDraftAgentId(agent);
              }
            },
            std::move(ended));
      },
      std::move(then));
}

void DesktopAppState::refreshTerminalThen(Then then) {
  reads_.request(
      "terminals",
      [this](Then ended) {
        DesktopBackend* b = &desktop_;
        callOrdered(
            terminalOrder_, [b] { return b->getTerminalState(); },
            [this](std::uint64_t, std::vector<TerminalAgentStateDTO> terminals) { setTerminals(std::move(terminals)); },
            std::move(ended));
      },
      std::move(then));
}

void DesktopAppState::refreshSecurityThen(Then then) {
  // The pairing and the approval mode are read apart: one that fails does
  // not keep the other from showing.
  auto remaining = std::make_shared<int>(2);
  // Shared by both requests below; `then` runs once, after the second has ended, and may be empty.
  Then oneDone = [remaining, then = std::move(then)] {
    if (--*remaining == 0 && then) then();
  };
  reads_.request(
      "pairing",
      [this](Then ended) {
        DesktopBackend* b = &desktop_;
        // The shared pointer is copied into the work, so the mutex and counter stay alive for a
        // read that outlasts the store.
        std::shared_ptr<PairingOrder> order = pairingOrder_;
        call(
            [b, order] {
              std::lock_guard<std::mutex> lock(order->mu);  // in the order the core answers
              PairingInfo pairing = b->getPairingInfo();
              // The number is taken after the read and under the same lock, so a higher stamp
              // means a later answer, even if two results arrive here the other way round.
              return std::make_pair(++order->last, std::move(pairing));
            },
            [this, ended = std::move(ended)](std::optional<std::pair<std::uint64_t, PairingInfo>> r) {
              if (r) applyPairingAnswer(r->first, std::move(r->second));
              // Called for a failed read as well, or the request would never count as ended and
              // `oneDone` would not reach zero.
              ended();
            });
      },
      oneDone);
  reads_.request(
      "approval mode",
      [this](Then ended) {
        DesktopBackend* b = &desktop_;
        callOrdered(
            approvalModeOrder_, [b] { return b->getApprovalMode(); },
            [this](std::uint64_t, std::string mode) { setGlobalApprovalMode(mode); }, std::move(ended));
      },
      oneDone);
}

void DesktopAppState::applyPairingAnswer(std::uint64_t stamp, PairingInfo info) {
  // Drops an answer that is older than, or the same as, the one on show: after stamp 4, a late 3
  // is ignored and a 5 is applied.
  if (stamp <= pairingShown_) return;
  pairingShown_ = stamp;
  pairing_.setInfo(std::move(info));
}

void DesktopAppState::refreshConversationsThen(Then then) {
  reads_.request(
      "conversations",
      [this](Then ended) {
        DesktopBackend* b = &desktop_;
        // The list includes the archived conversations; the functions over the snapshot separate
        // them, so one read serves both views.
        callOrdered(
            conversationsOrder_, [b] { return b->listConversations(true); },
            [this](std::uint64_t, std::vector<ConversationSummary> list) { setConversations(std::move(list)); },
            std::move(ended));
      },
      std::move(then));
}

void DesktopAppState::fetchConversationThen(const std::string& id, Then then) {
  // A fetch for a conversation that is no longer open would be dropped on
  // arrival; taking a ticket for it would also drop the open one's answer.
  if (s_.activeConvId != id) {
    // The callback still runs on this path, because callers such as the initial load wait for it
    // to go on.
    if (then) then();
    return;
  }
  reads_.request(
      "conversation " + id,
      [this, id](Then ended) {
        // It may have waited behind an earlier read: still open?
        if (s_.activeConvId != id) {
          // Ending the request here takes no ticket in `conversationSlot_`, so an answer on its
          // way for the open conversation is not displaced.
          ended();
          return;
        }
        DesktopBackend* b = &desktop_;
        // A read that throws is a failed read: the conversation shows as
        // unreadable, as one the core does not know.
        using Fetched = std::pair<std::optional<Expected<ConversationDetail, DesktopBackend::CommandError>>,
                                  std::optional<std::vector<PendingApproval>>>;
        callNewest(
            conversationSlot_,
            [b, id]() -> Fetched {
              // Two reads, each caught on its own and made in this order, as a braced list is
              // evaluated left to right. If the approvals cannot be read, the conversation still
              // shows.
              return {detail::orNothing([b, id] { return b->getConversation(id); })(),
                      detail::orNothing([b, id] { return b->pendingApprovals(id); })()};
            },
            [this, id](Fetched r) {
              // Only while `id` is still open.
              if (s_.activeConvId != id) return;
              // The first test is a read that threw, the second an error the core returned. Both
              // clear the detail and the approvals but leave the id open.
              if (!r.first || !*r.first) {
                setActiveConv(std::nullopt);
                setApprovals({});
                return;
              }
              ConversationDetail detail = std::move(r.first->value());
              if (s_.streaming) {
                // Once the transcript holds an entry of the live reply's command, the live row
                // goes. This happens before the new detail is set, so the same reply is not listed
                // twice in between.
                for (const TranscriptEntryDTO& m : detail.messages) {
                  if (m.commandId == s_.streaming->commandId) {
                    setStreaming(std::nullopt);
                    break;
                  }
                }
              }
              setActiveConv(std::move(detail));
              // A failed approvals read gives an empty list, which replaces the approvals shown
              // before.
              setApprovals(std::move(r.second).value_or(std::vector<PendingApproval>{}));
            },
            std::move(ended));
      },
      std::move(then));
}

void DesktopAppState::refreshModelsThen(const std::string& agentId, Then then) {
  reads_.request(
      "models " + agentId,
      [this, agentId](Then ended) {
        DesktopBackend* b = &desktop_;
        // One slot serves all agents, so after a switch from one agent to another a late answer
        // for the first does not overwrite the models of the second.
        callNewest(
            modelsSlot_, [b, agentId] { return b->getAgentModels(agentId); },
            [this](Expected<AgentModelsInfo, DesktopBackend::CommandError> r) {
              // An error clears the models instead of keeping the previous agent's, and the model
              // picker then has no options.
              setModels(r ? std::optional<AgentModelsInfo>(std::move(r.value())) : std::nullopt);
            },
            std::move(ended));
      },
      std::move(then));
}

// --- Events -----------------------------------------------------------------------

DesktopEventOrigin DesktopAppState::eventOrigin() const {
  if (events_ != nullptr) return events_->origin();
  // Without a bridge the event counts as coming from outside, with a fresh order number that
  // places it after the choices made so far.
  return DesktopEventOrigin{false, next_desktop_event_order()};
}

bool DesktopAppState::followsOutside(std::optional<Postponed>& slot, std::uint64_t order,
                                     std::optional<std::string> value) {
  // The user chose after the core posted it.
  if (order < choiceOrder_) return false;
  if (focusCallsOut_ > 0) {
    // While a focus call is out, only the newest event per slot is kept, along with the choice
    // count of that moment, by which `focusCallEnded` later tells whether the user has chosen
    // again.
    if (!slot || slot->order < order) slot = Postponed{focusChoice_, order, std::move(value)};
    return false;
  }
  // True tells the caller to apply the value now. Raising the mark first keeps a status read
  // before this event from setting the agent back.
  focusOrder_ = std::max(focusOrder_, order);
  return true;
}

std::uint64_t DesktopAppState::makeFocusChoice() {
  // Takes a fresh order number, so events posted before this moment lose to the choice. The
  // returned count identifies the choice, and a different count later means a newer one was made.
  choiceOrder_ = next_desktop_event_order();
  focusOrder_ = std::max(focusOrder_, choiceOrder_);
  return ++focusChoice_;
}

void DesktopAppState::focusCallEnded() {
  // Several focus calls may overlap; the postponed events wait until the last of them is back.
  if (focusCallsOut_ > 0) return;
  // Both slots are emptied before anything is applied, so an event that is out of date is
  // discarded here and cannot come up again after a later call.
  std::optional<Postponed> agent = std::exchange(postponedAgent_, std::nullopt);
  std::optional<Postponed> conversation = std::exchange(postponedConversation_, std::nullopt);
  // Only what came after the user's last choice.
  if (agent && agent->choice == focusChoice_) {
    // The postponed event now takes effect, so the mark moves up to its order just as it does for
    // an event followed at once.
    focusOrder_ = std::max(focusOrder_, agent->order);
    setDraftAgentId(agent->value.value_or(s_.draftAgentId));
  }
  if (conversation && conversation->choice == focusChoice_) {
    focusOrder_ = std::max(focusOrder_, conversation->order);
    followOutsideConversation(conversation->value);
  }
}

void DesktopAppState::onActiveAgentChanged(const QString& id) {
  const DesktopEventOrigin origin = eventOrigin();
  // An agent change caused by the window's own call is not applied again. The terminals are read
  // afresh in either case, since the event may concern them even when the agent stays.
  if (!origin.fromDesktopCall && followsOutside(postponedAgent_, origin.order, id.toStdString())) {
    setDraftAgentId(id.toStdString());
  }
  refreshTerminalThen({});
}

void DesktopAppState::onPairingRevealed() {
  // Opens the page first and reads afterwards, so the user sees it at once and the pairing details
  // fill in when they arrive.
  setSettingsOpen(true);
  setSettingsSection(SettingsSection::Pairing);
  refreshSecurityThen({});
}

void DesktopAppState::onRefreshAgents() {
  // The terminals are read after the status has ended, not alongside it, and also when the status
  // read failed.
  refreshStatusThen([this] { refreshTerminalThen({}); });
}

void DesktopAppState::onConversationsChanged() {
  // The open conversation is read again along with the list, because the event does not say which
  // conversation changed.
  std::optional<std::string> open = s_.activeConvId;
  refreshConversationsThen({});
  if (open) fetchConversationThen(*open, {});
}

void DesktopAppState::onConversationDelta(const ConversationDelta& delta) {
  // A delta without a conversation could not be matched to the open one, so it is ignored.
  if (delta.conversationId.empty()) return;
  if (s_.streaming && s_.streaming->commandId == delta.commandId) {
    StreamingSlot slot = *s_.streaming;
    // The text replaces what was there and is not appended: after "Hel", a delta must bring
    // "Hello" for the row to read "Hello".
    slot.text = delta.text;
    setStreaming(std::move(slot));
  } else {
    // There is room for one live reply, so a delta of another command takes the slot over, even
    // from a different conversation.
    setStreaming(StreamingSlot{delta.conversationId, delta.commandId, delta.text});
  }
}

void DesktopAppState::onActiveConversationChanged(const std::optional<QString>& id) {
  const DesktopEventOrigin origin = eventOrigin();
  std::optional<std::string> next = id ? std::optional<std::string>(id->toStdString()) : std::nullopt;
  // The window's own call caused it: the window already went where the user
  // chose, then or later.
  if (origin.fromDesktopCall || !followsOutside(postponedConversation_, origin.order, next)) return;
  followOutsideConversation(next);
}

// Also reached from `focusCallEnded`, for an event that had to wait. An absent `next` differs from
// any loaded id, so it closes the open conversation.
void DesktopAppState::followOutsideConversation(const std::optional<std::string>& next) {
  // What the window showed of another conversation goes at once.
  if (s_.activeConv && s_.activeConv->id != next) setActiveConv(std::nullopt);
  setActiveConvId(next);
  if (!next) {
    // `setActiveConvId` clears the approvals only if the id changes; this covers the case where
    // none was open already.
    setApprovals({});
  } else {
    fetchConversationThen(*next, {});
  }
}

void DesktopAppState::onDevicePaired() { pairing_.countSuccess(); }

// --- Setup flags ------------------------------------------------------------------

void DesktopAppState::completeSetup() {
  EnvironmentBackend* env = &environment_;
  // The write is handed off and not waited for; the window closes the wizard at once, and the
  // result of the write has no effect on it.
  calls_.run([env] { env->markSetupCompleted(); });
  setSetupCompleted(true);
  setSetupWizardOpen(false);
}

void DesktopAppState::skipSetup() {
  EnvironmentBackend* env = &environment_;
  calls_.run([env] { env->markSetupSkipped(); });
  // Skipping leaves `setupCompleted_` as it is, which is what tells it apart from completing.
  setSetupWizardOpen(false);
}

// Opens the wizard without touching the stored setup flags.
void DesktopAppState::runSetupAgain() { setSetupWizardOpen(true); }

// --- Setters ----------------------------------------------------------------------

void DesktopAppState::updateViews() {
  status_.update(s_);
  activeConv_.update(s_);
  // The composer's flags depend on the last row's role, so `messages_` must be rebuilt before this
  // runs whenever the rows may have changed.
  composer_.update(s_, messages_.lastRole());
}

void DesktopAppState::derivedMayHaveChanged() {
  updateViews();
  scheduleFollowCheck();
}

void DesktopAppState::rebuildSidebar() {
  // Builds the rows from the snapshot and the collapsed groups, then derives the notice. Call it
  // after a change to either, or to the agents' names.
  sidebar_.setRowsFrom(s_, collapsedGroups_);
  Q_EMIT sidebarChanged();
  SidebarNotice notice = SidebarNotice::None;
  if (desktop::activeConversations(s_).empty()) {
    notice = SidebarNotice::NoConversations;
  } else if (desktop::visibleGroups(s_).empty()) {
    // There are active conversations, but the folder filter matches no group; the two notices keep
    // this apart from an empty list.
    notice = SidebarNotice::FilterEmpty;
  }
  if (notice != sidebarNotice_) {
    sidebarNotice_ = notice;
    Q_EMIT sidebarNoticeChanged();
  }
}

void DesktopAppState::rebuildMessages() { messages_.setMessages(desktop::messages(s_)); }

void DesktopAppState::setLoading(bool v) {
  if (loading_ == v) return;
  loading_ = v;
  Q_EMIT loadingChanged();
}

void DesktopAppState::setStatus(std::optional<DesktopStatus> v) {
  // Polling brings the same status again and again; the comparison keeps an unchanged one from
  // rebuilding the sidebar and waking listeners.
  if (s_.status == v) return;
  s_.status = std::move(v);
  rebuildSidebar();  // the rows show the agents' names
  derivedMayHaveChanged();  // the grouped views first, so a listener reads them fresh
  Q_EMIT statusChanged();
}

void DesktopAppState::setTerminals(std::vector<TerminalAgentStateDTO> v) {
  if (s_.terminals == v) return;
  s_.terminals = std::move(v);
  derivedMayHaveChanged();
  Q_EMIT terminalsChanged();
  syncTerminalPolling(false);
}

void DesktopAppState::setDraftAgentId(const std::string& v) {
  if (s_.draftAgentId == v) return;
  s_.draftAgentId = v;
  derivedMayHaveChanged();
  Q_EMIT draftAgentIdChanged();
}

void DesktopAppState::setGlobalApprovalMode(const std::string& v) {
  if (s_.globalApprovalMode == v) return;
  s_.globalApprovalMode = v;
  Q_EMIT globalApprovalModeChanged();
  updateViews();
}

void DesktopAppState::setDraftApprovalMode(std::optional<std::string> v) {
  if (s_.draftApprovalMode == v) return;
  s_.draftApprovalMode = std::move(v);
  Q_EMIT draftApprovalModeChanged();
  updateViews();
}

void DesktopAppState::setModels(std::optional<AgentModelsInfo> v) {
  if (s_.models == v) return;
  s_.models = std::move(v);
  Q_EMIT modelsChanged();
  updateViews();
}

void DesktopAppState::setError(std::optional<std::string> v) {
  if (error_ == v) return;
  error_ = std::move(v);
  Q_EMIT errorChanged();
}

void DesktopAppState::setConversations(std::vector<ConversationSummary> v) {
  if (s_.conversations == v) return;
  s_.conversations = std::move(v);
  // The sidebar is rebuilt before the signal, so a listener finds rows that match the new list.
  rebuildSidebar();
  Q_EMIT conversationsChanged();
  syncTerminalPolling(true);
}

void DesktopAppState::setActiveConvId(std::optional<std::string> v) {
  if (s_.activeConvId == v) return;
  s_.activeConvId = std::move(v);
  // Whatever approvals were listed belong to the conversation left behind.
  setApprovals({});
  // The row ids start with the open id and the live reply is matched against it, so the rows are
  // rebuilt before the views, which read their last role.
  rebuildMessages();
  derivedMayHaveChanged();
  Q_EMIT activeConvIdChanged();
}

void DesktopAppState::setActiveConv(std::optional<ConversationDetail> v) {
  if (s_.activeConv == v) return;
  s_.activeConv = std::move(v);
  // Rows first, views second, signal last: the views take the last role from the rows, and
  // listeners then read both up to date.
  rebuildMessages();
  derivedMayHaveChanged();
  Q_EMIT activeConvChanged();
}

void DesktopAppState::leaveOpenConversation() {
  // The rows' keys carry the open id: dropping the id first would key every
  // row of the read anew (all removed, all built) just before they go.
  setActiveConv(std::nullopt);
  // By now the detail is gone, so this rebuild handles no transcript rows; it also clears the
  // approvals if an id was open.
  setActiveConvId(std::nullopt);
}

void DesktopAppState::setStreaming(std::optional<StreamingSlot> v) {
  if (s_.streaming == v) return;
  s_.streaming = std::move(v);
  // Must come before `updateViews`, which asks the rows for their last role; in the other order
  // the flags would lag one delta behind.
  rebuildMessages();
  Q_EMIT streamingChanged();
  updateViews();  // the live reply decides isStreaming and showThinking
}

void DesktopAppState::setAgentWorkdir(std::optional<std::string> v) {
  if (s_.agentWorkdir == v) return;
  s_.agentWorkdir = std::move(v);
  Q_EMIT agentWorkdirChanged();
  updateViews();
}

void DesktopAppState::setDraftWorkdir(DraftWorkdir v) {
  if (s_.draftWorkdir == v) return;
  s_.draftWorkdir = std::move(v);
  Q_EMIT draftWorkdirChanged();
  updateViews();
}

void DesktopAppState::setSetupCompleted(bool v) {
  if (setupCompleted_ == v) return;
  setupCompleted_ = v;
  Q_EMIT setupCompletedChanged();
}

void DesktopAppState::setApprovals(std::vector<PendingApproval> v) { approvals_.setApprovals(std::move(v)); }

void DesktopAppState::setSettingsOpen(bool open) {
  if (settingsOpen_ == open) return;
  settingsOpen_ = open;
  Q_EMIT settingsOpenChanged();
}

void DesktopAppState::setSettingsSection(SettingsSection section) {
  if (section == settingsSection_) return;
  settingsSection_ = section;
  Q_EMIT settingsSectionChanged();
}

void DesktopAppState::setSettingsSectionText(const QString& raw) {
  // Text that names no known section is ignored and the current section stays.
  if (std::optional<SettingsSection> section = settingsSectionFromRaw(raw.toStdString())) setSettingsSection(*section);
}

void DesktopAppState::setDockOpen(bool open) {
  if (dockOpen_ == open) return;
  dockOpen_ = open;
  Q_EMIT dockOpenChanged();
  // Whether the dock is open bears on whether terminal output is on show, so the terminal timer is
  // looked at again.
  syncTerminalPolling(true);
}

void DesktopAppState::setDirFilterText(const QString& filter) {
  std::string v = filter.toStdString();
  if (s_.dirFilter == v) return;
  s_.dirFilter = v;
  // The filter affects both the rows and the notice for an empty result, and this call renews
  // both.
  rebuildSidebar();
  Q_EMIT dirFilterChanged();
}

void DesktopAppState::setGroupCollapsed(const QString& key, bool collapsed) {
  std::string k = key.toStdString();
  auto it = collapsedGroups_.find(k);
  // A group without an entry counts as expanded, so expanding an unknown key returns early and
  // stores nothing.
  bool current = it != collapsedGroups_.end() && it->second;
  if (current == collapsed) return;
  collapsedGroups_[k] = collapsed;
  rebuildSidebar();
  Q_EMIT collapsedGroupsChanged();
}

void DesktopAppState::setSetupWizardOpen(bool open) {
  if (setupWizardOpen_ == open) return;
  setupWizardOpen_ = open;
  Q_EMIT setupWizardOpenChanged();
}

// --- Sidebar ------------------------------------------------------------------

QStringList DesktopAppState::recentDirList() const {
  QStringList out;
  for (const std::string& dir : desktop::recentDirs(s_)) out << QString::fromStdString(dir);
  return out;
}

QString DesktopAppState::pathLabel(const QString& path) const {
  return QString::fromStdString(desktop::pathLabel(path.toStdString()));
}

void DesktopAppState::toggleGroupCollapsed(const QString& key) {
  auto it = collapsedGroups_.find(key.toStdString());
  // Negates the stored state; a key seen for the first time counts as expanded and so becomes
  // collapsed.
  setGroupCollapsed(key, !(it != collapsedGroups_.end() && it->second));
}

}  // namespace quorvane::desktop
