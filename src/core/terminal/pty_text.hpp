// Text filters for terminal output, so that what a program drew can be
// compared with plain text regardless of escape sequences, decoration and
// wrapping. Pure functions; share freely.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::PTYText {

/// Removes, in five passes over the whole text (each pass sees the previous
/// pass's result):
///   1. control sequences: ESC "[" parameters ("0"–"9" ";" ":" "<" "=" ">" "?")*
///      intermediates (space–"/")* and one final ("@"–"~");
///   2. operating-system commands: ESC "]", anything but BEL and ESC, then an
///      optional BEL or ESC "\";
///   3. DCS, SOS, PM and APC strings: ESC and one of "P" "X" "^" "_", anything
///      but ESC, then ESC "\" (required);
///   4. any other two-character escape: ESC and one character that is not a
///      line terminator (LF, VT, FF, CR, U+0085, U+2028, U+2029);
///   5. every character from U+2190 to U+28FF and from U+2B00 to U+2BFF
///      (arrows, box drawing, blocks, geometric shapes, dingbats, Braille...).
/// Invalid UTF-8 is replaced by U+FFFD first; the result is valid UTF-8.
std::string strip_ansi(std::string_view text);

/// `strip_ansi`, then drops every character below U+0020 and every white space
/// or line break (space, tab, LF, VT, FF, CR, U+0085, U+00A0, U+1680,
/// U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). DEL stays.
std::string normalized(std::string_view text);

}  // namespace quorvane::PTYText
