// How the terminal dock draws one output line: the prompt form for a line
// the desktop echoed from its own composer ("> " and the text), the plain
// form for everything else, and the colour of each by the line's type and
// the remote markers of the companion app. Pure; any thread.
#pragma once

#include <QtGui/QColor>

#include <string_view>

namespace quorvane::desktop {

enum class TerminalLineTone { outputNormal, outputSystem, outputRemote, outputUserInput, warning };

struct TerminalLineStyle {
  bool prompt = false;             ///< drawn as "quorvane ❯ " and `body`
  std::string_view body;           ///< the text after the prompt, or the whole line
  TerminalLineTone tone = TerminalLineTone::outputNormal;

  bool operator==(const TerminalLineStyle&) const = default;
};

/// The form, shown text and colour of a line of `type` ("normal", "error",
/// "system"; anything else draws as normal). Comparisons are exact and
/// case-sensitive. `body` points into `text`.
TerminalLineStyle terminalLineStyle(std::string_view type, std::string_view text);

/// The palette colour of `tone`.
QColor terminalToneColor(TerminalLineTone tone);

/// The prompt drawn before a line the desktop sent.
inline constexpr std::string_view kTerminalPrompt = "quorvane \u276F ";

}  // namespace quorvane::desktop
