/*
 * Converts the session record between its struct and JSON text. Encoding builds an ordered object
 * and dumps it. Decoding passes every field through one reader that remembers failure, so the
 * outcome is judged once, after the last field, and a bad record yields only an error.
 */
#include "session/session_info.hpp"

#include <cctype>

#include "base/json_lenient.hpp"
#include "base/json_record.hpp"
#include "protocol/date_strategy.hpp"

namespace quorvane {

namespace {

// A UUID in its canonical 8-4-4-4-12 form, either case; upper-cased.
std::optional<std::string> canonical_uuid(const std::string& text) {
  if (text.size() != 36) return std::nullopt;
  std::string out = text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Refuses a missing dash at 8, 13, 18 or 23 as well as a dash anywhere else.
    if (dash != (out[i] == '-')) return std::nullopt;
    if (!dash) {
      if (!std::isxdigit(static_cast<unsigned char>(out[i]))) return std::nullopt;
      out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
    }
  }
  return out;
}

}  // namespace

OrderedJson SessionInfo::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["id"] = id;
  out["pid"] = pid;
  out["agentPID"] = agent_pid;
  out["cwd"] = cwd;
  out["status"] = std::string(raw_value(status));
  out["createdAt"] = protocol::encode_date(created_at, protocol::DateStrategy::referenceSeconds);
  // Tests presence, not value: an exit code of 0 is still written.
  if (exit_code) out["exitCode"] = *exit_code;
  if (http_port) out["httpPort"] = *http_port;
  if (http_ip) out["httpIP"] = *http_ip;
  return out;
}

std::string SessionInfo::encode() const { return json::dump(to_json()); }

Result<SessionInfo> SessionInfo::decode(const Json& json) {
  json::ObjectReader r(json);
  SessionInfo out;
  std::string id = r.string("id");
  // A missing id keeps the reader's own error instead of being reported as a corrupt UUID. The
  // empty string stored for a bad one never leaves this function, because the failure is returned
  // at the end.
  if (r.ok()) {
    std::optional<std::string> uuid = canonical_uuid(id);
    if (!uuid) r.fail("data corrupted: id");
    out.id = uuid.value_or("");
  }
  out.pid = json::read_int32(r, "pid");
  out.agent_pid = json::read_int32(r, "agentPID");
  out.cwd = r.string("cwd");
  out.status = r.enumeration<SessionStatus>("status", &from_raw<SessionStatus>);
  out.created_at = protocol::read_date(r, "createdAt", protocol::DateStrategy::referenceSeconds);
  if (!r.absent("exitCode")) out.exit_code = json::read_int32(r, "exitCode");
  out.http_port = r.optional_integer("httpPort");
  out.http_ip = r.optional_string("httpIP");
  if (!r.ok()) return Result<SessionInfo>::error(r.error());
  return out;
}

Result<SessionInfo> SessionInfo::parse(std::string_view text) {
  return json::parse_record<SessionInfo>(text, "invalid JSON");
}

}  // namespace quorvane
