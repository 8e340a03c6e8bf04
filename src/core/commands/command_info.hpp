// The record of one command: what was sent, to which session, where it stands
// and how it ended. Stored as one compact JSON object per file; dates are
// seconds since 2001-01-01 (see base/date.hpp). Plain value; share freely:
// the text is shared between copies, never copied with the record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/date.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/shared_text.hpp"
#include "commands/command_status.hpp"

namespace quorvane {

struct CommandInfo {
  std::string command_id;   ///< "cmd_" and an upper-case UUID
  std::string session_id;   ///< OpenCode session UUID, or "headless-" and the agent id
  SharedText text;         ///< the message exactly as submitted
  Date created_at;
  CommandStatus status = CommandStatus::queued;
  std::optional<std::string> response;       ///< the answer (completed)
  std::optional<std::string> raw_output;      ///< fallback screen text (completed_with_raw)
  std::optional<std::string> error;          ///< why it failed (failed)
  std::optional<std::string> failure_reason;  ///< raw failure reason of a failed headless run
  std::optional<std::string> model_id;        ///< headless: the model the agent ran with
  std::optional<std::string> conversation_id;
  std::optional<double> duration;            ///< seconds
  std::optional<Date> completed_at;

  bool operator==(const CommandInfo&) const = default;
};

/// The JSON object of `info`: the five required keys, then each optional key
/// that is present, in declaration order.
OrderedJson to_json(const CommandInfo& info);
/// Compact JSON text of `info` (the file format).
std::string encode_command(const CommandInfo& info);
/// Appends the compact JSON text of `info` to `out`: the bytes of
/// `encode_command`, written straight from the record.
void append_command(std::string& out, const CommandInfo& info);
/// Decodes one record; an error names the first key that failed.
Result<CommandInfo> decode_command(const Json& object);
/// Parses and decodes one file's text.
Result<CommandInfo> parse_command(std::string_view text);

}  // namespace quorvane
