// MiniTOML: edits a TOML text the way a careful person would in a text
// editor. It changes, inserts or deletes whole lines and leaves every other
// line exactly as it was (comments, blank lines, order, layout and line
// endings). It understands as much TOML as provider settings need: top-level
// keys, table headers, keys inside tables and the value forms read by
// `parse_value`. Any text can be loaded; what it does not recognise it leaves
// alone. A plain value type: one instance per read-modify-write cycle, no
// shared state, not synchronised.
//
// Names. Table and key names are compared in a canonical form: the dotted
// components with the blanks around the dots removed and quotes resolved,
// each component written bare when it consists of A-Z, a-z, 0-9, "_" and "-"
// only, else as a quoted basic string. So `[ a . "b" ]` and `[a.b]` name the
// same table "a.b", and `"my key" = 1` is the key `"my key"`. Callers pass
// names in the same dotted notation; they are canonicalised the same way.
//
// Multi-line values. A key whose value is a multi-line string, array or
// inline table owns every line up to the value's end: those lines are never
// taken for keys or headers, and replacing or removing the key replaces or
// removes all of them. A construct that is never closed counts as a
// one-line value.
//
// Ownership of comments. Comment lines directly above a header introduce
// that header, and so do the comment paragraphs that follow a blank line
// after a table's last key: removing a table keeps them (those above the
// removed header too), and new keys go after the table's last key or above
// the first header's comments. Comment lines that directly follow a table's
// last key belong to that table.
//
// Line breaks. An edit keeps the document's final line break: a text that
// ended with one still ends with one.
//
// Editing keeps a valid TOML document valid: written values are basic
// strings with every control character escaped, written names are canonical.
// An edit that would define a name a second time (a key where a table is, a
// table where a key or an array of tables is) is the caller's to refuse:
// `can_set_value` and `can_define_table` tell.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane {

class MiniTOML {
 public:
  /// One table (or array-of-tables element) of the document.
  struct Table {
    /// Index of the header line.
    std::size_t header = 0;
    /// Index of the first line after the table: the next header, or the
    /// number of lines. Blank lines and comments before the next header
    /// belong to this table.
    std::size_t end = 0;
    /// Each key of the table (canonical name) → index of its first line.
    std::map<std::string, std::size_t> fields;
  };

  /// Prefix of the internal names under which `[[array]]` headers are
  /// indexed: U+0001 "array:" followed by the canonical name. No edit
  /// addresses them and `table_names_with_prefix` never returns them.
  static constexpr std::string_view kArrayTablePrefix = "\x01" "array:";

  /// Builds the document from a whole file's text. Never fails. When the
  /// text holds at least one CR LF pair every pair becomes one line break
  /// and rendering writes CR LF after every line; a lone CR stays inside its
  /// line.
  explicit MiniTOML(std::string_view text);

  /// The lines joined with CR LF (when the text had one) or LF; no line
  /// break after the last line (a text that ended with one has an empty
  /// last line, so the break is restored).
  std::string render() const;

  // ---- index -------------------------------------------------------------

  const std::vector<std::string>& lines() const { return lines_; }
  bool uses_crlf() const { return uses_crlf_; }
  /// Keys before the first header (canonical name → first line index).
  const std::map<std::string, std::size_t>& top_scalars() const { return top_scalars_; }
  /// Tables by canonical name; a repeated header maps to its last occurrence.
  const std::map<std::string, Table>& tables() const { return tables_; }
  /// Table names in the order of their headers, repeats included.
  const std::vector<std::string>& table_order() const { return table_order_; }

  /// Every header occurrence in file order: canonical name (array tables
  /// with `kArrayTablePrefix`), header line, end line (exclusive).
  struct HeaderSpan {
    std::string name;
    std::size_t header = 0;
    std::size_t end = 0;
  };
  const std::vector<HeaderSpan>& headers() const { return headers_; }

  /// Names of all tables that begin with `prefix` + "." (nested ones
  /// included, the bare prefix and array tables excluded), ascending by
  /// code point.
  std::vector<std::string> table_names_with_prefix(std::string_view prefix) const;

  bool has_table(std::string_view name) const;
  /// The value of a top-level key read by `parse_value`, across all its
  /// lines; no value when the key is absent.
  std::optional<std::string> top_value(std::string_view key) const;
  /// The value of a key inside a table; no value when either is absent.
  std::optional<std::string> table_value(std::string_view table, std::string_view key) const;
  /// The text of a key's value as written (after the "=", across all its
  /// lines, trimmed, a trailing comment kept) in `table`, or at the top
  /// level when `table` is empty; no value when either is absent.
  std::optional<std::string> value_text(std::string_view table, std::string_view key) const;

  /// Whether `key` can be set to a plain value in `table` (the top level
  /// when empty) without defining a name twice: no table or array of tables
  /// at or below it, no dotted key below it, and no key of that name
  /// written elsewhere (a dotted key of another table).
  bool can_set_value(std::string_view table, std::string_view key) const;
  /// Whether a table `name` can exist (be kept or added with a header):
  /// neither it nor any table above it is an array of tables, and no key
  /// outside its own tables defines it, a table above it or a name below it.
  bool can_define_table(std::string_view name) const;

