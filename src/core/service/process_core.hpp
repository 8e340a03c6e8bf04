// `ProcessCore`: the one owner of the core's long-lived objects — the desktop
// event bus, the pseudo-terminal session holder, agent discovery, the intake
// log, the command and conversation stores, the approval gate, the working
// folders, the pairing store, the provider store, the session manager, the
// agent registry, the command router and the conversation command service —
// all over one data folder. Each member is built from the ones declared
// before it and destroyed in the reverse order, so every reference a member
// holds outlives it.
//
// A program's `main()` builds one (`quorvane agent`, `quorvane-desktop`) and
// passes its parts to whoever needs them; tests build one over a temporary
// folder. Nothing reaches it through a global.
//
// The first thing it does is take the data folder's lock (`DataFolderLock`):
// the process that holds it owns the folder. A core that finds the folder
// owned by another process opens no intake log and its stores only read
// their files: it writes nothing there, and `refusal()` names the owner.
// `take_folder()` looks again: once that owner has ended, this core takes
// the lock and builds its folder's parts (the intake log, the command and
// conversation stores, the approval gate, the working folders and the
// pairing token) anew, as
// an owner builds them at its start, in the same places, so that every
// reference to them stays good; the core's active conversation is kept.
// Callers that use those parts while that may happen hold `parts_guard()`
// shared; the take holds it alone from before it locks the folder, and
// the guard lets no new shared hold in while the take waits, so
// overlapping calls never keep it waiting.
//
// A process owns the folder only while it holds the lock of the folder its
// path names. When the folder is removed, moved away or replaced under its
// owner, the owner owns nothing there any more: from then on it counts as
// refused (`refusal()` says why) and takes no folder again; its service
// ends. A folder that has gone is made anew only by a take that finds the
// process which held it ended, never while that process may still write.
//
// The agent registry is built on the first call of `agents()`, because its
// construction runs an agent scan (up to about 13 s on a first scan): the
// detached service needs it only once its LAN side comes up, after the
// OpenCode session runs. Everything else is built by the constructor.
//
// Threading: the accessors may be called from any thread once construction
// has returned (`agents()` builds the registry once, under its own flag); the
// members guard themselves. Destroy only after every thread that uses a part
// (the agent service, the desktop core, a LAN side) has ended.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agents/agent_discovery.hpp"
#include "base/writer_first_mutex.hpp"
#include "agents/agent_manager.hpp"
#include "commands/approval_gate.hpp"
#include "commands/command_router.hpp"
#include "commands/command_store.hpp"
#include "commands/conversation_command_service.hpp"
#include "commands/conversation_store.hpp"
#include "commands/intake_log.hpp"
#include "commands/workdir_prefs.hpp"
#include "lan/pairing_store.hpp"
#include "protocol/desktop_event_bus.hpp"
#include "providers/model_provider_store.hpp"
#include "service/data_folder_lock.hpp"
#include "service/agent_service.hpp"
#include "session/session_manager.hpp"
#include "terminal/pty_manager.hpp"

namespace quorvane {

class ProcessCore {
 public:
  struct Options {
    /// The data folder every part keeps its files in; required.
    std::filesystem::path data_directory;
    /// How discovery finds one agent tool. Test seam.
    AgentDiscovery::Detector detector = &AgentDiscovery::detect;
  };

  /// The real process's options: "~/.quorvane" of the current HOME, created
  /// with mode 0700 when missing (a failure only leaves it to the parts); an
  /// existing folder keeps its mode until this process owns it.
  static Options standard_options();

  /// Builds every part but the agent registry, loading their files.
  /// `held_lock`, when given and held, is the folder's lock this process
  /// took already: the core owns the folder with it, never letting go of it
  /// in between. Otherwise the core takes the lock itself.
  explicit ProcessCore(Options options, std::shared_ptr<DataFolderLock> held_lock = nullptr);
  ~ProcessCore();
  ProcessCore(const ProcessCore&) = delete;
  ProcessCore& operator=(const ProcessCore&) = delete;

