// The random sequences of the store's life (support/focus_sequences.hpp)
// over the real core: the conversation store, the agent registry, the
// conversation command service and the desktop command surface in a
// temporary folder, with the events in the core's own order (a send posts
// "active-conversation-changed" when it creates or picks the conversation,
// before it answers). Only the agents are stand-ins: a message's command is
// accepted at once, and the agent answers it when the sequence lets the core
// run, or refuses it as the runner refuses a message without a session; its
// echo marks the agent's terminal running as the core's does. Stop ends the
// command the core stops (the terminal is the core's Stop's to set idle). The store's
// calls run on the real worker pool (a call a step made hang blocks its pool
// thread until released) and the core's events come through the real main
// queue, so steps that move the core let the threads race as they do in the
// program. A phone's and the command line's
// changes are made on threads of their own, as the LAN API and the service
// make them.
//
// QUORVANE_SEQUENCE_SEED picks another seed, QUORVANE_CORE_SEQUENCE_COUNT
// another number of sequences.
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "agents/agent_discovery.hpp"
#include "agents/agent_manager.hpp"
#include "agents/agent_terminal_state.hpp"
#include "base/main_executor.hpp"
#include "bridge/desktop_event_bridge.hpp"
#include "bridge/qt_main_executor.hpp"
#include "commands/approval_gate.hpp"
#include "commands/command_router.hpp"
#include "commands/command_store.hpp"
#include "commands/conversation_command_service.hpp"
#include "commands/conversation_store.hpp"
#include "commands/workdir_prefs.hpp"
#include "desktop/desktop_commands.hpp"
#include "desktop/desktop_core.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/wait_limit.hpp"
#include "lan/lan_address.hpp"
#include "lan/pairing_store.hpp"
#include "lan/service_clock.hpp"
#include "protocol/desktop_event_bus.hpp"
#include "session/session_manager.hpp"
#include "terminal/pty_manager.hpp"
#include "state/background_calls.hpp"
#include "state/core_desktop_backend.hpp"
#include "state/desktop_app_state.hpp"
#include "support/fake_environment_backend.hpp"
#include "support/focus_sequences.hpp"
#include "support/manual_scheduler.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using namespace quorvane::desktop::test;
using quorvane::desktop_test::waitLimitMs;
namespace fs = std::filesystem;
using CCS = ConversationCommandService;

namespace {

// The conversations the core announced ("active-conversation-changed") on
// this thread while set: how a phone's call learns what it announced.
thread_local std::vector<std::string>* t_announced = nullptr;

/// The command surface, with calls that throw before they reach the core
/// when a step asks, and every call counted.
class CountingBackend final : public CoreDesktopBackend {
 public:
  using CoreDesktopBackend::CoreDesktopBackend;

