// The desktop's single user-interface state store: a live copy of the core
// (status, terminals, pairing, approval mode, conversations, the open
// conversation and the live reply) beside the window's own state (overlays,
// sidebar filter, drafts, setup wizard), with the user operations that
// change both. QML reads it as the singleton `DesktopAppState`.
//
// The store's one rule:
// - A focus choice (open a conversation, New Chat, switch the agent, archive
//   or delete the open conversation, Send) changes the window at once and
//   queues its core call in the focus lane, where the calls reach the core
//   in the user's order; an answer applies its window steps only while no
//   later choice was made.
// - The open conversation moves only by the user's operations, the start-up
//   load and an "active-conversation-changed" event the window did not
//   cause; a status read never moves it, nor the agent of an open
//   conversation.
// - Events are told apart by origin, not by count: every core call of the
//   store runs under a `DesktopCallMark`, so what the core posts during it
//   is stamped as the window's own and never moves the window, whether it
//   arrives before or after the answer. Every other event (the phone, the
//   command line) is followed at once, unless the core posted it before the
//   user's last choice (the choice came after it: dropped) or a focus call
//   of the window is still out: then it waits until the lane is empty and
//   is applied only if the user made no choice after it arrived.
// - Every call ends: a call that throws is a failed answer, every
//   continuation runs, a failed send puts its text back in the draft with
//   its error and leaves the chat idle, a focus call that throws shows its
//   error. Reads are independent: one that fails or hangs stops no other
//   read, the start-up screen or the 5 s refresh. Reads never pile up: at
//   most one read of each kind (and conversation or agent) is out, a newer
//   request waits behind it, so the threads stay bounded whatever hangs.
// - A new chat's first message carries the agent the window showed at Enter.
// - The status sets the new chat's agent in the core's order: it is stamped
//   on the worker before its call and applies only when newer than the last
//   choice, the last answer of the lane and the last outside event, while no
//   focus call is out.
//
// Timers come from the `Scheduler`, and a timer's tick starts no call while
// its last one runs; events come from a `DesktopEventBridge`.
//
// GUI thread only. `desktop`, `environment`, `calls`, `scheduler` and the
// optional `events` and `core` must outlive the store.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "approval_list_model.hpp"
#include "protocol/desktop_event_bus.hpp"
#include "background_calls.hpp"
#include "derived_values.hpp"
#include "desktop_backend.hpp"
#include "environment_backend.hpp"
#include "message_list_model.hpp"
#include "read_gate.hpp"
#include "request_generation.hpp"
#include "scheduler.hpp"
#include "sidebar_model.hpp"
#include "store_enums.hpp"
#include "store_views.hpp"

namespace quorvane::desktop {

class DesktopEventBridge;
class DesktopCoreObject;

class DesktopAppState : public QObject {
  Q_OBJECT

  Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
  Q_PROPERTY(bool settingsOpen READ settingsOpen WRITE setSettingsOpen NOTIFY settingsOpenChanged)
  Q_PROPERTY(quorvane::desktop::settings_section::SettingsSection settingsSection READ settingsSection WRITE
                 setSettingsSection NOTIFY settingsSectionChanged)
  Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)
  Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
  Q_PROPERTY(bool dockOpen READ dockOpen WRITE setDockOpen NOTIFY dockOpenChanged)
  Q_PROPERTY(QString dirFilter READ dirFilterText WRITE setDirFilterText NOTIFY dirFilterChanged)
  Q_PROPERTY(bool setupWizardOpen READ setupWizardOpen WRITE setSetupWizardOpen NOTIFY setupWizardOpenChanged)
  Q_PROPERTY(bool setupCompleted READ setupCompleted NOTIFY setupCompletedChanged)
  // Grouped values, each group with its own change signals.
  Q_PROPERTY(quorvane::desktop::StoreStatus* status READ statusView CONSTANT)
  Q_PROPERTY(quorvane::desktop::StorePairing* pairing READ pairingView CONSTANT)
  Q_PROPERTY(quorvane::desktop::StoreActiveConv* activeConv READ activeConvView CONSTANT)
  Q_PROPERTY(quorvane::desktop::StoreComposer* composer READ composerView CONSTANT)
  // Lists.
  Q_PROPERTY(quorvane::desktop::MessageListModel* messages READ messageModel CONSTANT)
  Q_PROPERTY(quorvane::desktop::SidebarModel* sidebar READ sidebarModel CONSTANT)
  Q_PROPERTY(quorvane::desktop::ApprovalListModel* approvals READ approvalModel CONSTANT)
  // What stands above the sidebar's groups.
  Q_PROPERTY(quorvane::desktop::sidebar_notice::SidebarNotice sidebarNotice READ sidebarNotice NOTIFY
                 sidebarNoticeChanged)

