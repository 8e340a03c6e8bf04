/*
 * Turns command records into JSON and back. One writer builds a JSON tree, the other appends text
 * straight to a buffer, and a single reader takes an object that is already parsed; the entry
 * point for text parses first and then hands over to that reader. A field added to the record must
 * go into both writers and the reader under the same key, or it is lost between saving and
 * loading.
 */
#include "commands/command_info.hpp"

#include "base/json_writer.hpp"

namespace quorvane {

OrderedJson to_json(const CommandInfo& info) {
  OrderedJson j = OrderedJson::object();
  j["commandId"] = info.command_id;
  j["sessionId"] = info.session_id;
  j["text"] = info.text.str();
  j["createdAt"] = info.created_at.reference_seconds;
  j["status"] = std::string(raw_value(info.status));
  // Presence decides, not content: an empty string or a duration of 0 is still written, while an
  // absent value leaves its key out instead of writing null.
  if (info.response) j["response"] = *info.response;
  if (info.raw_output) j["rawOutput"] = *info.raw_output;
  if (info.error) j["error"] = *info.error;
  if (info.failure_reason) j["failureReason"] = *info.failure_reason;
  if (info.model_id) j["modelId"] = *info.model_id;
  if (info.conversation_id) j["conversationId"] = *info.conversation_id;
  if (info.duration) j["duration"] = *info.duration;
  if (info.completed_at) j["completedAt"] = info.completed_at->reference_seconds;
  return j;
}

std::string encode_command(const CommandInfo& info) {
  std::string out;
  append_command(out, info);
  return out;
}

void append_command(std::string& out, const CommandInfo& info) {
  // The members of `to_json`, in its order, without a copy of any text.
  json::ObjectWriter w(out);
  w.string("commandId", info.command_id);
  w.string("sessionId", info.session_id);
  w.string("text", info.text.view());
  w.number("createdAt", info.created_at.reference_seconds);
  w.string("status", raw_value(info.status));
  w.optional_string("response", info.response);
  w.optional_string("rawOutput", info.raw_output);
  w.optional_string("error", info.error);
  w.optional_string("failureReason", info.failure_reason);
  w.optional_string("modelId", info.model_id);
  w.optional_string("conversationId", info.conversation_id);
  if (info.duration) w.number("duration", *info.duration);
  if (info.completed_at) w.number("completedAt", info.completed_at->reference_seconds);
  w.close();
}

Result<CommandInfo> decode_command(const Json& object) {
  json::ObjectReader r(object);
  CommandInfo info;
  info.command_id = r.string("commandId");
  info.session_id = r.string("sessionId");
  info.text = r.string("text");
  info.created_at = r.reference_date("createdAt");
  info.status = r.enumeration<CommandStatus>("status", command_status_from_raw, CommandStatus::failed);
  info.response = r.optional_string("response");
  info.raw_output = r.optional_string("rawOutput");
  info.error = r.optional_string("error");
  info.failure_reason = r.optional_string("failureReason");
  info.model_id = r.optional_string("modelId");
  info.conversation_id = r.optional_string("conversationId");
  info.duration = r.optional_number("duration");
  info.completed_at = r.optional_reference_date("completedAt");
  // Asked once, after the last key: a failed read does not stop the reads after it, so `info` may
  // be partly filled here and must not be returned on an error.
  if (!r.ok()) return Result<CommandInfo>::error(r.error());
  return info;
}

// Text that does not parse gives the fixed error "not JSON"; a wrong or missing key gives the
// reader's own error.
Result<CommandInfo> parse_command(std::string_view text) {
  auto j = json::parse(text);
  if (!j) return Result<CommandInfo>::error("not JSON");
  return decode_command(*j);
}

}  // namespace quorvane
