// Character-level helpers shared by the Markdown parsers: stepping through
// UTF-8 one code point at a time and trimming the whitespace set (Unicode
// space separators and tab, never line breaks). Pure functions; share freely.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvane::desktop::markdown_text {

/// Decodes the code point that starts at `pos`. Returns its length in bytes
/// and stores it in `cp`; returns 0 (and leaves `cp` alone) for a malformed
/// or truncated sequence, an overlong form, a surrogate or a value above
/// U+10FFFF. Requires: pos < text.size().
std::size_t decode(std::string_view text, std::size_t pos, char32_t& cp);

/// True for the whitespace of a Markdown line: U+0009 and every space
/// separator (category Zs). Line feed and carriage return are not whitespace.
bool is_whitespace(char32_t cp);

/// `text` without leading and trailing whitespace (see `is_whitespace`).
/// Malformed UTF-8 is never whitespace, so it stops the trim and stays.
/// The result views `text`.
std::string_view trim(std::string_view text);

/// True when every code point of `text` has a numeric value in Unicode
/// (decimal digits of any script, circled numbers, vulgar fractions, …).
/// False for an empty text or malformed UTF-8.
bool all_numeric(std::string_view text);

}  // namespace quorvane::desktop::markdown_text
