// The one check applied to a conversation's approval-mode text before it is
// stored. Pure function; thread-safe.
#pragma once

#include <optional>
#include <string>

namespace quorvane::ConversationApprovalMode {

/// The text trimmed of white space and line breaks when it then equals
/// "safe", "askAll" or "auto" exactly (case-sensitive); none otherwise,
/// the empty text included.
std::optional<std::string> normalize(const std::optional<std::string>& mode);

}  // namespace quorvane::ConversationApprovalMode
