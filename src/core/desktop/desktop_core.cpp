#include "desktop/desktop_core.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/main_executor.hpp"
#include "base/serial_queue.hpp"
#include "base/timings.hpp"
#include "desktop/pairing_url.hpp"
#include "desktop/status_probe.hpp"
#include "protocol/agent_request.hpp"
#include "lan/lan_address.hpp"
#include "lan/pairing_store.hpp"
#include "service/unix_socket.hpp"

namespace quorvane {

namespace {

constexpr int kFastTicks = 25;

/// A flag a thread raises when it ends, with a bounded wait for it.
struct DoneFlag {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;  // guarded by mu

  void raise() {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
    cv.notify_all();
  }
  bool wait_for(Millis limit) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, limit, [this] { return done; });
  }
  bool is_raised() {
    std::lock_guard<std::mutex> lock(mu);
    return done;
  }
};

}  // namespace

/// One probe's result as the poll thread hands it to the main executor.
struct DesktopCore::Probe {
  std::uint64_t seq = 0;
  StatusProbeOutcome outcome;
  RuntimeState state = RuntimeState::starting;  ///< the state after this probe
  std::vector<DetectedAgent> agents;            ///< read after an online reply
  std::string active_agent;                     ///< read after an online reply
};

/// The poll thread of one start: owns its tick counter and its view of the
/// runtime state; `cancel` ends it (and abandons a request in flight).
struct DesktopCore::Poller {
  std::atomic<bool> cancel{false};  // set once by stop(); read by the poll thread and libcurl
  std::mutex mu;
  std::condition_variable cv;
  std::thread thread;

  /// Waits `interval`; false when cancelled first.
  bool wait(Millis interval) {
    std::unique_lock<std::mutex> lock(mu);
    return !cv.wait_for(lock, interval, [this] { return cancel.load(); });
  }
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu);
      cancel.store(true);
    }
    cv.notify_all();
    if (thread.joinable()) thread.join();
  }
};

/// The thread that runs the in-process agent service.
struct DesktopCore::AgentThread {
  std::shared_ptr<AgentService> service;
  // Set by the host before it sends its own stop request, so the service's
  // stop callback does not ask the desktop to quit; read on the service thread.
  std::shared_ptr<std::atomic<bool>> host_stopping = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<DoneFlag> done = std::make_shared<DoneFlag>();
  std::thread thread;
};

DesktopCore::DesktopCore(Dependencies deps) : deps_(std::move(deps)) {
  if (deps_.active_agent_id) activeAgentID.set(deps_.active_agent_id());
  std::weak_ptr<DesktopCore*> weak = self_;
  if (deps_.default_agent != nullptr) {
    default_agent_subscription_ = deps_.default_agent->subscribe([weak](const std::string& id) {
      post_to_main([weak, id] {
        if (auto self = weak.lock()) (*self)->activeAgentID.set(id);
      });
    });
  }
}

DesktopCore::~DesktopCore() {
  default_agent_subscription_.reset();
  if (has_started_ || poller_ || agent_thread_) {
    generation_->fetch_add(1);
    if (poller_) poller_->stop();
    poller_.reset();
    if (agent_thread_) stop_agent_thread();
  }
  self_.reset();
}

void DesktopCore::start() {
  if (has_started_) return;
  has_started_ = true;

  if (std::string refused = folder_refusal(); !refused.empty()) {
    // Another process owns the folder and serves from it: nothing here may
    // write there, and its service is not this window's to show or run.
    deviceId.set(deps_.device_id ? deps_.device_id() : std::string());
    deviceName.set(deps_.device_name ? deps_.device_name() : std::string());
    if (deps_.discover_agents) agents.set(deps_.discover_agents());
    if ((deps_.folder_held_by_ended_service && deps_.folder_held_by_ended_service()) ||
        (deps_.folder_held_for_hand_over && deps_.folder_held_for_hand_over())) {
      // A service that has ended still holds it while it ends, or a `start`
      // holds it while it hands it to its service: this start waits for it.
      runtimeState.set(RuntimeState::starting);
      isRunning.set(false);
      sessionStatus.set("starting");
      watch_folder(true);
      return;
    }
    show_beside_owner(refused, deps_.folder_owner ? deps_.folder_owner() : std::nullopt);
    watch_folder(false);
    return;
  }
  start_owned();
}