 public:
  DesktopAppState(DesktopBackend& desktop, EnvironmentBackend& environment, BackgroundCalls& calls,
                  Scheduler& scheduler, DesktopEventBridge* events = nullptr, DesktopCoreObject* core = nullptr,
                  QObject* parent = nullptr);
  ~DesktopAppState() override;

  // --- Start-up, refreshes and following ---------------------------------------
  /// Once per store: initial load, the 5 s timer (and the 2 s one while it
  /// is needed, see `terminalPolling`), the event and runtime-state
  /// subscriptions. Later calls do nothing.
  Q_INVOKABLE void start();
  Q_INVOKABLE void refreshStatus() { refreshStatusThen({}); }
  Q_INVOKABLE void refreshTerminal() { refreshTerminalThen({}); }
  Q_INVOKABLE void refreshSecurity() { refreshSecurityThen({}); }
  Q_INVOKABLE void refreshConversations() { refreshConversationsThen({}); }
  /// Applies the answer only while `id` is still the open conversation.
  Q_INVOKABLE void fetchConversation(const QString& id) { fetchConversationThen(id.toStdString(), {}); }
  /// Follows the effective agent (models, working folder) and switches the
  /// busy polling; afterwards the store calls it itself on each change of
  /// the effective agent, the open conversation or the busy flag.
  Q_INVOKABLE void syncFollowedState();
  Q_INVOKABLE void completeSetup();
  Q_INVOKABLE void skipSetup();
  Q_INVOKABLE void runSetupAgain();

  // --- User operations ----------------------------------------------------------
  /// The composer's Enter: trims the draft; nothing when blank or busy;
  /// otherwise clears the draft and sends. A failed send puts the typed text
  /// back: alone in an empty draft, else before what was typed since.
  Q_INVOKABLE void submitDraft();
  Q_INVOKABLE void send(const QString& text) { sendText(text.toStdString(), std::nullopt); }
  Q_INVOKABLE void stopGeneration();
  Q_INVOKABLE void switchAgent(const QString& agentId);
  Q_INVOKABLE void selectModel(const QString& key);
  Q_INVOKABLE void refreshModels(const QString& agentId) { refreshModelsThen(agentId.toStdString(), {}); }
  Q_INVOKABLE void setApprovalMode(const QString& mode);
  Q_INVOKABLE void setWorkdir(const QString& path) { setWorkdirTo(path.toStdString()); }
  Q_INVOKABLE void clearWorkdir() { setWorkdirTo(std::nullopt); }
  Q_INVOKABLE void setDraftText(const QString& text);
  Q_INVOKABLE void clearTerminal();
  Q_INVOKABLE void revealPairing();
  Q_INVOKABLE void regeneratePairing();
  Q_INVOKABLE void copyPairingCode();
  Q_INVOKABLE void newConversation();
  Q_INVOKABLE void openConversation(const QString& id);
  Q_INVOKABLE void archiveConversation(const QString& id);
  Q_INVOKABLE void restoreConversation(const QString& id);
  Q_INVOKABLE void deleteConversation(const QString& id);
  Q_INVOKABLE void togglePin(const QString& id, bool pinned);
  Q_INVOKABLE void decideApproval(const QString& approvalId, const QString& action);
  Q_INVOKABLE void dismissError() { setError(std::nullopt); }
  Q_INVOKABLE void setGroupCollapsed(const QString& key, bool collapsed);
  /// Flips a folder group's collapsed state (a group never toggled is expanded).
  Q_INVOKABLE void toggleGroupCollapsed(const QString& key);
  /// The last segment of a folder path.
  Q_INVOKABLE QString pathLabel(const QString& path) const;
  SidebarNotice sidebarNotice() const { return sidebarNotice_; }
  QStringList recentDirList() const;

