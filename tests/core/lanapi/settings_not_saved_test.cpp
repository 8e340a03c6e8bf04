// A setting that could not be saved is refused over the LAN: 409 with the
// reason, and every GET still shows the value in force before the change.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "lan_api_harness.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::LanApiHarness;
using test::Reply;

/// A folder where the settings file is, so that it cannot be replaced.
void block(const fs::path& file) {
  fs::remove(file);
  fs::create_directories(file / "in-the-way");
}

TEST(LanApiSettingsNotSaved, EveryRouteAnswers409AndKeepsTheSettingInForce) {
  struct Row {
    std::string name;
    Json first;  ///< the body of the change answered 200 first
    std::string path;
    Json second;  ///< the body of the change that cannot be saved
    std::function<void(LanApiHarness&)> fail_saves;
    std::function<Json(LanApiHarness&)> read;  ///< the value every client sees
    Json before;
    std::string reason;
  };
  auto data = [](LanApiHarness& h) { return h.home() / ".quorvane"; };
  auto agents = [](LanApiHarness& h) { return h.call("GET", "/api/agents").body; };
  // Codex's folder in the agent list, the home folder shown as "~".
  auto codex_workdir = [&](LanApiHarness& h) {
    const Json list = agents(h);
    for (const Json& a : list["agents"]) {
      if (a["id"] != "codex") continue;
      return a["workdir"] == fs::canonical(h.home()).string() ? Json("~") : a["workdir"];
    }
    return Json();
  };
  const Row rows[] = {
      {"approval mode", Json{{"mode", "askAll"}}, "/api/approvals/mode", Json{{"mode", "auto"}},
       [&](LanApiHarness& h) { block(data(h) / "approval.json"); },
       [](LanApiHarness& h) { return h.call("GET", "/api/approvals/mode").body["mode"]; }, "askAll",
       "The approval mode could not be saved: "},
      {"working folder", Json{{"agentId", "codex"}, {"path", "~"}}, "/api/agents/workdir",
       Json{{"agentId", "codex"}, {"path", "~/sub"}}, [&](LanApiHarness& h) { block(data(h) / "workdirs.json"); },
       codex_workdir, "~", "The working folder could not be saved: "},
      {"clearing the working folder", Json{{"agentId", "codex"}, {"path", "~"}}, "/api/agents/workdir",
       Json{{"agentId", "codex"}, {"path", ""}}, [&](LanApiHarness& h) { block(data(h) / "workdirs.json"); },
       codex_workdir, "~", "The working folder could not be saved: "},
      {"default agent", Json{{"agent", "pi"}}, "/api/agents/default", Json{{"agent", "opencode"}},
       [](LanApiHarness& h) { h.registry().refuse_saves("The default agent could not be saved: disk full"); },
       [&](LanApiHarness& h) { return agents(h)["defaultAgent"]; }, "pi",
       "The default agent could not be saved: disk full"},
      {"switch", Json{{"agent", "pi"}}, "/api/agents/codex/switch", Json::object(),
       [](LanApiHarness& h) { h.registry().refuse_saves("The default agent could not be saved: disk full"); },
       [&](LanApiHarness& h) { return agents(h)["defaultAgent"]; }, "pi",
       "The default agent could not be saved: disk full"},
      {"default model", Json{{"agentId", "pi"}, {"modelId", "m1"}}, "/api/agents/models/default",
       Json{{"agentId", "pi"}, {"modelId", "m2"}},
       [](LanApiHarness& h) { h.registry().refuse_saves("The default model could not be saved: disk full"); },
       [](LanApiHarness& h) { return h.call("GET", "/api/agents/pi/models").body["preferredModelId"]; }, "m1",
       "The default model could not be saved: disk full"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LanApiHarness h;
    fs::create_directories(h.home() / "sub");
    // The first change goes to the route that sets this kind of value (the
    // switch row's first change is a default agent).
    const std::string first_path = row.name == "switch" ? "/api/agents/default" : row.path;
    Reply first = h.call("POST", first_path, row.first);
    ASSERT_EQ(first.status, 200) << first.raw_body;
    ASSERT_EQ(row.read(h), row.before);

    row.fail_saves(h);
    Reply refused = h.call("POST", row.path, row.second);
    EXPECT_EQ(refused.status, 409) << refused.raw_body;
    EXPECT_EQ(refused.body["success"], false);
    EXPECT_TRUE(refused.body["error"].is_string() &&
                refused.body["error"].get<std::string>().starts_with(row.reason))
        << refused.raw_body;
    EXPECT_EQ(row.read(h), row.before) << "GET shows the setting in force";
  }
}

}  // namespace
}  // namespace quorvane
