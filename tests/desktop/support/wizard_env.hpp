// Environment reports for the setup wizard's tests and screens: a machine
// with a compatible NVM Node.js and the four agent tools, two of them
// installed, and variations of it.
#pragma once

#include <string>
#include <vector>

#include "environment/environment_status.hpp"
#include "environment/node_versions.hpp"

namespace quorvane::desktop::test {

inline EnvironmentSetup::InstallMethod npmMethod(const std::string& pkg, int major, bool recommended = true) {
  EnvironmentSetup::InstallMethod m;
  m.id = "npm";
  m.needsNode = true;
  m.minNodeMajor = major;
  m.display = "npm install -g " + pkg;
  m.recommended = recommended;
  return m;
}

inline EnvironmentSetup::AgentCliStatus agentTool(const std::string& id, const std::string& name, bool installed) {
  EnvironmentSetup::AgentCliStatus a;
  a.id = id;
  a.name = name;
  a.installed = installed;
  if (installed) {
    a.version = id == "claude-code" ? "2.0.14" : "0.5.3";
    a.path = "/home/ada/.local/bin/" + (id == "claude-code" ? std::string("claude") : id);
  }
  if (id == "claude-code") {
    EnvironmentSetup::InstallMethod native;
    native.id = "native";
    native.display = "curl -fsSL https://claude.ai/install.sh | bash";
    native.recommended = true;
    a.methods = {npmMethod("@anthropic-ai/claude-code", 22, false), native};
  } else if (id == "opencode") {
    a.methods = {npmMethod("opencode-ai", 16)};
  } else if (id == "codex") {
    a.methods = {npmMethod("@openai/codex", 16)};
  } else if (id == "pi") {
    a.methods = {npmMethod("@mariozechner/pi-coding-agent", 20)};
  }
  return a;
}

/// Node.js v22.11.0 through NVM, npm, NVM; OpenCode and Codex installed,
/// Claude Code and pi missing.
inline EnvironmentSetup::EnvironmentStatus readyEnv() {
  EnvironmentSetup::EnvironmentStatus env;
  env.node.installed = true;
  env.node.version = "v22.11.0";
  env.node.path = "/home/ada/.nvm/versions/node/v22.11.0/bin/node";
  env.node.major = 22;
  env.node.compatible = true;
  env.node.source = "nvm";
  env.npm = {true, "10.9.0", "/home/ada/.nvm/versions/node/v22.11.0/bin/npm"};
  env.nvm = {true, "0.40.7", std::nullopt, "/home/ada/.nvm"};
  env.python = {true, "3.11.2", "/usr/bin/python3"};
  env.agents = {agentTool("opencode", "OpenCode", true), agentTool("claude-code", "Claude Code", false),
                agentTool("codex", "Codex CLI", true), agentTool("pi", "pi", false)};
  return env;
}

/// Node.js v18.19.0 (too old) from the system, no NVM.
inline EnvironmentSetup::EnvironmentStatus oldNodeEnv() {
  auto env = readyEnv();
  env.node.version = "v18.19.0";
  env.node.path = "/usr/bin/node";
  env.node.major = 18;
  env.node.compatible = false;
  env.node.source = "system";
  env.nvm = {};
  return env;
}

/// No Node.js, npm or NVM.
inline EnvironmentSetup::EnvironmentStatus noNodeEnv() {
  auto env = readyEnv();
  env.node = {};
  env.npm = {};
  env.nvm = {};
  return env;
}

/// A compatible Node.js and no agent tool installed.
inline EnvironmentSetup::EnvironmentStatus noAgentsEnv() {
  auto env = readyEnv();
  for (auto& a : env.agents) a = agentTool(a.id, a.name, false);
  return env;
}

inline EnvironmentSetup::NodeInstallOption nodeOption(const std::string& version, int major, const std::string& source,
                                                      bool isDefault, bool isActive) {
  EnvironmentSetup::NodeInstallOption o;
  o.version = version;
  o.major = major;
  o.path = source == "nvm" ? "/home/ada/.nvm/versions/node/v" + version + "/bin" : "/usr/bin";
  o.source = source;
  o.isDefault = isDefault;
  o.isActive = isActive;
  o.compatible = major >= 22;
  return o;
}

}  // namespace quorvane::desktop::test
