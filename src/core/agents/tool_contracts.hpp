// What the system relies on from the four agent tools it drives (opencode,
// claude, codex, pi): command names, argument lists, the texts and screen
// marks of OpenCode's terminal interface, install and update commands and the
// tools' own configuration files. The drivers and the test stand-ins for the
// tools read these same constants. Compile-time constants; share freely.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "terminal/opencode_contract.hpp"

namespace quorvane::tool_contracts {

// ---------------------------------------------------------------------------
// Every tool
// ---------------------------------------------------------------------------

/// The program that finds a tool on the (widened) search path.
inline constexpr std::string_view kWhichPath = "/usr/bin/which";
/// Makes a tool print its version on the first output line.
inline constexpr std::string_view kVersionArgument = "--version";
/// Longest version line kept from a version probe, in characters.
inline constexpr std::size_t kVersionLineMaxCharacters = 64;

/// One agent tool: its id throughout the system, display name, the
/// executable's name, and its npm package (install and update commands).
struct ToolEntry {
  std::string_view id;
  std::string_view name;
  std::string_view command;
  std::string_view npm_install;  ///< the "npm" install method's command
  std::string_view update;       ///< the update task's command
};

/// The catalog, in its fixed order.
inline constexpr std::array<ToolEntry, 4> kTools{{
    {"opencode", "OpenCode", "opencode", "npm install -g opencode-ai", "npm install -g opencode-ai@latest"},
    {"claude-code", "Claude Code", "claude", "npm install -g @anthropic-ai/claude-code", "claude update"},
    {"codex", "Codex CLI", "codex", "npm install -g @openai/codex", "npm install -g @openai/codex@latest"},
    {"pi", "pi", "pi", "npm install -g @earendil-works/pi-coding-agent",
     "npm install -g @earendil-works/pi-coding-agent@latest"},
}};

inline constexpr std::string_view kOpenCodeId = "opencode";
inline constexpr std::string_view kClaudeCodeId = "claude-code";
inline constexpr std::string_view kCodexId = "codex";
inline constexpr std::string_view kPiId = "pi";


// OpenCode's provider configuration file is located by
// opencode_config_file::candidates().

// ---------------------------------------------------------------------------
// Headless tools: one run per prompt; the prompt is one argument between
// `before_prompt` and `after_prompt`; a model adds `kModelOption` and its id.
// ---------------------------------------------------------------------------

inline constexpr std::string_view kModelOption = "--model";

inline constexpr std::array<std::string_view, 1> kClaudeArgsBeforePrompt{"-p"};
inline constexpr std::array<std::string_view, 2> kClaudeArgsAfterPrompt{"--output-format", "text"};
inline constexpr std::array<std::string_view, 4> kCodexArgsBeforePrompt{"exec", "--skip-git-repo-check", "-s",
                                                                         "workspace-write"};
inline constexpr std::array<std::string_view, 1> kPiArgsBeforePrompt{"-p"};

/// Claude Code's "native" install: "curl -fsSL ", this address, " | bash".
inline constexpr std::string_view kClaudeInstallScriptUrl = "https://claude.ai/install.sh";

/// The headless tools' configuration files, relative to the home folder.
inline constexpr std::string_view kClaudeSettingsFile = ".claude/settings.json";
inline constexpr std::string_view kCodexConfigFile = ".codex/config.toml";
inline constexpr std::string_view kPiModelsFile = ".pi/agent/models.json";
inline constexpr std::string_view kPiSettingsFile = ".pi/agent/settings.json";

}  // namespace quorvane::tool_contracts
