// Shared file operations of the agent configuration stores (Claude Code,
// OpenCode, Codex, pi): reading a JSON object file, writing one back,
// reading text and fingerprinting a file. Stateless; callable from any
// thread. Every operation blocks on file I/O, so callers stay off the main
// thread.
//
// Failures are reported as a `Status`/`Result` whose message is the
// configuration error the user sees unchanged, next to a provider form or in
// a banner. Messages name the file by its plain path and never quote the
// file's content (a key could be in it): a parse error is described by its
// position only.
//
// Writes never rewrite a file in place: the new bytes go to a temporary
// sibling that is renamed over the target, so a failed write leaves the old
// file intact. A file the store creates is 0600; an existing file keeps its
// mode, and a symbolic link stays a link whose target is replaced.
//
// A user's file is changed as a person would change it in an editor: only
// the values a store changes are rewritten, and every other byte stays (the
// user's key order, layout, comments, and every number and string as
// written, also one no double holds exactly). Keys that a store adds go
// after the user's own. Only a file that is missing or blank is written
// whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/jsonc_edit.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace quorvane {

class CLIConfigIO {
 public:
  CLIConfigIO() = delete;

  /// The file's top-level object. A missing file, an empty file, or one
  /// holding only white space, line breaks and a byte-order mark gives an
  /// empty object. Errors:
  ///   "read <path> failed"                      unreadable or not UTF-8
  ///   "<path> is not valid JSON: <position>"    strict JSON, object or array at the top
  ///   "<path> root must be a JSON object (found <type>)"
  static Result<OrderedJson> read_json_object(const std::filesystem::path& path);

  /// Pretty-prints `object` (two-space indent, "/" not escaped, the keys of
  /// every object in ascending order), appends a line feed and replaces the
  /// file (see `write_text`). Creates missing parent folders. For a file
  /// that holds nothing yet; a user's file is changed by `write_jsonc_object`.
  static Status write_json_object(const OrderedJson& object, const std::filesystem::path& path);

  /// Replaces the file at `path` with `text` atomically, creating missing
  /// parent folders. Errors: "write <path> failed: <reason>" or, when the
  /// final rename fails, "replace <path> failed: <reason>"; the old file is
  /// then in place as it was. When the folder cannot be synced after the
  /// new file took the name and the old file cannot be put back, its bytes
  /// (read before the write) are written back, or the file goes again when
  /// there was none; should that fail too, the change is in force and the
  /// error says so: "…; <path> keeps the change, it could not be put back
  /// (<reason>)".
  static Status write_text(const std::filesystem::path& path, std::string_view text);

  /// `data` without a leading UTF-8 byte-order mark (EF BB BF).
  static std::string_view strip_bom(std::string_view data);

  /// "null", "bool", "number", "string", "array", "object" (else "unknown").
  static std::string type_name(const OrderedJson& value);
  static std::string type_name(const Json& value);

  /// The file's text without a byte-order mark, untrimmed; no value when the
  /// file is missing, unreadable or not UTF-8.
  static std::optional<std::string> read_text(const std::filesystem::path& path);

  /// "<mtime in ns since 1970>:<size in bytes>", changing whenever either
  /// does; "-" when the file cannot be examined.
  static std::string fingerprint(const std::filesystem::path& path);

  /// Describes why `text` is not strict JSON by position only, e.g.
  /// "syntax error at line 3, column 7" or "unexpected end of text at line 1,
  /// column 2". Empty when `text` parses. Never quotes the text.
  static std::string describe_json_error(std::string_view text);

  /// Strict parse as used by `read_json_object`: an object or an array at the
  /// top level, no comments, no trailing commas, nesting within
  /// `json::kMaxNesting`, no NUL byte. No value otherwise. A number beyond
  /// the range of a double (1e400) is valid JSON: it reads as the largest
  /// double of its sign.
  static std::optional<OrderedJson> parse_strict(std::string_view text);

  /// Sets `object[key]` to `value`. An existing key keeps its place; a new
  /// key goes after every other.
  /// Requires: `object` is an object.
  static void set_member(OrderedJson& object, const std::string& key, OrderedJson value);

  /// True when the text, trimmed of white space and line breaks, is empty.
  static bool is_blank(std::string_view text);

  /// What a JSON text with comments holds beyond strict JSON.
  struct JsoncExtras {
    bool comments = false;         ///< "// …" or "/* … */" outside strings
    bool trailing_commas = false;  ///< a comma right before "}" or "]"
  };

