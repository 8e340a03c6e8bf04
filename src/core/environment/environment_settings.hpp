// Addresses and pins the environment setup downloads from: the Node.js
// release index, NVM's install script with its SHA-256, the Claude Code
// vendor's install script and the hosts it may come from, and the one URL
// scheme downloads may use. The
// program always runs with the defaults (HTTPS only); tests install copies
// that point at a loopback server (`set_environment_settings_for_testing`).
// Thread-safe: readers get a copy.
#pragma once

#include <string>
#include <vector>

#include "agents/tool_contracts.hpp"
#include "environment/node_contracts.hpp"

namespace quorvane::EnvironmentSetup {

struct EnvironmentSettings {
  /// The Node.js project's release index in JSON.
  std::string node_index_url{node_contracts::kReleaseIndexUrl};
  /// NVM's own install script for the pinned release.
  std::string nvm_install_url{node_contracts::kNvmInstallerUrl};
  /// SHA-256 (lower-case hex) the downloaded NVM install script must have.
  std::string nvm_install_sha256{node_contracts::kNvmInstallerSha256};
  /// The Claude Code vendor's install script.
  std::string claude_install_url{tool_contracts::kClaudeInstallScriptUrl};
  /// The vendor's own hosts ("host" or "host:port", as written in an
  /// address) from which that script may come; a redirect elsewhere is
  /// refused before anything is fetched from there.
  std::vector<std::string> claude_install_hosts{"claude.ai", "downloads.claude.ai"};
  /// The only scheme a download may use (also across redirects).
  std::string allowed_protocol = "https";
};

/// The settings in force.
EnvironmentSettings environment_settings();
/// Test seam: replaces the settings in force.
void set_environment_settings_for_testing(const EnvironmentSettings& settings);

}  // namespace quorvane::EnvironmentSetup
