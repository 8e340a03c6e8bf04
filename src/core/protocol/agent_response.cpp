/*
 * Builds replies and moves them to and from JSON through one field table used by both directions.
 * The table lists the fields in the struct's declaration order, which the header promises for the
 * output, so a new field belongs at the same place in both.
 */
#include "protocol/agent_response.hpp"

#include <tuple>

#include "base/json_record.hpp"

namespace quorvane {

namespace {

using json::field;

// "pid" is an int: a number outside 32 bits is a type mismatch.
const auto kFields = std::make_tuple(field("ok", &AgentResponse::ok), field("status", &AgentResponse::status),
                                     field("pid", &AgentResponse::pid), field("sessionID", &AgentResponse::session_id),
                                     field("cwd", &AgentResponse::cwd), field("message", &AgentResponse::message),
                                     field("error", &AgentResponse::error),
                                     field("commandId", &AgentResponse::command_id));

}  // namespace

// An empty string still counts as a present message; only `std::nullopt` leaves it absent.
AgentResponse AgentResponse::success(std::optional<std::string> message) {
  AgentResponse r;
  r.ok = true;
  r.message = std::move(message);
  return r;
}

// `error` becomes present even when the given text is empty.
AgentResponse AgentResponse::failure(std::string error) {
  AgentResponse r;
  r.ok = false;
  r.error = std::move(error);
  return r;
}

OrderedJson AgentResponse::to_json() const { return json::encode_record(*this, kFields); }

std::string AgentResponse::encode_line() const { return json::encode_line(*this); }

Result<AgentResponse> AgentResponse::decode(const Json& json) { return json::decode_record<AgentResponse>(json, kFields); }

Result<AgentResponse> AgentResponse::parse(std::string_view line) {
  return json::parse_record<AgentResponse>(line, "invalid JSON");
}

}  // namespace quorvane