  /// `text` as strict JSON: every comment ("//" to the end of its line,
  /// "/* … */") and every trailing comma (one followed by nothing but white
  /// space and comments before "}" or "]") becomes blanks, one blank per
  /// character, line breaks kept. So a line and column of the result (in
  /// characters) are the same line and column of `text`. Text inside strings
  /// is never touched; an unclosed block comment is left as it is (a parser
  /// then reports it). `found`, when given, tells what was blanked.
  static std::string strip_jsonc(std::string_view text, JsoncExtras* found = nullptr);

  /// `text` (a byte-order mark, comments and trailing commas allowed) parsed
  /// as `parse_strict` does after `strip_jsonc`. No value when it is not JSON.
  static std::optional<OrderedJson> parse_jsonc(std::string_view text, JsoncExtras* found = nullptr);

  /// A JSON object file that may hold comments and trailing commas, as read
  /// for an edit.
  struct JsoncFile {
    OrderedJson object = OrderedJson::object();  ///< empty for a missing or blank file
    std::string text;                            ///< the file's text without a byte-order mark
    bool byte_order_mark = false;                ///< the file began with one
    bool blank = true;                           ///< missing, or only white space
    JsoncExtras extras;
  };
  /// Reads like `read_json_object`, with the same errors, but takes comments
  /// and trailing commas as the agents themselves do.
  static Result<JsoncFile> read_jsonc_object(const std::filesystem::path& path);
  /// Reads like `read_json_object`, with the same errors (strict JSON), and
  /// keeps the text for `write_jsonc_object`.
  static Result<JsoncFile> read_json_file(const std::filesystem::path& path);

  /// Writes `object`, which is `read.object` changed, back to the file `read`
  /// came from. A missing or blank file is written whole by
  /// `write_json_object`. Any other is edited in place: each value that
  /// differs from the file's is rewritten, members that `object` lacks are
  /// removed and new ones added after the user's, in the file's own layout;
  /// every other byte stays, a byte-order mark included. `subject` names
  /// what the edit is about (a provider key) in a refusal. Errors: the write
  /// errors; the refusal of an edit that would drop a comment (a comment
  /// inside a value replaced whole); "<path> could not be edited in place;
  /// make this change in the file by hand" when the edited text would not
  /// read back as `object`. The file is unchanged after any error.
  /// `renames`: the items `object` holds under another name than the file
  /// (a renamed model), edited in place (see `jsonc_edit::Renamed`).
  static Status write_jsonc_object(const OrderedJson& object, const JsoncFile& read, const std::filesystem::path& path,
                                   const std::string& subject, const jsonc_edit::Renames& renames = {});
  /// The bytes `write_jsonc_object` would write, without writing them; the
  /// same errors but the write errors. For a change that spans several
  /// files: all are edited before any is written. `sources`: the texts of
  /// other files whose values `object` takes over (a member moved from
  /// them); a value written anew that one of them holds at the same place
  /// keeps its text from there (see `jsonc_edit::edit_document`), also in a
  /// blank file, which is then written from an empty object; a renamed
  /// item takes them from its old name there.
  static Result<std::string> jsonc_object_text(const OrderedJson& object, const JsoncFile& read,
                                               const std::filesystem::path& path, const std::string& subject,
                                               const std::vector<std::string_view>& sources = {},
                                               const jsonc_edit::Renames& renames = {});
  /// The file's bytes as `read` found them (its byte-order mark included).
  static std::string original_bytes(const JsoncFile& read);

  /// One file of a change that spans several: its new text and its bytes
  /// before the change (none: there was no file).
  struct FileChange {
    std::filesystem::path path;
    std::string text;
    std::optional<std::string> before;
  };
  /// Writes the files in order, each as `write_text` does (the one that
  /// fails gets `before` back where its write left the change at the name);
  /// when one fails, the ones written before it get their old bytes back
  /// (or go, when there was no file), each put-back tried again when it
  /// fails as every put-back is (`files::retry_put_back`), so a failed
  /// change leaves no file half changed. Bytes put back stay even when their folder cannot be synced:
  /// they are truer than the change. The error is the failed write's; a
  /// file that cannot be put back keeps the change, and the error says so:
  /// "…; <path> keeps the change, it could not be put back (<reason>)".
  static Status write_together(const std::vector<FileChange>& changes);

  /// True when `a` and `b` hold the same values, member order aside.
  static bool same_values(const OrderedJson& a, const OrderedJson& b);
};

}  // namespace quorvane
