// Addresses and pins the environment setup downloads from: the Node.js
// release index, NVM's install script with its SHA-256, the Claude Code
// vendor's install script, and the one URL scheme downloads may use. The
// program always runs with the defaults (HTTPS only); tests install copies
// that point at a loopback server (`set_environment_settings_for_testing`).
// Thread-safe: readers get a copy.
#pragma once

#include <string>

namespace quorvane::EnvironmentSetup {

/// The NVM release that the NVM install task installs.
inline constexpr const char* kNvmInstallVersion = "v0.40.6";

struct EnvironmentSettings {
  /// The Node.js project's release index in JSON.
  std::string node_index_url = "https://nodejs.org/dist/index.json";
  /// NVM's own install script for `kNvmInstallVersion`.
  std::string nvm_install_url = "https://raw.githubusercontent.com/nvm-sh/nvm/v0.40.6/install.sh";
  /// SHA-256 (lower-case hex) the downloaded NVM install script must have.
  std::string nvm_install_sha256 = "2ef7e8d4373c1ffd70daa55f919f629e98a619543ffc0a8d892d77a5247e50e4";
  /// The Claude Code vendor's install script.
  std::string claude_install_url = "https://claude.ai/install.sh";
  /// The only scheme a download may use (also across redirects).
  std::string allowed_protocol = "https";
};

/// The settings in force.
EnvironmentSettings environment_settings();
/// Test seam: replaces the settings in force.
void set_environment_settings_for_testing(const EnvironmentSettings& settings);

}  // namespace quorvane::EnvironmentSetup
