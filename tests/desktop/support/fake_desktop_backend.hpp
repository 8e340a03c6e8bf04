// A scripted `DesktopBackend` for desktop tests. Answers come from public
// fields (set them before the store asks; guarded by `mu`), every call is
// recorded as one line ("getConversation conv_A"), and any call can be held:
// `hold(line)` makes the next call whose line equals it block until
// `release(line)`, so tests decide in which order answers arrive.
// `activateConversation`, `switchActiveAgent` and `sendCommand` change
// `status` as the core does (after any hold); with `events` set, an
// activation and a send that changes the active conversation also post
// "active-conversation-changed" there, inside the call and before it answers,
// as the core does (a send posts it when it picks or creates the
// conversation, then runs the agent). `holdAnswer(line)` holds a call after
// it acted and posted, before it answers (a status read: after it read the
// status). With `keepsConversations`, sends,
// archiving and deleting also change `details` and `conversations` as the
// core's store does, and post "conversations-changed" as the core does.
// `throwNext(line)` makes the next call with that line throw before it acts.
// With `echoesRunning`, sends and Stop change the agents' terminals as the
// core does. Thread-safe: the store calls it from worker threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "protocol/desktop_event_bus.hpp"
#include "state/desktop_backend.hpp"

namespace quorvane::desktop::test {

class FakeDesktopBackend final : public DesktopBackend {
 public:
  // --- Script (guarded by mu) ---
  mutable std::mutex mu;
  DesktopStatus status;
  std::vector<TerminalAgentStateDTO> terminals;
  PairingInfo pairing;
  std::string approvalMode = "safe";
  std::vector<ConversationSummary> conversations;
  std::map<std::string, ConversationDetail> details;
  std::map<std::string, std::vector<PendingApproval>> approvals;
  std::map<std::string, AgentModelsInfo> models;
  /// Agents whose model lookup throws, as an unreadable configuration may.
  std::set<std::string> modelsThrow;
  /// How many of the next status reads throw.
  int statusThrows = 0;
  /// Agents a switch to which throws.
  std::set<std::string> switchThrows;
  /// When set, another process owns the data folder: the agent switch and
  /// the default model are refused with this text, as the core refuses them.
  std::string folderRefusal;
  /// The active conversation at each `stopActiveCommand` ("-" for none).
  std::vector<std::string> stoppedIn;
  /// Where the core's events go; none when unset. Set before the store starts.
  DesktopEventBus* events = nullptr;
  std::map<std::string, std::string> workdirs;
  /// The answer of `sendCommand`; by default the given conversation id, or "conv_new".
  std::function<SendResult(const std::string& text, const std::optional<std::string>& conv)> onSend;
  /// Failures of the conversation changes, by operation name.
  std::map<std::string, StoreFailure> failures;
  /// Sends, archiving and deleting change `details` and `conversations`: a
  /// send appends its text as a "user" message, a new chat creates a
  /// conversation of the active agent ("conv_new", then "conv_new_2", …).
  bool keepsConversations = false;
  /// A send marks its agent's terminal running from its start (before any
  /// hold or hang, as the core's echo does) until it answers, refused or
  /// thrown included: the scripted agent answers at once. Stop sets the
  /// active conversation's agent's terminal idle, else the default agent's.
  bool echoesRunning = false;
  /// Conversations created by sends so far.
  int created = 0;
  /// Each send's answer, by its text.
  std::map<std::string, SendResult> sent;
  /// The agent each sent text named (none: the core's default).
  std::map<std::string, std::optional<std::string>> sentAgents;
  /// Folder browsing answers from the real file system; `roots` replaces
  /// the real roots when set.
  std::optional<FolderBrowser::RootsInfo> roots;

  /// Runs `f` under the lock (for changing the script while calls may run).
  template <typename F>
  void edit(F f) {
    std::lock_guard<std::mutex> lock(mu);
    f(*this);
  }

  // --- Recording and holding ---
  std::vector<std::string> calls() const;
  void clearCalls();
  /// How many recorded lines equal `line`.
  int count(const std::string& line) const;
  void hold(const std::string& line);
  /// Holds the next call with `line` after it acted, before it answers; wait
  /// for it and release it as "answer " + line.
  void holdAnswer(const std::string& line) { hold("answer " + line); }
  /// The next `times` calls whose line begins with `prefix` throw before they act.
  void throwNext(const std::string& prefix, int times = 1);
  /// The next call whose line begins with `prefix` throws after it acted
  /// (and posted), as a call whose answer is lost: a switch, an activation,
  /// a send, an archive or a delete.
  void throwAfterNext(const std::string& prefix);
  /// The next archive or delete whose line begins with `prefix` is refused
  /// (the store says the conversation is not found) without acting; a send
  /// is refused as the runner refuses one without a session.
  void refuseNext(const std::string& prefix);
  /// The lines of the removals refused so far (by `refuseNext`, or for a
  /// conversation the store does not know), in order.
  std::vector<std::string> refused() const;
  /// No call throws any more (of those `throwNext` and `throwAfterNext`
  /// asked for) nor is refused.
  void throwNone();
  /// The lines of the calls that threw so far, in order.
  std::vector<std::string> thrown() const;
  /// Waits until a held call has arrived (false after the tests' wait
  /// limit), turning the calling thread's event loop meanwhile.
  bool waitHeld(const std::string& line);
  void release(const std::string& line);
  /// Lets every held call go and holds nothing more (before tearing down).
  void releaseAll();
  /// The next `times` calls whose line begins with `prefix` (every one when
  /// `times` is negative) hang before they act, as a call stuck on a lock
  /// does, until `releaseHung`.
  void hangNext(const std::string& prefix, int times = 1);
  /// The lines of the calls hanging now.
  std::vector<std::string> hanging() const;
  /// Whether some call is still to hang (`hangNext` asked, not yet met).
  bool hangArmed() const;
  /// Lets every hanging call go on; no call hangs any more.
  void releaseHung();
  /// Waits until `n` calls hang (false after the tests' wait limit),
  /// turning the calling thread's event loop meanwhile.
  bool waitHanging(int n);
  /// Whether any call ran on `thread`.
  bool ranOn(std::thread::id thread) const;
  ~FakeDesktopBackend() override;

