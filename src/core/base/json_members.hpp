// Reads a few string members of a JSON object straight from its text, in
// one pass and without building a value: a member of megabytes is copied out
// of the text once, as its decoded string. The text is accepted and refused
// exactly as `json::parse` accepts and refuses it (a leading byte-order mark,
// the nesting limit, a number too large for a double, invalid UTF-8, a lone
// surrogate escape, a NUL byte anywhere), so a caller may switch between the
// two without a change in what it answers. Pure functions; share freely.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::json {

/// One slot per name of `keys`, in that order: the decoded string of the
/// object's member of that name, or no value when the member is missing or
/// not a string. Of repeated names the last member counts, as in a parsed
/// object. Only members of the outermost object are read.
using StringMembers = std::vector<std::optional<std::string>>;

/// The members `keys` of the object `text`; no value when `text` is not
/// valid JSON (as `parse` judges it) or its value is not an object.
std::optional<StringMembers> string_members(std::string_view text, std::initializer_list<std::string_view> keys);

}  // namespace quorvane::json
