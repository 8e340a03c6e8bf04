// The states of the terminal escape-sequence parser (`VtParser`), after the
// DEC ANSI parser described at https://vt100.net/emu/dec_ansi_parser, cut down
// to what the screen renderer distinguishes. Constants; share freely.
#pragma once

#include <cstdint>

namespace quorvane {

enum class VtState : std::uint8_t {
  ground,              ///< plain text and C0 controls
  escape,              ///< after ESC
  escapeIntermediate,  ///< after ESC and one intermediate (0x20–0x2F): one more character ends it
  csiParam,            ///< after ESC "[": parameter characters 0x30–0x3F
  csiIntermediate,     ///< after the first intermediate of a control sequence
  string,              ///< inside a DCS, SOS, OSC, PM or APC string
  stringEscape,        ///< after ESC inside such a string
};

}  // namespace quorvane
