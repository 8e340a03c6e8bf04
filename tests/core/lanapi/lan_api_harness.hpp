// Test harness for the LAN API: the router with every handler installed,
// behind a real HTTP server on 127.0.0.1, over real stores in a temporary
// HOME, with a client that pairs through POST /api/pair and signs its
// requests as the companion app does.
//
// The agent registry is a small in-memory stand-in. Messages take the real
// road: the conversation command service, the command runner and the
// headless agents, run as stand-in tools (tests/fixtures/agents) that answer
// "Answer: " and the prompt. No OpenCode session runs, so an "opencode"
// conversation's message is refused as the runner refuses it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agents/agent_discovery.hpp"
#include "agents/agent_terminal_state.hpp"
#include "agents/headless_cli_agent.hpp"
#include "base/json.hpp"
#include "base/main_executor.hpp"
#include "base/random.hpp"
#include "commands/approval_gate.hpp"
#include "commands/command_router.hpp"
#include "commands/command_store.hpp"
#include "commands/conversation_command_service.hpp"
#include "commands/conversation_store.hpp"
#include "commands/workdir_prefs.hpp"
#include "core/agents/process_test_support.hpp"
#include "core/service/raw_http_client.hpp"
#include "core/service/request_signer.hpp"
#include "lan/http_server.hpp"
#include "lan/lan_api.hpp"
#include "lan/lan_router.hpp"
#include "lan/pairing_store.hpp"
#include "lan/service_clock.hpp"
#include "support/loopback_http_options.hpp"
#include "session/session_manager.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"
#include "support/test_paths.hpp"

namespace quorvane::test {

/// How a request is sent: no credentials, the bearer token only, or the
/// bearer token with a timestamp and a fresh nonce.
enum class Auth { none, bearer, signed_ };

struct Reply {
  int status = 0;
  std::string reason;
  std::string raw_body;
  Json body;
};

/// The agent registry: default agent, default models and providers, one
/// terminal per catalog agent. Installation is read from the discovery.
class FakeRegistry {
 public:
  explicit FakeRegistry(AgentDiscovery& discovery) : discovery_(discovery) {
    for (const AgentDefinition& def : AgentDiscovery::catalog()) {
      terminals_[def.id] = std::make_shared<AgentTerminalState>(def.id);
    }
  }

  LanAgentRegistry bind() {
    LanAgentRegistry r;
    r.default_agent_id = [this] {
      std::lock_guard lock(mu_);
      return default_agent_;
    };
    r.set_default_agent = [this](const std::string& id) -> std::optional<std::string> {
      if (AgentDiscovery::definition(id) == nullptr) return "Unknown agent: " + id;
      if (id != "opencode") {
        bool installed = false;
        for (const DetectedAgent& a : discovery_.discover(false)) installed |= a.id == id && a.installed;
        if (!installed) return "Agent " + id + " is not installed on this Mac.";
      }
      std::lock_guard lock(mu_);
      if (save_refusal_) return save_refusal_;
      default_agent_ = id;
      return std::nullopt;
    };
    r.switch_active_agent = [this](const std::string& id) -> std::optional<std::string> {
      std::lock_guard lock(mu_);
      if (save_refusal_) return save_refusal_;
      default_agent_ = id;
      switched_.push_back(id);
      return std::nullopt;
    };
    r.default_model = [this](const std::string& id) -> std::optional<std::string> {
      std::lock_guard lock(mu_);
      auto it = models_.find(id);
      return it == models_.end() ? std::nullopt : std::optional(it->second);
    };
    r.default_model_provider = [this](const std::string& id) -> std::optional<std::string> {
      std::lock_guard lock(mu_);
      auto it = providers_.find(id);
      return it == providers_.end() ? std::nullopt : std::optional(it->second);
    };
    r.set_default_model = [this](const std::optional<std::string>& model, const std::optional<std::string>& provider,
                                 const std::string& agent) -> std::optional<std::string> {
      std::lock_guard lock(mu_);
      if (save_refusal_) return save_refusal_;
      providers_.erase(agent);
      if (!model) {
        models_.erase(agent);
        return std::nullopt;
      }
      models_[agent] = *model;
      if (provider && !provider->empty()) providers_[agent] = *provider;
      return std::nullopt;
    };
    r.runs_headless = [](const std::string& id) { return id == "claude-code" || id == "codex" || id == "pi"; };
    r.terminal_state = [this](const std::string& id) -> std::shared_ptr<AgentTerminalState> {
      std::lock_guard lock(mu_);
      if (no_terminals_) return nullptr;
      auto it = terminals_.find(id);
      return it == terminals_.end() ? nullptr : it->second;
    };
    return r;
  }

