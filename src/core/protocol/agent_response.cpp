#include "protocol/agent_response.hpp"

#include <limits>

namespace quorvane {

AgentResponse AgentResponse::success(std::optional<std::string> message) {
  AgentResponse r;
  r.ok = true;
  r.message = std::move(message);
  return r;
}

AgentResponse AgentResponse::failure(std::string error) {
  AgentResponse r;
  r.ok = false;
  r.error = std::move(error);
  return r;
}

OrderedJson AgentResponse::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["ok"] = ok;
  if (status) out["status"] = *status;
  if (pid) out["pid"] = *pid;
  if (session_id) out["sessionID"] = *session_id;
  if (cwd) out["cwd"] = *cwd;
  if (message) out["message"] = *message;
  if (error) out["error"] = *error;
  if (command_id) out["commandId"] = *command_id;
  return out;
}

std::string AgentResponse::encode_line() const { return json::dump(to_json()) + "\n"; }

Result<AgentResponse> AgentResponse::decode(const Json& json) {
  json::ObjectReader r(json);
  AgentResponse out;
  out.ok = r.boolean("ok");
  out.status = r.optional_string("status");
  if (std::optional<std::int64_t> pid = r.optional_integer("pid")) {
    if (*pid < std::numeric_limits<std::int32_t>::min() || *pid > std::numeric_limits<std::int32_t>::max()) {
      r.fail("type mismatch: pid");
    } else {
      out.pid = static_cast<std::int32_t>(*pid);
    }
  }
  out.session_id = r.optional_string("sessionID");
  out.cwd = r.optional_string("cwd");
  out.message = r.optional_string("message");
  out.error = r.optional_string("error");
  out.command_id = r.optional_string("commandId");
  if (!r.ok()) return Result<AgentResponse>::error(r.error());
  return out;
}

Result<AgentResponse> AgentResponse::parse(std::string_view line) {
  std::optional<Json> json = json::parse(line);
  if (!json) return Result<AgentResponse>::error("invalid JSON");
  return decode(*json);
}

}  // namespace quorvane
