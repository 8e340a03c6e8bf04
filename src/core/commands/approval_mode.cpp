/*
 * Maps approval modes to their raw texts and back; the parser compares against what the writer
 * yields, so one table of strings serves both directions.
 */
#include "commands/approval_mode.hpp"

namespace quorvane {

std::string_view raw_value(ApprovalMode mode) {
  switch (mode) {
    case ApprovalMode::safe:
      return "safe";
    case ApprovalMode::askAll:
      return "askAll";
    case ApprovalMode::auto_:
      return "auto";
  }
  return "safe";
}

std::optional<ApprovalMode> approval_mode_from_raw(std::string_view raw) {
  for (ApprovalMode m : kAllApprovalModes) {
    if (raw_value(m) == raw) return m;
  }
  return std::nullopt;
}

}  // namespace quorvane
