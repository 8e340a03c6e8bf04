// What the system relies on from the four agent tools it drives (opencode,
// claude, codex, pi): command names, argument lists, the texts and screen
// marks of OpenCode's terminal interface, install and update commands and the
// tools' own configuration files. The drivers and the test stand-ins for the
// tools read these same constants. Compile-time constants; share freely.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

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

// ---------------------------------------------------------------------------
// OpenCode in a pseudo-terminal
// ---------------------------------------------------------------------------

inline constexpr std::string_view kOpenCodeCommand = "opencode";
/// Tried when the lookup finds nothing.
inline constexpr std::string_view kOpenCodeFallbackPath = "/usr/local/bin/opencode";
/// The one environment entry added to the inherited environment.
inline constexpr std::string_view kTermVariable = "TERM";
inline constexpr std::string_view kTermValue = "xterm-256color";
/// The terminal size OpenCode runs in.
inline constexpr int kScreenRows = 40;
inline constexpr int kScreenColumns = 120;
/// Raw output containing this text means OpenCode takes input.
inline constexpr std::string_view kReadyText = "Ask anything";
/// A message is pasted between these markers, then submitted with `kSubmit`.
inline constexpr std::string_view kPasteStart = "\x1b[200~";
inline constexpr std::string_view kPasteEnd = "\x1b[201~";
inline constexpr std::string_view kSubmit = "\r";
/// The data-folder file that receives OpenCode's raw terminal output.
inline constexpr std::string_view kOpenCodeLogName = "opencode.log";

// Screen marks of OpenCode's interface (UTF-8 text and code points).

/// Left border of boxed blocks (the sent message's box among them); a row is
/// a box row when its first `kBoxBorderColumns` characters contain it.
inline constexpr std::string_view kBoxBorder = "\u2503";  // ┃
inline constexpr std::size_t kBoxBorderColumns = 6;
/// Bottom edge of the input area: either mark.
inline constexpr std::string_view kInputBottom = "\u2579";        // ╹
inline constexpr std::string_view kInputBottomBlocks = "\u2580\u2580";  // ▀▀
/// The key-hint line under the input area contains this.
inline constexpr std::string_view kKeyHint = "ctrl+p";
/// Separates the fields of the completion footer.
inline constexpr std::string_view kFooterSeparator = "\u00b7";  // ·
/// A completion footer row begins with one of these and contains the separator;
/// its last field is the turn's duration in seconds followed by "s".
inline constexpr std::array<char32_t, 8> kFooterGlyphs{
    U'\u25A3', U'\u25AA', U'\u25C6', U'\u25C8', U'\u25CF', U'\u25A0', U'\u25B6', U'\u25B8'};
/// A row that begins with a spinner glyph is activity, not content: Braille
/// patterns and the four half-circle glyphs.
inline constexpr char32_t kSpinnerBrailleFirst = U'\u2800';
inline constexpr char32_t kSpinnerBrailleLast = U'\u28FF';
inline constexpr char32_t kSpinnerCircleFirst = U'\u25D0';
inline constexpr char32_t kSpinnerCircleLast = U'\u25D3';
/// A row beginning with this is an added line of a diff (chrome).
inline constexpr std::string_view kAddedLinePrefix = "+ ";

// OpenCode's provider configuration file is located by
// OpenCodeProviderConfigStore::config_paths().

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
