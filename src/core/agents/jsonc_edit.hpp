// Edits one member of a JSON text that may hold comments and trailing commas
// (OpenCode's and pi's configuration files) in place: every byte outside the
// edited member (its key, its value and the comma that separates it from its
// neighbours) stays as it was, so comments, key order and layout elsewhere in
// the file survive. A new or replaced member is written in the file's own
// indentation and line breaks.
//
// The member edited is a member of an object that is itself a member of the
// text's top-level object (for example "provider" → "my-gateway"). The text
// must be one the JSON-with-comments reader accepts; callers read it first.
// Pure functions; share freely.
#pragma once

#include <string>
#include <string_view>

#include "base/json.hpp"

namespace quorvane::jsonc_edit {

enum class Failure {
  /// A comment lies inside the member to replace or remove: editing it would
  /// drop the comment.
  comment_inside,
  /// The text is not the expected shape (not JSON with comments, no
  /// top-level object) or the value cannot be encoded.
  unusable,
};

struct Outcome {
  bool ok = false;
  std::string text;         ///< the edited text when `ok`
  Failure failure = Failure::unusable;
};

/// Sets `parent`.`key` to `value`. An existing member keeps its key and its
/// place and gets the new value; a new member goes to its sorted place when
/// the keys of `parent` are in ascending order, else to the end. A missing
/// `parent` is added to the top-level object (same placement rule); a
/// `parent` that is not an object is replaced by one holding only the
/// member. When `parent` holds `key` more than once, the last one (the one a
/// reader keeps) is replaced.
Outcome set_member(std::string_view text, const std::string& parent, const std::string& key, const OrderedJson& value);

/// Removes every `parent`.`key` member with its separating comma; a line
/// left holding nothing else goes with it. The text is returned unchanged
/// when there is no such member.
Outcome remove_member(std::string_view text, const std::string& parent, const std::string& key);

}  // namespace quorvane::jsonc_edit
