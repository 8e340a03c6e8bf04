/*
 * Edits TOML text as a list of lines, so that lines no edit touches keep their wording, comments
 * and order. The constructor splits the text and calls reindex, which records where each key,
 * table header and multi-line value lies; lookups go through that index and decode the value from
 * the lines on demand. Every public edit changes the lines and then runs reindex again, because
 * the index holds line numbers that an insertion or erasure shifts. Names are compared in one
 * canonical spelling made by parse_name, so quoted and bare forms of the same key meet. render
 * joins the lines back into text.
 */
#include "providers/toml_editor.hpp"

#include <algorithm>
#include <cstdint>

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace quorvane {
namespace {

using unicode::TrimSet;

// ---- trimming (the system's Unicode trim sets) ----------------------------

std::string_view trim_view(std::string_view s, TrimSet set) {
  const std::size_t begin = unicode::leading_trim_length(s, set);
  s.remove_prefix(begin);
  // Measured on what is left after the prefix is gone. For an all-blank text, lengths taken from
  // the original would both cover the whole of it and remove more than there is.
  s.remove_suffix(unicode::trailing_trim_length(s, set));
  return s;
}

bool is_blank(std::string_view line) { return trim_view(line, TrimSet::whitespace_and_newlines).empty(); }

bool is_bare_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// ---- strings --------------------------------------------------------------

/// Decodes the escape whose letter is at `t[i]` (just after the backslash)
/// into `out`; returns the index after it. Unknown letters and malformed
/// Unicode escapes stand for themselves.
std::size_t decode_escape(std::string_view t, std::size_t i, std::string& out) {
  // A backslash that ends the text adds nothing.
  if (i >= t.size()) return i;
  char c = t[i];
  switch (c) {
    case 'b': out += '\b'; return i + 1;
    case 't': out += '\t'; return i + 1;
    case 'n': out += '\n'; return i + 1;
    case 'f': out += '\f'; return i + 1;
    case 'r': out += '\r'; return i + 1;
    case 'u':
    case 'U': {
      std::size_t digits = c == 'u' ? 4 : 8;
      // The last digit sits at i + digits, so that index must exist. With "u0041" at i = 0 the
      // digits end at 4 and the size is 5, which fits.
      if (i + digits < t.size()) {
        std::uint32_t cp = 0;
        bool ok = true;
        for (std::size_t k = 0; k < digits; ++k) {
          char h = t[i + 1 + k];
          if (!is_hex(h)) {
            ok = false;
            break;
          }
          // Digits sort before letters in ASCII, so the first test tells them apart; the 0x20 bit
          // folds upper case to lower. For 'F' this gives 'f' - 'a' + 10 = 15.
          cp = cp * 16 + static_cast<std::uint32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
        }
        // Surrogates and values above 0x10FFFF are not characters and have no UTF-8 form, so they
        // fall through to the malformed case.
        if (ok && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
          utf8::append(out, static_cast<char32_t>(cp));
          return i + 1 + digits;
        }
      }
      out += c;
      return i + 1;
    }
    // Also covers the escaped quote and the escaped backslash, which stand for themselves.
    default: out += c; return i + 1;
  }
}

/// One-line basic string starting after its opening quote.
std::string read_basic(std::string_view t, std::size_t i, std::size_t* end_out = nullptr) {
  std::string out;
  while (i < t.size() && t[i] != '\n') {
    char c = t[i];
    if (c == '"') {
      if (end_out) *end_out = i + 1;
      return out;
    }
    if (c == '\\') {
      i = decode_escape(t, i + 1, out);
      continue;
    }
    out += c;
    ++i;
  }
  // An unclosed string still returns what was read. parse_name takes npos as a failure, while
  // parse_value passes no end_out and accepts the partial text.
  if (end_out) *end_out = std::string_view::npos;
  return out;
}

// A line break right after an opening triple quote is not part of the string; without one the
// index comes back unchanged.
std::size_t skip_first_newline(std::string_view t, std::size_t i) {
  if (i < t.size() && t[i] == '\n') return i + 1;
  if (i + 1 < t.size() && t[i] == '\r' && t[i + 1] == '\n') return i + 2;
  return i;
}

/// Appends the quotes of a closing run at `t[i]` beyond the three of the
/// delimiter (at most two belong to the content).
void append_extra_quotes(std::string_view t, std::size_t i, char q, std::string& out) {
  // Callers must have seen triple_at succeed at i: with a run shorter than three the subtraction
  // below would wrap. Four quotes give one content quote, five give two.
  std::size_t run = 0;
  while (i + run < t.size() && t[i + run] == q) ++run;
  out.append(std::min<std::size_t>(run - 3, 2), q);
}

bool triple_at(std::string_view t, std::size_t i, char q) {
  return i + 2 < t.size() && t[i] == q && t[i + 1] == q && t[i + 2] == q;
}

std::string read_multiline_basic(std::string_view t) {
  std::string out;
  // The text must begin with the opening delimiter, whose three quotes are passed over here.
  std::size_t i = skip_first_newline(t, 3);
  while (i < t.size()) {
    char c = t[i];
    if (c == '\\') {
      // Looks past blanks for a line break without consuming anything yet. If none follows, the
      // backslash is an ordinary escape and decoding starts again right after it.
      std::size_t j = i + 1;
      while (j < t.size() && (t[j] == ' ' || t[j] == '\t')) ++j;
      if (j < t.size() && (t[j] == '\n' || t[j] == '\r')) {
        // A line-ending backslash swallows the break and the blanks after it.
        while (j < t.size() && (t[j] == ' ' || t[j] == '\t' || t[j] == '\n' || t[j] == '\r')) ++j;
        i = j;
        continue;
      }
      i = decode_escape(t, i + 1, out);
      continue;
    }
    // Tested after the backslash case, so an escaped quote cannot start the closing delimiter.
    if (triple_at(t, i, '"')) {
      append_extra_quotes(t, i, '"', out);
      return out;
    }
    out += c;
    ++i;
  }
  // An unclosed string yields everything up to the end of the text.
  return out;
}

std::string read_multiline_literal(std::string_view t) {
  std::size_t i = skip_first_newline(t, 3);
  std::string out;
  while (i < t.size()) {
    // Literal strings have no escapes, so the first run of three quotes closes them.
    if (triple_at(t, i, '\'')) {
      append_extra_quotes(t, i, '\'', out);
      return out;
    }
    out += t[i++];
  }
  return out;
}

// ---- names ----------------------------------------------------------------

constexpr int kNoTerminator = -1;

// The result of parse_name. The end index counts from the start of the view that was parsed, so a
// caller that passed part of a longer text must add its own offset.
struct ParsedName {
  std::string canonical;
  /// Index of the terminator (or the end of the text).
  std::size_t end = 0;
};

/// Parses a dotted name at the start of `s`, up to `terminator`. Strict
/// parsing (key lines) refuses bare components with blanks inside and
/// requires the terminator; lenient parsing (headers, caller names) keeps
/// them trimmed and accepts the end of the text.
std::optional<ParsedName> parse_name(std::string_view s, int terminator, bool strict) {
  // Fast path: already canonical (bare components, single dots), possibly
  // followed by blanks before the terminator.
  {
    std::size_t i = 0;
    // Starts true so that an empty name or a leading dot fails the fast path; a trailing dot
    // leaves it true as well, and a doubled dot stops the walk.
    bool after_dot = true;
    while (i < s.size()) {
      char c = s[i];
      if (is_bare_char(c)) {
        after_dot = false;
      } else if (c == '.' && !after_dot) {
        after_dot = true;
      } else {
        break;
      }
      ++i;
    }
    std::size_t name_end = i;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    // kNoTerminator is -1, which no unsigned byte equals, so with it any leftover character sends
    // the name to the full parse below. For "a.b = 1" with '=' the name ends at 3, the terminator
    // is at 4, and the result is "a.b" with end 4.
    bool terminated = i < s.size() ? static_cast<unsigned char>(s[i]) == terminator
                                   : (!strict || terminator == kNoTerminator);
    if (!after_dot && terminated) return ParsedName{std::string(s.substr(0, name_end)), i};
  }
  std::string canonical;
  bool first = true;
  std::size_t i = 0;
  auto skip_blanks = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  auto at_terminator = [&] {
    return i < s.size() && terminator != kNoTerminator && static_cast<unsigned char>(s[i]) == terminator;
  };
  while (true) {
    skip_blanks();
    std::string part;
    if (i < s.size() && s[i] == '"') {
      std::size_t end = 0;
      part = read_basic(s, i + 1, &end);
      if (end == std::string_view::npos) return std::nullopt;
      i = end;
    } else if (i < s.size() && s[i] == '\'') {
      // A single-quoted component has no escapes, so the next single quote closes it.
      std::size_t close = s.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      part = std::string(s.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      std::size_t start = i;
      while (i < s.size() && s[i] != '.' && !at_terminator() && s[i] != '"' && s[i] != '\'') {
        // Stopping at the blank makes a strict "foo bar = 1" fail: after "foo" comes 'b', which is
        // neither a dot nor the terminator. The lenient form reads on and keeps "foo bar" as one
        // component.
        if (strict && (s[i] == ' ' || s[i] == '\t')) break;
        ++i;
      }
      part = std::string(trim_view(s.substr(start, i - start), TrimSet::whitespace));
      if (strict && part.empty()) return std::nullopt;
    }
    if (!first) canonical += '.';
    first = false;
    // Quotes survive only where they are needed, which makes different spellings equal: "abc".x
    // becomes abc.x, while "a.b".x keeps its quotes, since the dot inside is not a separator. An
    // empty component is written as a pair of quotes.
    bool bare = !part.empty() && std::all_of(part.begin(), part.end(), is_bare_char);
    canonical += bare ? part : MiniTOML::quote(part);
    skip_blanks();
    if (i < s.size() && s[i] == '.') {
      ++i;
      continue;
    }
    if (at_terminator()) break;
    if (i >= s.size() && !strict) break;
    if (i >= s.size() && terminator == kNoTerminator) break;
    // Something other than a dot or the terminator follows the component, such as text right after
    // a closing quote.
    return std::nullopt;
  }
  return ParsedName{std::move(canonical), i};
}

/// A key line's name and the index just after its "=", in the line trimmed
/// of white space and line breaks. No value for lines that are not key lines.
std::optional<ParsedName> parse_key_line(std::string_view trimmed) {
  auto name = parse_name(trimmed, '=', true);
  if (!name) return std::nullopt;
  // A strict parse with '=' succeeds only at that character, so one more step lands on the first
  // byte of the value.
  name->end += 1;
  return name;
}

/// The canonical name of a header line (trimmed; begins with "[").
std::string header_name(std::string_view trimmed) {
  std::size_t start = trimmed.size() > 1 && trimmed[1] == '[' ? 2 : 1;
  std::string_view inner = trimmed.substr(start);
  if (auto name = parse_name(inner, ']', false)) return std::move(name->canonical);
  // A header that does not parse still gets a name, its raw text up to the first "]" or to the end
  // of the line, so the keys below it are not credited to the table before.
  return std::string(inner.substr(0, inner.find(']')));
}

// ---- value extents ----------------------------------------------------------

struct Pos {
  // A place in the list of lines, col being a byte offset. It may lie past the end of its line,
  // which the loops using it treat as the line being finished.
  std::size_t line;
  std::size_t col;
};

/// Position after the multi-line string whose body starts at `p` (just after
/// the opening delimiter); no value when it is never closed.
std::optional<Pos> skip_multiline(const std::vector<std::string>& lines, Pos p, char q) {
  while (p.line < lines.size()) {
    const std::string& s = lines[p.line];
    while (p.col < s.size()) {
      if (q == '"' && s[p.col] == '\\') {
        // The step may pass the end of the line after a trailing backslash. The next line starts
        // again at column 0, so none of its characters is taken as escaped.
        p.col += 2;
        continue;
      }
      if (triple_at(s, p.col, q)) {
        // Up to five quotes belong together: two of content and three of delimiter. Stopping after
        // three would leave the extra quotes to be read as the start of a new string.
        std::size_t run = 0;
        while (p.col + run < s.size() && s[p.col + run] == q && run < 5) ++run;
        return Pos{p.line, p.col + run};
      }
      ++p.col;
    }
    ++p.line;
    p.col = 0;
  }
  return std::nullopt;
}

/// The last line of the value that begins at `p` (just after the "="); no
/// value when a multi-line construct is never closed.
std::optional<std::size_t> value_end_line(const std::vector<std::string>& lines, Pos p) {
  const std::string* s = &lines[p.line];
  while (p.col < s->size() && ((*s)[p.col] == ' ' || (*s)[p.col] == '\t')) ++p.col;
  // An empty value ends on its own line.
  if (p.col >= s->size()) return p.line;
  char c0 = (*s)[p.col];
  if (c0 == '"' || c0 == '\'') {
    // A one-line string cannot reach the next line, closed or not.
    if (!triple_at(*s, p.col, c0)) return p.line;
    auto after = skip_multiline(lines, Pos{p.line, p.col + 3}, c0);
    if (!after) return std::nullopt;
    return after->line;
  }
  if (c0 != '[' && c0 != '{') return p.line;
  // Square and curly brackets share one counter, without a check that the kinds match. For the
  // lines a = [, then "]", # ], then ], the brackets in the string and in the comment are not
  // counted, so the value ends on the third line.
  int depth = 0;
  while (true) {
    if (p.col >= s->size()) {
      if (++p.line >= lines.size()) return std::nullopt;
      s = &lines[p.line];
      p.col = 0;
      continue;
    }
    char c = (*s)[p.col];
    if (c == '[' || c == '{') {
      ++depth;
      ++p.col;
    } else if (c == ']' || c == '}') {
      ++p.col;
      if (--depth == 0) return p.line;
    } else if (c == '#') {
      // The rest of the line is a comment, and its brackets and quotes must not count.
      p.col = s->size();
    } else if (c == '"' || c == '\'') {
      if (triple_at(*s, p.col, c)) {
        auto after = skip_multiline(lines, Pos{p.line, p.col + 3}, c);
        if (!after) return std::nullopt;
        p = *after;
        s = &lines[p.line];
      } else {
        // Steps over a one-line string inside the brackets. Escapes exist only in the
        // double-quoted kind, so a backslash hides the next character only there.
        ++p.col;
        while (p.col < s->size() && (*s)[p.col] != c) p.col += (c == '"' && (*s)[p.col] == '\\') ? 2 : 1;
        ++p.col;
      }
    } else {
      ++p.col;
    }
  }
}

}  // namespace

// ---- construction and rendering ---------------------------------------------

MiniTOML::MiniTOML(std::string_view text) {
  // One CRLF anywhere makes render use CRLF for every break, so a text with mixed breaks comes out
  // uniform.
  uses_crlf_ = text.find("\r\n") != std::string_view::npos;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    // The piece after the last break is kept even when empty: "a\nb\n" gives "a", "b" and "", and
    // an empty text gives one empty line. The final empty line is how a closing line break is
    // remembered.
    std::size_t stop = nl == std::string_view::npos ? text.size() : nl;
    std::size_t len = stop - start;
    if (uses_crlf_ && nl != std::string_view::npos && len > 0 && text[stop - 1] == '\r') --len;
    lines_.emplace_back(text.substr(start, len));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  reindex();
}

std::string MiniTOML::render() const {
  std::string_view br = uses_crlf_ ? "\r\n" : "\n";
  std::size_t total = 0;
  for (const auto& l : lines_) total += l.size() + br.size();
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    // The break goes between lines, not after each, so a final empty line reproduces the closing
    // break and no extra one is added.
    if (i > 0) out += br;
    out += lines_[i];
  }
  return out;
}

// ---- index ------------------------------------------------------------------

void MiniTOML::reindex() {
  top_scalars_.clear();
  tables_.clear();
  table_order_.clear();
  headers_.clear();
  const std::size_t n = lines_.size();
  span_end_.resize(n);
  // The line count stands for "no header"; set_top_string relies on that.
  first_header_ = n;
  std::optional<std::string> open_name;
  Table open;
  // Files the table being read, if there is one, with its span ending where the next header or the
  // text begins to end it. When a header name repeats, tables_ keeps the later block, whereas
  // headers_ and table_order_ get an entry for each.
  auto close = [&](std::size_t end) {
    if (!open_name) return;
    open.end = end;
    headers_.push_back({*open_name, open.header, end});
    table_order_.push_back(*open_name);
    tables_[std::move(*open_name)] = std::move(open);
    open_name.reset();
    open = Table{};
  };
  for (std::size_t i = 0; i < n; ++i) {
    span_end_[i] = i;
    const std::string& line = lines_[i];
    std::string_view t = trim_view(line, TrimSet::whitespace_and_newlines);
    if (t.empty() || t[0] == '#') continue;
    if (t[0] == '[') {
      close(i);
      std::string name = header_name(t);
      // The prefix keeps a [[x]] block apart from a plain [x] in the maps; code that compares bare
      // names strips it first.
      if (t.size() > 1 && t[1] == '[') name.insert(0, kArrayTablePrefix);
      open_name = std::move(name);
      open.header = i;
      if (first_header_ == n) first_header_ = i;
      continue;
    }
    auto key = parse_key_line(t);
    if (!key) continue;
    // The key's end counts from the trimmed view, so the blanks cut from the front are added back.
    // In "  a = 1" the view starts at 2 and the value follows at 3, giving column 5.
    std::size_t col = static_cast<std::size_t>(t.data() - line.data()) + key->end;
    // A value that is never closed is taken to end on its own line, so the lines after it are
    // still indexed.
    std::size_t last = value_end_line(lines_, Pos{i, col}).value_or(i);
    // Every line of the value points to its last line; is_continuation depends on this.
    for (std::size_t j = i; j <= last; ++j) span_end_[j] = last;
    if (open_name) {
      open.fields[std::move(key->canonical)] = i;
    } else {
      top_scalars_[std::move(key->canonical)] = i;
    }
    // Jumps over the body of the value, so text inside a multi-line string or array is not read as
    // a key or header.
    i = last;
  }
  close(n);
}

std::size_t MiniTOML::span_end(std::size_t line) const {
  return line < span_end_.size() ? span_end_[line] : line;
}

std::vector<std::string> MiniTOML::table_names_with_prefix(std::string_view prefix) const {
  // The added dot makes prefix a match a.b but not ab or a itself.
  std::string p = canonical_name(prefix) + ".";
  std::vector<std::string> out;
  // The map is ordered, so the matching names stand together and the walk can stop at the first
  // that does not match.
  for (auto it = tables_.lower_bound(p); it != tables_.end(); ++it) {
    if (it->first.compare(0, p.size(), p) != 0) break;
    out.push_back(it->first);
  }
  return out;
}

bool MiniTOML::has_table(std::string_view name) const { return tables_.count(canonical_name(name)) > 0; }

std::optional<std::string> MiniTOML::value_at(std::size_t line) const {
  // Rejoins the lines of the value with a plain line feed whatever the file uses, so a multi-line
  // string decodes with line feeds. The line must come from the index, as it is not range-checked.
  std::string joined = lines_[line];
  for (std::size_t j = line + 1; j <= span_end(line) && j < lines_.size(); ++j) {
    joined += '\n';
    joined += lines_[j];
  }
  return value_of(joined);
}

std::optional<std::string> MiniTOML::top_value(std::string_view key) const {
  auto it = top_scalars_.find(canonical_name(key));
  if (it == top_scalars_.end()) return std::nullopt;
  return value_at(it->second);
}

std::optional<std::string> MiniTOML::table_value(std::string_view table, std::string_view key) const {
  auto t = tables_.find(canonical_name(table));
  if (t == tables_.end()) return std::nullopt;
  auto f = t->second.fields.find(canonical_name(key));
  if (f == t->second.fields.end()) return std::nullopt;
  return value_at(f->second);
}

std::optional<std::string> MiniTOML::value_text(std::string_view table, std::string_view key) const {
  // An empty table name selects the top-level keys. Unlike table_value, the result is the source
  // text after the "=", still quoted and including a comment that follows the value.
  const std::map<std::string, std::size_t>* fields = &top_scalars_;
  if (!table.empty()) {
    auto t = tables_.find(canonical_name(table));
    if (t == tables_.end()) return std::nullopt;
    fields = &t->second.fields;
  }
  auto f = fields->find(canonical_name(key));
  if (f == fields->end()) return std::nullopt;
  std::string joined = lines_[f->second];
  for (std::size_t j = f->second + 1; j <= span_end(f->second) && j < lines_.size(); ++j) {
    joined += '\n';
    joined += lines_[j];
  }
  std::string_view t = trim_view(joined, TrimSet::whitespace_and_newlines);
  auto name = parse_key_line(t);
  if (!name) return std::nullopt;
  return std::string(trim_view(t.substr(name->end), TrimSet::whitespace_and_newlines));
}

namespace {

/// `name` is `root` or a name below it.
bool at_or_below(std::string_view name, std::string_view root) {
  // The dot check keeps a.bc from counting as below a.b. Both names must be canonical.
  return name == root || (name.size() > root.size() && name.compare(0, root.size(), root) == 0 &&
                          name[root.size()] == '.');
}

bool strictly_below(std::string_view name, std::string_view root) {
  return name.size() > root.size() && at_or_below(name, root);
}

std::string joined_name(std::string_view table, std::string_view key) {
  return table.empty() ? std::string(key) : std::string(table) + "." + std::string(key);
}

}  // namespace

bool MiniTOML::can_set_value(std::string_view table, std::string_view key) const {
  const std::string t = table.empty() ? std::string() : canonical_name(table);
  // The full path the key would have. It is compared with headers and with dotted keys, which can
  // reach the same path from another place.
  const std::string target = joined_name(t, canonical_name(key));
  for (const HeaderSpan& h : headers_) {
    std::string_view n = h.name;
    if (n.substr(0, kArrayTablePrefix.size()) == kArrayTablePrefix) n.remove_prefix(kArrayTablePrefix.size());
    // A header there makes the path a table, so it cannot hold a plain value too: with [a.b]
    // present, a cannot be set at the top level. The array prefix is stripped because [[a]]
    // clashes in the same way.
    if (at_or_below(n, target)) return false;
  }
  auto keys_clash = [&](const std::string& owner, const std::map<std::string, std::size_t>& fields) {
    for (const auto& [k, line] : fields) {
      const std::string full = joined_name(owner, k);
      // A dotted key such as a.b = 1 makes a a table, so a cannot become a string.
      if (strictly_below(full, target)) return true;
      // The same path set from another owner would be a duplicate: a top-level a.b = 1 blocks key
      // b in table a. With the same owner it is the line that set_table_string or set_top_string
      // replaces.
      if (full == target && owner != t) return true;
    }
    return false;
  };
  if (keys_clash(std::string(), top_scalars_)) return false;
  for (const auto& [name, tb] : tables_) {
    if (name.compare(0, kArrayTablePrefix.size(), kArrayTablePrefix) == 0) continue;
    if (keys_clash(name, tb.fields)) return false;
  }
  return true;
}

bool MiniTOML::can_define_table(std::string_view name) const {
  const std::string target = canonical_name(name);
  for (const HeaderSpan& h : headers_) {
    std::string_view n = h.name;
    if (n.substr(0, kArrayTablePrefix.size()) != kArrayTablePrefix) continue;
    n.remove_prefix(kArrayTablePrefix.size());
    // A plain table may not be at or below the name of an array of tables.
    if (at_or_below(target, n)) return false;
  }
  auto keys_clash = [&](const std::string& owner, const std::map<std::string, std::size_t>& fields) {
    // Keys of the table itself and of its sub-tables live inside it.
    if (!owner.empty() && at_or_below(owner, target)) return false;
    for (const auto& [k, line] : fields) {
      const std::string full = joined_name(owner, k);
      // Either direction is a conflict. For a new [a], the key a.b = 1 has already defined a; for
      // a new [a.b], the key a = 1 has made a a plain value.
      if (at_or_below(full, target) || at_or_below(target, full)) return true;
    }
    return false;
  };
  if (keys_clash(std::string(), top_scalars_)) return false;
  for (const auto& [n, tb] : tables_) {
    if (n.compare(0, kArrayTablePrefix.size(), kArrayTablePrefix) == 0) continue;
    if (keys_clash(n, tb.fields)) return false;
  }
  return true;
}

bool MiniTOML::is_continuation(std::size_t line) const {
  return line > 0 && line < span_end_.size() && span_end_[line - 1] >= line;
}

bool MiniTOML::is_comment_at(std::size_t line) const {
  // A "#" at the start of a line inside a multi-line string is content, not a comment.
  if (line >= lines_.size() || is_continuation(line)) return false;
  std::string_view t = trim_view(lines_[line], TrimSet::whitespace_and_newlines);
  return !t.empty() && t[0] == '#';
}

bool MiniTOML::is_blank_at(std::size_t line) const {
  // Empty lines within a multi-line value are part of it and do not count as blank.
  return line < lines_.size() && !is_continuation(line) && is_blank(lines_[line]);
}

std::size_t MiniTOML::content_end(std::size_t header, std::size_t end) const {
  end = std::min(end, lines_.size());
  // Starts at the header, so a table without keys ends right below it. Continuation lines are
  // neither blank nor comment and therefore count as content.
  std::size_t last = header;
  for (std::size_t i = header + 1; i < end; ++i) {
    if (!is_blank_at(i) && !is_comment_at(i)) last = i;
  }
  return last + 1;
}

std::size_t MiniTOML::owned_end(std::size_t header, std::size_t end) const {
  end = std::min(end, lines_.size());
  std::size_t stop = std::min(content_end(header, end), end);
  std::size_t after_comments = stop;
  while (after_comments < end && is_comment_at(after_comments)) ++after_comments;
  // Comments right below the last key are the table's, unless they run
  // straight into the next header, which they then introduce.
  if (after_comments < end || end == lines_.size()) stop = after_comments;
  const std::size_t first_blank = stop;
  while (stop < end && is_blank_at(stop)) ++stop;
  // When what stands above the header stays directly above what follows,
  // one blank line keeps them apart, so comments above the removed header
  // do not become those of the next one.
  if (stop > first_blank && stop < lines_.size() && header > 0 && !is_blank_at(header - 1)) --stop;
  return stop;
}

void MiniTOML::finish_removal(bool had_break, bool reached_end) {
  // Runs after lines were erased and before reindex, so it tests the raw lines with is_blank;
  // is_blank_at would consult spans that no longer fit.
  if (reached_end) {
    while (!lines_.empty() && is_blank(lines_.back())) lines_.pop_back();
    if (had_break && !lines_.empty()) lines_.emplace_back();
  }
  // The list keeps at least one line, just as the constructor leaves it for an empty text.
  if (lines_.empty()) lines_.emplace_back();
}

// ---- editing ------------------------------------------------------------------

void MiniTOML::replace_lines(std::size_t first, std::size_t last_inclusive, std::string line) {
  // The whole first line is replaced, including indentation and any trailing comment, and the rest
  // of a multi-line value is erased. The caller must reindex.
  lines_[first] = std::move(line);
  erase_lines(first + 1, last_inclusive + 1);
}

void MiniTOML::erase_lines(std::size_t first, std::size_t end_exclusive) {
  // The end is clamped and an empty range does nothing, so callers may pass an end past the last
  // line. The index is stale until the next reindex.
  end_exclusive = std::min(end_exclusive, lines_.size());
  if (first >= end_exclusive) return;
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(first),
               lines_.begin() + static_cast<std::ptrdiff_t>(end_exclusive));
}

