// Edits one member of a JSON text that may hold comments and trailing commas
// (OpenCode's and pi's configuration files) in place: every byte outside the
// edited member (its key, its value and the comma that separates it from its
// neighbours) stays as it was, so comments, key order and layout elsewhere in
// the file survive. An existing member is changed field by field, at any
// depth: only the values that differ are rewritten, so the fields that stay
// keep their text and their comments. New text is written in the file's own
// indentation and line breaks, or on one line inside an object or array that
// the file writes on one line.
//
// An edit reads the text once and writes the result once, whatever the
// number of fields it changes.
//
// `set_member` and `remove_member` edit a member of an object that is itself
// a member of the text's top-level object (for example "provider" →
// "my-gateway"); `edit_document` edits the whole top-level object. The text
// must be one the JSON-with-comments reader accepts; callers read it first.
// Pure functions; share freely.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace quorvane::jsonc_edit {

enum class Failure {
  /// A comment lies inside a value the edit would replace whole (one whose
  /// type changes): editing it would drop the comment.
  comment_inside,
  /// The text is not the expected shape (not JSON with comments, no
  /// top-level object) or the value cannot be encoded.
  unusable,
};

struct Outcome {
  bool ok = false;
  std::string text;         ///< the edited text when `ok`
  Failure failure = Failure::unusable;
  /// For `comment_inside`: the keys from the top-level object down to the
  /// value that holds the comment (an array element by its position).
  std::vector<std::string> comment_in;
};

/// An item that the edited value holds under another name than the text:
/// in the object or array at `at` (the keys from the top-level object down
/// to it, an array element by its position), the member `to` of the object,
/// or the element whose "id" is `to` of the array, is the text's item
/// `from` renamed. It is edited in place (its key or "id" rewritten), so
/// its place, comments and untouched values stay. There, an item of the
/// value named like an item of the text that went to another name is a new
/// one. The editor never guesses a rename: without one, an item whose key
/// or "id" changed is removed and added anew.
struct Renamed {
  std::vector<std::string> at;
  std::string from;
  std::string to;
};
using Renames = std::vector<Renamed>;

/// Sets `parent`.`key` to `value`. An existing member keeps its key and its
/// place and is edited into the new value: a member of an object that
/// `value` lacks is removed (with its comma and the comments inside it), one
/// it adds is inserted after the member that precedes it in `value`, one
/// that differs is edited the same way; in an array of any length, the
/// longest run of elements that correspond (equal, or objects with the same
/// "id", after `renames`) stays in order and is edited, the others are
/// removed or inserted at their place; any other value that differs is
/// replaced whole. `renames` (whose `at` start with `parent`, `key`) name
/// the items renamed. A new member goes to its sorted place when the keys of
/// `parent` are in ascending order, else to the end.
/// A missing `parent` is added to the top-level object (same placement
/// rule); a `parent` that is not an object is replaced by one holding only
/// the member. When an object holds a key more than once, the last one (the
/// one a reader keeps) is edited. New text is indented with the file's own
/// unit, however wide; items added after the last one of a container that
/// ends with a trailing comma end with one too.
Outcome set_member(std::string_view text, const std::string& parent, const std::string& key, const OrderedJson& value,
                   const Renames& renames = {});

/// Edits the text's top-level object into `want`, member by member at any
/// depth as `set_member` edits an existing member: what stays the same keeps
/// its text and comments, a member `want` adds goes after the member that
/// precedes it in `want`. `sources` are other texts (JSON with comments)
/// whose values `want` takes over, such as a member moved from another
/// file: a number, text or key written anew that one of them holds at the
/// same place with the same value keeps the text it has there (the first
/// source that holds it counts), so an integer beyond 64 bits or "0.1"
/// stays as written. `renames` name the items renamed (see `Renamed`); a
/// renamed item takes its texts from the sources under its old name.
Outcome edit_document(std::string_view text, const OrderedJson& want,
                      const std::vector<std::string_view>& sources = {}, const Renames& renames = {});

/// Removes every `parent`.`key` member, the comments inside it included, with
/// its separating comma; a line left holding nothing else goes with it.
/// Comments before its key or after its comma stay. The text is returned
/// unchanged when there is no such member.
Outcome remove_member(std::string_view text, const std::string& parent, const std::string& key);

/// Whether a comment lies inside the value of the member `parent`.`key`
/// (the last one of that key, the one a reader keeps): what moving the
/// member's value to another file would drop. False without such a member.
bool has_comment_inside(std::string_view text, const std::string& parent, const std::string& key);

/// Why an edit of the member `key` in `file` was refused, for the user: the
/// value holding the comment when that is not inside the member itself.
std::string refusal_message(const std::string& file, const std::string& key, const Outcome& outcome);

}  // namespace quorvane::jsonc_edit
