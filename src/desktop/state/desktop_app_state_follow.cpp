// Following the effective agent (its models and working folder), polling
// the open conversation while it is busy, and the terminals while they can
// change or are shown. After the first
// `syncFollowedState()`, every change of the effective agent, the open
// conversation or the busy flag calls it again, once per change, from a
// task queued after the change.
#include "base/timings.hpp"
#include "desktop_app_state.hpp"

namespace quorvane::desktop {

void DesktopAppState::syncFollowedState() {
  following_ = true;
  lastFollowed_ = {desktop::effectiveAgentId(s_), s_.activeConvId, desktop::isBusy(s_)};

  const std::string agent = desktop::effectiveAgentId(s_);
  if (followedAgentIdForModels_ != agent) {
    followedAgentIdForModels_ = agent;
    setModels(std::nullopt);
    refreshModelsThen(agent, {});
  }
  if (followedAgentIdForWorkdir_ != agent) {
    followedAgentIdForWorkdir_ = agent;
    setAgentWorkdir(std::nullopt);
    reads_.request("workdir " + agent, [this, agent](Then ended) {
      DesktopBackend* b = &desktop_;
      callNewest(
          workdirSlot_, [b, agent] { return b->getAgentWorkdir(agent); },
          [this](std::optional<std::string> folder) { setAgentWorkdir(std::move(folder)); }, std::move(ended));
    });
  }
  syncBusyPolling();
}

void DesktopAppState::syncBusyPolling() {
  if (s_.activeConvId && desktop::isBusy(s_)) {
    if (busyTimer_) return;
    // Each firing fetches the conversation open at that moment.
    busyTimer_ = scheduler_.repeat(timings().ui_active_conversation, this, [this] {
      if (!s_.activeConvId) return;
      TickGate::Token tick = busyGate_.enter();
      if (tick) fetchConversationThen(*s_.activeConvId, [tick] {});
    });
    fetchConversationThen(*s_.activeConvId, {});
  } else {
    busyTimer_.reset();
  }
}

void DesktopAppState::syncTerminalPolling(bool refreshNow) {
  if (!didStart_) return;
  bool needed = dockOpen_;
  for (const TerminalAgentStateDTO& t : s_.terminals) needed = needed || t.status == "running";
  for (const ConversationSummary& c : s_.conversations) needed = needed || c.latest_command_id.has_value();
  if (needed == (terminalTimer_ != nullptr)) return;
  if (!needed) {
    terminalTimer_.reset();
    return;
  }
  terminalTimer_ = scheduler_.repeat(timings().ui_terminals, this, [this] {
    TickGate::Token tick = terminalGate_.enter();
    if (tick) refreshTerminalThen([tick] {});
  });
  // The initial load reads the terminals itself.
  if (refreshNow && !loading_) refreshTerminalThen({});
}

void DesktopAppState::scheduleFollowCheck() {
  if (!following_ || followCheckQueued_) return;
  followCheckQueued_ = true;
  QMetaObject::invokeMethod(this, [this] { checkFollowHooks(); }, Qt::QueuedConnection);
}

void DesktopAppState::checkFollowHooks() {
  followCheckQueued_ = false;
  std::tuple<std::string, std::optional<std::string>, bool> now{desktop::effectiveAgentId(s_), s_.activeConvId,
                                                                 desktop::isBusy(s_)};
  if (now == lastFollowed_) return;
  syncFollowedState();
}

}  // namespace quorvane::desktop