void MiniTOML::set_top_string(std::string_view key, std::string_view value) {
  std::string k = canonical_name(key);
  std::string line = k + " = " + quote(value);
  auto it = top_scalars_.find(k);
  if (it != top_scalars_.end()) {
    replace_lines(it->second, span_end(it->second), std::move(line));
  } else if (first_header_ < lines_.size()) {
    // Above the comments that introduce the first table, not between them.
    std::size_t pos = first_header_;
    while (pos > 0 && is_comment_at(pos - 1)) --pos;
    // A top-level key must stand above the first header; below it, it would belong to that table.
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(pos), std::move(line));
  } else if (ends_with_break()) {
    // Goes in before the final empty line, which must stay last to keep the closing line break.
    lines_.insert(lines_.end() - 1, std::move(line));
  } else {
    lines_.push_back(std::move(line));
  }
  reindex();
}

void MiniTOML::remove_top_field(std::string_view key) {
  auto it = top_scalars_.find(canonical_name(key));
  if (it == top_scalars_.end()) return;
  erase_lines(it->second, span_end(it->second) + 1);
  reindex();
}

void MiniTOML::ensure_table(std::string_view name) {
  std::string n = canonical_name(name);
  // A table that exists is left as it is, wherever it stands.
  if (tables_.count(n) > 0) return;
  // Read before the trailing blank lines are dropped, since they carry the answer. The lines then
  // end with one blank separator, the header and, if there was a closing break, an empty line. A
  // text of blanks only gets no separator.
  const bool had_break = ends_with_break();
  while (!lines_.empty() && is_blank(lines_.back())) lines_.pop_back();
  if (!lines_.empty()) lines_.emplace_back();
  lines_.push_back("[" + n + "]");
  if (had_break) lines_.emplace_back();
  reindex();
}