  /// `setWorkdir` with an optional path (none: no working folder).
  void setWorkdirTo(const std::optional<std::string>& path);
  /// `send` that restores `restore` (draft key, text) when it fails.
  void sendText(std::string text, std::optional<std::pair<std::string, std::string>> restore);

  // --- Reading (C++ and tests) --------------------------------------------------
  const StoreSnapshot& snapshot() const { return s_; }
  const std::optional<PairingInfo>& pairing() const { return pairing_.info(); }
  const std::optional<std::string>& error() const { return error_; }
  SettingsSection settingsSection() const { return settingsSection_; }
  void setSettingsSection(SettingsSection section);
  /// The section's raw name ("general", …, "pairing").
  QString settingsSectionText() const { return QString::fromUtf8(rawValue(settingsSection_).data()); }
  /// Shows the section named `raw`; an unknown name changes nothing.
  void setSettingsSectionText(const QString& raw);
  const std::map<std::string, bool>& collapsedGroups() const { return collapsedGroups_; }
  bool busyPolling() const { return busyTimer_ != nullptr; }
  /// The 2 s terminal refresh runs: while the terminal dock is open, an
  /// agent's terminal says "running", or a conversation has a command in
  /// flight. Otherwise terminals are read on the core's events only.
  bool terminalPolling() const { return terminalTimer_ != nullptr; }

  StoreStatus* statusView() { return &status_; }
  StorePairing* pairingView() { return &pairing_; }
  StoreActiveConv* activeConvView() { return &activeConv_; }
  StoreComposer* composerView() { return &composer_; }
  const StoreComposer& composer() const { return composer_; }

  bool loading() const { return loading_; }
  bool hasStatus() const { return status_.present(); }
  QString runtimeStateText() const { return status_.runtimeState(); }
  bool settingsOpen() const { return settingsOpen_; }
  void setSettingsOpen(bool open);
  QString draftAgentIdText() const { return QString::fromStdString(s_.draftAgentId); }
  bool hasPairing() const { return pairing_.present(); }
  QString pairingCode() const { return pairing_.code(); }
  qint64 pairingSuccessCount() const { return pairing_.successCount(); }
  QString globalApprovalModeText() const { return QString::fromStdString(s_.globalApprovalMode); }
  bool copied() const { return pairing_.copied(); }
  bool hasError() const { return error_.has_value(); }
  QString errorText() const { return QString::fromStdString(error_.value_or("")); }
  bool dockOpen() const { return dockOpen_; }
  void setDockOpen(bool open);
  QString dirFilterText() const { return QString::fromStdString(s_.dirFilter); }
  void setDirFilterText(const QString& filter);
  bool hasActiveConvId() const { return activeConv_.hasId(); }
  QString activeConvIdText() const { return activeConv_.id(); }
  bool hasActiveConv() const { return activeConv_.loaded(); }
  QString activeConvTitle() const { return activeConv_.title(); }
  bool setupWizardOpen() const { return setupWizardOpen_; }
  void setSetupWizardOpen(bool open);
  bool setupCompleted() const { return setupCompleted_; }
  QString effectiveAgentIdText() const { return composer_.agentId(); }
  QString convAgentNameText() const { return composer_.agentName(); }
  bool isBusyNow() const { return composer_.isBusy(); }
  QString draftTextNow() const { return composer_.draftText(); }
  QString currentModelKeyText() const { return composer_.modelKey(); }
  QString effectiveApprovalModeText() const { return composer_.approvalMode(); }
  QString effectiveWorkdirText() const { return composer_.workdir(); }
  bool hasEffectiveWorkdir() const { return composer_.hasWorkdir(); }
  bool isStreamingNow() const { return composer_.isStreaming(); }
  bool showThinkingNow() const { return composer_.showThinking(); }
  MessageListModel* messageModel() { return &messages_; }
  SidebarModel* sidebarModel() { return &sidebar_; }
  ApprovalListModel* approvalModel() { return &approvals_; }