  void failNext(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mu_);
    fails_.push_back(prefix);
  }
  void failAfterNext(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mu_);
    failsAfter_.push_back(prefix);
  }
  void refuseNext(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mu_);
    refusals_.push_back(prefix);
  }
  void failNone() {
    std::lock_guard<std::mutex> lock(mu_);
    fails_.clear();
    failsAfter_.clear();
    refusals_.clear();
  }
  void hangNext(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mu_);
    hangs_.push_back(prefix);
  }
  std::vector<std::string> hanging() {
    std::lock_guard<std::mutex> lock(mu_);
    return hanging_;
  }
  /// Lets the calls that hang go on; no call hangs any more.
  void releaseHung() {
    std::lock_guard<std::mutex> lock(mu_);
    hangs_.clear();
    ++release_;
    released_.notify_all();
  }
  std::vector<std::string> thrown() {
    std::lock_guard<std::mutex> lock(mu_);
    return thrown_;
  }
  /// Runs around the core's Stop (given it to call); set before the store starts.
  std::function<bool(const std::function<bool()>& stop)> aroundStop;
  /// Told each time a send or Stop leaves the core, answered or thrown; set
  /// before the store starts.
  std::function<void(const std::string& call)> returned;
  /// The removals the core refused (asked for or its own refusal), in order.
  std::vector<std::string> refused() {
    std::lock_guard<std::mutex> lock(mu_);
    return refused_;
  }
  int count(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), line));
  }
  void clearCalls() {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.clear();
  }

  DesktopStatus getStatus() override {
    enter("getStatus");
    return CoreDesktopBackend::getStatus();
  }
  std::vector<TerminalAgentStateDTO> getTerminalState() override {
    enter("getTerminalState");
    return CoreDesktopBackend::getTerminalState();
  }
  PairingInfo getPairingInfo() override {
    enter("getPairingInfo");
    return CoreDesktopBackend::getPairingInfo();
  }
  std::string getApprovalMode() override {
    enter("getApprovalMode");
    return CoreDesktopBackend::getApprovalMode();
  }
  std::string switchActiveAgent(const std::string& id) override {
    enter("switchActiveAgent " + id);
    std::string refused = CoreDesktopBackend::switchActiveAgent(id);
    acted("switchActiveAgent " + id);
    return refused;
  }
  SendResult sendCommand(const std::string& text, const std::optional<std::string>& conv,
                         const std::optional<std::string>& workdir, const std::optional<std::string>& mode,
                         const std::optional<std::string>& agent) override {
    Leaving leaving{*this, "sendCommand"};
    enter("sendCommand " + text);
    SendResult r = CoreDesktopBackend::sendCommand(text, conv, workdir, mode, agent);
    acted("sendCommand " + text);
    return r;
  }
  bool stopActiveCommand() override {
    Leaving leaving{*this, "stopActiveCommand"};
    enter("stopActiveCommand");
    auto stop = [this] { return CoreDesktopBackend::stopActiveCommand(); };
    return aroundStop ? aroundStop(stop) : stop();
  }
  std::vector<ConversationSummary> listConversations(bool archived) override {
    enter(archived ? "listConversations true" : "listConversations false");
    return CoreDesktopBackend::listConversations(archived);
  }
  Expected<ConversationDetail, CommandError> getConversation(const std::string& id) override {
    enter("getConversation " + id);
    return CoreDesktopBackend::getConversation(id);
  }
  void activateConversation(const std::string& id) override {
    enter("activateConversation " + id);
    CoreDesktopBackend::activateConversation(id);
    acted("activateConversation " + id);
  }
  StoreOutcome setConversationArchived(const std::string& id, bool archived) override {
    const std::string line = "setConversationArchived " + id;
    enter(line);
    if (refuse(line)) return StoreFailure(ConversationStore::Failure{ConversationStore::StoreError::notFound, ""});
    return removal(line, CoreDesktopBackend::setConversationArchived(id, archived));
  }
  StoreOutcome deleteConversation(const std::string& id) override {
    const std::string line = "deleteConversation " + id;
    enter(line);
    if (refuse(line)) return StoreFailure(ConversationStore::Failure{ConversationStore::StoreError::notFound, ""});
    return removal(line, CoreDesktopBackend::deleteConversation(id));
  }

 private:
  /// Tells `returned` when the call leaves, however it leaves.
  struct Leaving {
    CountingBackend& backend;
    const char* call;
    ~Leaving() {
      if (backend.returned) backend.returned(call);
    }
  };

  /// Counts the call; hangs, then throws, when a step asked for it.
  void enter(const std::string& line) {
    std::unique_lock<std::mutex> lock(mu_);
    calls_.push_back(line);
    for (auto it = hangs_.begin(); it != hangs_.end(); ++it) {
      if (line.rfind(*it, 0) != 0) continue;
      hangs_.erase(it);
      const std::uint64_t release = release_;
      hanging_.push_back(line);
      released_.wait(lock, [&] { return release_ != release; });
      hanging_.erase(std::find(hanging_.begin(), hanging_.end(), line));
      break;
    }
    for (auto it = fails_.begin(); it != fails_.end(); ++it) {
      if (line.rfind(*it, 0) != 0) continue;
      fails_.erase(it);
      thrown_.push_back(line);
      throw std::runtime_error("core call failed: " + line);
    }
  }

  /// Throws when a step asked for the call to fail after it acted.
  void acted(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = failsAfter_.begin(); it != failsAfter_.end(); ++it) {
      if (line.rfind(*it, 0) != 0) continue;
      failsAfter_.erase(it);
      thrown_.push_back(line);
      throw std::runtime_error("core call failed after acting: " + line);
    }
  }
  /// True (and noted) when a step asked for the removal to be refused.
  bool refuse(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = refusals_.begin(); it != refusals_.end(); ++it) {
      if (line.rfind(*it, 0) != 0) continue;
      refusals_.erase(it);
      refused_.push_back(line);
      return true;
    }
    return false;
  }
  /// A removal's answer; a refusal of the core's own is noted too.
  StoreOutcome removal(const std::string& line, StoreOutcome r) {
    if (!r) {
      std::lock_guard<std::mutex> lock(mu_);
      refused_.push_back(line);
    }
    acted(line);
    return r;
  }

  std::mutex mu_;
  std::vector<std::string> calls_;       // guarded by mu_
  std::vector<std::string> fails_;       // guarded by mu_
  std::vector<std::string> failsAfter_;  // guarded by mu_
  std::vector<std::string> refusals_;    // guarded by mu_
  std::vector<std::string> thrown_;      // guarded by mu_
  std::vector<std::string> refused_;     // guarded by mu_
  std::vector<std::string> hangs_;       // guarded by mu_
  std::vector<std::string> hanging_;     // guarded by mu_
  std::uint64_t release_ = 0;            // guarded by mu_
  std::condition_variable released_;     // notified under mu_ when release_ rises
};