void MiniTOML::set_table_string(std::string_view table, std::string_view key, std::string_view value) {
  auto t = tables_.find(canonical_name(table));
  // A missing table is left missing, so call ensure_table first when it may not exist.
  if (t == tables_.end()) return;
  std::string k = canonical_name(key);
  std::string line = k + " = " + quote(value);
  // Refers into tables_, so it is valid only until reindex clears the map.
  const Table& tb = t->second;
  auto f = tb.fields.find(k);
  if (f != tb.fields.end()) {
    replace_lines(f->second, span_end(f->second), std::move(line));
  } else {
    // After the last key: comments below it may introduce the next table.
    std::size_t pos = std::min(content_end(tb.header, tb.end), lines_.size());
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(pos), std::move(line));
  }
  reindex();
}

void MiniTOML::remove_table_field(std::string_view table, std::string_view key) {
  auto t = tables_.find(canonical_name(table));
  if (t == tables_.end()) return;
  auto f = t->second.fields.find(canonical_name(key));
  if (f == t->second.fields.end()) return;
  erase_lines(f->second, span_end(f->second) + 1);
  reindex();
}

void MiniTOML::remove_table(std::string_view name) {
  auto t = tables_.find(canonical_name(name));
  if (t == tables_.end()) return;
  // This and the owned span describe the text before the removal, so both are taken before any
  // line is erased.
  const bool had_break = ends_with_break();
  const std::size_t stop = owned_end(t->second.header, t->second.end);
  // If the table ran to the end of the text, blank lines above it are now trailing ones and
  // finish_removal must tidy them.
  const bool reached_end = stop >= lines_.size();
  erase_lines(t->second.header, stop);
  finish_removal(had_break, reached_end);
  reindex();
}

