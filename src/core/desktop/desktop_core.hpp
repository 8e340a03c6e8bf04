// The desktop process's entry into the core. `start` runs the agent service
// in-process on the thread "Quorvane Desktop Agent" and follows its health
// through the service's own GET /api/status on the LAN address; `stop` stops
// the service and joins its thread, which ends within the service's stop
// limit; no thread of the core outlives `stop` or the destructor. What the core learns is published as observable values the
// user interface binds to: runtime state, LAN address and port, device name
// and id, detected agents, the active agent and the pairing code.
//
// Health polling: one probe at once, then every 0.2 s while the state is
// "starting" (at most 25 ticks), then every 2.0 s in every state until
// `stop`. Probes run one at a time on a poll thread of their own, never on
// the main thread; each outcome is applied on the main executor, and only
// when it belongs to the current start (a start/stop generation) and is
// newer than the last outcome applied, so a late probe never revives a
// stopped core.
//
// Threading: `start` and `stop` are called on the main thread (the main
// executor's thread in the desktop). The pairing members may be called from
// any thread: they change only published values and the pairing store, each
// thread-safe. The published values may be read and subscribed to from any
// thread and change on the main executor's thread (start/stop and pairing:
// on their caller's).
//
// Beside another process that owns the data folder (`folder_refusal` not
// empty) the core runs no service and no status polling: `start` publishes
// "offline" with that process named in `serviceNote`, reads the device id
// without making one, issues no pairing code, and writes nothing in the
// folder. It looks again every 2.0 s (`take_folder`, on a thread of its
// own): once that owner has ended and this process holds the folder, it
// starts as an owner does at launch (service, polling), and the window goes
// online; until then `serviceNote` names whichever process owns it. An owner
// that is a service which has ended, or is ending (killed, its last thread
// not yet gone), is waited out instead, as every start waits it out: the
// window shows "starting", nothing names it, and the folder is taken as
// soon as it lets go; only past that limit is the window shown beside it.
// So is a `start` command that holds the folder while it hands it to the
// service it launches (and that service until it has recorded itself): the
// window names the folder's holder only once it is the service that holds
// the folder.
//
// An owner whose folder is removed or replaced under it (the status poll
// finds `folder_refusal` no longer empty) owns nothing there any more: the
// window goes offline with the refusal in `serviceNote`, its service stops
// without writing there again, and polling ends.
//
// Ownership: whoever builds the core owns it (the desktop's main, with
// `process_desktop_core_dependencies`; a test, with its own); destroying it
// stops polling and the service thread as `stop` does.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agents/detected_agent.hpp"
#include "base/date.hpp"
#include "base/observable.hpp"
#include "desktop/runtime_state.hpp"
#include "service/agent_service.hpp"

namespace quorvane {

class LANAddressProvider;
class PairingStore;

class DesktopCore {
 public:
  struct Dependencies {
    /// The data folder holding "session.json" and "agent.sock".
    std::filesystem::path data_directory;
    /// The primary LAN address; null means no address at all.
    std::shared_ptr<const LANAddressProvider> lan;
    /// The persistent device id (loads or creates the identity).
    std::function<std::string()> device_id;
    /// The localized host name, else the host name.
    std::function<std::string()> device_name;
    /// The detected agent tools (cached discovery).
    std::function<std::vector<DetectedAgent>()> discover_agents;
    /// The agent registry's active agent id.
    std::function<std::string()> active_agent_id;
    /// The registry's published default agent, followed into `activeAgentID`;
    /// null: not followed. Must outlive the core.
    Observable<std::string>* default_agent = nullptr;
    /// Options of the in-process agent service (`in_process` and
    /// `on_stop_requested` are filled in here). Empty: no service thread.
    std::function<AgentService::Options()> service_options;
    /// Called on the main executor when the service received "stop" from
    /// someone else (the desktop then quits through its normal path).
    std::function<void()> on_quit_requested;
    /// The pairing store; must outlive the core.
    PairingStore* pairing = nullptr;
    /// Not empty while another process owns the data folder: the text that
    /// says so ("Quorvane agent is already running." and which process).
    /// Null: this process owns it. Any thread.
    std::function<std::string()> folder_refusal;
    /// Beside another owner: tries to take the folder (and make this
    /// process's parts an owner's); true once this process owns it. Called
    /// on the core's own thread, never the main thread. Null: never taken.
    std::function<bool()> take_folder;
    /// The process that owns the data folder, when another one does and the
    /// system tells which. Any thread.
    std::function<std::optional<std::int64_t>()> folder_owner;
    /// Whether the process that holds the data folder's lock is a service
    /// that has ended or is ending (killed, its last thread not yet gone):
    /// it is waited out as every start waits it out, never named. Any
    /// thread. Null: never.
    std::function<bool()> folder_held_by_ended_service;
    /// Whether the process that holds the data folder's lock is a `start`
    /// command handing it to the service it launches, or that service
    /// before it has recorded itself (`folder_hold::held_for_hand_over`):
    /// it is waited for as an ended service is, never named. Any thread.
    /// Null: never.
    std::function<bool()> folder_held_for_hand_over;
  };

