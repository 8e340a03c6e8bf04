#include "protocol/agent_request.hpp"

namespace quorvane {

OrderedJson AgentRequest::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["cmd"] = cmd;
  if (text) out["text"] = *text;
  return out;
}

std::string AgentRequest::encode_line() const { return json::dump(to_json()) + "\n"; }

Result<AgentRequest> AgentRequest::decode(const Json& json) {
  json::ObjectReader r(json);
  AgentRequest request;
  request.cmd = r.string("cmd");
  request.text = r.optional_string("text");
  if (!r.ok()) return Result<AgentRequest>::error(r.error());
  return request;
}

Result<AgentRequest> AgentRequest::parse(std::string_view line) {
  std::optional<Json> json = json::parse(line);
  if (!json) return Result<AgentRequest>::error("invalid JSON");
  return decode(*json);
}

}  // namespace quorvane
