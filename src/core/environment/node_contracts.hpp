// What the system relies on from NVM, Node.js, npm and the Node.js release
// index: NVM's folder layout and shell commands, the release NVM is installed
// from, where a Homebrew or system Node.js lives, the login shell, and the
// release index's address and keys. The environment code and its test
// stand-ins read these same constants. Compile-time constants; share freely.
#pragma once

#include <array>
#include <string_view>

namespace quorvane::node_contracts {

// ---------------------------------------------------------------------------
// NVM's files (paths relative to the home folder or to the NVM folder)
// ---------------------------------------------------------------------------

/// The NVM folder inside the home folder (the shell's NVM_DIR, for the probe only).
inline constexpr std::string_view kNvmDirName = ".nvm";
/// Inside the NVM folder: the script that defines the NVM shell functions.
inline constexpr std::string_view kNvmScript = "nvm.sh";
/// Inside the NVM folder: one folder per installed version, named like "v22.12.0".
inline constexpr std::string_view kNvmVersionsDir = "versions/node";
/// Inside a version folder: its bin folder and its program.
inline constexpr std::string_view kNodeBinDir = "bin";
inline constexpr std::string_view kNodeProgram = "bin/node";
/// Inside the NVM folder: the default alias, a version (with or without "v") or an alias name.
inline constexpr std::string_view kNvmDefaultAliasFile = "alias/default";

// ---------------------------------------------------------------------------
// NVM's shell functions and the version commands (run in the login shell)
// ---------------------------------------------------------------------------

inline constexpr std::string_view kNvmVersionCommand = "nvm --version";
inline constexpr std::string_view kNvmLocateCommand = "command -v nvm";
inline constexpr std::string_view kNvmUseDefaultCommand = "nvm use --silent default";
inline constexpr std::string_view kNvmDefaultAlias = "default";
inline constexpr std::string_view kNodeVersionCommand = "node --version";
inline constexpr std::string_view kNpmVersionCommand = "npm --version";
/// The requests "lts" and "latest": what NVM's install command gets, and the
/// alias target that makes the default follow the same line.
inline constexpr std::string_view kNvmLtsInstallArgument = "--lts";
inline constexpr std::string_view kNvmLtsAliasTarget = "lts/*";
inline constexpr std::string_view kNvmLatestArgument = "node";

/// The NVM release that the NVM install task installs, its installer's
/// address and the installer's SHA-256; a download with another digest is
/// never run.
inline constexpr std::string_view kNvmReleaseTag = "v0.40.6";
inline constexpr std::string_view kNvmInstallerUrl = "https://raw.githubusercontent.com/nvm-sh/nvm/v0.40.6/install.sh";
inline constexpr std::string_view kNvmInstallerSha256 =
    "2ef7e8d4373c1ffd70daa55f919f629e98a619543ffc0a8d892d77a5247e50e4";

// ---------------------------------------------------------------------------
// The login shell that runs every environment script
// ---------------------------------------------------------------------------

inline constexpr std::string_view kLoginShell = "/bin/zsh";
/// Used only when `kLoginShell` does not exist.
inline constexpr std::string_view kFallbackLoginShell = "/bin/bash";
inline constexpr std::string_view kLoginShellOption = "-lc";

// ---------------------------------------------------------------------------
// Node.js outside NVM, and the conventional search-path folders
// ---------------------------------------------------------------------------

struct NodePlace {
  std::string_view program;  ///< absolute path of the node program
  std::string_view source;   ///< "homebrew" or "system"
};
/// Homebrew and system Node.js, in the order they are considered.
inline constexpr std::array<NodePlace, 3> kNodePlaces{{
    {"/home/linuxbrew/.linuxbrew/bin/node", "homebrew"},
    {"/usr/local/bin/node", "homebrew"},
    {"/usr/bin/node", "system"},
}};

/// Folders put on a child's search path besides NVM's version bin folders.
inline constexpr std::string_view kHomebrewBin = "/home/linuxbrew/.linuxbrew/bin";
inline constexpr std::string_view kUsrLocalBin = "/usr/local/bin";
/// Relative to the home folder.
inline constexpr std::string_view kUserLocalBin = ".local/bin";
/// Search path used when the environment has none.
inline constexpr std::string_view kDefaultSearchPath = "/usr/bin:/bin";

/// The lowest Node.js major the agent tools are fully compatible with.
inline constexpr int kMinCompatibleNodeMajor = 22;

// ---------------------------------------------------------------------------
// The Node.js release index: a JSON array, newest release first
// ---------------------------------------------------------------------------

inline constexpr std::string_view kReleaseIndexUrl = "https://nodejs.org/dist/index.json";
/// Text such as "v22.12.0".
inline constexpr std::string_view kReleaseVersionKey = "version";
/// The LTS code name as text, or false.
inline constexpr std::string_view kReleaseLtsKey = "lts";

}  // namespace quorvane::node_contracts
