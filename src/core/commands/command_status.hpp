// The state of one command: three open states while an agent works on it and
// three final ones. The JSON form is the raw text, matched exactly.
// Plain enumeration; share freely.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

enum class CommandStatus {
  queued,            ///< "queued": created, not yet handed to the agent
  sent,              ///< "sent": being typed into the OpenCode terminal
  working,           ///< "working": the agent has the text
  completed,         ///< "completed": finished with an answer
  completedWithRaw,  ///< "completed_with_raw": finished with raw screen text only
  failed,            ///< "failed": finished without an answer
};

/// The raw text of `status`.
std::string_view raw_value(CommandStatus status);
/// The status whose raw text is exactly `raw` (case-sensitive); none otherwise.
std::optional<CommandStatus> command_status_from_raw(std::string_view raw);
/// True for `queued`, `sent` and `working`.
bool is_open(CommandStatus status);

}  // namespace quorvane
