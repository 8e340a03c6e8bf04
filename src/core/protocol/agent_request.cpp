/*
 * Carries a request to and from one JSON line; a single field table serves both directions, so a
 * key is spelled in one place.
 */
#include "protocol/agent_request.hpp"

#include <tuple>

#include "base/json_record.hpp"

namespace quorvane {

namespace {

const auto kFields = std::make_tuple(json::field("cmd", &AgentRequest::cmd), json::field("text", &AgentRequest::text),
                                     json::field("deadline", &AgentRequest::deadline));

}  // namespace

std::int64_t AgentRequest::clock_reading(std::chrono::steady_clock::time_point t) {
  // The cast drops the fraction of a millisecond: 1,999,999 ns becomes 1, and `clock_time` turns
  // that into 1,000,000 ns. A deadline that makes the round trip can therefore come back almost a
  // millisecond early.
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::chrono::steady_clock::time_point AgentRequest::clock_time(std::int64_t reading) {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::milliseconds(reading)));
}

OrderedJson AgentRequest::to_json() const { return json::encode_record(*this, kFields); }

std::string AgentRequest::encode_line() const { return json::encode_line(*this); }

Result<AgentRequest> AgentRequest::decode(const Json& json) { return json::decode_record<AgentRequest>(json, kFields); }

Result<AgentRequest> AgentRequest::parse(std::string_view line) {
  return json::parse_record<AgentRequest>(line, "invalid JSON");
}

}  // namespace quorvane
