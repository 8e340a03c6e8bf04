/*
 * Checks how ProtocolStateService turns session, command and agent data into device, agent,
 * provider, session and conversation projections, and how the whole snapshot is encoded and served
 * over HTTP. The earlier tests script the inputs in a World, whose service() wraps the fields in
 * callbacks, so a test changes a field, asks for a projection and compares the result. The last
 * test swaps those callbacks for system_protocol_state_sources over real stores in a temporary
 * home. Tests index into results by position, so the order of tools and sessions is part of what
 * they check.
 */
#include "lan/protocol_state_service.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

using Tool = ProtocolStateService::DetectedTool;
using Config = ProtocolStateService::ToolConfig;
using protocol::AgentStatus;
using protocol::SessionLifecycle;

/// Scripted state the snapshot reads.
struct World {
  std::optional<std::string> localized = "Ada's Laptop";
  std::optional<SessionInfo> record;
  // A failure stands for no live agent: a terminal session then reports its record's status, and a
  // default opencode reports stopped.
  AgentResponse status = AgentResponse::failure("No active OpenCode session.");
  std::vector<CommandInfo> commands;
  std::string default_agent = "opencode";
  std::map<std::string, std::string> default_models;
  std::vector<Tool> tools;
  // Keyed by agent id. An id left out here still gets a Config from read_config, one that carries
  // an error text.
  std::map<std::string, Config> configs;

  // The callbacks capture this and read the fields when they are called, so the World must outlive
  // the service and stay where it is. A field changed later is seen by a service built earlier.
  ProtocolStateService service() {
    ProtocolStateService::Sources s;
    s.localized_name = [this] { return localized; };
    s.host_name = [] { return std::string("ada-host"); };
    s.process_id = [] { return 4242L; };
    s.load_session = [this] { return record; };
    s.current_status = [this] { return status; };
    s.all_commands = [this] { return commands; };
    s.default_agent_id = [this] { return default_agent; };
    s.default_model = [this](const std::string& id) -> std::optional<std::string> {
      auto it = default_models.find(id);
      if (it == default_models.end()) return std::nullopt;
      return it->second;
    };
    s.detected_agents = [this] { return tools; };
    // Has three outcomes: an id outside the four gives nullopt, a known id with no entry gives a
    // Config with the error "config not found", and a known id with an entry gives that entry. In
    // AgentProjections "pi" takes the middle path, which is where its configError comes from.
    s.read_config = [this](const std::string& id) -> std::optional<Config> {
      if (id != "opencode" && id != "claude-code" && id != "codex" && id != "pi") return std::nullopt;
      auto it = configs.find(id);
      return it == configs.end() ? Config{{}, std::nullopt, std::string("config not found")} : it->second;
    };
    s.current_directory = [] { return std::string("/home/ada/projects/demo"); };
    return ProtocolStateService(std::move(s));
  }
};

// The model id "m1" is the same for each provider built here, so tests tell providers apart by the
// provider id.
protocol::Provider provider(const std::string& id) {
  return protocol::Provider{id, id + " name", std::nullopt, {protocol::Model{"m1", "M1", id, true, false}}};
}

// Leaves response, raw output, error and completion time for the test to set. The fixed text "do
// it" is what ConversationProjections expects back as the user's message.
CommandInfo command(std::string id, std::string session, double created, CommandStatus status) {
  CommandInfo c;
  c.command_id = std::move(id);
  c.session_id = std::move(session);
  c.text = "do it";
  c.created_at = Date::from_unix_seconds(created);
  c.status = status;
  return c;
}

