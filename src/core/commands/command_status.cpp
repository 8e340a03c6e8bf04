/*
 * Maps command states to and from their raw text through one shared table, so both directions
 * agree, and tells open states from final ones.
 */
#include "commands/command_status.hpp"

#include <array>
#include <utility>

namespace quorvane {

namespace {
constexpr std::array<std::pair<CommandStatus, std::string_view>, 6> kRaw{{
    {CommandStatus::queued, "queued"},
    {CommandStatus::sent, "sent"},
    {CommandStatus::working, "working"},
    {CommandStatus::completed, "completed"},
    {CommandStatus::completedWithRaw, "completed_with_raw"},
    {CommandStatus::failed, "failed"},
}};
}  // namespace

std::string_view raw_value(CommandStatus status) {
  for (const auto& [s, raw] : kRaw) {
    if (s == status) return raw;
  }
  // Reached only by a value without a row in the table; its text then reads back as `failed`.
  return "failed";
}

std::optional<CommandStatus> command_status_from_raw(std::string_view raw) {
  for (const auto& [s, text] : kRaw) {
    if (text == raw) return s;
  }
  return std::nullopt;
}

bool is_open(CommandStatus status) {
  // Any state not named here counts as final.
  return status == CommandStatus::queued || status == CommandStatus::sent || status == CommandStatus::working;
}

}  // namespace quorvane