 Q_SIGNALS:
  void loadingChanged();
  void statusChanged();
  void settingsOpenChanged();
  void settingsSectionChanged();
  void terminalsChanged();
  void draftAgentIdChanged();
  void globalApprovalModeChanged();
  void draftApprovalModeChanged();
  void modelsChanged();
  void errorChanged();
  void dockOpenChanged();
  void conversationsChanged();
  void dirFilterChanged();
  void collapsedGroupsChanged();
  void activeConvIdChanged();
  void activeConvChanged();
  void draftsChanged();
  void streamingChanged();
  void agentWorkdirChanged();
  void draftWorkdirChanged();
  void setupWizardOpenChanged();
  void setupCompletedChanged();
  /// The sidebar's rows were rebuilt (conversations, filter, collapse, agent names).
  void sidebarChanged();
  void sidebarNoticeChanged();
  /// A user operation (named by its method) ran its last step.
  void operationFinished(const QString& name);

 private:
  using Then = std::function<void()>;

  /// Runs `work` off the GUI thread under the store's call mark; `done`
  /// receives its answer, none when the call threw.
  template <typename Work, typename Done>
  void call(Work work, Done done) {
    offMain(calls_, this, marked(std::move(work)), std::move(done));
  }
  /// `call` in the focus lane: after every earlier call there, in order.
  /// While it is out, outside events wait and status snapshots leave the
  /// new chat's agent alone; its answer moves the order of the window's
  /// focus on.
  template <typename Work, typename Done>
  void callInFocusLane(Work work, Done done) {
    using R = std::invoke_result_t<Work&>;
    ++focusCallsOut_;
    offMainInLane(
        focusLane_, this,
        detail::orNothing([work = marked(std::move(work))]() mutable {
          std::optional<R> answer = work();
          return std::make_pair(std::move(answer), next_desktop_event_order());
        }),
        [this, done = std::move(done)](std::optional<std::pair<std::optional<R>, std::uint64_t>> answer) mutable {
          --focusCallsOut_;
          if (answer) focusOrder_ = std::max(focusOrder_, answer->second);
          done(answer ? std::move(answer->first) : std::nullopt);
          focusCallEnded();
        });
  }
  /// `work` run under the call mark, its throw turned into no answer.
  template <typename Work>
  static auto marked(Work work) {
    return detail::orNothing([work = std::move(work)]() mutable {
      DesktopCallMark mark;
      return work();
    });
  }
  /// `call` whose answer is applied only while it is the newest on `slot`;
  /// `then` runs either way.
  template <typename Work, typename Apply>
  void callNewest(ResultSlot& slot, Work work, Apply apply, Then then = {}) {
    offMainNewest(
        calls_, this, slot,
        [work = std::move(work)]() mutable {
          DesktopCallMark mark;
          return work();
        },
        std::move(apply), std::move(then));
  }
  /// `call` stamped in the process's order just before `work` runs;
  /// `apply(result)` only when the call answered and its stamp is newer
  /// than the one `slot` shows; `then` in every case.
  template <typename Work, typename Apply>
  void callOrdered(OrderedSlot& slot, Work work, Apply apply, Then then = {}) {
    using R = std::invoke_result_t<Work&>;
    call(
        [work = std::move(work)]() mutable {
          const std::uint64_t stamp = next_desktop_event_order();
          return std::make_pair(stamp, work());
        },
        [&slot, apply = std::move(apply), then = std::move(then)](std::optional<std::pair<std::uint64_t, R>> r) mutable {
          if (r && slot.take(r->first)) apply(r->first, std::move(r->second));
          if (then) then();
        });
  }

