// The three approval modes of the approval gate. The JSON form is the raw
// value, matched exactly (case-sensitive, no trimming). Plain enumeration.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quorvane {

enum class ApprovalMode {
  safe,    ///< "safe": hold a message when a danger rule that is not always-allowed matches
  askAll,  ///< "askAll": hold every message
  auto_,   ///< "auto": never hold a message
};

inline constexpr std::array<ApprovalMode, 3> kAllApprovalModes{ApprovalMode::safe, ApprovalMode::askAll,
                                                               ApprovalMode::auto_};

std::string_view raw_value(ApprovalMode mode);
/// The mode whose raw value equals `raw` exactly; none otherwise.
std::optional<ApprovalMode> approval_mode_from_raw(std::string_view raw);

}  // namespace quorvane