// A slug is lower-cased, keeps digits and hyphens, and drops spaces, apostrophes and non-ASCII
// letters without replacing them: "büro-PC 2" loses the "ü" and the space and becomes "bro-pc2". A
// name with nothing left falls back to "unknown-device", so the id is not empty.
TEST(ProtocolStateService, Slug) {
  struct Row {
    const char* name;
    const char* slug;
  };
  const std::vector<Row> rows = {
      {"Ada's MacBook Pro", "adasmacbookpro"},
      {"büro-PC 2", "bro-pc2"},
      {"東京", "unknown-device"},
      {"", "unknown-device"},
      {"ÀÉÎ", "unknown-device"},
  };
  for (const Row& r : rows) EXPECT_EQ(ProtocolStateService::slug(r.name), r.slug) << r.name;
  EXPECT_EQ(ProtocolStateService::map_session_status("starting"), SessionLifecycle::created);
  EXPECT_EQ(ProtocolStateService::map_session_status("running"), SessionLifecycle::running);
  EXPECT_EQ(ProtocolStateService::map_session_status("exited"), SessionLifecycle::stopped);
  EXPECT_EQ(ProtocolStateService::map_session_status("failed"), SessionLifecycle::failed);
  // An unknown status word is not an error; it maps to created, the same as "starting".
  EXPECT_EQ(ProtocolStateService::map_session_status("odd"), SessionLifecycle::created);
}

TEST(ProtocolStateService, DeviceProjection) {
  World w;
  protocol::Device d = w.service().device_projection(true);
  EXPECT_EQ(d.id, "adaslaptop");
  EXPECT_EQ(d.name, "Ada's Laptop");
  EXPECT_EQ(d.platform, protocol::DevicePlatform::linux);
  EXPECT_EQ(d.status, protocol::DeviceStatus::online);
  // Comparing the whole map also shows that httpPort is absent while there is no session record.
  EXPECT_EQ(d.metadata, (std::map<std::string, std::string>{{"hostname", "ada-host"}, {"pid", "4242"}}));

  // Without a localized name the host name takes over, and its hyphen survives into the id
  // "ada-host".
  w.localized.reset();
  SessionInfo record;
  record.http_port = 8788;
  w.record = record;
  d = w.service().device_projection(false);
  EXPECT_EQ(d.id, "ada-host");
  EXPECT_EQ(d.status, protocol::DeviceStatus::offline);
  EXPECT_EQ(d.metadata.at("httpPort"), "8788");
}

TEST(ProtocolStateService, AgentProjections) {
  World w;
  // The positions matter: agents[0] to agents[3] below follow this order.
  w.tools = {{"opencode", "OpenCode", true, "1.2.3", "/usr/bin/opencode"},
             {"claude-code", "Claude Code", true, std::nullopt, "/usr/bin/claude"},
             {"codex", "Codex", false, std::nullopt, std::nullopt},
             {"pi", "pi", true, "0.9", "/usr/bin/pi"}};
  w.configs["claude-code"] = Config{{provider("anthropic")}, "claude-sonnet", std::nullopt};
  // Codex has a config but is not installed, so neither its active model "gpt" nor its provider
  // "openai" may show up in the results.
  w.configs["codex"] = Config{{provider("openai")}, "gpt", std::nullopt};
  w.configs["opencode"] = Config{{provider("zen")}, std::nullopt, std::nullopt};
  w.default_models["codex"] = "gpt-5";
  w.default_models["pi"] = "pi-model";

  AgentResponse alive = AgentResponse::success();
  alive.status = "running";
  w.status = alive;
  // The argument names the default agent. With opencode as default and a live status of "running",
  // agents[0] becomes running, while claude-code is merely installed.
  auto agents = w.service().agent_projections("opencode");
  ASSERT_EQ(agents.size(), 4u);
  EXPECT_EQ(agents[0].status, AgentStatus::running);
  EXPECT_EQ(agents[0].execution_mode, protocol::AgentExecutionMode::session);
  EXPECT_EQ(agents[0].type, "opencode");
  EXPECT_EQ(agents[0].version, "1.2.3");
  EXPECT_EQ(agents[1].status, AgentStatus::installed);
  EXPECT_EQ(agents[1].execution_mode, protocol::AgentExecutionMode::headless);
  EXPECT_EQ(agents[1].metadata,
            (std::map<std::string, std::string>{{"path", "/usr/bin/claude"}, {"activeModel", "claude-sonnet"}}));
  EXPECT_EQ(agents[2].status, AgentStatus::unavailable);
  // An agent that was not found keeps its path key with an empty value, and still gets its default
  // model.
  EXPECT_EQ(agents[2].metadata, (std::map<std::string, std::string>{{"path", ""}, {"defaultModel", "gpt-5"}}));
  EXPECT_EQ(agents[3].metadata, (std::map<std::string, std::string>{
                                    {"path", "/usr/bin/pi"}, {"defaultModel", "pi-model"}, {"configError", "config not found"}}));

  // Providers: only of available agents, in agent order.
  auto providers = w.service().provider_projections(agents);
  // Four tools give two providers: codex is unavailable, so "openai" is dropped, and pi's missing
  // config brings none.
  ASSERT_EQ(providers.size(), 2u);
  EXPECT_EQ(providers[0].id, "zen");
  EXPECT_EQ(providers[1].id, "anthropic");

  // The OpenCode child exited: stopped; not the default: installed; another default agent: idle.
  AgentResponse exited = AgentResponse::success();
  exited.status = "exited";
  w.status = exited;
  EXPECT_EQ(w.service().agent_projections("opencode")[0].status, AgentStatus::stopped);
  w.status = AgentResponse::failure("No active OpenCode session.");
  // A failed status call counts the same as an exited child: the default opencode is stopped.
  EXPECT_EQ(w.service().agent_projections("opencode")[0].status, AgentStatus::stopped);
  // The status is still the failure set above, so just the choice of default differs: opencode
  // drops from stopped to installed, and pi rises to idle.
  auto with_pi = w.service().agent_projections("pi");
  EXPECT_EQ(with_pi[0].status, AgentStatus::installed);
  EXPECT_EQ(with_pi[3].status, AgentStatus::idle);
}