  void refreshStatusThen(Then then);
  void refreshTerminalThen(Then then);
  void refreshSecurityThen(Then then);
  void refreshConversationsThen(Then then);
  void fetchConversationThen(const std::string& id, Then then);
  void refreshModelsThen(const std::string& agentId, Then then);
  void initialLoad();
  void finishInitialLoad();
  void startPolling();
  void subscribeEvents();
  void syncBusyPolling();
  /// Starts or stops the terminal timer (see `terminalPolling`); when it
  /// starts and `refreshNow`, the terminals are read at once too.
  void syncTerminalPolling(bool refreshNow);
  void scheduleFollowCheck();
  void checkFollowHooks();
  void finished(const char* name) { Q_EMIT operationFinished(QString::fromLatin1(name)); }
  /// Puts the text of a failed send back in the draft `key`: alone in an
  /// empty draft, else beside what it holds, so no typed text is lost.
  void putBack(const std::string& key, const std::string& text);
  /// Archives (`deleting` false) or deletes the conversation `id`.
  void removeConversation(const std::string& id, bool deleting);
  /// The agent of the open conversation: its own, or its list row's while
  /// it is not read yet; none in a new chat or when unknown.
  std::optional<std::string> openConversationAgent() const;

  // Event reactions.
  void onActiveAgentChanged(const QString& id);
  void onPairingRevealed();
  void onRefreshAgents();
  void onConversationsChanged();
  void onConversationDelta(const ConversationDelta& delta);
  void onActiveConversationChanged(const std::optional<QString>& id);
  /// The origin of the event being handled (outside one: not the window's own).
  DesktopEventOrigin eventOrigin() const;
  /// An outside event of the core's focus that arrived while a focus call
  /// was out: the conversation it opens (none: it closed it) or the agent.
  struct Postponed {
    std::uint64_t choice = 0;  // `focusChoice_` when it arrived
    std::uint64_t order = 0;   // where the core posted it
    std::optional<std::string> value;
  };
  /// Whether the window follows now an outside event posted at `order`
  /// carrying `value`: not when the user chose after the core posted it;
  /// while a focus call is out it waits in `slot` instead.
  bool followsOutside(std::optional<Postponed>& slot, std::uint64_t order, std::optional<std::string> value);
  /// A focus choice: numbered, and placed in the process's order, so that
  /// nothing the core said before it moves the window off it.
  std::uint64_t makeFocusChoice();
  /// After each answer of the focus lane: once the lane is empty, applies
  /// the outside events that waited, unless the user chose after them.
  void focusCallEnded();
  /// An outside "active-conversation-changed" the window follows.
  void followOutsideConversation(const std::optional<std::string>& id);
  void onDevicePaired();

  // Setters: each compares, stores, emits its signal and, where derived
  // values or the follow hooks depend on it, announces those too.
  void setLoading(bool v);
  void setStatus(std::optional<DesktopStatus> v);
  void setTerminals(std::vector<TerminalAgentStateDTO> v);
  void setDraftAgentId(const std::string& v);
  void setGlobalApprovalMode(const std::string& v);
  void setDraftApprovalMode(std::optional<std::string> v);
  void setModels(std::optional<AgentModelsInfo> v);
  void setError(std::optional<std::string> v);
  void setConversations(std::vector<ConversationSummary> v);
  void setActiveConvId(std::optional<std::string> v);
  void setActiveConv(std::optional<ConversationDetail> v);
  /// Shows no conversation: the read goes before the id, so its rows are
  /// removed once and none is built again under another key.
  void leaveOpenConversation();
  void setStreaming(std::optional<StreamingSlot> v);
  void setAgentWorkdir(std::optional<std::string> v);
  void setDraftWorkdir(DraftWorkdir v);
  void setSetupCompleted(bool v);
  void setApprovals(std::vector<PendingApproval> v);
  /// Recomputes the grouped values after a change of the snapshot; each
  /// group announces only what changed.
  void updateViews();
  /// `updateViews`, then the follow hooks check their three values.
  void derivedMayHaveChanged();
  void rebuildSidebar();
  void rebuildMessages();