/// The real core's conversation and agent parts in a temporary folder.
class RealCore final : public CoreSide {
 public:
  RealCore() {
    const fs::path home = fs::path(dir_.path().toStdString());
    ConversationStore::Options co;
    co.directory = home / "conversations";
    conversations_ = std::make_unique<ConversationStore>(co);
    workdirs_ = std::make_unique<WorkdirPrefs>(home / "workdirs.json");
    gate_ = std::make_unique<ApprovalGate>(ApprovalGate::Options{home / "approval.json", {}});
    gate_->setMode(ApprovalMode::auto_);
    agents_ = std::make_unique<AgentManager>(AgentManager::Options{home / ".quorvane", &discovery_});
    agents_->switch_active_agent("opencode");
    sessions_ = std::make_unique<SessionManager>(ptys_, SessionManager::Options{home / ".quorvane", {}});
    commandStore_ = std::make_unique<CommandStore>(home / "commands");
    CommandRunner::Options o;
    o.session_manager = sessions_.get();
    o.store = commandStore_.get();
    o.conversations = conversations_.get();
    o.default_agent_id = [this] { return agents_->default_agent_id(); };
    o.make_agent = [](const std::string&, const std::optional<std::string>&) -> std::shared_ptr<const CodingAgent> {
      return nullptr;
    };
    router_ = std::make_unique<CommandRouter>(*sessions_, std::move(o));

    CCS::Dependencies d;
    d.conversations = conversations_.get();
    d.workdirs = workdirs_.get();
    d.gate = gate_.get();
    // The stand-in agent accepts every message at once; it answers when
    // `finishCommands` runs.
    d.submit = [this](const SharedText&, const CommandContext&, const std::string& agent,
                      const CCS::MessageRecorder& record) {
      {
        std::lock_guard<std::mutex> lock(agentsMu_);
        ++changes_;  // the echo, and its undo when refused
        if (refuseSubmits_ > 0) {
          --refuseSubmits_;
          return AgentResponse::failure("OpenCode session is unavailable.");
        }
      }
      const std::string id = "cmd_" + std::to_string(++commands_);
      if (Status recorded = record(id, {}); !recorded) return AgentResponse::failure(recorded.message());
      {
        std::lock_guard<std::mutex> lock(agentsMu_);
        ++running_[agent];
        commandAgents_[id] = agent;
        ++changes_;
      }
      AgentResponse r = AgentResponse::success();
      r.command_id = id;
      r.status = "running";
      return r;
    };
    d.default_agent_id = [this] { return agents_->default_agent_id(); };
    d.terminal_state = [this](const std::string& id) { return agents_->terminal_state(id); };
    d.agent_has_commands = [this](const std::string& agent) {
      std::lock_guard<std::mutex> lock(agentsMu_);
      auto it = running_.find(agent);
      return it != running_.end() && it->second > 0;
    };
    d.post_event = [this](DesktopEvent event, DesktopEventPayload payload) {
      if (t_announced != nullptr && event == DesktopEvent::activeConversationChanged) {
        if (const auto* ref = std::get_if<ConversationRef>(&payload)) t_announced->push_back(ref->id);
      }
      bus_.post(event, std::move(payload));
    };
    service_ = std::make_unique<CCS>(std::move(d));

    auto detected = [] {
      return std::vector<DetectedAgent>{{"opencode", "OpenCode", "opencode", true, "1.0", "/bin/opencode"},
                                        {"codex", "Codex CLI", "codex", true, "1.0", "/bin/codex"}};
    };
    pairing_ = std::make_unique<PairingStore>(home / ".quorvane", std::make_shared<RealServiceClock>());
    DesktopCore::Dependencies cd;
    cd.data_directory = home / ".quorvane";
    cd.lan = std::make_shared<FixedLANAddressProvider>(LANInfo{"127.0.0.1", "lo", "lo"});
    cd.device_id = [] { return std::string("qv_seq"); };
    cd.device_name = [] { return std::string("Sequences"); };
    cd.discover_agents = detected;
    cd.active_agent_id = [this] { return agents_->default_agent_id(); };
    cd.pairing = pairing_.get();
    core_ = std::make_unique<DesktopCore>(std::move(cd));

    DesktopCommands::Services s;
    s.conversations = conversations_.get();
    s.approvals = gate_.get();
    s.workdirs = workdirs_.get();
    s.agents = agents_.get();
    s.router = router_.get();
    s.core = core_.get();
    s.pairing = pairing_.get();
    s.lan = std::make_shared<FixedLANAddressProvider>(LANInfo{"127.0.0.1", "lo", "lo"});
    s.data_directory = home / ".quorvane";
    s.discover_agents = detected;
    s.default_agent_id = [this] { return agents_->default_agent_id(); };
    s.command_service = service_.get();
    s.discovery = &discovery_;
    s.events = &bus_;
    s.status_sources.discover_agents = detected;
    s.status_sources.default_agent_id = [this] { return agents_->default_agent_id(); };
    s.status_sources.agent_name = [](const std::string& id) { return AgentManager::agent_name(id); };
    s.status_sources.session_status = [] { return AgentResponse::success(); };
    s.status_sources.host_name = [] { return std::string("Sequences"); };
    s.status_sources.device_id = [] { return std::string("qv_seq"); };
    s.status_sources.active_conversation = [this] { return conversations_->active_conversation(); };
    commands_surface_ = std::make_unique<DesktopCommands>(s);
    backend_ = std::make_unique<CountingBackend>(*commands_surface_);
    // The stand-in agent stops the command the core stops (the latest of
    // its active conversation), as the runner would; the terminal is left
    // to the core's Stop.
    backend_->aroundStop = [this](const std::function<bool()>& stop) {
      std::optional<std::string> conv = conversations_->active_conversation();
      std::optional<std::string> command;
      if (conv) {
        if (std::optional<ConversationSummary> summary = conversations_->summary(*conv)) {
          command = summary->latest_command_id;
        }
      }
      const bool stopped = stop();
      if (conv && command) endStopped(*conv, *command);
      return stopped;
    };
    backend_->returned = [this](const std::string& call) {
      std::lock_guard<std::mutex> lock(agentsMu_);
      changesAtReturn_[call] = changes_;
    };

    for (const auto& [name, agent] : {std::pair{"conv_A", "opencode"}, {"conv_B", "opencode"}, {"conv_C", "codex"}}) {
      names_[name] = conversations_->create(agent).value().id;
    }
  }

