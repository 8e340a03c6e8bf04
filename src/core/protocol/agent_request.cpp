#include "protocol/agent_request.hpp"

#include <tuple>

#include "base/json_record.hpp"

namespace quorvane {

namespace {

const auto kFields = std::make_tuple(json::field("cmd", &AgentRequest::cmd), json::field("text", &AgentRequest::text));

}  // namespace

OrderedJson AgentRequest::to_json() const { return json::encode_record(*this, kFields); }

std::string AgentRequest::encode_line() const { return json::encode_line(*this); }

Result<AgentRequest> AgentRequest::decode(const Json& json) { return json::decode_record<AgentRequest>(json, kFields); }

Result<AgentRequest> AgentRequest::parse(std::string_view line) {
  return json::parse_record<AgentRequest>(line, "invalid JSON");
}

}  // namespace quorvane