TEST(ProtocolStateService, SessionProjections) {
  World w;
  // No session.json: no terminal session.
  EXPECT_TRUE(w.service().session_projections({}, "dev").empty());

  SessionInfo record;
  record.id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  // The trailing slash must not yield an empty project name; "work" is expected below.
  record.cwd = "/home/ada/work/";
  record.status = SessionStatus::exited;
  record.created_at = Date::from_unix_seconds(1800000000);
  w.record = record;
  // Listed out of time order on purpose of the checks below. c2 carries the record's own id, so it
  // joins the terminal session; the other three form two headless groups, making three sessions in
  // all.
  std::vector<CommandInfo> commands = {
      command("c1", "headless-codex", 1800000100, CommandStatus::completed),
      command("c2", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", 1800000050, CommandStatus::completed),
      command("c3", "headless-pi", 1800000090, CommandStatus::failed),
      command("c4", "headless-codex", 1800000200, CommandStatus::working),
  };
  commands[3].completed_at = std::nullopt;
  // c3 was created at 1800000090 and ends five seconds later; this end time becomes the
  // headless-pi session's updated_at.
  commands[2].completed_at = Date::from_unix_seconds(1800000095);

  auto sessions = w.service().session_projections(commands, "dev");
  ASSERT_EQ(sessions.size(), 3u);
  EXPECT_EQ(sessions[0].id, record.id);
  EXPECT_EQ(sessions[0].agent_id, "opencode");
  EXPECT_EQ(sessions[0].project, "work");
  EXPECT_EQ(sessions[0].status, SessionLifecycle::stopped);  // no live status: the record's own
  EXPECT_EQ(sessions[0].mode, protocol::SessionMode::interactive);
  EXPECT_EQ(sessions[0].created_at, record.created_at);

  EXPECT_EQ(sessions[1].id, "headless-pi");  // its oldest command is older than codex's
  EXPECT_EQ(sessions[1].agent_id, "pi");
  EXPECT_EQ(sessions[1].status, SessionLifecycle::failed);
  EXPECT_EQ(sessions[1].updated_at, Date::from_unix_seconds(1800000095));
  EXPECT_EQ(sessions[2].id, "headless-codex");
  EXPECT_EQ(sessions[2].agent_id, "codex");
  EXPECT_EQ(sessions[2].status, SessionLifecycle::running);  // follows its newest command
  // The headless session takes its project from the last part of the current directory,
  // /home/ada/projects/demo.
  EXPECT_EQ(sessions[2].project, "demo");
  EXPECT_EQ(sessions[2].created_at, Date::from_unix_seconds(1800000100));
  EXPECT_EQ(sessions[2].updated_at, Date::from_unix_seconds(1800000200));
  EXPECT_FALSE(sessions[2].model_id);
  EXPECT_FALSE(sessions[2].failure_reason);

  // The record still says exited, so a running result below shows that a live status overrides it.
  AgentResponse alive = AgentResponse::success();
  alive.status = "running";
  w.status = alive;
  EXPECT_EQ(w.service().session_projections({}, "dev")[0].status, SessionLifecycle::running);
}

// The reply is the first of response, raw output and error that is present, even if it is empty.
// In the second row the response is "", so "raw" is passed over and the conversation holds just
// the user's message.
TEST(ProtocolStateService, ConversationProjections) {
  struct Row {
    const char* name;
    std::optional<std::string> response, raw, error;
    std::optional<std::string> reply;  // the assistant message, if any
  };
  const std::vector<Row> rows = {
      {"answer", "hi", "raw", "err", "hi"},
      {"empty answer hides the rest", "", "raw", std::nullopt, std::nullopt},
      {"raw output", std::nullopt, "raw", "err", "raw"},
      {"error", std::nullopt, std::nullopt, "boom", "boom"},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    CommandInfo c = command("cmd_1", "headless-pi", 1800000000, CommandStatus::completed);
    c.response = row.response;
    c.raw_output = row.raw;
    c.error = row.error;
    auto convs = ProtocolStateService::conversation_projections({c});
    ASSERT_EQ(convs.size(), 1u);
    EXPECT_EQ(convs[0].id, "conv_cmd_1");
    EXPECT_EQ(convs[0].session_id, "headless-pi");
    // Stops the test on a wrong count, because messages[1] is read below when a reply is expected.
    ASSERT_EQ(convs[0].messages.size(), row.reply ? 2u : 1u) << row.name;
    EXPECT_EQ(convs[0].messages[0].role, protocol::MessageRole::user);
    EXPECT_EQ(convs[0].messages[0].content, "do it");
    if (row.reply) {
      EXPECT_EQ(convs[0].messages[1].content, *row.reply) << row.name;
    }
  }
  CommandInfo long_text = command("cmd_2", "x", 1800000000, CommandStatus::queued);
  // 100 characters, each an "e" and a combining accent (three bytes).
  std::string accented;
  for (int i = 0; i < 100; ++i) accented += "e\xCC\x81";
  long_text.text = std::move(accented);
  std::string title = ProtocolStateService::conversation_projections({long_text})[0].title;
  // The title is cut at 48 characters as a reader sees them: 48 × 3 = 144 bytes of the 300.
  // Counting code points would keep 24 pairs, 72 bytes, and counting bytes would keep 48.
  EXPECT_EQ(title.size(), 48u * 3u);
}

TEST(ProtocolStateService, EncodedSnapshotIsSortedIndentedAndIso8601) {
  World w;
  w.tools = {{"opencode", "OpenCode", true, std::nullopt, "/usr/bin/opencode"}};
  w.commands = {command("cmd_1", "headless-pi", 1800000000, CommandStatus::completed)};
  std::string text = ProtocolStateService::encode(w.service().snapshot());
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed);
  std::vector<std::string> keys;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"agents", "conversations", "device", "providers", "sessions"}));
  // Looks at the raw text, since the parsed value no longer shows the two-space indent.
  EXPECT_NE(text.find("\n  \"agents\": [\n"), std::string::npos) << text;
  EXPECT_LT(text.find("\"executionMode\""), text.find("\"id\": \"opencode\""));  // sorted within objects
  // No session record is set, so sessions[0] is the headless-pi session, created at 1800000000
  // seconds.
  EXPECT_EQ((*parsed)["sessions"][0]["createdAt"], "2027-01-15T08:00:00Z");
  EXPECT_EQ((*parsed)["device"]["platform"], "Linux");

  // Through the router: bearer only, like every GET.
  test::TempHome home;
  PairingStore pairing(home.path() / ".quorvane", std::make_shared<RealServiceClock>());
  std::string token = *pairing.exchange(pairing.issue_pairing_code());
  HTTPAPI api(pairing, LanApiServices{});
  // The shared copy of the service still calls back into w, which is declared first and so
  // outlives the api.
  register_protocol_state_route(api, std::make_shared<ProtocolStateService>(w.service()));
  HTTPRequest get{"GET", "/api/protocol/state", std::nullopt, "", {{"authorization", "Bearer " + token}}};
  HTTPResponse r = api.handle(get);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.reason, "OK");
  // A body that does not parse becomes an empty Json here, so the optional is not dereferenced
  // while empty.
  EXPECT_EQ(json::parse(r.body).value_or(Json())["device"]["id"], "adaslaptop");
  get.headers.clear();
  EXPECT_EQ(api.handle(get).status, 401);
}

}  // namespace
}  // namespace quorvane

