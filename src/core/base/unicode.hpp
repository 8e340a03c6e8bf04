// Unicode text operations through ICU: trimming with the system's two trim
// sets, grapheme clusters, full lower-casing, locale-aware case-insensitive
// comparison and character classes. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::unicode {

enum class TrimSet {
  /// Space separators (general category Zs) and tab.
  whitespace,
  /// `whitespace` plus U+000A–U+000D, U+0085, U+2028 and U+2029.
  whitespace_and_newlines,
};

bool is_in(TrimSet set, char32_t cp);
/// Removes members of `set` from both ends. Invalid UTF-8 is replaced first.
std::string trim(std::string_view text, TrimSet set = TrimSet::whitespace_and_newlines);
/// Number of bytes at the start of `text` that are members of `set` (an
/// invalid byte is not one). Reads no further than the first non-member.
std::size_t leading_trim_length(std::string_view text, TrimSet set = TrimSet::whitespace_and_newlines);
/// Number of bytes at the end of `text` that are members of `set`, read from
/// the end back to the last non-member.
std::size_t trailing_trim_length(std::string_view text, TrimSet set = TrimSet::whitespace_and_newlines);
/// `trim(text, set).empty()`, without copying: reads no further than the
/// first non-member.
inline bool is_blank(std::string_view text, TrimSet set = TrimSet::whitespace_and_newlines) {
  return leading_trim_length(text, set) == text.size();
}

/// Number of extended grapheme clusters ("characters" as a user sees them).
std::size_t grapheme_count(std::string_view text);
/// The extended grapheme clusters of `text`, in order (invalid UTF-8 is
/// replaced first).
std::vector<std::string> graphemes(std::string_view text);
/// The first `count` grapheme clusters of `text` (all of it when shorter).
std::string grapheme_prefix(std::string_view text, std::size_t count);
/// The last `count` grapheme clusters of `text`.
std::string grapheme_suffix(std::string_view text, std::size_t count);

/// Full Unicode lower-casing (root locale): "ẞ" → "ß", "İ" → "i̇".
std::string lowercase(std::string_view text);
std::string uppercase(std::string_view text);

/// Locale-aware comparison that ignores case (and nothing else):
/// negative, zero or positive like strcmp.
int compare_case_insensitive(std::string_view a, std::string_view b);

/// What a character screen needs to know of one scalar: how it joins the
/// character before it and how many columns it takes. Packed; read it with
/// the accessors below.
using CellTraits = std::uint16_t;

/// Grapheme_Cluster_Break classes, as numbered by ICU's UGraphemeClusterBreak.
enum class ClusterBreak : std::uint8_t {
  other = 0, control = 1, cr = 2, extend = 3, l = 4, lf = 5, lv = 6, lvt = 7, t = 8, v = 9,
  spacing_mark = 10, prepend = 11, regional_indicator = 12, zwj = 17,
};

/// The traits of `c` (any value; what is not a scalar reads as an unassigned
/// one). Looked up in a table filled from ICU a page of 256 scalars at a
/// time; thread-safe.
CellTraits cell_traits(char32_t c);
/// The columns `c` takes:
///   1 for what breaks a cluster on both sides (controls, and format
///     characters such as the zero-width space and directional marks): it
///     shows nothing, but OpenCode's drawing gives it a cell of its own;
///   0 for other format characters (a prepended number sign): they add
///     nothing to the character they belong to;
///   2 for East Asian wide and full-width scalars and emoji shown as emoji by
///     default (Emoji_Presentation), except a lone regional indicator;
///   1 otherwise (combining marks too: a mark on its own shows on a blank).
inline int cell_width(CellTraits t) { return (t >> 5) & 3; }
inline ClusterBreak cluster_break(CellTraits t) { return static_cast<ClusterBreak>(t & 0x1F); }
/// Extended_Pictographic.
inline bool is_pictographic(CellTraits t) { return (t & 0x80) != 0; }
/// Emoji_Modifier (the skin tones).
inline bool is_emoji_modifier(CellTraits t) { return (t & 0x100) != 0; }
/// The two sides of an Indic conjunct (Unicode's Indic_Conjunct_Break, which
/// the grapheme rules join since Unicode 15.1): a consonant, and a virama
/// that links it to the next consonant, in Bengali, Devanagari, Gujarati,
/// Malayalam, Oriya and Telugu.
inline bool is_conjunct_consonant(CellTraits t) { return (t & 0x200) != 0; }
inline bool is_conjunct_linker(CellTraits t) { return (t & 0x400) != 0; }
/// Devanagari RA, which after a virama takes its below-base form: OpenCode
/// gives it no column of its own there (क्र is one column, क्य two).
inline bool is_below_base_after_linker(CellTraits t) { return (t & 0x800) != 0; }
/// A scalar that starts a character and joins nothing (break class `other`
/// and none of the marks above): most of what is not ASCII on a screen.
inline bool is_plain(CellTraits t) { return (t & 0xF9F) == 0; }

/// Letters, marks and numbers (categories L*, M*, N*).
bool is_alphanumeric(char32_t cp);
/// Decimal digits (category Nd).
bool is_decimal_digit(char32_t cp);
/// Letters (L*).
bool is_letter(char32_t cp);

}  // namespace quorvane::unicode
