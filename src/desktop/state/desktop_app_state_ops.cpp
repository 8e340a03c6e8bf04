// The store's user operations. Guarded operations clear the banner first
// and show a failure's case text in it; steps after an awaited core call
// continue when its answer arrives.
//
// The focus choices (open a conversation, New Chat, switch the agent,
// archive or delete the open conversation, send) change what the window
// shows when the user makes them; their core calls follow in the focus lane
// in the same order. Each choice is numbered: an answer applies its window
// steps only while no later choice was made. A call that throws is a failed
// answer: its continuation runs like any other.
#include <QClipboard>
#include <QGuiApplication>

#include "base/timings.hpp"
#include "base/unicode.hpp"
#include "desktop_app_state.hpp"
#include "error_text.hpp"

namespace quorvane::desktop {

namespace {

/// The banner's text for a conversation change that failed or threw.
std::string storeErrorText(const std::optional<DesktopBackend::StoreOutcome>& r) {
  return r ? desktop::errorText(r->error()) : callFailedText();
}

}  // namespace

void DesktopAppState::submitDraft() {
  const std::string key = desktop::draftKey(s_);
  const std::string typed = desktop::draftText(s_);
  std::string text = unicode::trim(typed);
  if (text.empty() || desktop::isBusy(s_)) return;
  setDraftText(QString());
  sendText(std::move(text), std::make_pair(key, typed));
}

void DesktopAppState::sendText(std::string text, std::optional<std::pair<std::string, std::string>> restore) {
  setError(std::nullopt);
  const bool open = s_.activeConvId.has_value();
  std::optional<std::string> workdir;
  std::optional<std::string> mode;
  if (!open) {
    switch (s_.draftWorkdir.kind) {
      case DraftWorkdir::Kind::path: workdir = s_.draftWorkdir.path; break;
      case DraftWorkdir::Kind::cleared: break;
      case DraftWorkdir::Kind::unset: workdir = s_.agentWorkdir; break;
    }
    mode = s_.draftApprovalMode;
  }
  // The message goes where the window shows at Enter; a new chat's to the
  // agent it shows then, whatever the core's default is by the time it runs.
  std::optional<std::string> convId = s_.activeConvId;
  std::optional<std::string> agent;
  if (!open) agent = s_.draftAgentId;
  const std::uint64_t choice = makeFocusChoice();
  DesktopBackend* b = &desktop_;
  // The core makes the receiving conversation its active one: after the
  // user's earlier choices.
  callInFocusLane(
      [b, text = std::move(text), convId, workdir, mode, agent] {
        return b->sendCommand(text, convId, workdir, mode, agent);
      },
      [this, restore = std::move(restore), choice](std::optional<DesktopBackend::SendResult> answer) {
        // A call that threw is a failed send like any other.
        DesktopBackend::SendResult r = answer ? std::move(*answer)
                                              : DesktopBackend::SendResult(ConversationCommandService::SubmitError{
                                                    ConversationCommandService::SubmitError::Kind::sendFailed,
                                                    callFailedText()});
        if (!r) {
          setError(desktop::errorText(r.error()));
          if (restore) putBack(restore->first, restore->second);
          // The core set the agent's terminal back to idle before it
          // answered: the chat shows it so, dock open or not.
          refreshTerminalThen([this] { finished("send"); });
          return;
        }
        const std::string id = r.value();
        if (id.empty()) {
          finished("send");
          return;
        }
        // The reads run beside each other: one that hangs holds back no other.
        auto remaining = std::make_shared<int>(0);
        Then done = [this, remaining] {
          if (--*remaining == 0) finished("send");
        };
        if (choice != focusChoice_) {
          // The user has moved on: the window stays on the later choice and
          // keeps its draft choices; the list and terminals still follow.
          *remaining = 2;
          refreshConversationsThen(done);
          refreshTerminalThen(done);
          return;
        }
        setActiveConvId(id);
        setStreaming(std::nullopt);
        setDraftWorkdir(DraftWorkdir::unsetChoice());
        setDraftApprovalMode(std::nullopt);
        *remaining = 3;
        refreshConversationsThen(done);
        fetchConversationThen(id, done);
        refreshTerminalThen(done);
      });
}

void DesktopAppState::putBack(const std::string& key, const std::string& text) {
  std::string& draft = s_.drafts[key];
  auto restored = restoredDrafts_.find(key);
  if (draft.empty()) {
    draft = text;
  } else if (restored != restoredDrafts_.end() && restored->second == draft) {
    draft += "\n" + text;  // behind the texts put back before it, in the order they were typed
  } else {
    draft = text + "\n" + draft;  // before what was typed since
  }
  restoredDrafts_[key] = draft;
  Q_EMIT draftsChanged();
  updateViews();
}

void DesktopAppState::stopGeneration() {
  DesktopBackend* b = &desktop_;
  // Behind the conversation or agent the user chose just before: the core
  // stops the command of its active conversation.
  callInFocusLane([b] { return b->stopActiveCommand(); }, [this](std::optional<bool>) {
    // The conversation and the terminals are read beside each other.
    auto remaining = std::make_shared<int>(s_.activeConvId ? 2 : 1);
    Then done = [this, remaining] {
      if (--*remaining == 0) finished("stopGeneration");
    };
    if (s_.activeConvId) fetchConversationThen(*s_.activeConvId, done);
    refreshTerminalThen(done);
  });
}

std::optional<std::string> DesktopAppState::openConversationAgent() const {
  if (s_.activeConv) return s_.activeConv->agentId;
  if (!s_.activeConvId) return std::nullopt;
  // Opened but not read yet: the list knows its agent.
  for (const ConversationSummary& c : s_.conversations) {
    if (c.id == *s_.activeConvId) return c.agent_id;
  }
  return std::nullopt;
}

void DesktopAppState::switchAgent(const QString& agentIdText) {
  const std::string agentId = agentIdText.toStdString();
  // The agent the chat shows already: nothing at all. While the open
  // conversation is not read yet, that is the new chat's agent.
  if (agentId == desktop::effectiveAgentId(s_)) return;
  // Leaving is judged by the conversation's own agent, which the list
  // knows before it is read.
  const std::optional<std::string> openAgent = openConversationAgent();
  setError(std::nullopt);
  makeFocusChoice();
  setDraftAgentId(agentId);
  if (openAgent && *openAgent != agentId) {
    leaveOpenConversation();
    setDraftApprovalMode(std::nullopt);
  }
  DesktopBackend* b = &desktop_;
  // Beside another owner of the data folder the core keeps its default and
  // says why; the window shows that where the switch was made.
  callInFocusLane(
      [b, agentId] {
        std::string refused = b->switchActiveAgent(agentId);
        const std::uint64_t stamp = next_desktop_event_order();
        return std::make_tuple(std::move(refused), stamp, b->getTerminalState());
      },
      [this](std::optional<std::tuple<std::string, std::uint64_t, std::vector<TerminalAgentStateDTO>>> r) {
        if (r) {
          auto& [refused, stamp, terminals] = *r;
          if (!refused.empty()) setError(desktop::refusalText(refused));
          if (terminalOrder_.take(stamp)) setTerminals(std::move(terminals));
        } else {
          // The window stays on the choice; the banner says the core did not
          // take it.
          setError(callFailedText());
        }
        finished("switchAgent");
      });
}

void DesktopAppState::selectModel(const QString& keyText) {
  setError(std::nullopt);
  const std::string key = keyText.toStdString();
  std::optional<std::string> modelId;
  std::optional<std::string> providerId;
  if (!key.empty()) {
    std::size_t cut = key.find("::");
    if (cut == std::string::npos) return;
    providerId = key.substr(0, cut);
    modelId = key.substr(cut + 2);
  }
  DesktopBackend* b = &desktop_;
  if (s_.activeConvId) {
    const std::string conv = *s_.activeConvId;
    call([b, conv, modelId, providerId] { return b->setConversationModel(conv, modelId, providerId); },
         [this, conv, modelId, providerId](std::optional<DesktopBackend::StoreOutcome> r) {
           if (!r || !*r) {
             setError(storeErrorText(r));
           } else if (s_.activeConv && s_.activeConv->id == conv) {
             ConversationDetail next = *s_.activeConv;
             next.modelOverride = modelId;
             next.modelProviderOverride = providerId;
             setActiveConv(std::move(next));
           }
           finished("selectModel");
         });
    return;
  }
  const std::string agent = desktop::effectiveAgentId(s_);
  call([b, agent, modelId, providerId] { return b->setDefaultModel(agent, modelId, providerId); },
      [this](std::optional<std::string> refused) {
        if (!refused) {
          setError(callFailedText());
        } else if (!refused->empty()) {
          setError(desktop::refusalText(*refused));
        }
        refreshModelsThen(desktop::effectiveAgentId(s_), [this] { finished("selectModel"); });
      });
}

void DesktopAppState::setApprovalMode(const QString& modeText) {
  setError(std::nullopt);
  const std::string mode = modeText.toStdString();
  if (!s_.activeConvId) {
    setDraftApprovalMode(mode);
    finished("setApprovalMode");
    return;
  }
  const std::string conv = *s_.activeConvId;
  DesktopBackend* b = &desktop_;
  call([b, conv, mode] { return b->setConversationApprovalMode(conv, mode); },
       [this, conv, mode](std::optional<DesktopBackend::StoreOutcome> r) {
         if (!r || !*r) {
           setError(storeErrorText(r));
         } else if (s_.activeConv && s_.activeConv->id == conv) {
           ConversationDetail next = *s_.activeConv;
           next.approvalMode = mode;
           setActiveConv(std::move(next));
         }
         finished("setApprovalMode");
       });
}

void DesktopAppState::setWorkdirTo(const std::optional<std::string>& path) {
  setError(std::nullopt);
  if (!s_.activeConvId) {
    setDraftWorkdir(path ? DraftWorkdir::ofPath(*path) : DraftWorkdir::clearedChoice());
    finished("setWorkdir");
    return;
  }
  const std::string conv = *s_.activeConvId;
  DesktopBackend* b = &desktop_;
  call([b, conv, path] { return b->setConversationWorkdir(conv, path); },
       [this, conv, path](std::optional<DesktopBackend::StoreOutcome> r) {
         if (!r || !*r) {
           setError(storeErrorText(r));
           finished("setWorkdir");
           return;
         }
         if (s_.activeConv && s_.activeConv->id == conv) {
           ConversationDetail next = *s_.activeConv;
           next.workdirOverride = path;
           setActiveConv(std::move(next));
         }
         refreshConversationsThen([this] { finished("setWorkdir"); });
       });
}

void DesktopAppState::setDraftText(const QString& text) {
  std::string key = desktop::draftKey(s_);
  std::string value = text.toStdString();
  auto it = s_.drafts.find(key);
  if (it != s_.drafts.end() && it->second == value) return;
  s_.drafts[key] = std::move(value);
  Q_EMIT draftsChanged();
  updateViews();
}

void DesktopAppState::clearTerminal() {
  setError(std::nullopt);
  DesktopBackend* b = &desktop_;
  const std::string agent = desktop::effectiveAgentId(s_);
  call(
      [b, agent] {
        b->clearTerminal(agent);
        return true;
      },
      [this](std::optional<bool> done) {
        if (!done) setError(callFailedText());
        finished("clearTerminal");
      });
}

void DesktopAppState::revealPairing() {
  setError(std::nullopt);
  DesktopBackend* b = &desktop_;
  std::shared_ptr<PairingOrder> order = pairingOrder_;
  call(
      [b, order] {
        std::lock_guard<std::mutex> lock(order->mu);
        PairingInfo info = b->revealPairingCode();
        return std::make_pair(++order->last, std::move(info));
      },
      [this](std::optional<std::pair<std::uint64_t, PairingInfo>> r) {
        if (r) {
          applyPairingAnswer(r->first, std::move(r->second));
        } else {
          setError(callFailedText());
        }
        finished("revealPairing");
      });
}

void DesktopAppState::regeneratePairing() {
  setError(std::nullopt);
  DesktopBackend* b = &desktop_;
  std::shared_ptr<PairingOrder> order = pairingOrder_;
  call(
      [b, order] {
        std::lock_guard<std::mutex> lock(order->mu);
        PairingInfo info = b->regeneratePairingCode();
        return std::make_pair(++order->last, std::move(info));
      },
      [this](std::optional<std::pair<std::uint64_t, PairingInfo>> r) {
        if (r) {
          applyPairingAnswer(r->first, std::move(r->second));
        } else {
          setError(callFailedText());
        }
        finished("regeneratePairing");
      });
}

void DesktopAppState::copyPairingCode() {
  if (!pairing_.info() || !pairing_.info()->code) return;
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(pairing_.code());
  pairing_.setCopied(true);
  // Each copy schedules its own reset; a later copy does not put off an
  // earlier one's.
  const std::uint64_t copy = ++lastCopy_;
  copiedTimers_[copy] = scheduler_.once(timings().ui_copied, this, [this, copy] {
    pairing_.setCopied(false);
    QMetaObject::invokeMethod(this, [this, copy] { copiedTimers_.erase(copy); }, Qt::QueuedConnection);
  });
}

void DesktopAppState::newConversation() {
  makeFocusChoice();
  leaveOpenConversation();
  setDraftWorkdir(DraftWorkdir::unsetChoice());
  setDraftApprovalMode(std::nullopt);
  setSettingsOpen(false);
}

void DesktopAppState::openConversation(const QString& idText) {
  setError(std::nullopt);
  const std::string id = idText.toStdString();
  makeFocusChoice();
  // The window leaves what it showed at once and reads the conversation
  // beside the lane; the core's activation follows in the lane.
  if (s_.activeConv && s_.activeConv->id != id) setActiveConv(std::nullopt);
  setActiveConvId(id);
  auto remaining = std::make_shared<int>(2);
  Then done = [this, remaining] {
    if (--*remaining == 0) finished("openConversation");
  };
  fetchConversationThen(id, [this, id, done] {
    if (s_.activeConvId == id) setSettingsOpen(false);
    done();
  });
  DesktopBackend* b = &desktop_;
  callInFocusLane(
      [b, id] {
        b->activateConversation(id);
        return true;
      },
      [this, done](std::optional<bool> activated) {
        if (!activated) setError(callFailedText());
        done();
      });
}

void DesktopAppState::archiveConversation(const QString& idText) { removeConversation(idText.toStdString(), false); }

void DesktopAppState::deleteConversation(const QString& idText) { removeConversation(idText.toStdString(), true); }

void DesktopAppState::removeConversation(const std::string& id, bool deleting) {
  setError(std::nullopt);
  const char* name = deleting ? "deleteConversation" : "archiveConversation";
  // Archiving or deleting the open conversation is a focus choice: the
  // window leaves it at once, and the call waits in the lane behind a send
  // into it, so nothing that send causes brings it back.
  std::optional<std::uint64_t> choice;
  std::optional<ConversationDetail> shown;
  if (s_.activeConvId == id) {
    choice = makeFocusChoice();
    if (s_.activeConv && s_.activeConv->id == id) shown = s_.activeConv;
    leaveOpenConversation();
  }
  const std::uint64_t madeAt = focusChoice_;
  DesktopBackend* b = &desktop_;
  callInFocusLane(
      [b, id, deleting] { return deleting ? b->deleteConversation(id) : b->setConversationArchived(id, true); },
      [this, id, choice, madeAt, shown = std::move(shown), name](std::optional<DesktopBackend::StoreOutcome> r) mutable {
        if (!r || !*r) {
          setError(storeErrorText(r));
          // Still there: the window shows it again unless the user has moved
          // on, read afresh, as the core holds it now (a phone may have
          // written to it meanwhile) and with the approvals waiting in it.
          // Until that read answers it shows what it showed before.
          if (choice && *choice == focusChoice_) {
            setActiveConvId(id);
            setActiveConv(std::move(shown));
            fetchConversationThen(id, [this, name] { finished(name); });
            return;
          }
          finished(name);
          return;
        }
        // Gone or archived: it does not stay open, unless the user opened it
        // again since.
        if (s_.activeConvId == id && focusChoice_ == madeAt) {
          leaveOpenConversation();
        }
        refreshConversationsThen([this, name] { finished(name); });
      });
}

void DesktopAppState::restoreConversation(const QString& idText) {
  setError(std::nullopt);
  const std::string id = idText.toStdString();
  DesktopBackend* b = &desktop_;
  call([b, id] { return b->setConversationArchived(id, false); }, [this](std::optional<DesktopBackend::StoreOutcome> r) {
    if (!r || !*r) {
      setError(storeErrorText(r));
      finished("restoreConversation");
      return;
    }
    refreshConversationsThen([this] { finished("restoreConversation"); });
  });
}

void DesktopAppState::togglePin(const QString& idText, bool pinned) {
  setError(std::nullopt);
  const std::string id = idText.toStdString();
  DesktopBackend* b = &desktop_;
  call([b, id, pinned] { return b->togglePinConversation(id, pinned); },
       [this](std::optional<DesktopBackend::StoreOutcome> r) {
    if (!r || !*r) {
      setError(storeErrorText(r));
      finished("togglePin");
      return;
    }
    refreshConversationsThen([this] { finished("togglePin"); });
  });
}

void DesktopAppState::decideApproval(const QString& approvalId, const QString& action) {
  setError(std::nullopt);
  DesktopBackend* b = &desktop_;
  const std::string id = approvalId.toStdString();
  const std::string act = action.toStdString();
  call([b, id, act] { return b->decideApproval(id, act); }, [this](std::optional<DesktopBackend::DecideResult> r) {
    if (!r) {
      setError(callFailedText());
    } else if (!*r) {
      setError(desktop::errorText(r->error()));
    }
    Then done = [this] { finished("decideApproval"); };
    if (s_.activeConvId) {
      fetchConversationThen(*s_.activeConvId, done);
    } else {
      done();
    }
  });
}

}  // namespace quorvane::desktop