void MiniTOML::remove_table_tree(std::string_view name) {
  const std::string root = canonical_name(name);
  const std::string below = root + ".";
  const bool had_break = ends_with_break();
  bool removed = false;
  bool reached_end = false;
  // Last to first, so the earlier spans keep their line numbers.
  for (auto it = headers_.rbegin(); it != headers_.rend(); ++it) {
    // Walks headers_ rather than tables_, so repeated [[x]] blocks are each found; tables_ holds
    // one entry per name.
    std::string_view n = it->name;
    if (n.substr(0, kArrayTablePrefix.size()) == kArrayTablePrefix) n.remove_prefix(kArrayTablePrefix.size());
    if (n != root && n.substr(0, below.size()) != below) continue;
    // The index is not rebuilt between erasures. That works because each erasure lies below the
    // spans still to be handled, whose recorded line numbers therefore remain right.
    const std::size_t stop = owned_end(it->header, it->end);
    reached_end = reached_end || stop >= lines_.size();
    erase_lines(it->header, stop);
    removed = true;
  }
  if (!removed) return;
  finish_removal(had_break, reached_end);
  reindex();
}

// ---- values and names ---------------------------------------------------------

std::optional<std::string> MiniTOML::value_of(std::string_view line) {
  std::string_view t = trim_view(line, TrimSet::whitespace_and_newlines);
  std::size_t after = 0;
  if (auto key = parse_key_line(t)) {
    after = key->end;
  } else {
    // A line whose key does not parse is cut at its first "="; without one it has no value.
    std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    after = eq + 1;
  }
  return parse_value(t.substr(after));
}

