/*
 * Trims the text, then compares it with three fixed words, so " auto\n" yields "auto" while "Auto"
 * and an absent value yield none.
 */
#include "commands/conversation_approval_mode.hpp"

#include "base/unicode.hpp"

namespace quorvane::ConversationApprovalMode {

std::optional<std::string> normalize(const std::optional<std::string>& mode) {
  if (!mode) return std::nullopt;
  std::string trimmed = unicode::trim(*mode, unicode::TrimSet::whitespace_and_newlines);
  if (trimmed == "safe" || trimmed == "askAll" || trimmed == "auto") return trimmed;
  return std::nullopt;
}

}  // namespace quorvane::ConversationApprovalMode