  void set_default_agent(std::string id) {
    std::lock_guard lock(mu_);
    default_agent_ = std::move(id);
  }
  std::string default_agent() {
    std::lock_guard lock(mu_);
    return default_agent_;
  }
  std::optional<std::string> model(const std::string& agent) {
    std::lock_guard lock(mu_);
    auto it = models_.find(agent);
    return it == models_.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<std::string> provider(const std::string& agent) {
    std::lock_guard lock(mu_);
    auto it = providers_.find(agent);
    return it == providers_.end() ? std::nullopt : std::optional(it->second);
  }
  void set_model(const std::string& agent, std::string model, std::optional<std::string> provider) {
    std::lock_guard lock(mu_);
    models_[agent] = std::move(model);
    if (provider) providers_[agent] = *provider;
  }
  std::vector<std::string> switched() {
    std::lock_guard lock(mu_);
    return switched_;
  }
  AgentTerminalState& terminal(const std::string& id) { return *terminals_.at(id); }
  /// Makes every agent report no terminal output.
  void drop_terminals() {
    std::lock_guard lock(mu_);
    no_terminals_ = true;
  }
  /// Every change after the checks fails to save with `reason` (the stored
  /// values stay), as the real registry's do when its file cannot be
  /// written; none lets them through again.
  void refuse_saves(std::optional<std::string> reason) {
    std::lock_guard lock(mu_);
    save_refusal_ = std::move(reason);
  }

 private:
  AgentDiscovery& discovery_;
  std::mutex mu_;
  std::string default_agent_ = "claude-code";             // guarded by mu_
  std::map<std::string, std::string> models_;             // guarded by mu_
  std::map<std::string, std::string> providers_;          // guarded by mu_
  std::vector<std::string> switched_;                     // guarded by mu_
  bool no_terminals_ = false;                             // guarded by mu_
  std::optional<std::string> save_refusal_;               // guarded by mu_
  std::map<std::string, std::shared_ptr<AgentTerminalState>> terminals_;
};

/// Detects the tools named in `installed` (with the version the map gives)
/// in `bin`, and nothing else.
inline AgentDiscovery::Detector fake_detector(std::map<std::string, std::optional<std::string>> installed,
                                              std::filesystem::path bin) {
  return [installed, bin](const AgentDefinition& def) {
    DetectedAgent a{def.id, def.name, def.command, false, std::nullopt, std::nullopt};
    auto it = installed.find(def.id);
    if (it != installed.end()) {
      a.installed = true;
      a.version = it->second;
      a.path = (bin / def.command).string();
    }
    return a;
  };
}

/// The headless agent of a catalog id, or null ("opencode" and unknown ids).
inline std::shared_ptr<const CodingAgent> headless_agent(const std::string& id, const std::optional<std::string>& model,
                                                         AgentDiscovery& discovery) {
  if (id == "claude-code") return std::make_shared<ClaudeCodeAgent>(model, discovery);
  if (id == "codex") return std::make_shared<CodexAgent>(model, discovery);
  if (id == "pi") return std::make_shared<PiAgent>(model, discovery);
  return nullptr;
}

class LanApiHarness {
 public:
  /// The tools that discovery finds, with their versions.
  using Installed = std::map<std::string, std::optional<std::string>>;
  static Installed default_installed() { return {{"opencode", "0.1.0"}, {"claude-code", "2.0.0"}, {"pi", std::nullopt}}; }

  /// Called with the routes' and the command service's dependencies before
  /// either is used.
  using Customize = std::function<void(LanApiDependencies&, ConversationCommandService::Dependencies&)>;

