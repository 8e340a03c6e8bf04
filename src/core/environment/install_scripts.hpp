// The shell scripts of the install, update and switch tasks, and the install
// commands shown to the user. A script is run behind the NVM preamble in the
// login shell; every value that comes from a caller or a setting reaches it as
// a positional parameter, never as part of its text. Downloaded installers
// are saved to a file with curl (failing on HTTP errors, only over the
// allowed scheme, TLS 1.2 or newer), the download's status is checked, NVM's
// installer is checked against its pinned SHA-256 ("✗ checksum mismatch"
// otherwise), and only then is the file run.
// Pure functions (they read the settings in force); thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::EnvironmentSetup {

struct TaskScript {
  std::string script;             ///< without the preamble
  std::vector<std::string> args;  ///< "$1", "$2", ...
};

/// The install command shown for an agent's install method ("native" or
/// "npm"); nothing for a pair without a method.
std::optional<std::string> install_display(std::string_view agent_id, std::string_view method_id);

/// The script that installs NVM `kNvmInstallVersion`.
TaskScript nvm_install_script();

/// Whether `version` may be installed: "lts", "latest", or a version of one
/// to three numbers with an optional leading "v" (22, 22.12, v22.12.0).
bool is_valid_node_version_request(std::string_view version);

/// The script that installs `version` through NVM and makes it the default
/// alias ("lts" installs with "--lts" and aliases "lts/*"; "latest" uses
/// "node" for both); nothing when the version is not valid.
std::optional<TaskScript> node_install_script(std::string_view version);

/// The script that makes an installed version NVM's default and switches to
/// it ("v" is added when missing); nothing when the version is not one to
/// three numbers with an optional leading "v".
std::optional<TaskScript> node_switch_script(std::string_view version);

/// The install script of an agent tool by method; nothing when there is none.
std::optional<TaskScript> install_script(std::string_view agent_id, std::string_view method_id);

/// The update script of an agent tool; nothing when there is none.
std::optional<TaskScript> update_script(std::string_view agent_id);

}  // namespace quorvane::EnvironmentSetup