  DesktopBackend& backend() override { return *backend_; }
  DesktopEventBus& bus() override { return bus_; }
  std::optional<std::string> activeConversation() override { return conversations_->active_conversation(); }
  std::string activeAgent() override { return agents_->default_agent_id(); }
  std::optional<Conversation> conversation(const std::string& id) override {
    std::optional<ConversationRecord> r = conversations_->get(real(id));
    if (!r) return std::nullopt;
    Conversation c{r->agent_id, r->archived, {}};
    for (const ConversationTranscriptEntry& m : r->messages) {
      if (m.role == "user") c.userTexts.push_back(std::string(m.text.view()));
    }
    return c;
  }
  std::optional<std::string> holding(const std::string& text) override {
    for (const ConversationSummary& s : conversations_->list(true)) {
      std::optional<Conversation> c = conversation(s.id);
      if (c && std::find(c->userTexts.begin(), c->userTexts.end(), text) != c->userTexts.end()) return s.id;
    }
    return std::nullopt;
  }
  std::optional<std::string> lastCreated() override {
    std::optional<std::string> newest;
    double at = -1;
    for (const ConversationSummary& s : conversations_->list(true)) {
      if (isSeed(s.id)) continue;
      std::optional<ConversationRecord> r = conversations_->get(s.id);
      if (r && r->created_at_ms >= at) {
        at = r->created_at_ms;
        newest = s.id;
      }
    }
    return newest;
  }
  std::map<std::string, bool> conversations() override {
    std::map<std::string, bool> out;
    for (const ConversationSummary& s : conversations_->list(true)) out[s.id] = s.archived;
    return out;
  }
  PhoneOutcome phoneOpen(const std::string& name) override {
    const std::string id = real(name);
    std::optional<ConversationSummary> s = conversations_->summary(id);
    if (!s || s->archived) return {};
    // The LAN API's road: the conversation is made active, then announced.
    std::thread([this, id] {
      conversations_->set_active_conversation(id);
      bus_.post(DesktopEvent::activeConversationChanged, ConversationRef{id});
    }).join();
    return {true, true};
  }
  PhoneOutcome phoneSend(const std::string& name, const std::string& text) override {
    const std::string id = real(name);
    std::optional<ConversationSummary> s = conversations_->summary(id);
    if (!s || s->archived) return {};
    PhoneOutcome outcome;
    // The LAN API's road: the service picks the conversation (made active
    // and announced when it was not, as the call itself finds) and runs the
    // message.
    std::thread([&] {
      std::vector<std::string> announced;
      t_announced = &announced;
      outcome.done = static_cast<bool>(
          service_->send(SharedText(text), CCS::ConversationChoice::given_conversation(id, true), CCS::Source::http));
      t_announced = nullptr;
      outcome.announced = std::find(announced.begin(), announced.end(), id) != announced.end();
    }).join();
    return outcome;
  }
  bool phoneArchive(const std::string& name) override {
    const std::string id = real(name);
    bool done = false;
    std::thread([&] {
      done = static_cast<bool>(conversations_->patch(id, std::nullopt, true, std::nullopt));
      if (done && conversations_->active_conversation() == id) conversations_->set_active_conversation(std::nullopt);
      if (done) bus_.post(DesktopEvent::conversationsChanged);
    }).join();
    return done;
  }
  bool phoneDelete(const std::string& name) override {
    const std::string id = real(name);
    bool done = false;
    std::thread([&] {
      (void)conversations_->patch(id, std::nullopt, true, std::nullopt);
      done = static_cast<bool>(conversations_->remove(id));
      if (done && conversations_->active_conversation() == id) conversations_->set_active_conversation(std::nullopt);
      if (done) bus_.post(DesktopEvent::conversationsChanged);
    }).join();
    return done;
  }
  void phoneAgent(const std::string& agent) override {
    std::thread([this, agent] { agents_->switch_active_agent(agent); }).join();
  }
  void cliAgent(const std::string& agent) override {
    std::thread([this, agent] {
      agents_->switch_active_agent(agent);
      bus_.post(DesktopEvent::activeAgentChanged, ActiveAgentChange{agent});
    }).join();
  }
  void takeFolder() override {
    // As a take that read the stores again without the active conversation.
    std::thread([this] {
      conversations_->set_active_conversation(std::nullopt);
      bus_.post(DesktopEvent::conversationsChanged);
    }).join();
  }
  void failNext(const std::string& prefix) override { backend_->failNext(prefix); }
  void failAfterNext(const std::string& prefix) override { backend_->failAfterNext(prefix); }
  void refuseNext(const std::string& prefix) override {
    // A send is refused where the core refuses it: by the runner, after the echo.
    if (prefix.rfind("sendCommand", 0) == 0) {
      std::lock_guard<std::mutex> lock(agentsMu_);
      ++refuseSubmits_;
      return;
    }
    backend_->refuseNext(prefix);
  }
  void failNone() override {
    backend_->failNone();
    std::lock_guard<std::mutex> lock(agentsMu_);
    refuseSubmits_ = 0;
  }
  void hangNext(const std::string& prefix) override { backend_->hangNext(prefix); }
  std::vector<std::string> hanging() override { return backend_->hanging(); }
  void releaseHung() { backend_->releaseHung(); }
  bool quietSince(const std::string& call) override {
    std::lock_guard<std::mutex> lock(agentsMu_);
    auto it = changesAtReturn_.find(call);
    return it != changesAtReturn_.end() && it->second == changes_;
  }
  bool idle(const std::optional<std::string>& conversation, const std::string& agent) override {
    {
      std::lock_guard<std::mutex> lock(agentsMu_);
      auto it = running_.find(agent);
      if (it != running_.end() && it->second > 0) return false;
    }
    if (!conversation) return true;
    std::optional<ConversationSummary> s = conversations_->summary(*conversation);
    return !s || !s->latest_command_id;
  }
  std::vector<std::string> thrown() override { return backend_->thrown(); }
  std::vector<std::string> refused() override { return backend_->refused(); }
  int count(const std::string& line) override { return backend_->count(line); }
  void clearCalls() override { backend_->clearCalls(); }
  void finishCommands() override {
    for (const ConversationSummary& s : conversations_->list(true)) {
      if (!s.latest_command_id) continue;
      conversations_->append_ending_command(s.id, "assistant", "done", std::string("agent"), s.latest_command_id);
      bus_.post(DesktopEvent::conversationsChanged, ConversationRef{s.id});
    }
    // As the runner: once an agent's last command has ended, its terminal
    // is idle again.
    std::lock_guard<std::mutex> lock(agentsMu_);
    ++changes_;
    commandAgents_.clear();
    for (auto& [agent, count] : running_) {
      if (count == 0) continue;
      count = 0;
      if (std::shared_ptr<AgentTerminalState> terminal = agents_->terminal_state(agent)) {
        post_to_main([terminal] {
          if (terminal->status() == AgentStatus::running) terminal->set_status(AgentStatus::idle);
        });
      }
    }
  }

