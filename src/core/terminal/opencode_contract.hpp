// What the terminal side relies on from OpenCode's terminal interface: how it
// is started, how a message is pasted and submitted, and the marks its screen
// shows. The driver, the reply extractor and the test stand-in read these same
// constants. Compile-time constants; share freely.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace quorvane::tool_contracts {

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
/// The key-hint line holds this while a turn is under way.
inline constexpr std::string_view kBusyHint = "esc interrupt";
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

}  // namespace quorvane::tool_contracts
