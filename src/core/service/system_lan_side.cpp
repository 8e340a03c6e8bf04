/*
 * Brings up the agent service's LAN side over one `ProcessCore`, building nothing until the
 * service calls `start`. That call wires the core's stores and sessions into an HTTP API, a
 * command service and an advertiser, then hands them to a `LanStartup`, which runs the server.
 * Requests then come back through the handlers given to it and reach the API, which works on the
 * core's own objects. The two stop hooks are passed on to the same `LanStartup` and do nothing if
 * `start` never ran.
 */
#include "service/system_lan_side.hpp"

#include <unistd.h>

#include "agents/agent_manager.hpp"
#include "base/files.hpp"
#include "base/required.hpp"
#include "mdns/avahi_publisher.hpp"
#include "mdns/bonjour_advertiser.hpp"
#include "lan/host_names.hpp"
#include "lan/lan_api.hpp"
#include "lan/lan_router.hpp"
#include "service/lan_startup.hpp"
#include "lan/pairing_store.hpp"
#include "lan/protocol_state_service.hpp"
#include "service/process_core.hpp"

namespace quorvane {

namespace {

// Writes the line and its newline in one call, past stdio's buffer, so it shows at once even when
// standard output is a pipe. A failed or short write is dropped.
void print_to_stdout(const std::string& line) {
  std::string out = line + "\n";
  ssize_t ignored = ::write(STDOUT_FILENO, out.data(), out.size());
  (void)ignored;
}

/// The parts of a running LAN side, in the order they depend on each other.
struct Parts {
  // The lambdas made here capture `this`, so the object must stay at one address; its holder keeps
  // it in a `unique_ptr`. The two helper calls in the initializer list run before the later
  // members exist and may directly use only those declared above the member being built.
  Parts(ProcessCore& core, SystemLanOptions& o)
      : core_(core),
        sessions_(core.sessions()),
        agents_(core.agents()),
        lan_provider_(o.lan_provider ? o.lan_provider : std::make_shared<RealLANAddressProvider>()),
        print_(o.print ? o.print : print_to_stdout),
        advertiser_(o.publisher ? o.publisher : std::make_shared<AvahiPublisher>(),
                    [this] { return agents_.default_agent_id(); }, print_),
        command_service_(command_service_dependencies()),
        api_(core.pairing(), api_services()) {
    LanApiDependencies deps;
    deps.conversations = &core.conversations();
    deps.commands = &core.commands();
    deps.approvals = &core.approvals();
    deps.workdirs = &core.workdirs();
    deps.discovery = &core.discovery();
    deps.start_session = [this] { return sessions_.start_session(); };
    deps.stop_session = [this] { return sessions_.stop_session(); };
    deps.post_event = [&events = core.events()](DesktopEvent event, DesktopEventPayload payload) {
      events.post(event, std::move(payload));
    };
    deps.registry = lan_agent_registry(agents_);
    deps.command_service = &command_service_;
    // Routes are registered before `start` can open the server, so no request meets a half-filled
    // API.
    register_lan_api_routes(api_, std::move(deps));
    register_protocol_state_route(
        api_, std::make_shared<ProtocolStateService>(system_protocol_state_sources(
                  sessions_, core.commands(), core.discovery(), [this] { return agents_.default_agent_id(); },
                  [this](const std::string& id) { return agents_.default_model(id); })));

    LanStartup::Dependencies d;
    d.lan_provider = lan_provider_.get();
    d.handler = [this](const HTTPRequest& r) { return api_.handle(r); };
    d.head_check = [this](const HTTPRequest& head, std::int64_t length) { return api_.screen(head, length); };
    d.fast_route = [](const HTTPRequest& head) { return HTTPAPI::is_fast(head); };
    d.trusted = [this](const HTTPRequest& head) { return api_.shows_valid_token(head); };
    d.device_identity = [this] { return device_identity(); };
    d.device_name = [] { return host_names::device_name(); };
    d.advertiser = &advertiser_;
    d.print = print_;
    d.server_options = o.server_options;
    startup_ = std::make_unique<LanStartup>(std::move(d));
  }