void DesktopCore::show_beside_owner(const std::string& note, std::optional<std::int64_t> owner) {
  serviceOwner.set(owner);
  serviceNote.set(note);
  runtimeState.set(RuntimeState::offline);
  isRunning.set(false);
  sessionStatus.set("offline");
}

void DesktopCore::watch_folder(bool waiting_out) {
  if (!deps_.take_folder) {
    if (waiting_out) show_beside_owner(folder_refusal(), deps_.folder_owner ? deps_.folder_owner() : std::nullopt);
    return;
  }
  std::uint64_t generation = generation_->fetch_add(1) + 1;
  auto poller = std::make_shared<Poller>();
  poller_ = poller;
  std::weak_ptr<DesktopCore*> weak = self_;
  auto take = deps_.take_folder;
  auto refusal = deps_.folder_refusal;
  auto owner_of = deps_.folder_owner;
  auto ended_holder = deps_.folder_held_by_ended_service;
  auto handing_holder = deps_.folder_held_for_hand_over;
  poller->thread = std::thread([poller, weak, generation, take, refusal, owner_of, ended_holder, handing_holder,
                                waiting_out] {
    set_current_thread_name("Quorvane folder watch");
    try {
      // An ended service, or a `start` handing the folder to its service,
      // is waited out within the limit every start gives it, looked at as
      // often as a start looks; past it, or once another process holds the
      // folder (the service it was handed to, among others), the window
      // shows that it is beside it.
      bool waiting = waiting_out;
      const auto wait_until = std::chrono::steady_clock::now() + timings().ended_service_hold;
      auto still_waited_for = [&] {
        return (ended_holder && ended_holder()) || (handing_holder && handing_holder());
      };
      while (poller->wait(waiting ? timings().cli_poll : timings().status_probe)) {
        if (take()) {
          post_to_main([weak, generation] {
            auto self = weak.lock();
            if (!self || generation != (*self)->generation_->load()) return;
            DesktopCore& core = **self;
            // This thread has ended its work; the owner's start follows.
            if (core.poller_) core.poller_->stop();
            core.poller_.reset();
            core.serviceNote.set("");
            core.serviceOwner.set(std::nullopt);
            core.start_owned();
          });
          return;
        }
        if (waiting) {
          if (std::chrono::steady_clock::now() < wait_until && still_waited_for()) continue;
          waiting = false;
          std::string note = refusal ? refusal() : std::string();
          std::optional<std::int64_t> owner = owner_of ? owner_of() : std::nullopt;
          post_to_main([weak, generation, note, owner] {
            auto self = weak.lock();
            if (!self || generation != (*self)->generation_->load()) return;
            (*self)->show_beside_owner(note, owner);
          });
          continue;
        }
        // Still owned elsewhere, perhaps by another process by now.
        std::string note = refusal ? refusal() : std::string();
        std::optional<std::int64_t> owner = owner_of ? owner_of() : std::nullopt;
        post_to_main([weak, generation, note, owner] {
          auto self = weak.lock();
          if (!self || generation != (*self)->generation_->load() || note.empty()) return;
          (*self)->serviceOwner.set(owner);
          (*self)->serviceNote.set(note);
        });
      }
    } catch (const std::exception& e) {
      log::error("desktop", std::string("data folder watch ended: ") + e.what());
    } catch (...) {
      log::error("desktop", "data folder watch ended");
    }
  });
}

