/*
 * Checks how a status snapshot is assembled from a set of callbacks and how it survives a trip
 * through JSON. The helpers build those callbacks over a fixed four-agent scan, and each test
 * passes them to DesktopStatus::current with a port, an optional LAN address, a flag and a runtime
 * state. The second test then encodes the result, parses the text and decodes it again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/desktop_status.hpp"

namespace quorvane {
namespace {

std::vector<DetectedAgent> catalog_scan() {
  return {{"opencode", "OpenCode", "opencode", true, "1.2.3", "/usr/bin/opencode"},
          {"claude-code", "Claude Code", "claude", false, std::nullopt, std::nullopt},
          {"codex", "Codex CLI", "codex", true, "0.9", "/usr/bin/codex"},
          {"pi", "pi", "pi", false, std::nullopt, std::nullopt}};
}

// The lambdas capture the arguments by value, so the returned struct stays usable after this call
// ends. An id outside the scan is given back as its own name.
DesktopStatus::Sources sources(std::string default_agent, AgentResponse session,
                               std::optional<std::string> active_conversation = std::nullopt) {
  DesktopStatus::Sources s;
  s.discover_agents = [] { return catalog_scan(); };
  s.default_agent_id = [default_agent] { return default_agent; };
  s.agent_name = [](const std::string& id) {
    for (const DetectedAgent& a : catalog_scan()) {
      if (a.id == id) return a.name;
    }
    return id;
  };
  s.session_status = [session] { return session; };
  s.host_name = [] { return std::string("Studio"); };
  s.device_id = [] { return std::string("qv_mac_0a1b2c3d"); };
  s.active_conversation = [active_conversation] { return active_conversation; };
  return s;
}

// The status is "exited" so that the "online" expected of the session cannot come from copying
// this reply.
AgentResponse running_session() {
  AgentResponse r = AgentResponse::success();
  r.session_id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  r.status = "exited";
  return r;
}

TEST(DesktopStatus, SessionFollowsTheDefaultAgentAndIsAlwaysOnline) {
  DesktopStatus s = DesktopStatus::current(sources("codex", running_session(), "conv_1"), 8788, "10.0.0.2", true,
                                           "online");
  ASSERT_TRUE(s.session);
  EXPECT_EQ(s.session->id, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(s.session->agent, "codex");
  EXPECT_EQ(s.session->agentName, "Codex CLI");
  EXPECT_EQ(s.session->status, "online");
  EXPECT_EQ(s.defaultAgent, "codex");
  EXPECT_EQ(s.activeAgentId, "codex");
  EXPECT_EQ(s.platform, "Linux");  // the status names the platform it runs on
  EXPECT_EQ(s.version, "1.0.0");
  EXPECT_EQ(s.port, 8788);
  EXPECT_EQ(s.activeConversationId, "conv_1");
  EXPECT_EQ(s.runtimeState, "online");
  // Counting over all rows catches a second active agent as well as a missing one.
  int active = 0;
  for (const DesktopStatusAgent& a : s.agents) active += a.active ? 1 : 0;
  EXPECT_EQ(active, 1);
  EXPECT_EQ(s.agents.at(2).executable, "/usr/bin/codex");

  // "nobody" matches no scanned id, so no row may be active even though a session exists.
  DesktopStatus unknown = DesktopStatus::current(sources("nobody", running_session()), 8787, std::nullopt, false, "idle");
  for (const DesktopStatusAgent& a : unknown.agents) EXPECT_FALSE(a.active) << a.id;
}

TEST(DesktopStatus, AbsentFieldsAreLeftOutAndReadBackAbsent) {
  DesktopStatus s = DesktopStatus::current(sources("opencode", AgentResponse::failure("No active OpenCode session.")),
                                           8787, std::nullopt, false, "starting");
  EXPECT_FALSE(s.session);
  OrderedJson j = s.to_json();
  EXPECT_FALSE(j.contains("session"));
  EXPECT_FALSE(j.contains("lanIp"));
  EXPECT_FALSE(j.contains("activeConversationId"));
  EXPECT_FALSE(j["agents"][1].contains("executable"));
  std::optional<Json> parsed = json::parse(json::dump(j));
  ASSERT_TRUE(parsed);
  Result<DesktopStatus> back = DesktopStatus::decode(*parsed);
  ASSERT_TRUE(back) << back.error();
  EXPECT_FALSE(back->lanIp);
  EXPECT_FALSE(back->activeConversationId);
  // Comparing dumped text makes key order and left-out keys count, not just values.
  EXPECT_EQ(json::dump(back->to_json()), json::dump(j));

  (*parsed)["port"] = 70000;
  // 70000 is above 65535, the highest TCP port, so decoding must fail on this one changed field.
  EXPECT_FALSE(DesktopStatus::decode(*parsed));
}

}  // namespace
}  // namespace quorvane