  /// The store's id of a seeded conversation's name; other ids as they are.
  std::string real(const std::string& name) const {
    auto it = names_.find(name);
    return it == names_.end() ? name : it->second;
  }

 private:
  /// The stand-in's command `command` of `conv` ends, stopped, unless it
  /// has ended already.
  void endStopped(const std::string& conv, const std::string& command) {
    {
      std::lock_guard<std::mutex> lock(agentsMu_);
      auto it = commandAgents_.find(command);
      if (it == commandAgents_.end()) return;
      int& count = running_[it->second];
      if (count > 0) --count;
      commandAgents_.erase(it);
      ++changes_;
    }
    // Its conversation ends it, unless a later command of it runs by now.
    std::optional<ConversationSummary> s = conversations_->summary(conv);
    if (!s || s->latest_command_id != command) return;
    conversations_->append_ending_command(conv, "system", SharedText("Stopped."), std::nullopt, command);
    bus_.post(DesktopEvent::conversationsChanged, ConversationRef{conv});
  }

  bool isSeed(const std::string& id) const {
    for (const auto& [name, real] : names_) {
      if (real == id) return true;
    }
    return false;
  }

  QTemporaryDir dir_;
  DesktopEventBus bus_;
  // OpenCode and Codex count as installed, so the registry keeps their
  // terminal outputs (the echo's running state shows in the chat).
  AgentDiscovery discovery_{[](const AgentDefinition& d) {
    const bool installed = d.id == "opencode" || d.id == "codex";
    return DetectedAgent{d.id, d.name, d.command, installed, installed ? std::optional<std::string>("1.0") : std::nullopt,
                         installed ? std::optional<std::string>("/bin/" + d.command) : std::nullopt};
  }};
  PTYManager ptys_;
  std::unique_ptr<ConversationStore> conversations_;
  std::unique_ptr<WorkdirPrefs> workdirs_;
  std::unique_ptr<ApprovalGate> gate_;
  std::unique_ptr<AgentManager> agents_;
  std::unique_ptr<SessionManager> sessions_;
  std::unique_ptr<CommandStore> commandStore_;
  std::unique_ptr<CommandRouter> router_;
  std::unique_ptr<CCS> service_;
  std::unique_ptr<PairingStore> pairing_;
  std::unique_ptr<DesktopCore> core_;
  std::unique_ptr<DesktopCommands> commands_surface_;
  std::unique_ptr<CountingBackend> backend_;
  std::map<std::string, std::string> names_;
  std::atomic<int> commands_{0};
  std::mutex agentsMu_;
  std::map<std::string, int> running_;  // guarded by agentsMu_: the stand-in's commands out, by agent
  std::map<std::string, std::string> commandAgents_;  // guarded by agentsMu_: each command out, with its agent
  int refuseSubmits_ = 0;               // guarded by agentsMu_: messages still to refuse
  std::uint64_t changes_ = 0;  // guarded by agentsMu_: commands started or ended, echoes
  std::map<std::string, std::uint64_t> changesAtReturn_;  // guarded by agentsMu_: `changes_` as each call left
};

