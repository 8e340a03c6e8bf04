// UTF-8 decoding and encoding. Pure functions; share freely.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::utf8 {

/// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values
/// above U+10FFFF).
bool is_valid(std::string_view bytes);

/// Decodes `bytes` into well-formed UTF-8, replacing each maximal invalid
/// subsequence with one U+FFFD (the Unicode "substitution of maximal subparts").
std::string lossy(std::string_view bytes);

/// Decodes into code points with the same replacement rule as `lossy`.
std::u32string to_u32(std::string_view bytes);

/// Appends the UTF-8 form of `cp` (U+FFFD for surrogates and out-of-range values).
void append(std::string& out, char32_t cp);
std::string from_u32(std::u32string_view text);

/// Length of the longest prefix of `bytes` that does not end inside an
/// incomplete (but so far valid) multi-byte sequence. Invalid bytes count as
/// complete units.
std::size_t complete_prefix_length(std::string_view bytes);

}  // namespace quorvane::utf8
