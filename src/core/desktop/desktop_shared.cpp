// The desktop core and command surface of the real process, wired to the
// process-wide stores, the real LAN address and the real agent service. The
// desktop's main builds both from these and owns them.
#include <atomic>

#include "agents/agent_discovery.hpp"
#include "agents/agent_manager.hpp"
#include "commands/command_router.hpp"
#include "commands/approval_gate.hpp"
#include "commands/conversation_store.hpp"
#include "commands/workdir_prefs.hpp"
#include "desktop/advertising_flag_lan_side.hpp"
#include "desktop/desktop_commands.hpp"
#include "desktop/desktop_core.hpp"
#include "providers/model_provider_store.hpp"
#include "lan/device_identity.hpp"
#include "lan/host_names.hpp"
#include "lan/lan_address.hpp"
#include "lan/pairing_store.hpp"
#include "service/system_lan_side.hpp"
#include "session/session_manager.hpp"

namespace quorvane {

namespace {

// Core, command services and status sources all get this one function, so they share the same
// discovery instance and its cache.
std::vector<DetectedAgent> discover_cached() { return AgentDiscovery::shared().discover(false); }

/// True while the in-process service advertises over Bonjour.
const std::shared_ptr<std::atomic<bool>>& advertising() {
  // The flag is allocated once and deliberately not freed: with no destructor at process exit, a
  // thread that still reads it during shutdown finds it alive. The static initializer runs once
  // even when several threads arrive together.
  static const auto* flag = new std::shared_ptr<std::atomic<bool>>(std::make_shared<std::atomic<bool>>(false));
  return *flag;
}


}  // namespace

// The singletons are handed over as raw pointers or reached inside lambdas, so the core owns none
// of them.
DesktopCore::Dependencies process_desktop_core_dependencies() {
  DesktopCore::Dependencies d;
  d.data_directory = SessionManager::shared().directory();
  d.lan = std::make_shared<RealLANAddressProvider>();
  std::filesystem::path dir = d.data_directory;
  // The folder is captured by value because `d` is a local that is returned; a reference into it
  // would dangle. The identity is looked up at each call, not here.
  d.device_id = [dir] { return DeviceIdentity::load_or_create(dir).device_id; };
  d.device_name = [] { return host_names::device_name(); };
  d.discover_agents = &discover_cached;
  d.active_agent_id = [] { return AgentManager::shared().active_agent_id(); };
  d.default_agent = &AgentManager::shared().defaultAgentID;
  // A factory, not a finished value: each call builds new options with a new LAN side, but every
  // side gets the same `advertising()` flag. That shared flag is the link to `mdns_running` in
  // `process_desktop_services`.
  d.service_options = [] {
    AgentService::Options o;
    o.lan = std::make_shared<AdvertisingFlagLanSide>(make_system_lan_side(), advertising());
    return o;
  };
  d.pairing = &PairingStore::shared();
  return d;
}

// Only the address of `core` is kept, so the core must outlive whatever is built from the result.
DesktopCommands::Services process_desktop_services(DesktopCore& core) {
  DesktopCommands::Services s;
  s.model_providers = &ModelProviderStore::shared();
  s.conversations = &ConversationStore::shared();
  s.approvals = &ApprovalGate::shared();
  s.workdirs = &WorkdirPrefs::shared();
  s.lan = std::make_shared<RealLANAddressProvider>();
  s.data_directory = SessionManager::shared().directory();
  s.core = &core;
  s.pairing = &PairingStore::shared();
  s.discover_agents = &discover_cached;
  // Reads the flag given to the LAN side in `service_options`, so the status can report
  // advertising without holding a reference to the service.
  s.mdns_running = [] { return advertising()->load(std::memory_order_acquire); };
  std::filesystem::path dir = s.data_directory;
  s.status_sources.discover_agents = &discover_cached;
  s.status_sources.default_agent_id = [] { return AgentManager::shared().default_agent_id(); };
  s.status_sources.agent_name = [](const std::string& id) { return AgentManager::agent_name(id); };
  s.status_sources.session_status = [] { return SessionManager::shared().current_status(); };
  s.status_sources.host_name = [] { return host_names::device_name(); };
  s.status_sources.device_id = [dir] { return DeviceIdentity::load_or_create(dir).device_id; };
  s.status_sources.active_conversation = [] { return ConversationStore::shared().active_conversation(); };
  // Copies the function set just above, so the agent list and the status snapshot mark the default
  // agent from the same source. It must come after that assignment, or an empty function would be
  // copied.
  s.default_agent_id = s.status_sources.default_agent_id;
  s.agents = &AgentManager::shared();
  s.router = &CommandRouter::shared();
  s.command_service = &ConversationCommandService::shared();
  return s;
}

}  // namespace quorvane