void DesktopCore::start_owned() {
  // Everything below reads or writes in the data folder: it exists first.
  if (!deps_.data_directory.empty()) {
    if (Status made = files::make_directory(deps_.data_directory, 0700); !made) {
      log::warning("desktop", made.message());
    }
  }
  deviceId.set(deps_.device_id ? deps_.device_id() : std::string());
  deviceName.set(deps_.device_name ? deps_.device_name() : std::string());
  if (deps_.lan) {
    if (std::optional<LANInfo> info = deps_.lan->primary_lan()) lanIP.set(info->ip);
  }
  if (deps_.discover_agents) agents.set(deps_.discover_agents());

  start_agent_thread();

  runtimeState.set(RuntimeState::starting);
  isRunning.set(false);
  sessionStatus.set("starting");

  // Polling: one probe now, 0.2 s ticks while starting (25 at most), then
  // 2.0 s ticks in every state until stop().
  std::uint64_t generation = generation_->fetch_add(1) + 1;
  last_applied_probe_ = 0;
  auto poller = std::make_shared<Poller>();
  poller_ = poller;
  std::weak_ptr<DesktopCore*> weak = self_;
  std::shared_ptr<const LANAddressProvider> lan = deps_.lan;
  std::function<std::optional<std::string>()> lan_ip = [lan]() -> std::optional<std::string> {
    if (!lan) return std::nullopt;
    std::optional<LANInfo> info = lan->primary_lan();
    return info ? std::optional<std::string>(info->ip) : std::nullopt;
  };
  std::filesystem::path session_file = deps_.data_directory / "session.json";
  auto discover = deps_.discover_agents;
  auto active = deps_.active_agent_id;
  auto count = probe_count_;
  auto refusal = deps_.folder_refusal;

  poller->thread = std::thread([poller, weak, generation, lan_ip, session_file, discover, active, count, refusal] {
    set_current_thread_name("Quorvane status poll");
    try {
      RuntimeState state = RuntimeState::starting;
      std::uint64_t seq = 0;
      auto run_probe = [&]() -> bool {
        // The folder this process owned may have been removed or replaced
        // under it: then it owns nothing there, and polling ends.
        if (std::string note = refusal ? refusal() : std::string(); !note.empty()) {
          post_to_main([weak, generation, note] {
            if (auto self = weak.lock()) (*self)->lose_folder(generation, note);
          });
          return false;
        }
        count->fetch_add(1);
        Probe probe;
        probe.seq = ++seq;
        probe.outcome = probe_service_status(lan_ip, session_file, &poller->cancel);
        if (poller->cancel.load()) return false;
        state = runtime_state_after_probe(state, probe.outcome.kind);
        probe.state = state;
        if (probe.outcome.kind == StatusProbeOutcome::Kind::online) {
          if (discover) probe.agents = discover();
          if (active) probe.active_agent = active();
        }
        post_to_main([weak, generation, probe = std::move(probe)] {
          if (auto self = weak.lock()) (*self)->apply(generation, probe);
        });
        return true;
      };
      if (!run_probe()) return;
      int ticks = 0;
      for (;;) {
        bool fast = state == RuntimeState::starting && ticks < kFastTicks;
        if (!poller->wait(fast ? timings().status_probe_fast : timings().status_probe)) return;
        if (fast) ++ticks;
        if (!run_probe()) return;
      }
    } catch (const std::exception& e) {
      log::error("desktop", std::string("status polling ended: ") + e.what());
    } catch (...) {
      log::error("desktop", "status polling ended");
    }
  });
}

void DesktopCore::apply(std::uint64_t generation, const Probe& probe) {
  if (generation != generation_->load()) return;  // a probe of an earlier start
  if (probe.seq <= last_applied_probe_) return;    // a newer outcome is already shown
  last_applied_probe_ = probe.seq;

  using Kind = StatusProbeOutcome::Kind;
  const StatusProbeOutcome& o = probe.outcome;
  if (o.kind == Kind::no_lan) {
    runtimeState.set(RuntimeState::offline);
    isRunning.set(false);
    sessionStatus.set("offline");
    return;
  }
  lanIP.set(o.lan_ip);
  httpPort.set(o.port);
  switch (o.kind) {
    case Kind::bad_url:
      runtimeState.set(RuntimeState::offline);
      isRunning.set(false);
      break;
    case Kind::online:
      runtimeState.set(RuntimeState::online);
      isRunning.set(true);
      sessionStatus.set("online");
      if (deps_.discover_agents) agents.set(probe.agents);
      if (deps_.active_agent_id) activeAgentID.set(probe.active_agent);
      break;
    case Kind::failed:
      if (probe.state == RuntimeState::starting) {
        sessionStatus.set("starting");
      } else {
        runtimeState.set(RuntimeState::offline);
        isRunning.set(false);
        sessionStatus.set("offline");
      }
      break;
    case Kind::no_lan:
      break;
  }
}

