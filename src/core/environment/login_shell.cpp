/*
 * Builds the command line that runs a setup script in the login shell, choosing the shell by what
 * is executable.
 */
#include "environment/login_shell.hpp"

#include <unistd.h>

#include "environment/node_contracts.hpp"

namespace quorvane::EnvironmentSetup {

std::string login_shell_path() {
  std::string shell(node_contracts::kLoginShell);
  if (::access(shell.c_str(), X_OK) == 0) return shell;
  return std::string(node_contracts::kFallbackLoginShell);
}

std::vector<std::string> login_shell_argv(std::string_view script, const std::vector<std::string>& args) {
  std::vector<std::string> argv{login_shell_path(), std::string(node_contracts::kLoginShellOption), std::string(kNvmPreamble) + std::string(script)};
  if (!args.empty()) {
    // After "-c" and its script, the shell takes the next word as "$0"; without this name the
    // first argument would be lost there.
    argv.emplace_back(kScriptName);
    argv.insert(argv.end(), args.begin(), args.end());
  }
  return argv;
}

}  // namespace quorvane::EnvironmentSetup
