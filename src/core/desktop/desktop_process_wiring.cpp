/*
 * Fills the two bundles from which the desktop core and its command surface are built, mostly with
 * lambdas that ask the `ProcessCore` again at each call, so answers follow a change of folder
 * ownership. The two sides also share one process-wide holder of the current mDNS publisher:
 * building the service options puts a new publisher in, and the surface's `mdns_running` reads it
 * back. Plain members such as the data directory are read once, while the bundle is built.
 */
#include "desktop/desktop_process_wiring.hpp"

#include <memory>
#include <mutex>

#include "base/files.hpp"
#include "lan/device_identity.hpp"
#include "lan/host_names.hpp"
#include "lan/lan_address.hpp"
#include "mdns/avahi_publisher.hpp"
#include "service/folder_hold.hpp"
#include "service/process_core.hpp"
#include "service/system_lan_side.hpp"

namespace quorvane {

namespace {

/// The mDNS publisher of the in-process service's LAN side. Each start of
/// the service gets a new one (so a start after the daemon came up tries
/// again); the status says the advertisement runs only while the current
/// one has it registered on the network. Guarded by its own lock.
class CurrentPublisher {
 public:
  // Replaces the held publisher and returns the same object for the service to use. The holder
  // drops its share of the previous one, which lives on only while someone else still holds it.
  std::shared_ptr<MdnsPublisher> renew() {
    // Constructed before the lock is taken, so the lock covers just the pointer swap.
    auto made = std::make_shared<AvahiPublisher>();
    std::lock_guard<std::mutex> lock(mu_);
    current_ = made;
    return made;
  }
  bool registered() const {
    std::shared_ptr<MdnsPublisher> now;
    {
      // Copying the pointer under the lock keeps the publisher alive if `renew` replaces it
      // meanwhile, and lets `registered()` run without holding up a start.
      std::lock_guard<std::mutex> lock(mu_);
      now = current_;
    }
    // Null until the first `renew`, which reads as not registered.
    return now && now->registered();
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<MdnsPublisher> current_;  // guarded by mu_
};

CurrentPublisher& current_publisher() {
  // Never deleted, so it stays usable while other static objects are destroyed at exit; the
  // language makes this first initialization thread-safe.
  static auto* current = new CurrentPublisher();
  return *current;
}

/// The device id of the folder: made on first use by its owner; beside
/// another owner only read (empty while there is none yet).
std::function<std::string()> device_id_of(const ProcessCore& process, std::filesystem::path dir) {
  // `dir` is copied because the function outlives this call. Ownership is asked on every call, so
  // the result can turn from empty into an id once this process takes the folder.
  return [&process, dir] {
    if (!process.folder_owned_elsewhere()) return DeviceIdentity::load_or_create(dir).device_id;
    std::optional<std::string> bytes = files::read_if_exists(dir / "device.json");
    // A missing file and one that does not decode both end as an empty id.
    std::optional<DeviceIdentity> identity = bytes ? DeviceIdentity::decode(*bytes) : std::nullopt;
    return identity ? identity->device_id : std::string();
  };
}

}  // namespace

DesktopCore::Dependencies process_desktop_core_dependencies(ProcessCore& process) {
  DesktopCore::Dependencies d;
  d.data_directory = process.sessions().directory();
  d.lan = std::make_shared<RealLANAddressProvider>();
  std::filesystem::path dir = d.data_directory;
  d.device_id = device_id_of(process, dir);
  d.folder_refusal = [&process] { return process.refusal(); };
  d.take_folder = [&process] {
    // Read before the attempt, so that the event marks only the change. Going from false to true
    // posts it; already owning (true, true) or being refused (false, false) posts nothing.
    const bool owned_before = !process.folder_owned_elsewhere();
    const bool owned = process.take_folder();
    // The stores were read again from the folder: every list refreshes.
    if (owned && !owned_before) process.events().post(DesktopEvent::conversationsChanged);
    return owned;
  };
  d.folder_owner = [&process]() -> std::optional<std::int64_t> {
    // Tests whether there is an owner at all, not the value of its pid, which is widened to 64
    // bits.
    if (const std::optional<pid_t> owner = process.folder_owner()) return *owner;
    return std::nullopt;
  };
  d.folder_held_by_ended_service = [&process] {
    return folder_hold::held_by_ended_service(process.data_directory(),
                                              (process.data_directory() / "agent.sock").string());
  };
  d.folder_held_for_hand_over = [&process] {
    return folder_hold::held_for_hand_over(process.data_directory(),
                                           (process.data_directory() / "agent.sock").string());
  };
  d.device_name = [] { return host_names::device_name(); };
  d.discover_agents = [&process] { return process.discovery().discover(false); };
  d.active_agent_id = [&process] { return process.agents().active_agent_id(); };
  d.default_agent = &process.agents().defaultAgentID;
  // Meant to run once per service start: each call swaps in a new publisher, and `mdns_running`
  // reports on that one from then on, not on the one an earlier call handed out.
  d.service_options = [&process] {
    AgentService::Options o = process.service_options();
    SystemLanOptions lan;
    lan.core = &process;
    lan.publisher = current_publisher().renew();
    o.lan = make_system_lan_side(std::move(lan));
    return o;
  };
  d.pairing = &process.pairing();
  return d;
}

DesktopCommands::Services process_desktop_services(ProcessCore& process, DesktopCore& core) {
  DesktopCommands::Services s;
  s.model_providers = &process.model_providers();
  s.conversations = &process.conversations();
  s.approvals = &process.approvals();
  s.workdirs = &process.workdirs();
  s.lan = std::make_shared<RealLANAddressProvider>();
  s.data_directory = process.sessions().directory();
  s.folder_refusal = [&process] { return process.refusal(); };
  s.parts_guard = &process.parts_guard();
  s.core = &core;
  s.pairing = &process.pairing();
  s.discover_agents = [&process] { return process.discovery().discover(false); };
  s.mdns_running = [] { return current_publisher().registered(); };
  std::filesystem::path dir = s.data_directory;
  // Copies the function, so `s.discover_agents` has to be set above; copying it earlier would
  // leave an empty function that throws when called. The same order holds for `default_agent_id`
  // below.
  s.status_sources.discover_agents = s.discover_agents;
  s.status_sources.default_agent_id = [&process] { return process.agents().default_agent_id(); };
  s.status_sources.agent_name = [](const std::string& id) { return AgentManager::agent_name(id); };
  s.status_sources.session_status = [&process] { return process.sessions().current_status(); };
  s.status_sources.host_name = [] { return host_names::device_name(); };
  s.status_sources.device_id = device_id_of(process, dir);
  s.status_sources.active_conversation = [&process] { return process.conversations().active_conversation(); };
  s.default_agent_id = s.status_sources.default_agent_id;
  s.agents = &process.agents();
  s.router = &process.router();
  s.command_service = &process.command_service();
  s.discovery = &process.discovery();
  s.events = &process.events();
  return s;
}

}  // namespace quorvane
