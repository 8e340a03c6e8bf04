// Unicode text operations through ICU: trimming with the system's two trim
// sets, grapheme clusters, full lower-casing, locale-aware case-insensitive
// comparison and character classes; and what a character screen needs to
// know of each scalar, from a table made from OpenCode's terminal interface.
// Pure functions; thread-safe.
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

/// What a character screen needs to know of one scalar to draw text as
/// OpenCode's terminal interface does: how it joins the character before it
/// and how many columns it counts. Taken from that interface's own code (see
/// opencode_widths.inc and the script that makes it). Packed; read it with
/// the accessors below.
using CellTraits = std::uint16_t;

/// How a scalar joins its neighbours: the classes of the grapheme cluster
/// rules OpenCode applies (Unicode's Grapheme_Cluster_Break, with Extend
/// split by the Indic conjunct classes and the emoji classes apart).
enum class ClusterBreak : std::uint8_t {
  other = 0, control = 1, extend = 3, l = 4, lv = 6, lvt = 7, t = 8, v = 9,
  spacing_mark = 10, prepend = 11, regional_indicator = 12,
  /// Extend that may stand between the consonants of an Indic conjunct.
  conjunct_extend = 13,
  /// A virama that links an Indic consonant to the next one.
  conjunct_linker = 14,
  conjunct_consonant = 15,
  pictographic = 16, zwj = 17, emoji_modifier_base = 18, emoji_modifier = 19,
};

/// The traits of `c` (any value; what is not a scalar reads as U+10FFFF).
/// Thread-safe.
CellTraits cell_traits(char32_t c);
inline ClusterBreak cluster_break(CellTraits t) { return static_cast<ClusterBreak>(t & 0x1F); }
/// The columns OpenCode counts for the scalar: 0, 1 or 2. A character's
/// columns are counted from its scalars' (see ScreenGrid); one that counts
/// none still takes a cell on OpenCode's screen.
inline int cell_width(CellTraits t) { return (t >> 5) & 3; }
/// A virama after which a consonant may add its columns to the character.
inline bool is_virama(CellTraits t) { return (t & 0x80) != 0; }
/// A consonant that adds its columns after such a virama (Devanagari, but
/// for RA, which goes below the consonant before it).
inline bool adds_after_virama(CellTraits t) { return (t & 0x100) != 0; }
/// A scalar that starts a character and joins nothing but what extends it
/// (class `other`, no marks): most of what is not ASCII on a screen.
inline bool is_plain(CellTraits t) { return (t & 0x19F) == 0; }

/// Letters, marks and numbers (categories L*, M*, N*).
bool is_alphanumeric(char32_t cp);
/// Decimal digits (category Nd).
bool is_decimal_digit(char32_t cp);
/// Letters (L*).
bool is_letter(char32_t cp);

}  // namespace quorvane::unicode
