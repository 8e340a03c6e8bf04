// Whether a link address in an agent's answer is a well-formed URL, and its
// scheme. Pure function; share freely.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::desktop {

/// The scheme of `address`, lower-cased, when `address` is a well-formed URL
/// reference: "https" for "HTTPS://example.com", "" for a relative reference
/// such as "docs/a.md". Nothing when it is not: an empty address; any
/// whitespace or control character; one of `"` `<` `>` `\` `^` `` ` `` `{`
/// `|` `}`; a "%" not followed by two hex digits; malformed UTF-8; a colon
/// in the first path segment whose prefix is no valid scheme ("1a:b").
/// Characters beyond ASCII are accepted (internationalised addresses).
std::optional<std::string> markdownUrlScheme(std::string_view address);

}  // namespace quorvane::desktop