/// The real pool and main queue: a step lets the threads race on.
class RealPace final : public Pace {
 public:
  RealPace(QtPoolCalls& calls, ManualScheduler& scheduler, RealCore& core, DesktopEventBridge& bridge)
      : calls_(calls), scheduler_(scheduler), core_(core), bridge_(bridge) {}
  void run(int n) override {
    // The agents answer now and then, so the chat is not busy for good.
    if (n % 3 == 0) core_.finishCommands();
    QCoreApplication::processEvents();
  }
  void answer() override { QCoreApplication::processEvents(); }
  void events() override { QCoreApplication::processEvents(); }
  bool settle() override {
    QSignalSpy marks(&bridge_, &DesktopEventBridge::envSetupLog);
    // An answer handed over may start the next call of its operation, which
    // may end before the next look: only several quiet rounds in a row,
    // each behind a marker, tell that every chain has ended.
    int quiet = 0;
    for (int round = 0; round < 200; ++round) {
      if (!calls_.waitForDone(desktop_test::waitLimit())) return false;
      // Every event and answer posted so far has come through once a marker has.
      const int before = static_cast<int>(marks.count());
      core_.bus().post(DesktopEvent::envSetupLog, EnvSetupLog{"marker", std::to_string(round)});
      if (!QTest::qWaitFor([&] { return marks.count() > before; }, waitLimitMs())) return false;
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      quiet = calls_.waitForDone(std::chrono::milliseconds(0)) ? quiet + 1 : 0;
      if (quiet >= 6) return true;
    }
    return false;
  }
  void advance(std::chrono::milliseconds ms) override { scheduler_.advance(ms); }
  bool deliversOnlyAtEventSteps() const override { return false; }
  void release() override { core_.releaseHung(); }
  // A pool thread that hangs would keep the pool from ever being idle.
  bool settlesAroundHungCalls() const override { return false; }

