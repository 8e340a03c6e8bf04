// The login shell every environment script runs in: "/bin/zsh -lc" (or
// "/bin/bash -lc" on a machine without zsh) behind a fixed two-line preamble
// that sets NVM_DIR and loads NVM's shell functions when NVM is installed.
// Values a script needs reach it as positional parameters ("$1", "$2", ...),
// never spliced into its text. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::EnvironmentSetup {

/// The NVM preamble: two lines, each ended by a line feed (92 bytes).
inline constexpr std::string_view kNvmPreamble =
    "export NVM_DIR=\"$HOME/.nvm\"\n"
    "[ -s \"$NVM_DIR/nvm.sh\" ] && . \"$NVM_DIR/nvm.sh\" >/dev/null 2>&1\n";

/// What "$0" is inside a script that takes positional parameters.
inline constexpr std::string_view kScriptName = "quorvane-setup";

/// "/bin/zsh" when it is executable, else "/bin/bash".
std::string login_shell_path();

/// The full argument vector (program path first): the shell, "-lc", the
/// preamble followed directly by `script`; when `args` is not empty, then
/// `kScriptName` (as "$0") and `args` (as "$1", "$2", ...).
std::vector<std::string> login_shell_argv(std::string_view script, const std::vector<std::string>& args = {});

}  // namespace quorvane::EnvironmentSetup
