/*
 * Checks the steps around the probe on fixed text and values, without relying on the tools of the
 * machine. login_shell_argv builds the command line, parse_probe_output turns the printed lines
 * into a map, and node_major reads the main version number out of a version text. build_report
 * joins that map with the agent catalog and the detections, and install_methods decides what
 * blocks each way of installing. The last test takes a finished report through JSON and back.
 */
#include "environment/environment_probe.hpp"

#include <gtest/gtest.h>

#include "environment/login_shell.hpp"

namespace quorvane::EnvironmentSetup {
namespace {

// Reports keep this order whatever the detections hold, so the tests index agents by position
// here.
const std::vector<AgentCatalogRow> kCatalog = {
    {"opencode", "OpenCode"}, {"claude-code", "Claude Code"}, {"codex", "Codex CLI"}, {"pi", "pi"}};

TEST(LoginShell, PreambleIsTheTwoNvmLines) {
  // Pins the byte length, so a change to the preamble shows up here even though the checks below
  // compare against the same constant.
  EXPECT_EQ(kNvmPreamble.size(), 92u);
  auto argv = login_shell_argv("echo hi");
  ASSERT_EQ(argv.size(), 3u);
  EXPECT_EQ(argv[0], "/bin/zsh");
  EXPECT_EQ(argv[1], "-lc");
  EXPECT_EQ(argv[2], std::string(kNvmPreamble) + "echo hi");
  // After -c, a shell takes the first argument following the script as $0. The script name fills
  // that place so that "a b" arrives as $1, and as its own argv entry it keeps its space.
  auto with_args = login_shell_argv("echo \"$1\"", {"a b"});
  EXPECT_EQ(with_args, (std::vector<std::string>{"/bin/zsh", "-lc", std::string(kNvmPreamble) + "echo \"$1\"",
                                                 std::string(kScriptName), "a b"}));
}

TEST(ProbeOutput, ParsesKeyValueLines) {
  // A line is split at its first "=", so "A=b=c" gives A the value "b=c". Values are trimmed but
  // keys are not, and a value that is empty after trimming leaves no key. Lines without "=" are
  // skipped, the last of repeated keys wins, and the final line needs no line break.
  struct Row {
    std::string output;
    ProbeValues expected;
  } rows[] = {
      {"NODE_PATH=/usr/bin/node\nNODE_VER=v20.1.0\n", {{"NODE_PATH", "/usr/bin/node"}, {"NODE_VER", "v20.1.0"}}},
      {"NPM_VER=  10.2.0  \n", {{"NPM_VER", "10.2.0"}}},
      {"NODE_PATH=\nNPM_PATH=   \n", {}},
      {"A=b=c\n", {{"A", "b=c"}}},
      {"welcome to zsh\n\n\nA=1\nA=2", {{"A", "2"}}},
      {" K =v\n", {{" K ", "v"}}},
      {"", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(parse_probe_output(row.output), row.expected) << row.output;
}

TEST(NodeMajor, ReadsTheLeadingNumber) {
  // Outer whitespace and any leading "v" are skipped, even a doubled one, and digits must come
  // next, so "x22" gives nothing. A number too large for int gives no value instead of a wrapped
  // one.
  struct Row {
    std::string text;
    std::optional<int> major;
  } rows[] = {
      {"v22.12.0", 22}, {"18", 18},    {"vv22.1.0", 22}, {"  22  ", 22}, {"\nv20.11.1\n", 20},
      {"x22", {}},      {"lts", {}},   {"", {}},         {"v", {}},      {"99999999999999999999", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(node_major(row.text), row.major) << "'" << row.text << "'";
}

// An empty result means the method is not blocked. A missing id would look the same, so it is also
// recorded as a failure.
std::optional<std::string> blocked_of(const std::vector<InstallMethod>& methods, const std::string& id) {
  for (const auto& m : methods) {
    if (m.id == id) return m.blocked;
  }
  ADD_FAILURE() << "no method " << id;
  return std::nullopt;
}

TEST(InstallMethods, BlockedFollowsTheNodeMajor) {
  // "node" means that no major version is known, "node-version" that it is below the method's
  // minimum. The minimum itself is enough: pi needs 20, so 19 is blocked and 20 is not.
  struct Row {
    std::string agent;
    std::string method;
    std::optional<int> major;
    std::optional<std::string> blocked;
  } rows[] = {
      {"claude-code", "native", std::nullopt, std::nullopt},
      {"claude-code", "npm", std::nullopt, "node"},
      {"claude-code", "npm", 20, "node-version"},
      {"claude-code", "npm", 22, std::nullopt},
      {"opencode", "npm", 16, std::nullopt},
      {"opencode", "npm", 15, "node-version"},
      {"codex", "npm", 20, std::nullopt},
      {"pi", "npm", 20, std::nullopt},
      {"pi", "npm", 19, "node-version"},
  };
  for (const auto& row : rows) {
    // In the failure text, -1 stands for no known major.
    EXPECT_EQ(blocked_of(install_methods(row.agent, row.major, false), row.method), row.blocked)
        << row.agent << " " << row.method << " " << row.major.value_or(-1);
  }
}

TEST(InstallMethods, TableRows) {
  auto claude = install_methods("claude-code", 22, true);
  ASSERT_EQ(claude.size(), 2u);
  EXPECT_EQ(claude[0].id, "native");
  EXPECT_TRUE(claude[0].recommended);
  EXPECT_FALSE(claude[0].needsNode);
  // Zero goes with a method that does not need Node.js at all.
  EXPECT_EQ(claude[0].minNodeMajor, 0);
  EXPECT_EQ(claude[0].display, "curl -fsSL https://claude.ai/install.sh | bash");
  EXPECT_EQ(claude[1].display, "npm install -g @anthropic-ai/claude-code");
  EXPECT_FALSE(claude[1].recommended);
  EXPECT_EQ(claude[1].minNodeMajor, 22);
  EXPECT_EQ(install_methods("opencode", 22, true).at(0).display, "npm install -g opencode-ai");
  EXPECT_EQ(install_methods("codex", 22, true).at(0).display, "npm install -g @openai/codex");
  auto pi = install_methods("pi", 22, true);
  EXPECT_EQ(pi.at(0).display, "npm install -g @earendil-works/pi-coding-agent");
  EXPECT_EQ(pi.at(0).minNodeMajor, 20);
  // An unknown agent gives an empty list, not an error.
  EXPECT_TRUE(install_methods("unknown", 22, true).empty());
}

TEST(BuildReport, NothingInstalled) {
  // Only NVM_DIR has a value on a bare machine (the preamble sets it).
  auto r = build_report(parse_probe_output("NODE_PATH=\nNODE_VER=\nNPM_PATH=\nNPM_VER=\nNVM_PATH=\nNVM_VER=\n"
                                           "NVM_DIR=/home/u/.nvm\nPY_PATH=\nPY_VER=\n"),
                        kCatalog, {});
  EXPECT_FALSE(r.node.installed);
  EXPECT_FALSE(r.node.compatible);
  EXPECT_FALSE(r.node.source);
  EXPECT_FALSE(r.npm.installed);
  EXPECT_FALSE(r.nvm.installed);
  EXPECT_EQ(r.nvm.root, "/home/u/.nvm");
  EXPECT_FALSE(r.python.installed);
  ASSERT_EQ(r.agents.size(), 4u);
  for (const auto& a : r.agents) {
    EXPECT_FALSE(a.installed) << a.id;
    for (const auto& m : a.methods) {
      // Without Node.js only the native method stays open. The explicit optional gives both
      // branches of the conditional a common type.
      EXPECT_EQ(m.blocked, m.id == "native" ? std::nullopt : std::optional<std::string>("node")) << a.id;
    }
  }
  EXPECT_EQ(r.agents[1].id, "claude-code");
  EXPECT_EQ(r.agents[1].name, "Claude Code");
  // The encoded report carries no null values and no absent keys.
  std::string text = json::dump(r.encode());
  EXPECT_EQ(text.find("null"), std::string::npos) << text;
  // The quotes around the name make this look for the key itself.
  EXPECT_EQ(text.find("\"source\""), std::string::npos) << text;
}

TEST(BuildReport, NodeTwentyUnderNvmWithSilentNvm) {
  // NVM_VER is left out, as when nvm prints no version.
  ProbeValues v = {{"NODE_PATH", "/home/u/.nvm/versions/node/v20.11.1/bin/node"},
                   {"NODE_VER", "v20.11.1"},
                   {"NPM_PATH", "/home/u/.nvm/versions/node/v20.11.1/bin/npm"},
                   {"NPM_VER", "10.2.4"},
                   {"NVM_PATH", "nvm"},
                   {"NVM_DIR", "/home/u/.nvm"},
                   {"PY_PATH", "/usr/bin/python3"},
                   {"PY_VER", "Python 3.11.2"}};
  // Detections are matched to the catalog by id, not position: codex comes first here but fills
  // the third row. An id outside the catalog adds no row, so the report still has four.
  std::vector<AgentDetection> detected = {
      {"codex", true, "codex-cli 0.5.0", "/usr/local/bin/codex"},
      {"stranger", true, "1", "/bin/stranger"},
  };
  auto r = build_report(v, kCatalog, detected);
  EXPECT_TRUE(r.node.installed);
  EXPECT_EQ(r.node.version, "v20.11.1");
  EXPECT_EQ(r.node.major, 20);
  EXPECT_FALSE(r.node.compatible);
  EXPECT_EQ(r.node.source, "nvm");
  EXPECT_TRUE(r.npm.installed);
  EXPECT_EQ(r.npm.version, "10.2.4");
  EXPECT_FALSE(r.nvm.installed) << "NVM_PATH alone does not make NVM installed";
  EXPECT_EQ(r.nvm.path, "nvm");
  EXPECT_TRUE(r.python.installed);
  EXPECT_EQ(r.python.version, "Python 3.11.2");
  ASSERT_EQ(r.agents.size(), 4u);
  EXPECT_TRUE(r.agents[2].installed);
  EXPECT_EQ(r.agents[2].path, "/usr/local/bin/codex");
  EXPECT_EQ(r.agents[2].version, "codex-cli 0.5.0");
  // With major 20, opencode (16) and pi (exactly 20) are open, while claude-code by npm (22) is
  // blocked.
  EXPECT_EQ(blocked_of(r.agents[0].methods, "npm"), std::nullopt);
  EXPECT_EQ(blocked_of(r.agents[1].methods, "npm"), "node-version");
  EXPECT_EQ(blocked_of(r.agents[3].methods, "npm"), std::nullopt);
}

TEST(BuildReport, SourceOfNode) {
  struct Row {
    std::string path;
    std::string source;
  } rows[] = {
      {"/home/u/.nvm/versions/node/v22.12.0/bin/node", "nvm"},
      {"/home/linuxbrew/.linuxbrew/bin/node", "system"},
      {"/usr/bin/node", "system"},
  };
  // The version is the same in each row, so only the path can change the source. The second path
  // has a hidden folder too, but not the NVM one.
  for (const auto& row : rows) {
    auto r = build_report({{"NODE_PATH", row.path}, {"NODE_VER", "v22.12.0"}}, kCatalog, {});
    EXPECT_EQ(r.node.source, row.source) << row.path;
    EXPECT_TRUE(r.node.compatible);
  }
  // A found Node.js whose version command failed: installed, no major.
  auto r = build_report({{"NODE_PATH", "/usr/bin/node"}}, kCatalog, {});
  EXPECT_TRUE(r.node.installed);
  // With no version text there is no major, and an unknown major counts as not compatible.
  EXPECT_FALSE(r.node.major);
  EXPECT_FALSE(r.node.compatible);
}

TEST(EnvironmentStatusJson, RoundTripsAndRejectsMissingRequiredKeys) {
  // The detection has no version, so the round trip also covers an absent optional field.
  auto r = build_report({{"NODE_PATH", "/usr/bin/node"}, {"NODE_VER", "v22.1.0"}, {"NVM_DIR", "/h/.nvm"}}, kCatalog,
                        {{"pi", true, std::nullopt, "/bin/pi"}});
  auto text = json::dump(r.encode());
  auto back = EnvironmentStatus::decode(*json::parse(text));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, r);
  // Equal text shows that encoding the decoded report loses and adds nothing.
  EXPECT_EQ(json::dump(back->encode()), text);

  // Each broken copy starts from the intact text, so a rejection can only come from the single
  // change made to it.
  auto missing = *json::parse(text);
  missing["node"].erase("compatible");
  EXPECT_FALSE(EnvironmentStatus::decode(missing));
  auto wrong = *json::parse(text);
  // The number is right for opencode, but it is now a string, and decoding must not convert it.
  wrong["agents"][0]["methods"][0]["minNodeMajor"] = "16";
  EXPECT_FALSE(EnvironmentStatus::decode(wrong));
}

}  // namespace
}  // namespace quorvane::EnvironmentSetup
