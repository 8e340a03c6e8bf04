#include "environment/login_shell.hpp"

#include <unistd.h>

namespace quorvane::EnvironmentSetup {

std::string login_shell_path() {
  if (::access("/bin/zsh", X_OK) == 0) return "/bin/zsh";
  return "/bin/bash";
}

std::vector<std::string> login_shell_argv(std::string_view script, const std::vector<std::string>& args) {
  std::vector<std::string> argv{login_shell_path(), "-lc", std::string(kNvmPreamble) + std::string(script)};
  if (!args.empty()) {
    argv.emplace_back(kScriptName);
    argv.insert(argv.end(), args.begin(), args.end());
  }
  return argv;
}

}  // namespace quorvane::EnvironmentSetup