  /// The core's stores and router with this side's registry.
  ConversationCommandService::Dependencies command_service_dependencies() {
    // Only the registry lookups are replaced; `submit` stays the core's, so a message from the LAN
    // joins the same command runner as one from elsewhere.
    ConversationCommandService::Dependencies d = core_.command_service_dependencies();
    d.default_agent_id = [this] { return agents_.default_agent_id(); };
    d.terminal_state = [this](const std::string& id) { return agents_.terminal_state(id); };
    return d;
  }

  LanApiServices api_services() {
    LanApiServices s;
    s.current_status = [this] { return sessions_.current_status(); };
    s.default_agent_id = [this] { return agents_.default_agent_id(); };
    s.agent_name = [](const std::string& id) { return AgentManager::agent_name(id); };
    s.registered_agents = [this] {
      std::vector<LanAgentEntry> out;
      for (const AgentInfo& a : agents_.registered_agents()) {
        out.push_back({a.id, a.name, std::string(raw_value(a.status))});
      }
      return out;
    };
    s.device_name = [] { return host_names::device_name(); };
    s.device_identity = [this] { return device_identity(); };
    // Asked anew on each call, since the core can lose or take its folder while the LAN side runs.
    s.folder_refusal = [this] { return core_.refusal(); };
    return s;
  }

  /// The folder's identity: made on first use by its owner; a process that
  /// no longer owns the folder only reads it (it makes no file, nor the
  /// folder, where another process may own what the path names now).
  DeviceIdentity device_identity() const {
    // Ownership is checked on every call. Without it, a missing `device.json` or one that does not
    // decode gives a default-constructed identity, not an error.
    if (!core_.folder_owned_elsewhere()) return DeviceIdentity::load_or_create(sessions_.directory());
    std::optional<std::string> bytes = files::read_if_exists(sessions_.directory() / "device.json");
    std::optional<DeviceIdentity> identity = bytes ? DeviceIdentity::decode(*bytes) : std::nullopt;
    return identity.value_or(DeviceIdentity{});
  }

  // Order matters: `startup_` comes last and so is destroyed first, while the advertiser, the
  // address provider and the API it points to still exist.
  ProcessCore& core_;
  SessionManager& sessions_;
  AgentManager& agents_;
  std::shared_ptr<const LANAddressProvider> lan_provider_;
  std::function<void(const std::string&)> print_;
  BonjourAdvertiser advertiser_;
  ConversationCommandService command_service_;
  HTTPAPI api_;
  std::unique_ptr<LanStartup> startup_;
};

/// Builds its parts when the service brings the LAN side up, so that the
/// registry's first agent scan runs only after the OpenCode session runs.
class SystemLanSide final : public ServiceLanSide {
 public:
  // `core_` is declared before `options_`, so `o.core` is read before `o` is moved from.
  explicit SystemLanSide(SystemLanOptions o)
      : core_(required(o.core, "the system LAN side's core")), options_(std::move(o)) {}

  void start(SessionInfo& record, const std::function<void(const SessionInfo&)>& save) override {
    // A second call does nothing, even if the first could not bring the server up, because
    // `parts_` is kept once built.
    if (parts_) return;
    parts_ = std::make_unique<Parts>(core_, options_);
    parts_->startup_->start(record, save);
  }
  void stop_advertising() override {
    if (parts_) parts_->startup_->stop_advertising();
  }
  // `parts_` is not reset here, so the objects the handlers refer to live until this side is
  // destroyed.
  void stop_listener() override {
    if (parts_) parts_->startup_->stop_listener();
  }

 private:
  ProcessCore& core_;
  SystemLanOptions options_;
  std::unique_ptr<Parts> parts_;
};

}  // namespace

// The result keeps a reference to the core, which must outlive it.
std::shared_ptr<ServiceLanSide> make_system_lan_side(SystemLanOptions options) {
  return std::make_shared<SystemLanSide>(std::move(options));
}

}  // namespace quorvane