 private:
  QtPoolCalls& calls_;
  ManualScheduler& scheduler_;
  RealCore& core_;
  DesktopEventBridge& bridge_;
};

/// The sequence with the seeded conversations' names replaced by their ids.
std::vector<FocusStep> onCore(std::vector<FocusStep> steps, const RealCore& core) {
  for (FocusStep& s : steps) s.arg = core.real(s.arg);
  return steps;
}

std::optional<std::string> playOnce(const std::vector<FocusStep>& steps) {
  RealCore core;
  FakeEnvironmentBackend env;
  env.completed = true;
  ManualScheduler scheduler;
  QtPoolCalls calls;
  DesktopEventBridge bridge{DesktopEventBridge::Sources{.bus = &core.bus()}};
  std::optional<std::string> result;
  {
    DesktopAppState state{core.backend(), env, calls, scheduler, &bridge};
    RealPace pace(calls, scheduler, core, bridge);
    result = playFocusSequence(state, core, pace, onCore(steps, core));
    core.releaseHung();  // a play that failed midway may leave a call hanging
    calls.waitForDone();
  }
  return result;
}

}  // namespace

class FocusSequencesCoreTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    executor_ = std::make_shared<QtMainExecutor>(&mainTarget_);
    previous_ = set_main_executor(executor_);
    QLoggingCategory::setFilterRules(QStringLiteral("quorvane.desktop.state.warning=false"));
  }
  void cleanupTestCase() {
    QLoggingCategory::setFilterRules(QString());
    executor_->close();
    set_main_executor(previous_);
  }

  void randomSequencesOnTheRealCore() {
    const std::uint64_t seed = environmentNumber("QUORVANE_SEQUENCE_SEED", 20261216);
    const std::uint64_t count = environmentNumber("QUORVANE_CORE_SEQUENCE_COUNT", 80);
    qInfo("seed %llu, %llu sequences", static_cast<unsigned long long>(seed), static_cast<unsigned long long>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
      std::vector<FocusStep> steps = makeFocusSequence(seed + i, 16);
      std::optional<std::string> broken = playOnce(steps);
      if (!broken) continue;
      // Threads race here: the shortest sequence found may pass on a replay.
      std::vector<FocusStep> shortest =
          shrinkFocusSequence(steps, [](const std::vector<FocusStep>& s) { return playOnce(s).has_value(); });
      QFAIL(qPrintable(QString::fromStdString("seed " + std::to_string(seed + i) + ": " + *broken +
                                              "\nsequence:\n" + describe(steps) + "shortest failing:\n" +
                                              describe(shortest))));
    }
  }

 private:
  QObject mainTarget_;
  std::shared_ptr<QtMainExecutor> executor_;
  std::shared_ptr<MainExecutor> previous_;
};

QUORVANE_DESKTOP_TEST(FocusSequencesCoreTest, Gui)
#include "focus_sequences_core_test.moc"