void DesktopCore::lose_folder(std::uint64_t generation, const std::string& note) {
  if (generation != generation_->load()) return;
  // Its service stops on its own too, writing nothing more in the folder;
  // asked here as well, it stops at once.
  if (agent_thread_) agent_thread_->service->request_stop();
  serviceOwner.set(std::nullopt);
  serviceNote.set(note);
  runtimeState.set(RuntimeState::offline);
  isRunning.set(false);
  sessionStatus.set("offline");
}

void DesktopCore::stop() {
  generation_->fetch_add(1);  // outcomes still on their way are dropped
  has_started_ = false;
  if (poller_) poller_->stop();
  poller_.reset();

  if (agent_thread_ && !agent_thread_->done->is_raised()) {
    // Our own service stops directly: at once, whatever request it is busy with.
    stop_agent_thread();
  } else if (folder_refusal().empty()) {
    // No service of ours runs (never started, or it ended): ask whoever
    // serves on the socket to stop. Beside another owner of the data folder
    // nothing is asked: that service was started elsewhere, and closing this
    // window must not end it or what it is running.
    std::string payload = json::dump(AgentRequest{"stop", std::nullopt}.to_json());
    unix_socket::request((deps_.data_directory / "agent.sock").string(), payload, timings().stop_request);
    stop_agent_thread();
  }

  runtimeState.set(RuntimeState::idle);
  isRunning.set(false);
  sessionStatus.set("");
}

void DesktopCore::start_agent_thread() {
  if (!deps_.service_options) return;
  AgentService::Options options = deps_.service_options();
  options.in_process = true;
  auto t = std::make_unique<AgentThread>();
  // The service calls this on its thread when a "stop" arrives; a stop that
  // is not the host's own asks the desktop to quit.
  std::weak_ptr<DesktopCore*> weak = self_;
  options.on_stop_requested = [weak, host_stopping = t->host_stopping] {
    if (host_stopping->load()) return;
    post_to_main([weak] {
      auto self = weak.lock();
      if (self && (*self)->deps_.on_quit_requested) (*self)->deps_.on_quit_requested();
    });
  };
  t->service = std::make_shared<AgentService>(std::move(options));
  t->thread = std::thread([service = t->service, done = t->done] {
    set_current_thread_name("Quorvane Desktop Agent");
    try {
      service->run();
    } catch (const std::exception& e) {
      log::error("desktop", std::string("agent service ended: ") + e.what());
    } catch (...) {
      log::error("desktop", "agent service ended");
    }
    done->raise();
  });
  agent_thread_ = std::move(t);
}

void DesktopCore::stop_agent_thread() {
  if (!agent_thread_) return;
  std::unique_ptr<AgentThread> t = std::move(agent_thread_);
  // The host's own stop: the service's stop callback must not ask the
  // desktop to quit.
  t->host_stopping->store(true);
  // The service gives up whatever it waits on, so its thread ends within the
  // limit. It is joined in every case: a thread left running could reach
  // objects the process is destroying.
  t->service->request_stop();
  if (!t->done->wait_for(timings().agent_thread_join)) {
    log::error("desktop", "the agent service did not end within its stop limit; still waiting for it");
  }
  t->thread.join();
}

void DesktopCore::publish_pairing(const std::string& code) {
  pairingCode.set(code);
  pairingCodeExpiresAt.set(deps_.pairing != nullptr ? deps_.pairing->pairing_code_expiry() : std::nullopt);
}

void DesktopCore::reveal_pairing_code() {
  // Pairing is the owner's: its store's file is in the folder.
  if (deps_.pairing == nullptr || !folder_refusal().empty()) return;
  publish_pairing(deps_.pairing->issue_pairing_code());
}

void DesktopCore::regenerate_pairing_code() {
  if (deps_.pairing == nullptr || !folder_refusal().empty()) return;
  publish_pairing(deps_.pairing->regenerate_pairing_code());
}

std::optional<std::string> DesktopCore::pairing_url(const std::optional<std::string>& code) {
  if (deps_.lan) {
    if (std::optional<LANInfo> info = deps_.lan->primary_lan()) lanIP.set(info->ip);
  }
  std::optional<std::string> ip = lanIP.get();
  std::optional<std::uint16_t> port = httpPort.get();
  if (!ip || !port) return std::nullopt;
  return build_pairing_url(PairingURLParts{*ip, *port, deviceId.get(), deviceName.get(), code});
}

}  // namespace quorvane
