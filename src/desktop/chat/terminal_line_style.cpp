/*
 * Works in two steps without keeping state: a line's type and text give a prompt flag, a body view
 * and a tone, and the tone then gives a palette colour.
 */
#include "terminal_line_style.hpp"

#include "theme/latte.hpp"

namespace quorvane::desktop {

TerminalLineStyle terminalLineStyle(std::string_view type, std::string_view text) {
  TerminalLineStyle style;
  style.body = text;
  if (type == "system" && text.starts_with("> ")) {
    style.prompt = true;
    // Cuts the two bytes of "> ", so "> ls" becomes "ls".
    style.body = text.substr(2);
    style.tone = TerminalLineTone::outputUserInput;
    return style;
  }
  if (type == "error") {
    style.tone = TerminalLineTone::warning;
  } else if (type == "system") {
    // One marker anywhere in the text is enough, so "joined [iOS]" takes the remote tone.
    const bool remote = text.find("[iOS]") != std::string_view::npos ||
                        text.find("[Watch]") != std::string_view::npos;
    style.tone = remote ? TerminalLineTone::outputRemote : TerminalLineTone::outputSystem;
  }
  return style;
}

QColor terminalToneColor(TerminalLineTone tone) {
  switch (tone) {
    case TerminalLineTone::outputNormal: return Latte::outputNormal();
    case TerminalLineTone::outputSystem: return Latte::outputSystem();
    case TerminalLineTone::outputRemote: return Latte::outputRemote();
    case TerminalLineTone::outputUserInput: return Latte::outputUserInput();
    case TerminalLineTone::warning: return Latte::warning();
  }
  // Reached only by a value outside the enum.
  return Latte::outputNormal();
}

}  // namespace quorvane::desktop