std::string MiniTOML::parse_value(std::string_view text) {
  std::string_view t = trim_view(text, TrimSet::whitespace);
  if (t.empty()) return {};
  if (triple_at(t, 0, '"')) return read_multiline_basic(t);
  if (triple_at(t, 0, '\'')) return read_multiline_literal(t);
  if (t[0] == '"') return read_basic(t, 1);
  if (t[0] == '\'') {
    // A literal string ends at its closing quote or at a line break, whichever comes first. For
    // 'ab' the quote is at 3, so close - 1 = 2 characters are taken.
    std::size_t close = t.find_first_of("'\n", 1);
    return std::string(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  // Any other value as written, up to a comment that is not inside a string.
  std::size_t i = 0;
  while (i < t.size() && t[i] != '#') {
    char c = t[i];
    if (c == '"' || c == '\'') {
      ++i;
      while (i < t.size() && t[i] != c && t[i] != '\n') i += (c == '"' && t[i] == '\\') ? 2 : 1;
    }
    ++i;
  }
  // Stepping over an escape or an unclosed string can carry i past the end, hence the clamp. The
  // text [1, "#"] # note yields [1, "#"].
  return std::string(trim_view(t.substr(0, std::min(i, t.size())), TrimSet::whitespace));
}

std::string MiniTOML::quote(std::string_view text) {
  std::string clean;
  // TOML text must be UTF-8, so invalid input is converted first. The copy is declared outside
  // this block because the view goes on pointing into it.
  if (!utf8::is_valid(text)) {
    clean = utf8::lossy(text);
    text = clean;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      // Escaping line breaks keeps the result on one line, which the editing methods need, as they
      // store it as a single entry of lines_.
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string MiniTOML::canonical_name(std::string_view dotted) {
  // Headers, keys and the names callers pass all go through parse_name, so a . "b" finds the table
  // a.b. A name that does not parse is used as written.
  if (auto name = parse_name(dotted, kNoTerminator, false)) return std::move(name->canonical);
  return std::string(dotted);
}

std::vector<std::string> MiniTOML::name_components(std::string_view canonical) {
  std::vector<std::string> out;
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < canonical.size(); ++i) {
    char c = canonical[i];
    // Skips the escaped character, so a quote inside a quoted component does not end it. The
    // components keep their quotes: a."b.c" splits into a and "b.c".
    if (quoted && c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == '.' && !quoted) {
      out.emplace_back(canonical.substr(start, i - start));
      start = i + 1;
    }
  }
  out.emplace_back(canonical.substr(start));
  return out;
}

namespace {

/// Skips blanks, line breaks and comments.
std::size_t skip_space(std::string_view t, std::size_t i) {
  while (i < t.size()) {
    char c = t[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (c == '#') {
      while (i < t.size() && t[i] != '\n') ++i;
    } else {
      break;
    }
  }
  return i;
}

/// One past the end of the value that starts at `t[i]`; npos when it is
/// not closed.
std::size_t skip_value(std::string_view t, std::size_t i) {
  constexpr std::size_t npos = std::string_view::npos;
  if (i >= t.size()) return npos;
  char c0 = t[i];
  if (c0 == '"' || c0 == '\'') {
    if (triple_at(t, i, c0)) {
      std::size_t j = i + 3;
      while (j < t.size()) {
        if (c0 == '"' && t[j] == '\\') {
          j += 2;
          continue;
        }
        if (triple_at(t, j, c0)) {
          std::size_t run = 0;
          while (j + run < t.size() && t[j + run] == c0 && run < 5) ++run;
          return j + run;
        }
        ++j;
      }
      return npos;
    }
    std::size_t j = i + 1;
    while (j < t.size() && t[j] != c0 && t[j] != '\n') j += (c0 == '"' && t[j] == '\\') ? 2 : 1;
    // A one-line string has to close before the line break; otherwise the whole value counts as
    // not closed.
    return j < t.size() && t[j] == c0 ? j + 1 : npos;
  }
  if (c0 == '[' || c0 == '{') {
    char close = c0 == '[' ? ']' : '}';
    std::size_t j = skip_space(t, i + 1);
    while (j < t.size() && t[j] != close) {
      if (t[j] == ',') {
        j = skip_space(t, j + 1);
        continue;
      }
      if (c0 == '{') {
        // key = value
        auto name = parse_name(t.substr(j), '=', true);
        if (!name) return npos;
        // The name's end counts from j, and one more passes the "=".
        j = skip_space(t, j + name->end + 1);
      }
      // Recurses for nested arrays and inline tables, so a comma or bracket inside them does not
      // end the outer value.
      j = skip_value(t, j);
      if (j == npos) return npos;
      j = skip_space(t, j);
    }
    return j < t.size() ? j + 1 : npos;
  }
  std::size_t j = i;
  while (j < t.size() && t[j] != ',' && t[j] != '}' && t[j] != ']' && t[j] != '\n' && t[j] != '#') ++j;
  // A bare value runs to the next delimiter and may include trailing blanks, which
  // inline_table_entries trims.
  return j;
}

}  // namespace

std::optional<std::vector<std::pair<std::string, std::string>>> MiniTOML::inline_table_entries(
    std::string_view text) {
  std::string_view t = trim_view(text, TrimSet::whitespace_and_newlines);
  // Text that is not an inline table gives no value, whereas an empty {} gives an empty list.
  if (t.empty() || t[0] != '{') return std::nullopt;
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t i = skip_space(t, 1);
  while (i < t.size() && t[i] != '}') {
    auto name = parse_name(t.substr(i), '=', true);
    if (!name) return std::nullopt;
    std::size_t start = skip_space(t, i + name->end + 1);
    std::size_t stop = skip_value(t, start);
    // An entry with nothing after its "=" is refused, as is one whose value is not closed.
    if (stop == std::string_view::npos || stop <= start) return std::nullopt;
    // The value is kept as source text, quotes included: { a = 1, b.c = "x" } gives a with 1 and
    // b.c with "x" in quotes. Entries stay in source order and repeated names are all kept.
    out.emplace_back(std::move(name->canonical),
                     std::string(trim_view(t.substr(start, stop - start), TrimSet::whitespace_and_newlines)));
    i = skip_space(t, stop);
    if (i < t.size() && t[i] == ',') {
      i = skip_space(t, i + 1);
    } else if (i < t.size() && t[i] != '}') {
      // Two entries need a comma between them.
      return std::nullopt;
    }
  }
  // The text ended before the closing brace. What follows that brace is not examined, so a
  // trailing comment kept by value_text does no harm here.
  if (i >= t.size()) return std::nullopt;
  return out;
}

}  // namespace quorvane