  // ---- editing (each edit re-indexes the whole document) ----------------

  /// Sets a top-level key to `value` as a basic string. An existing key's
  /// lines are replaced by the one line `key = "value"`; a new key goes
  /// directly above the first header and the comment lines directly above
  /// it, or, without a header, after the last line (before the final line
  /// break).
  void set_top_string(std::string_view key, std::string_view value);
  /// Deletes a top-level key's lines; nothing when absent.
  void remove_top_field(std::string_view key);
  /// Appends "[name]" at the end (after dropping trailing blank lines and
  /// adding one empty line when anything remains) unless the table exists;
  /// a final line break stays after it.
  void ensure_table(std::string_view name);
  /// Sets a key inside an existing table: its lines are replaced, or a new
  /// line goes after the table's last key (right after the header when it
  /// has none). Nothing when the table is absent.
  void set_table_string(std::string_view table, std::string_view key, std::string_view value);
  /// Deletes a key's lines inside a table; nothing when either is absent.
  void remove_table_field(std::string_view table, std::string_view key);
  /// Deletes a table's header, its keys, the comments attached to its last
  /// key and the blank lines after them; comments that belong to what
  /// follows stay. Nothing when absent.
  void remove_table(std::string_view name);
  /// Deletes the table `name` together with every table and array-of-tables
  /// element below it (`name.*`, every occurrence), each as `remove_table`
  /// does. Nothing when there is none.
  void remove_table_tree(std::string_view name);

  // ---- values and names --------------------------------------------------

  /// The value written after the key of one key line (a line without a key
  /// gives no value). Equivalent to `parse_value` of the text after "=".
  static std::optional<std::string> value_of(std::string_view line);
  /// Reads a value as text: basic and literal strings, one-line or
  /// multi-line, are decoded (TOML escapes, \uXXXX and \UXXXXXXXX
  /// included; an unterminated string reads to the end of the line); any
  /// other value is returned as written, without a trailing comment.
  static std::string parse_value(std::string_view text);
  /// `text` as a TOML basic string with its quotes: backslash, double
  /// quote and the control characters are escaped (\b \t \n \f \r, others
  /// \uXXXX); invalid UTF-8 becomes U+FFFD.
  static std::string quote(std::string_view text);
  /// The canonical form of a dotted name given by a caller (see above).
  static std::string canonical_name(std::string_view dotted);
  /// The components of a canonical name, each in canonical form (quoted
  /// ones keep their quotes).
  static std::vector<std::string> name_components(std::string_view canonical);
  /// The members of an inline table written as `text` ("{ a = 1, b.c = "x" }"):
  /// each key's canonical name with its value's text as written; no value
  /// when `text` is not a well-formed inline table.
  static std::optional<std::vector<std::pair<std::string, std::string>>> inline_table_entries(std::string_view text);

 private:
  void reindex();
  /// Index of the last line of the value that starts or continues at `line`.
  std::size_t span_end(std::size_t line) const;
  void replace_lines(std::size_t first, std::size_t last_inclusive, std::string line);
  void erase_lines(std::size_t first, std::size_t end_exclusive);
  std::optional<std::string> value_at(std::size_t line) const;
  /// Whether a line continues the multi-line value of a line above it.
  bool is_continuation(std::size_t line) const;
  /// A comment line or a blank line outside any multi-line value.
  bool is_comment_at(std::size_t line) const;
  bool is_blank_at(std::size_t line) const;
  /// One past the last key line (with its value's lines) of the table
  /// whose header is at `header` and which ends at `end`; `header + 1` when
  /// it has no key.
  std::size_t content_end(std::size_t header, std::size_t end) const;
  /// One past the last line that removing this table removes: its keys,
  /// the comments attached to its last key, and the blank lines after them;
  /// comment paragraphs that belong to what follows stay.
  std::size_t owned_end(std::size_t header, std::size_t end) const;
  bool ends_with_break() const { return lines_.size() > 1 && lines_.back().empty(); }
  /// After lines were removed: keeps the document one line at least, and,
  /// when `reached_end`, drops trailing blank lines and restores the final
  /// line break the document had.
  void finish_removal(bool had_break, bool reached_end);

  std::vector<std::string> lines_;
  bool uses_crlf_ = false;
  std::map<std::string, std::size_t> top_scalars_;
  std::map<std::string, Table> tables_;
  std::vector<std::string> table_order_;
  std::vector<HeaderSpan> headers_;
  /// For every line: the last line of the value it belongs to (itself for
  /// lines outside multi-line values).
  std::vector<std::size_t> span_end_;
  /// Index of the first header line of any kind; lines_.size() when none.
  std::size_t first_header_ = 0;
};

}  // namespace quorvane