  DesktopBackend& desktop_;
  EnvironmentBackend& environment_;
  BackgroundCalls& calls_;
  // What moves the core's focus (opening a conversation, switching the
  // agent, sending) and what acts on it (stop) runs here, one call after the
  // other in the user's order, so the core and the window end on the last
  // choice.
  SerialLane focusLane_{calls_};
  // The focus choices made so far (open, New Chat, agent switch, archive or
  // delete of the open conversation, send): an answer to one applies its
  // window steps only while it is the last.
  std::uint64_t focusChoice_ = 0;
  // Calls of the focus lane not answered yet.
  int focusCallsOut_ = 0;
  // The place, in the process's order of events and stamps, of the newest
  // change of the core's focus the window knows of (an answer of the lane,
  // an outside event, an applied status): an older status does not move it.
  std::uint64_t focusOrder_ = 0;
  // What each draft held right after a failed send's text was put back.
  std::map<std::string, std::string> restoredDrafts_;
  // Where, in the process's order, the user made the last focus choice: an
  // outside event posted before it does not move the window.
  std::uint64_t choiceOrder_ = 0;
  // The newest outside events of each kind that arrived while a focus call
  // was out.
  std::optional<Postponed> postponedConversation_;
  std::optional<Postponed> postponedAgent_;
  Scheduler& scheduler_;
  DesktopEventBridge* events_;
  DesktopCoreObject* core_;

  StoreSnapshot s_;
  bool loading_ = true;
  bool settingsOpen_ = false;
  desktop::SettingsSection settingsSection_ = desktop::SettingsSection::General;
  std::optional<std::string> error_;
  bool dockOpen_ = false;
  std::map<std::string, bool> collapsedGroups_;
  bool setupWizardOpen_ = false;
  bool setupCompleted_ = false;

  StoreStatus status_;
  StorePairing pairing_;
  StoreActiveConv activeConv_;
  StoreComposer composer_;
  SidebarNotice sidebarNotice_ = SidebarNotice::NoConversations;
  MessageListModel messages_;
  SidebarModel sidebar_;
  ApprovalListModel approvals_;

  bool didStart_ = false;
  std::unique_ptr<TimerHandle> pollTimer_;
  std::unique_ptr<TimerHandle> terminalTimer_;
  std::unique_ptr<TimerHandle> busyTimer_;
  // A timer's tick starts no call while its previous tick's call runs; the
  // 5 s tick's three reads each have their own.
  TickGate statusGate_;
  TickGate securityGate_;
  TickGate listGate_;
  TickGate terminalGate_;
  TickGate busyGate_;
  // One reset per copy, each 1.5 s after its own copy; the first to run
  // clears the flag.
  std::map<std::uint64_t, std::unique_ptr<TimerHandle>> copiedTimers_;
  std::uint64_t lastCopy_ = 0;
  std::optional<std::string> followedAgentIdForModels_;
  std::optional<std::string> followedAgentIdForWorkdir_;
  bool following_ = false;       // `syncFollowedState` ran once: the hooks are live
  bool followCheckQueued_ = false;
  std::tuple<std::string, std::optional<std::string>, bool> lastFollowed_;

  // One read of each kind out at a time (see `ReadGate`).
  ReadGate reads_;
  // The status, terminals and list shown are the newest the core gave.
  OrderedSlot statusOrder_;
  OrderedSlot terminalOrder_;
  OrderedSlot conversationsOrder_;
  OrderedSlot approvalModeOrder_;
  ResultSlot conversationSlot_;
  ResultSlot modelsSlot_;
  ResultSlot workdirSlot_;
  // Reads and changes of the pairing code take a stamp in the order the core
  // answered them; a pairing record is shown only when its stamp is newer
  // than the one shown, so the newest answer wins whatever the order in
  // which the answers arrive.
  struct PairingOrder {
    std::mutex mu;
    std::uint64_t last = 0;
  };
  std::shared_ptr<PairingOrder> pairingOrder_ = std::make_shared<PairingOrder>();
  std::uint64_t pairingShown_ = 0;
  void applyPairingAnswer(std::uint64_t stamp, PairingInfo info);
};

}  // namespace quorvane::desktop