  /// Follows the registry's published default agent; publishes the initial
  /// values (`activeAgentID` from `active_agent_id`).
  explicit DesktopCore(Dependencies deps);
  /// Stops polling and the service thread (as `stop`) when started.
  ~DesktopCore();
  DesktopCore(const DesktopCore&) = delete;
  DesktopCore& operator=(const DesktopCore&) = delete;

  /// Starts once (again after `stop`): loads the device id and name, the LAN
  /// address and the agents, starts the service thread, publishes
  /// "starting" and starts polling. A second call while started does nothing.
  void start();
  /// Ends polling, stops the in-process service directly and joins its
  /// thread (the service gives up whatever it is busy with, so this takes
  /// at most its stop limit), and publishes idle, false and "". Without a
  /// running service of its own (never started, or refused because another
  /// service owns the data folder) it sends {"cmd":"stop"} on "agent.sock"
  /// instead (5 s; the reply is ignored).
  void stop();

  /// Publishes the live pairing code (a new one when none is live) with its expiry.
  void reveal_pairing_code();
  /// Publishes a freshly drawn pairing code with its expiry.
  void regenerate_pairing_code();
  /// The pairing URL for `code` (left out when absent or empty), after
  /// refreshing `lanIP`; nothing before a LAN address and a port are known.
  std::optional<std::string> pairing_url(const std::optional<std::string>& code);

  /// Replaces the quit handler (see `Dependencies::on_quit_requested`); main thread.
  void set_on_quit_requested(std::function<void()> handler) { deps_.on_quit_requested = std::move(handler); }

  /// Test-only: probes run since construction.
  int probes_for_testing() const { return probe_count_->load(); }

  Observable<RuntimeState> runtimeState{RuntimeState::idle};
  Observable<bool> isRunning{false};
  Observable<std::optional<std::uint16_t>> httpPort;
  Observable<std::optional<std::string>> lanIP;
  Observable<std::string> deviceName;
  Observable<std::string> deviceId;
  Observable<std::vector<DetectedAgent>> agents;
  Observable<std::string> sessionStatus;
  Observable<std::string> activeAgentID;
  Observable<std::optional<std::string>> pairingCode;
  Observable<std::optional<Date>> pairingCodeExpiresAt;
  /// Why the service is not this process's to run; empty while it is.
  Observable<std::string> serviceNote;
  /// The process id of the data folder's owner, published with
  /// `serviceNote` when the system tells which process it is.
  Observable<std::optional<std::int64_t>> serviceOwner;

 private:
  struct Poller;
  struct AgentThread;
  struct Probe;

  /// The owner's start: service thread, "starting", status polling.
  void start_owned();
  /// Beside another owner: looks for the folder every 2.0 s until taken.
  /// Looks again at the folder's owner on a thread of its own until this
  /// process takes the folder. With `waiting_out`, the owner is an ended
  /// service: it is looked at often and named nowhere while it ends,
  /// within the limit every start waits for one.
  void watch_folder(bool waiting_out);
  /// Beside another owner: the window shows it offline with `note`.
  void show_beside_owner(const std::string& note, std::optional<std::int64_t> owner);
  /// The folder this process owned was removed or replaced (`note` says
  /// so): the window shows it offline with the note; its service stops.
  void lose_folder(std::uint64_t generation, const std::string& note);
  std::string folder_refusal() const { return deps_.folder_refusal ? deps_.folder_refusal() : std::string(); }
  void start_agent_thread();
  void stop_agent_thread();
  void apply(std::uint64_t generation, const Probe& probe);
  void publish_pairing(const std::string& code);

  Dependencies deps_;
  std::shared_ptr<std::atomic<int>> probe_count_ = std::make_shared<std::atomic<int>>(0);
  // Lifetime token for tasks posted to the main executor: they hold it weakly.
  std::shared_ptr<DesktopCore*> self_ = std::make_shared<DesktopCore*>(this);
  // The current start/stop generation; outcomes of another one are dropped.
  std::shared_ptr<std::atomic<std::uint64_t>> generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t last_applied_probe_ = 0;  // main thread only
  bool has_started_ = false;              // main thread only
  std::shared_ptr<Poller> poller_;        // main thread only
  std::unique_ptr<AgentThread> agent_thread_;  // main thread only
  Subscription default_agent_subscription_;
};

}  // namespace quorvane