  const std::filesystem::path& data_directory() const { return directory_; }
  /// Whether this process may not own the data folder (another one owns it,
  /// it could not be locked, or the folder it held was removed or replaced):
  /// this one writes nothing there.
  bool folder_owned_elsewhere() const;
  /// Empty when this process may own the folder; else "Quorvane agent is
  /// already running." with the owner's process id when known (or why the
  /// folder could not be locked). An owner that is a service which has
  /// ended or is ending is never named: the refusal then says the folder is
  /// still held by what it left behind. Nor is a `start` command that holds
  /// the folder only while it hands it to its service, or that service
  /// before it has recorded itself (`folder_hold::held_for_hand_over`): the
  /// refusal then names no process. Any thread.
  std::string refusal() const;
  /// The process that owns the folder while another one does, as `refusal()`
  /// names it; empty when this process owns it, the system does not tell,
  /// or `refusal()` names no process.
  std::optional<pid_t> folder_owner() const;
  /// The folder's lock as it is now (replaced when `take_folder` succeeds).
  const DataFolderLock& folder_lock() const;
  /// Beside another owner: tries the folder's lock again; when it is free,
  /// takes it and builds the folder's parts as an owner (see above). A
  /// folder that has gone is made anew only once the process that held it
  /// has ended. True when this process owns the folder afterwards (also when
  /// it already did); false after this process lost its own folder. Holds
  /// `parts_guard()` alone while it locks and rebuilds. Any thread, never one
  /// that holds the guard.
  bool take_folder();
  /// Held shared by callers that use the folder's parts while `take_folder`
  /// may rebuild them (the desktop's calls into its surface).
  WriterFirstMutex& parts_guard() { return parts_mu_; }
  DesktopEventBus& events() { return events_; }
  PTYManager& ptys() { return ptys_; }
  AgentDiscovery& discovery() { return discovery_; }
  IntakeLog& intake_log() { return *intake_log_; }
  CommandStore& commands() { return *commands_; }
  ConversationStore& conversations() { return *conversations_; }
  ApprovalGate& approvals() { return *approvals_; }
  WorkdirPrefs& workdirs() { return *workdirs_; }
  PairingStore& pairing() { return *pairing_; }
  ModelProviderStore& model_providers() { return model_providers_; }
  SessionManager& sessions() { return sessions_; }
  /// The agent registry, built (with its first agent scan, on the calling
  /// thread) on the first call.
  AgentManager& agents();
  CommandRouter& router() { return router_; }
  ConversationCommandService& command_service() { return command_service_; }

  /// The conversation command service's dependencies over this graph,
  /// posting on `events()`. `default_agent_id` and `terminal_state` ask the
  /// registry; callers may replace any of them.
  ConversationCommandService::Dependencies command_service_dependencies();

  /// An agent service's options over this graph: its session manager, and
  /// plain sends through the command router's queue, so that a send never
  /// overlaps the router's other work. No LAN side.
  AgentService::Options service_options();

 private:
  /// The command runner's ties to the registry (default agent, model,
  /// headless agents, the terminal going idle).
  CommandRunner::Options runner_options();
  /// The conversation store's options over the current intake log and commands.
  ConversationStore::Options conversation_options();
  /// Builds the folder's parts (in dependency order) for the holder of `lock`.
  void build_folder_parts(const DataFolderLock& lock);
  /// Destroys them (in the reverse order).
  void drop_folder_parts();
  /// Whether the folder this process locked is no longer the one its path
  /// names; once found, for good. Requires `lock_mu_`.
  bool lost_locked() const;
  /// The refusal of a process that lost its folder.
  std::string lost_refusal() const;
  /// Whether `owner`, seen holding the folder, is not to be named as its
  /// owner: it holds it only while a `start` hands the folder to its
  /// service, or it holds it no more.
  bool handed_over(pid_t owner) const;

  // In dependency order: each is built from the ones before it.
  const std::filesystem::path directory_;
  mutable std::mutex lock_mu_;                  // guards folder_lock_ (replaced by take_folder)
  std::shared_ptr<DataFolderLock> folder_lock_;
  std::shared_ptr<DataFolderLock> refused_lock_;  // the one folder_lock_ replaced
  std::unique_ptr<DataFolderLock> last_look_;     // the latest look that found another owner
  mutable bool lost_ = false;                     // the locked folder went away; guarded by lock_mu_
  std::string refusal_now_;                       // the latest look's refusal, when it differs
  std::optional<pid_t> owner_now_;                // the owner that refusal names
  std::mutex take_mu_;                          // one take_folder at a time
  WriterFirstMutex parts_mu_;
  DesktopEventBus events_;
  PTYManager ptys_;
  AgentDiscovery discovery_;
  // The folder's parts: rebuilt in place when the folder is taken later.
  std::optional<IntakeLog> intake_log_;
  std::optional<CommandStore> commands_;
  std::optional<ConversationStore> conversations_;
  std::optional<ApprovalGate> approvals_;
  std::optional<WorkdirPrefs> workdirs_;
  std::optional<PairingStore> pairing_;
  ModelProviderStore model_providers_;
  SessionManager sessions_;
  std::once_flag agents_built_;
  std::unique_ptr<AgentManager> agents_;  // set once, under agents_built_
  CommandRouter router_;
  ConversationCommandService command_service_;
};

}  // namespace quorvane
