// The one vocabulary of terminal escape sequences shared by the screen
// parser, the text filters and the output-unit cutter: the control
// characters that start and end sequences and the character classes of a
// sequence's body (after ECMA-48). Constants and pure functions; share freely.
#pragma once

namespace quorvane::escape {

inline constexpr char32_t kEsc = 0x1B;
inline constexpr char32_t kBel = 0x07;
inline constexpr char32_t kDel = 0x7F;

/// 0x20–0x2F: an intermediate character of an escape or control sequence.
constexpr bool is_intermediate(char32_t c) { return c >= 0x20 && c <= 0x2F; }
/// 0x30–0x3F: a parameter character of a control sequence.
constexpr bool is_parameter(char32_t c) { return c >= 0x30 && c <= 0x3F; }
/// 0x40–0x7E: the final character of a control sequence.
constexpr bool is_final(char32_t c) { return c >= 0x40 && c <= 0x7E; }
/// "P", "X", "]", "^" or "_" after ESC: a DCS, SOS, OSC, PM or APC string
/// follows, ended by BEL or ESC "\".
constexpr bool opens_string(char32_t c) { return c == U'P' || c == U'X' || c == U']' || c == U'^' || c == U'_'; }

}  // namespace quorvane::escape