  explicit LanApiHarness(Installed installed = default_installed(), Customize customize = {})
      : previous_executor_(set_main_executor(main_)),
        data_(home_.path() / ".quorvane"),
        fake_dir_("QUORVANE_FAKE_DIR", fake_control_.string()),
        conversations_(ConversationStore::Options{data_ / "conversations", {}, {}}),
        commands_(data_ / "commands"),
        gate_(ApprovalGate::Options{data_ / "approval.json", {}}),
        workdirs_(data_ / "workdirs.json"),
        discovery_(fake_detector(installed, home_.path() / "fake-bin")),
        registry_(discovery_),
        sessions_(ptys_, SessionManager::Options{data_, {}}),
        pairing_(data_, std::make_shared<RealServiceClock>()) {
    install_fake_tools(installed);
    CommandRunner::Options runner;
    runner.session_manager = &sessions_;
    runner.store = &commands_;
    runner.conversations = &conversations_;
    runner.default_agent_id = [this] { return registry_.default_agent(); };
    runner.resolved_model = [this](const std::string& id) { return registry_.model(id); };
    runner.make_agent = [this](const std::string& id, const std::optional<std::string>& model) {
      return headless_agent(id, model, discovery_);
    };
    router_ = std::make_unique<CommandRouter>(sessions_, std::move(runner));

    LanApiServices services;
    services.current_status = [] { return AgentResponse::failure("No active OpenCode session."); };
    services.default_agent_id = [this] { return registry_.default_agent(); };
    services.agent_name = [](const std::string& id) { return id; };
    services.registered_agents = [] { return std::vector<LanAgentEntry>{}; };
    services.device_name = [] { return std::string("Test Host"); };
    services.device_identity = [] { return DeviceIdentity{"qv_mac_0a1b2c3d", Date::now()}; };
    api_ = std::make_unique<HTTPAPI>(pairing_, services, center_);

    LanApiDependencies deps;
    deps.conversations = &conversations_;
    deps.commands = &commands_;
    deps.approvals = &gate_;
    deps.workdirs = &workdirs_;
    deps.discovery = &discovery_;
    deps.registry = registry_.bind();
    deps.start_session = [this] {
      std::lock_guard lock(mu_);
      return start_result_;
    };
    deps.stop_session = [this] {
      std::lock_guard lock(mu_);
      return stop_result_;
    };
    deps.post_event = [this](DesktopEvent event, DesktopEventPayload payload) {
      record_event(event, std::move(payload));
    };
    deps.folder_roots = [this] { return FolderBrowser::roots({home_.path() / "mnt"}); };

    ConversationCommandService::Dependencies service;
    service.conversations = &conversations_;
    service.workdirs = &workdirs_;
    service.gate = &gate_;
    service.submit = [this](const std::string& text, const CommandContext& context, const std::string& agent,
                            const ConversationCommandService::MessageRecorder& record) {
      return router_->runner().submit(text, context, agent, record);
    };
    service.default_agent_id = [this] { return registry_.default_agent(); };
    service.terminal_state = deps.registry.terminal_state;
    service.post_event = deps.post_event;
    if (customize) customize(deps, service);
    service.submit = [this, submit = std::move(service.submit)](const std::string& text, const CommandContext& context,
                                                                const std::string& agent,
                                                                const ConversationCommandService::MessageRecorder& record) {
      std::optional<std::optional<std::string>> refusal;
      {
        std::lock_guard lock(mu_);
        refusal = std::exchange(refusal_, std::nullopt);
      }
      if (!refusal) return submit(text, context, agent, record);
      AgentResponse refused;
      refused.error = *refusal;
      return refused;
    };
    service_ = std::make_unique<ConversationCommandService>(std::move(service));
    deps.command_service = service_.get();
    register_lan_api_routes(*api_, std::move(deps));

    HTTPServer::Options options = test::loopback_server_options({0});
    options.head_check = [this](const HTTPRequest& head, std::int64_t length) { return api_->screen(head, length); };
    server_ = std::make_unique<HTTPServer>(8787, std::nullopt, [this](const HTTPRequest& r) { return api_->handle(r); },
                                           options);
    auto started = server_->start();
    if (!started.is_ok()) ADD_FAILURE() << started.error();
    port_ = started.is_ok() ? started->port : 0;

    Reply paired = send("POST", "/api/pair", Auth::none,
                        Json{{"code", pairing_.issue_pairing_code()}}.dump());
    token_ = paired.body.value("token", "");
    if (token_.empty()) ADD_FAILURE() << "pairing failed: " << paired.raw_body;
  }

  ~LanApiHarness() {
    server_.reset();
    router_.reset();
    set_main_executor(previous_executor_);
  }

  Reply send(const std::string& method, const std::string& target, Auth auth, const std::string& body = "") {
    std::string head = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (auth == Auth::bearer) head += "Authorization: Bearer " + token_ + "\r\n";
    if (auth == Auth::signed_) head += RequestSigner{token_}.header_lines();
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    ReadResult got = exchange_raw(port_, {{head + body}});
    auto [reply_head, reply_body] = split_reply(got.bytes);
    Reply r;
    if (reply_head.size() > 12) {
      r.status = std::stoi(reply_head.substr(9, 3));
      r.reason = reply_head.substr(13, reply_head.find("\r\n") - 13);
    }
    r.raw_body = reply_body;
    r.body = json::parse(reply_body).value_or(Json());
    return r;
  }

  /// GET with the bearer token; any other method signed.
  Reply call(const std::string& method, const std::string& target, const std::string& body = "") {
    return send(method, target, method == "GET" ? Auth::bearer : Auth::signed_, body);
  }
  Reply call(const std::string& method, const std::string& target, const Json& body) {
    return call(method, target, body.dump());
  }

  /// The router's reply to a signed request, without the network.
  HTTPResponse direct(const std::string& method, const std::string& path, const std::string& body = "") {
    HTTPRequest request;
    request.method = method;
    request.path = path;
    request.body = body;
    return api_->handle(RequestSigner{token_}.sign(std::move(request)));
  }