  // --- DesktopBackend ---
  DesktopStatus getStatus() override;
  std::vector<TerminalAgentStateDTO> getTerminalState() override;
  PairingInfo getPairingInfo() override;
  PairingInfo revealPairingCode() override;
  PairingInfo regeneratePairingCode() override;
  std::string getApprovalMode() override;
  std::string switchActiveAgent(const std::string& agentId) override;
  void clearTerminal(const std::string& agentId) override;
  Expected<AgentModelsInfo, CommandError> getAgentModels(const std::string& agentId) override;
  std::string setDefaultModel(const std::string& agentId, const std::optional<std::string>& modelId,
                              const std::optional<std::string>& providerId) override;
  std::optional<std::string> getAgentWorkdir(const std::string& agentId) override;
  SendResult sendCommand(const std::string& text, const std::optional<std::string>& conversationId,
                         const std::optional<std::string>& workdir, const std::optional<std::string>& mode,
                         const std::optional<std::string>& agent) override;
  DecideResult decideApproval(const std::string& id, const std::string& action) override;
  bool stopActiveCommand() override;
  std::vector<PendingApproval> pendingApprovals(const std::string& conversationId) override;
  std::vector<ConversationSummary> listConversations(bool includeArchived) override;
  Expected<ConversationDetail, CommandError> getConversation(const std::string& id) override;
  void activateConversation(const std::string& id) override;
  StoreOutcome setConversationArchived(const std::string& id, bool archived) override;
  StoreOutcome deleteConversation(const std::string& id) override;
  StoreOutcome togglePinConversation(const std::string& id, bool pinned) override;
  StoreOutcome setConversationWorkdir(const std::string& id, const std::optional<std::string>& workdir) override;
  StoreOutcome setConversationApprovalMode(const std::string& id, const std::optional<std::string>& mode) override;
  StoreOutcome setConversationModel(const std::string& id, const std::optional<std::string>& modelId,
                                    const std::optional<std::string>& providerId) override;
  /// Recorded as "announceConversationsChanged".
  void announceConversationsChanged() override;
  /// Recorded as "browseRoots" and "browseFolder <path or ->".
  FolderBrowser::RootsInfo browseRoots() override;
  Expected<FolderBrowser::BrowseResult, FolderBrowser::BrowseError> browseFolder(
      const std::optional<std::string>& path) override;

 private:
  /// Records `line`, blocks while it is held, then throws when asked to.
  void record(const std::string& line);
  /// Blocks while `line` is held, without recording it.
  void pause(const std::string& line);
  /// Posts on `events` (when set); never under `mu`.
  void post(DesktopEvent event, DesktopEventPayload payload);
  StoreOutcome outcome(const std::string& op);

  mutable std::mutex callMu_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;           // guarded by callMu_
  std::map<std::string, int> holds_;         // guarded by callMu_: 0 held, 1 arrived, 2 released
  std::map<std::string, int> throws_;        // guarded by callMu_: calls still to throw, by line prefix
  std::vector<std::string> thrown_;          // guarded by callMu_
  std::vector<std::string> throwsAfter_;     // guarded by callMu_: prefixes of calls to throw after acting
  std::vector<std::string> refusals_;        // guarded by callMu_: prefixes of removals to refuse
  std::vector<std::string> refused_;         // guarded by callMu_
  /// Throws when `throwAfterNext` asked for `line`.
  void afterAct(const std::string& line);
  /// Sets the status of `agent`'s terminal, if it has one (under `mu`).
  void setTerminalStatusLocked(const std::string& agent, const std::string& to);
  /// True (and counted) when `refuseNext` asked for `line`.
  bool refuse(const std::string& line);
  std::vector<std::pair<std::string, int>> hangs_;  // guarded by callMu_: prefixes of calls to hang, with counts
  std::vector<std::string> hanging_;         // guarded by callMu_: the calls hanging now
  std::uint64_t hangRelease_ = 0;            // guarded by callMu_: raised by each `releaseHung`
  /// Hangs when `hangNext` asked for `line`.
  void hangIfAsked(const std::string& line);
  bool closing_ = false;                     // guarded by callMu_
  std::set<std::thread::id> threads_;        // guarded by callMu_
};

/// A conversation detail with `n` messages ("m0", "m1", …) of `agent`.
ConversationDetail makeConversation(const std::string& id, const std::string& agent, int n,
                                    std::optional<std::string> latestCommand = std::nullopt);
/// Its summary.
ConversationSummary summaryOf(const ConversationDetail& d);

}  // namespace quorvane::desktop::test