#include "agents/agent_discovery.hpp"
#include "commands/command_store.hpp"
#include "session/session_manager.hpp"

namespace quorvane {
namespace {

// Runs the same projections over real stores, with the session record and the command saved before
// the snapshot reads them. The stores are declared ahead of the service, so they are destroyed
// after it.
TEST(ProtocolStateService, SystemSourcesReadTheRealStores) {
  test::TempHome home;
  const auto data = home.path() / ".quorvane";
  PTYManager sessions_ptys;
  SessionManager sessions(sessions_ptys, SessionManager::Options{data, {}});
  SessionInfo record;
  record.id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  record.cwd = "/srv/app";
  record.status = SessionStatus::running;
  record.http_port = 8787;
  sessions.save(record);
  CommandStore commands(data / "commands");
  CommandInfo c = command("cmd_E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "headless-claude-code", 1800000000,
                          CommandStatus::completed);
  c.response = "done";
  commands.save(c);
  // Replaces the search for installed tools, so the outcome does not depend on the machine:
  // claude-code is found and the rest are not.
  AgentDiscovery discovery([](const AgentDefinition& d) {
    DetectedAgent a{d.id, d.name, d.command, d.id == "claude-code", std::nullopt, std::nullopt};
    if (a.installed) a.path = "/opt/bin/claude";
    return a;
  });

  ProtocolStateService service(system_protocol_state_sources(
      sessions, commands, discovery, [] { return std::string("claude-code"); },
      [](const std::string&) -> std::optional<std::string> { return std::nullopt; }));
  ProtocolStateService::Snapshot s = service.snapshot();

  EXPECT_EQ(s.device.metadata.at("httpPort"), "8787");
  EXPECT_EQ(s.device.metadata.at("pid"), std::to_string(::getpid()));
  // Tools that were not found are still listed, as unavailable, which keeps claude-code at index
  // 1.
  ASSERT_EQ(s.agents.size(), 4u);
  EXPECT_EQ(s.agents[0].id, "opencode");
  EXPECT_EQ(s.agents[0].status, AgentStatus::unavailable);
  // Idle rather than installed, because the default agent callback above names claude-code.
  EXPECT_EQ(s.agents[1].status, AgentStatus::idle);
  EXPECT_EQ(s.agents[1].metadata.at("path"), "/opt/bin/claude");
  EXPECT_EQ(s.agents[1].metadata.at("configError"), "config not found");  // no settings file in this HOME
  // One session is the saved record, the other is made from the command's "headless-claude-code"
  // session id, whose ending gives the agent id.
  ASSERT_EQ(s.sessions.size(), 2u);
  EXPECT_EQ(s.sessions[0].status, SessionLifecycle::running);  // no live agent: the record's status
  EXPECT_EQ(s.sessions[0].project, "app");
  EXPECT_EQ(s.sessions[1].agent_id, "claude-code");
  ASSERT_EQ(s.conversations.size(), 1u);
  EXPECT_EQ(s.conversations[0].messages.at(1).content, "done");
}

}  // namespace
}  // namespace quorvane