  /// Polls GET /api/message/<id>, paced as the app polls, until its status
  /// is final.
  Reply poll_until_final(const std::string& command_id) {
    auto final = [](const Reply& r) {
      const std::string status = r.body.value("status", "");
      return r.status != 200 || status == "completed" || status == "completed_with_raw" || status == "failed";
    };
    Reply r = poll_until([&] { return call("GET", "/api/message/" + command_id); }, final, test::kWaitLimit,
                         std::chrono::milliseconds(20));
    if (!final(r)) ADD_FAILURE() << "command " << command_id << " never finished";
    return r;
  }

  /// The conversation's detail object once the store holds at least
  /// `count` messages (an answer is added right after its command ends).
  Json conversation_with(const std::string& id, std::size_t count) {
    EXPECT_TRUE(eventually([&] {
      std::optional<ConversationRecord> record = conversations_.get(id);
      return record && record->messages.size() >= count;
    })) << id << " never held " << count << " messages";
    return call("GET", "/api/conversations/" + id).body["conversation"];
  }

  /// The runner refuses the next submission with `error` (no text: none).
  void refuse_next(std::optional<std::string> error) {
    std::lock_guard lock(mu_);
    refusal_ = std::move(error);
  }

  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  void clear_events() {
    std::lock_guard lock(mu_);
    events_.clear();
  }
  void set_session_results(AgentResponse start, AgentResponse stop) {
    std::lock_guard lock(mu_);
    start_result_ = std::move(start);
    stop_result_ = std::move(stop);
  }

  const std::filesystem::path& home() const { return home_.path(); }
  ConversationStore& conversations() { return conversations_; }
  CommandStore& commands() { return commands_; }
  ApprovalGate& gate() { return gate_; }
  WorkdirPrefs& workdirs() { return workdirs_; }
  FakeRegistry& registry() { return registry_; }
  PairingStore& pairing() { return pairing_; }
  ManualExecutor& main() { return *main_; }
  const std::string& token() const { return token_; }
  /// The router itself, for calls without the network.
  HTTPAPI& api() { return *api_; }

 private:
  /// The stand-in tools of the installed headless agents, answering
  /// "Answer: " and the prompt.
  void install_fake_tools(const Installed& installed) {
    std::filesystem::create_directories(home_.path() / "fake-bin");
    std::filesystem::create_directories(fake_control_);
    for (const auto& [id, version] : installed) {
      const AgentDefinition* def = AgentDiscovery::definition(id);
      if (def == nullptr || id == "opencode") continue;
      std::filesystem::path tool = home_.path() / "fake-bin" / def->command;
      std::filesystem::copy_file(std::filesystem::path(quorvane::test::fixtures_dir()) / "agents/fake_agent_tool.sh", tool,
                                 std::filesystem::copy_options::overwrite_existing);
      std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
      write_text(fake_control_ / (def->command + ".answer_prefix"), "Answer: ");
    }
  }

  void record_event(DesktopEvent event, const DesktopEventPayload& payload) {
    // A changed conversation is shown as "id=…", an activated one as its bare id.
    std::string detail;
    if (const auto* ref = std::get_if<ConversationRef>(&payload)) {
      detail = event == DesktopEvent::conversationsChanged ? "id=" + ref->id : ref->id;
    }
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(raw_value(event)), detail);
  }

  TempHome home_;
  std::shared_ptr<ManualExecutor> main_ = std::make_shared<ManualExecutor>();
  std::shared_ptr<MainExecutor> previous_executor_;
  std::filesystem::path data_;
  std::filesystem::path fake_control_ = home_.path() / "fake-control";
  ScopedEnv fake_dir_;
  ConversationStore conversations_;
  CommandStore commands_;
  ApprovalGate gate_;
  WorkdirPrefs workdirs_;
  AgentDiscovery discovery_;
  FakeRegistry registry_;
  PTYManager ptys_;
  SessionManager sessions_;
  std::unique_ptr<CommandRouter> router_;
  std::unique_ptr<ConversationCommandService> service_;
  NotificationCenter center_;
  PairingStore pairing_;
  std::unique_ptr<HTTPAPI> api_;
  std::unique_ptr<HTTPServer> server_;
  std::uint16_t port_ = 0;
  std::string token_;

  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> events_;  // guarded by mu_
  std::optional<std::optional<std::string>> refusal_;       // guarded by mu_
  AgentResponse start_result_ = AgentResponse::failure("OpenCode session is already running.");  // guarded by mu_
  AgentResponse stop_result_ = AgentResponse::failure("No active OpenCode session.");            // guarded by mu_
};

}  // namespace quorvane::test
