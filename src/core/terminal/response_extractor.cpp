#include "terminal/response_extractor.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "terminal/opencode_contract.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "terminal/escape_bytes.hpp"
#include "terminal/pty_text.hpp"
#include "terminal/screen_grid.hpp"

namespace quorvane::ResponseExtractor {
namespace {

namespace marks = tool_contracts;

using Text = std::u32string;
using View = std::u32string_view;

constexpr char32_t kBoxBorder = U'\u2503';
constexpr View kInputBottom = U"\u2579";
constexpr View kInputBottomBlocks = U"\u2580\u2580";
constexpr View kKeyHint = U"ctrl+p";
constexpr View kBusyHint = U"esc interrupt";
constexpr View kSeparator = U"\u00b7";
constexpr View kAddedLine = U"+ ";

static_assert(marks::kScreenRows == ScreenGrid::kRows && marks::kScreenColumns == ScreenGrid::kColumns);

bool contains(View text, View part) { return text.find(part) != View::npos; }
bool starts_with(View text, View prefix) { return text.substr(0, prefix.size()) == prefix; }

bool is_blank(char32_t c) {
  if (c == U' ' || c == U'\t') return true;
  if (c < 0x80) return false;
  return unicode::is_in(unicode::TrimSet::whitespace, c);
}

/// Spaces and tabs (the white-space set without line breaks) removed from both ends.
View trimmed(View text) {
  std::size_t b = 0, e = text.size();
  while (b < e && is_blank(text[b])) ++b;
  while (e > b && is_blank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

bool is_footer_glyph(char32_t c) {
  return std::find(marks::kFooterGlyphs.begin(), marks::kFooterGlyphs.end(), c) != marks::kFooterGlyphs.end();
}
bool is_spinner_glyph(char32_t c) {
  return (c >= marks::kSpinnerBrailleFirst && c <= marks::kSpinnerBrailleLast) ||
         (c >= marks::kSpinnerCircleFirst && c <= marks::kSpinnerCircleLast);
}
bool begins_with_footer_glyph(View t) { return !t.empty() && is_footer_glyph(t.front()); }
bool begins_with_spinner(View t) { return !t.empty() && is_spinner_glyph(t.front()); }
bool is_footer(View t) { return begins_with_footer_glyph(t) && contains(t, kSeparator); }
bool has_input_edge(View t) { return contains(t, kInputBottom) || contains(t, kInputBottomBlocks); }

/// Whether the first six characters (grapheme clusters) of the row hold the box border.
bool is_box_row(View row) {
  const std::size_t n = std::min<std::size_t>(row.size(), marks::kBoxBorderColumns);
  if (row.substr(0, n).find(kBoxBorder) != View::npos) return true;
  // Past the first six scalars the border can only be inside the first six
  // characters when some character there is made of several scalars.
  const std::size_t probe = std::min<std::size_t>(row.size(), marks::kBoxBorderColumns + 1);
  bool plain = true;
  for (std::size_t i = 0; i < probe; ++i) plain = plain && row[i] < 0x300;
  if (plain) return false;
  std::string prefix = unicode::grapheme_prefix(utf8::from_u32(row), marks::kBoxBorderColumns);
  return utf8::to_u32(prefix).find(kBoxBorder) != Text::npos;
}

/// The working folder as interface chrome: the row is the folder, or begins
/// with it followed by "/" or a space. Never for an empty folder or "/".
bool is_working_folder(View t, const std::optional<Text>& cwd) {
  if (!cwd || cwd->empty() || *cwd == U"/") return false;
  if (!starts_with(t, *cwd)) return false;
  if (t.size() == cwd->size()) return true;
  const char32_t next = t[cwd->size()];
  return next == U'/' || next == U' ';
}

bool is_pure_path(View t) {
  if (t.size() < 2 || t.front() != U'/') return false;
  for (char32_t c : t.substr(1)) {
    if (c == U'-' || c == U'.' || c == U'/' || c == U'_') continue;
    if (c < 0x80 ? !((c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'))
                 : !unicode::is_alphanumeric(c)) {
      return false;
    }
  }
  return true;
}

bool is_chrome_line(View t, const std::optional<Text>& cwd) {
  return contains(t, kKeyHint) || has_input_edge(t) || starts_with(t, kSeparator) || is_working_folder(t, cwd) ||
         is_pure_path(t);
}

Text sanitize(View text) {
  Text out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c < 0x20 || c == 0x7F || c == 0xFFFD) continue;
    out.push_back(c);
  }
  return out;
}

/// Lines joined with line feeds after removing empty lines at both ends.
std::string join(const std::vector<Text>& lines) {
  std::size_t b = 0, e = lines.size();
  while (b < e && lines[b].empty()) ++b;
  while (e > b && lines[e - 1].empty()) --e;
  std::string out;
  for (std::size_t i = b; i < e; ++i) {
    if (i > b) out.push_back('\n');
    out += utf8::from_u32(lines[i]);
  }
  return out;
}

std::string finalize(const std::vector<Text>& lines) {
  std::vector<Text> cleaned;
  cleaned.reserve(lines.size());
  for (const Text& line : lines) cleaned.emplace_back(trimmed(line));
  return join(cleaned);
}

/// Index of the first row below the content area.
std::size_t bottom_content_limit(const std::vector<Text>& rows) {
  for (std::size_t i = rows.size(); i-- > 0;) {
    if (has_input_edge(rows[i])) return i;
  }
  for (std::size_t i = rows.size(); i-- > 0;) {
    if (contains(rows[i], kKeyHint)) return i == 0 ? 0 : i - 1;
  }
  return rows.size();
}

std::vector<Text> decode_rows(const std::vector<std::string>& rows) {
  std::vector<Text> out;
  out.reserve(rows.size());
  for (const std::string& r : rows) out.push_back(utf8::to_u32(r));
  return out;
}

std::optional<Text> decode_cwd(std::optional<std::string_view> cwd) {
  if (!cwd) return std::nullopt;
  return utf8::to_u32(*cwd);
}

/// The white space and line breaks that normalization removes.
bool is_normalized_space(char32_t c) {
  return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

/// The row with every box border removed, normalized for comparison
/// (`PTYText::normalized`). A row without ESC holds no escape sequence, so
/// normalizing it only drops the symbol band, control characters and white
/// space; that common case is done here without re-decoding the row.
std::string probe_text(const Text& row, const std::string& raw) {
  if (row.find(escape::kEsc) != Text::npos) {
    static const std::string border(marks::kBoxBorder);
    std::string without;
    without.reserve(raw.size());
    for (std::size_t at = 0; at < raw.size();) {
      std::size_t next = raw.find(border, at);
      if (next == std::string::npos) next = raw.size();
      without.append(raw, at, next - at);
      at = next == raw.size() ? next : next + border.size();
    }
    return PTYText::normalized(without);
  }
  std::string out;
  out.reserve(raw.size());
  for (char32_t c : row) {
    if (c < 0x20 || (c >= 0x2190 && c <= 0x28FF) || (c >= 0x2B00 && c <= 0x2BFF) || is_normalized_space(c)) continue;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      utf8::append(out, c);
    }
  }
  return out;
}

/// Characters OpenCode draws as nothing, or as a cell of their own that
/// pushes the last letter of their row out of sight: C1 controls, the soft
/// hyphen and format characters (zero-width spaces and joiners, direction
/// marks and embeddings, the word joiner and its kin, the byte-order mark).
bool is_unseen(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

/// A message in comparison form and what its drawing may lose.
struct Sought {
  Text text;
  /// Letters that may be missing at its end: one for each unseen character.
  std::size_t unseen = 0;
  /// Its characters that are not unseen.
  std::size_t seen = 0;
};

Sought sought(const std::string& target) {
  Sought s{utf8::to_u32(target), 0, 0};
  for (char32_t c : s.text) ++(is_unseen(c) ? s.unseen : s.seen);
  return s;
}

/// Whether `drawn`, the text of a block of box rows in comparison form, is
/// the message as OpenCode draws it when it cannot show it whole: only its
/// end when the block starts above the screen's top row (`cut_at_top`);
/// where a row of wide characters wraps, the last one of the row above drawn
/// once more at the start of the next row (`row_starts`, the index in
/// `drawn` of each row's first character) and the one that follows it
/// blanked; unseen characters drawn or not, and as many letters missing at
/// the end as there are of them. Nothing else may differ.
bool drawn_as(View drawn, const std::vector<std::size_t>& row_starts, const Sought& message, bool cut_at_top) {
  const Text& target = message.text;
  // Read from the end; `i` and `j` count what is left of each. A character
  // drawn once more where a row begins may also be the message's own (the
  // same character twice in a row): both readings are tried.
  struct Reading {
    std::size_t i, j, tail, matched;
    bool at_end;  // until the first match: letters pushed out of sight
  };
  std::vector<Reading> todo{{drawn.size(), target.size(), 0, 0, true}};
  // Enough of it shown to be told from a shorter text.
  const std::size_t enough = std::min<std::size_t>(16, message.seen > message.unseen ? message.seen - message.unseen : 1);
  while (!todo.empty()) {
    Reading r = todo.back();
    todo.pop_back();
    bool failed = false;
    while (r.i > 0 && !failed) {
      const char32_t d = drawn[r.i - 1];
      const bool again = r.i >= 2 && d == drawn[r.i - 2] && ScreenGrid::is_wide(d) &&
                         std::binary_search(row_starts.begin(), row_starts.end(), r.i - 1);
      if (again && todo.size() < 64) {
        // Drawn once more: the character the message had here, if any, was
        // blanked (a wide one that is not the one before it).
        Reading skipped = r;
        --skipped.i;
        if (skipped.j > 0 && target[skipped.j - 1] != d && ScreenGrid::is_wide(target[skipped.j - 1])) {
          --skipped.j;
          ++skipped.matched;  // its place is accounted for
        }
        skipped.at_end = false;
        todo.push_back(skipped);
      }
      if (r.j == 0) {
        failed = true;
        break;
      }
      const char32_t t = target[r.j - 1];
      if (d == t) {
        --r.i;
        --r.j;
        ++r.matched;
        r.at_end = false;
      } else if (is_unseen(t)) {
        --r.j;
      } else if (r.at_end && ++r.tail <= message.unseen) {
        --r.j;
      } else {
        failed = true;
      }
    }
    if (failed) continue;
    while (r.j > 0 && is_unseen(target[r.j - 1])) --r.j;
    if (r.j > 0 && !cut_at_top) continue;
    if (r.matched >= enough) return true;
  }
  return false;
}

/// The first row of text of the block of box rows [first, end) when it shows
/// the message as OpenCode draws it (`drawn_as`), with or without a last row
/// of its own under the message (such as "QUEUED"); nothing otherwise. A
/// block that begins on the top row may go on above the screen.
std::optional<std::size_t> block_showing(const std::vector<std::string>& probes, std::size_t first, std::size_t end,
                                         const Sought& message) {
  std::size_t b = first, e = end;
  while (b < e && probes[b].empty()) ++b;
  for (int trailer = 0; trailer < 2; ++trailer) {
    while (e > b && probes[e - 1].empty()) --e;
    if (e == b) return std::nullopt;
    Text drawn;
    std::vector<std::size_t> row_starts;
    for (std::size_t k = b; k < e; ++k) {
      row_starts.push_back(drawn.size());
      drawn += utf8::to_u32(probes[k]);
    }
    if (drawn_as(drawn, row_starts, message, first == 0)) return b;
    --e;
  }
  return std::nullopt;
}

/// A decimal number as the whole of `text` (an optional sign, digits, a
/// fraction, an exponent), finite; nothing otherwise.
std::optional<double> decimal(View text) {
  const std::string number = utf8::from_u32(text);
  const char* first = number.data();
  const char* end = number.data() + number.size();
  if (first != end && *first == '+') ++first;
  double value = 0;
  auto [ptr, ec] = std::from_chars(first, end, value);
  if (ec != std::errc() || ptr != end || first == end || !std::isfinite(value)) return std::nullopt;
  return value;
}

/// A count of whole units: ASCII digits only.
std::optional<double> whole(View text) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  double value = 0;
  for (char32_t c : text) {
    if (c < U'0' || c > U'9') return std::nullopt;
    value = value * 10 + static_cast<double>(c - U'0');
  }
  return value;
}

/// The seconds of a turn's time as OpenCode writes it in its footer:
/// "535ms" under a second, "2.3s" under a minute, then two whole units,
/// the second one below its bound: "1m 5s", "2h 15m", "1d 3h". Nothing for
/// any other text.
std::optional<double> turn_seconds(View t) {
  const std::size_t space = t.find(U' ');
  if (space == View::npos) {
    if (t.size() > 2 && t.substr(t.size() - 2) == U"ms") {
      const std::optional<double> ms = decimal(t.substr(0, t.size() - 2));
      if (!ms) return std::nullopt;
      return *ms / 1000.0;
    }
    if (t.size() > 1 && t.back() == U's') return decimal(t.substr(0, t.size() - 1));
    return std::nullopt;
  }
  struct Pair {
    char32_t big;
    char32_t small;
    double big_seconds;
    double small_seconds;
    double small_bound;
  };
  static constexpr Pair kPairs[] = {
      {U'm', U's', 60, 1, 60},
      {U'h', U'm', 3600, 60, 60},
      {U'd', U'h', 86400, 3600, 24},
  };
  const View first = t.substr(0, space);
  const View second = t.substr(space + 1);
  if (first.size() < 2 || second.size() < 2) return std::nullopt;
  for (const Pair& pair : kPairs) {
    if (first.back() != pair.big || second.back() != pair.small) continue;
    const std::optional<double> big = whole(first.substr(0, first.size() - 1));
    const std::optional<double> small = whole(second.substr(0, second.size() - 1));
    if (!big || !small || *small >= pair.small_bound) return std::nullopt;
    return *big * pair.big_seconds + *small * pair.small_seconds;
  }
  return std::nullopt;
}

/// The seconds a footer row gives: its last non-empty field between
/// separators, a turn's time in one of the forms OpenCode writes; nothing
/// otherwise.
std::optional<double> footer_seconds(View t) {
  View last;
  for (std::size_t at = 0; at <= t.size();) {
    std::size_t next = t.find(kSeparator, at);
    if (next == View::npos) next = t.size();
    const View piece = trimmed(t.substr(at, next - at));
    if (!t.substr(at, next - at).empty()) last = piece;
    at = next + kSeparator.size();
  }
  return turn_seconds(last);
}

}  // namespace

std::optional<Extraction> extract(const std::vector<std::string>& raw_rows, std::string_view sent_text,
                                  std::optional<std::string_view> cwd_text) {
  const std::string target = PTYText::normalized(sent_text);
  if (target.empty() || raw_rows.empty()) return std::nullopt;
  const std::vector<Text> rows = decode_rows(raw_rows);
  const std::optional<Text> cwd = decode_cwd(cwd_text);
  const std::size_t limit = bottom_content_limit(rows);

  // Where the sent message starts: a row whose probe, extended by at most
  // five following box rows, holds the message.
  std::vector<std::string> probes(limit);
  std::vector<char> box(limit);
  for (std::size_t i = 0; i < limit; ++i) {
    probes[i] = probe_text(rows[i], raw_rows[i]);
    box[i] = is_box_row(rows[i]) ? 1 : 0;
  }
  std::optional<std::size_t> last_match, last_box_match;
  for (std::size_t i = 0; i < limit; ++i) {
    if (probes[i].empty()) continue;
    bool match = probes[i].find(target) != std::string::npos;
    if (!match) {
      std::string probe = probes[i];
      for (std::size_t j = i + 1; j <= i + 5 && j < limit && box[j]; ++j) {
        probe += probes[j];
        if (probe.find(target) != std::string::npos) {
          match = true;
          break;
        }
      }
    }
    if (!match) continue;
    last_match = i;
    if (box[i]) last_box_match = i;
  }
  std::optional<std::size_t> anchor = last_box_match ? last_box_match : last_match;
  if (!anchor) {
    // Not drawn whole: the lowest box that shows it as OpenCode draws a
    // message it cannot show whole.
    const Sought message = sought(target);
    for (std::size_t i = 0; i < limit;) {
      if (!box[i]) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < limit && box[end]) ++end;
      if (auto at = block_showing(probes, i, end, message)) anchor = at;
      i = end;
    }
  }
  if (!anchor) return std::nullopt;

  std::vector<Text> lines;
  std::size_t blanks = 0;
  for (std::size_t i = *anchor + 1; i < limit; ++i) {
    const View t = trimmed(rows[i]);
    if (t.empty()) {
      if (!lines.empty()) ++blanks;
      continue;
    }
    // The footer that ends the answer is this turn's: its duration is the
    // command's (footers higher up are earlier turns').
    if (is_footer(t)) return Extraction{finalize(lines), true, footer_seconds(t)};
    if (starts_with(t, kAddedLine) || begins_with_spinner(t) || contains(t, kKeyHint) || has_input_edge(t) ||
        starts_with(t, kSeparator) || is_working_folder(t, cwd) || is_pure_path(t)) {
      continue;
    }
    if (box[i]) {
      if (lines.empty()) continue;  // the rest of the sent message's box
      View inner = t;
      while (!inner.empty() && inner.front() == kBoxBorder) inner.remove_prefix(1);
      while (!inner.empty() && inner.back() == kBoxBorder) inner.remove_suffix(1);
      if (!trimmed(inner).empty()) return Extraction{finalize(lines), false, std::nullopt};  // a new box below the answer
      continue;
    }
    if (!lines.empty() && blanks > 0) lines.emplace_back();
    lines.emplace_back(t);
    blanks = 0;
  }
  if (lines.empty()) return std::nullopt;
  return Extraction{finalize(lines), false, std::nullopt};
}

std::optional<std::string> fallback_raw(const std::vector<std::string>& raw_rows,
                                        std::optional<std::string_view> cwd_text) {
  if (raw_rows.empty()) return std::nullopt;
  const std::vector<Text> rows = decode_rows(raw_rows);
  const std::optional<Text> cwd = decode_cwd(cwd_text);
  const std::size_t start = std::min(rows.size(), bottom_content_limit(rows));

  std::vector<Text> lines;  // bottom-up
  bool started = false;
  for (std::size_t i = start; i-- > 0;) {
    const View t = trimmed(rows[i]);
    if (is_box_row(rows[i])) {
      if (started) break;
      continue;  // ends by itself after row 0
    }
    if (t.empty()) {
      if (started) lines.emplace_back();
      continue;
    }
    if (begins_with_spinner(t) || starts_with(t, kAddedLine) || is_footer(t) || is_chrome_line(t, cwd)) continue;
    const bool full = lines.size() >= 13;
    lines.push_back(sanitize(t));
    if (full) break;
    started = true;
  }
  std::reverse(lines.begin(), lines.end());
  std::string out = join(lines);
  if (out.empty()) return std::nullopt;
  return out;
}

PromptPlaces find_prompt(const std::vector<std::string>& raw_rows, std::string_view sent_text) {
  const std::string target = PTYText::normalized(sent_text);
  if (target.empty()) return {};
  const std::vector<Text> rows = decode_rows(raw_rows);
  std::size_t edge = rows.size();
  for (std::size_t i = rows.size(); i-- > 0;) {
    if (has_input_edge(rows[i])) {
      edge = i;
      break;
    }
  }
  const auto inner_empty = [&](std::size_t i) {
    View inner = trimmed(rows[i]);
    while (!inner.empty() && inner.front() == kBoxBorder) inner.remove_prefix(1);
    return trimmed(inner).empty();
  };
  // The input box and the rows of it that hold what is typed. Its border
  // stands above the corner of its bottom edge, wherever the box is drawn
  // (in the middle of the screen before the first prompt).
  std::size_t top = edge;
  if (edge < rows.size()) {
    const std::size_t corner = rows[edge].find(kInputBottom);
    const auto in_box = [&](std::size_t i) {
      if (corner == Text::npos) return is_box_row(rows[i]);
      return corner < rows[i].size() && rows[i][corner] == kBoxBorder;
    };
    while (top > 0 && in_box(top - 1)) --top;
  }
  std::size_t typed_end = edge;
  for (std::size_t i = edge; i-- > top;) {
    if (inner_empty(i)) {
      typed_end = i;
      break;
    }
  }
  PromptPlaces places;
  for (std::size_t i = top; i < typed_end; ++i) places.typed += probe_text(rows[i], raw_rows[i]);
  places.in_input = places.typed.find(target) != std::string::npos;
  // The box proper: rows above its edge, an empty one among them before the
  // row that names the agent.
  places.input_area = edge < rows.size();
  places.input_box = top < typed_end && typed_end < edge;
  if (edge + 1 < rows.size()) places.busy = contains(rows[edge + 1], kBusyHint);

  std::vector<std::string> probes(top);
  for (std::size_t i = 0; i < top; ++i) probes[i] = probe_text(rows[i], raw_rows[i]);
  std::optional<Sought> message;
  for (std::size_t i = 0; i < top;) {
    std::string probe = probes[i];
    std::size_t next = i + 1;
    const bool box = is_box_row(rows[i]);
    if (box) {
      for (; next < top && is_box_row(rows[next]); ++next) probe += probes[next];
    }
    bool shown = probe.find(target) != std::string::npos;
    if (!shown && box) {
      if (!message) message = sought(target);
      shown = block_showing(probes, i, next, *message).has_value();
    }
    if (shown) ++places.above_count;
    i = next;
  }
  places.above_input = places.above_count > 0;
  return places;
}

std::string normalized_row_for_testing(std::string_view row) {
  return probe_text(utf8::to_u32(row), std::string(row));
}

}  // namespace quorvane::ResponseExtractor
