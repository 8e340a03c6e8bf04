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
// Editing keeps a valid TOML document valid: written values are basic
// strings with every control character escaped, written names are canonical.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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

  // ---- editing (each edit re-indexes the whole document) ----------------

  /// Sets a top-level key to `value` as a basic string. An existing key's
  /// lines are replaced by the one line `key = "value"`; a new key goes
  /// directly above the first header, or after the last line when there is
  /// none.
  void set_top_string(std::string_view key, std::string_view value);
  /// Deletes a top-level key's lines; nothing when absent.
  void remove_top_field(std::string_view key);
  /// Appends "[name]" at the end (after dropping trailing blank lines and
  /// adding one empty line when anything remains) unless the table exists.
  void ensure_table(std::string_view name);
  /// Sets a key inside an existing table: its lines are replaced, or a new
  /// line goes after the table's last non-blank line (right after the
  /// header when it has none). Nothing when the table is absent.
  void set_table_string(std::string_view table, std::string_view key, std::string_view value);
  /// Deletes a key's lines inside a table; nothing when either is absent.
  void remove_table_field(std::string_view table, std::string_view key);
  /// Deletes a table's header and every line it owns; nothing when absent.
  void remove_table(std::string_view name);
  /// Deletes the table `name` together with every table and array-of-tables
  /// element below it (`name.*`, every occurrence), each with the lines it
  /// owns. Nothing when there is none.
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

 private:
  void reindex();
  /// Index of the last line of the value that starts or continues at `line`.
  std::size_t span_end(std::size_t line) const;
  void replace_lines(std::size_t first, std::size_t last_inclusive, std::string line);
  void erase_lines(std::size_t first, std::size_t end_exclusive);
  std::optional<std::string> value_at(std::size_t line) const;

  std::vector<std::string> lines_;
  bool uses_crlf_ = false;
  std::map<std::string, std::size_t> top_scalars_;
  std::map<std::string, Table> tables_;
  std::vector<std::string> table_order_;
  /// Every header occurrence in file order: canonical name (array tables
  /// with `kArrayTablePrefix`), header line, end line (exclusive).
  struct HeaderSpan {
    std::string name;
    std::size_t header = 0;
    std::size_t end = 0;
  };
  std::vector<HeaderSpan> headers_;
  /// For every line: the last line of the value it belongs to (itself for
  /// lines outside multi-line values).
  std::vector<std::size_t> span_end_;
  /// Index of the first header line of any kind; lines_.size() when none.
  std::size_t first_header_ = 0;
};

}  // namespace quorvane
