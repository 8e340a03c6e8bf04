/*
 * Runs one health check of the service and classifies the result. The probe finds the address,
 * reads the port afresh from the session file, sends one GET and judges the reply body. It changes
 * no runtime state: a separate function maps the outcome's kind and the current state to the next
 * state.
 */
#include "desktop/status_probe.hpp"

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/timings.hpp"
#include "base/http_get.hpp"
#include "session/session_info.hpp"

namespace quorvane {

std::uint16_t lan_port_from_session_file(const std::filesystem::path& session_file) {
  std::optional<std::string> bytes = files::read_if_exists(session_file);
  if (!bytes) return kDefaultLanPort;
  Result<SessionInfo> info = SessionInfo::parse(*bytes);
  if (!info || !info->http_port) return kDefaultLanPort;
  // Kept in 64 bits until the range is checked; narrowed first, a recorded 65537 would turn into
  // port 1.
  std::int64_t port = *info->http_port;
  if (port < 0 || port > 65535) return kDefaultLanPort;
  return static_cast<std::uint16_t>(port);
}

bool status_reply_is_online(std::string_view body) {
  std::optional<Json> j = json::parse(body);
  if (!j || !j->is_object()) return false;
  auto status = j->find("status");
  return status != j->end() && status->is_string() && status->get_ref<const std::string&>() == "online";
}

RuntimeState runtime_state_after_probe(RuntimeState current, StatusProbeOutcome::Kind kind) {
  switch (kind) {
    case StatusProbeOutcome::Kind::no_lan:
    case StatusProbeOutcome::Kind::bad_url:
      return RuntimeState::offline;
    case StatusProbeOutcome::Kind::online:
      return RuntimeState::online;
    case StatusProbeOutcome::Kind::failed:
      // A service that is still starting may not answer yet, so a failure leaves that state alone.
      // From online, the same failure gives offline.
      return current == RuntimeState::starting ? RuntimeState::starting : RuntimeState::offline;
  }
  return RuntimeState::offline;
}

StatusProbeOutcome probe_service_status(const std::function<std::optional<std::string>()>& lan_ip,
                                        const std::filesystem::path& session_file,
                                        const std::atomic<bool>* cancel) {
  StatusProbeOutcome out;
  // An empty function counts as having no address; calling it would throw std::bad_function_call.
  out.lan_ip = lan_ip ? lan_ip() : std::nullopt;
  if (!out.lan_ip) {
    out.kind = StatusProbeOutcome::Kind::no_lan;
    return out;
  }
  out.port = lan_port_from_session_file(session_file);
  HttpGetRequest request;
  request.url = "http://" + *out.lan_ip + ":" + std::to_string(out.port) + "/api/status";
  request.timeout = timings().status_probe_request;
  request.cancel = cancel;
  Result<HttpGetReply> reply = http_get(request);
  if (!reply) {
    out.kind = reply.error() == "unsupported URL" ? StatusProbeOutcome::Kind::bad_url : StatusProbeOutcome::Kind::failed;
    return out;
  }
  // The body alone decides here; the HTTP status of the reply is not consulted.
  out.kind = status_reply_is_online(reply->body) ? StatusProbeOutcome::Kind::online : StatusProbeOutcome::Kind::failed;
  return out;
}

}  // namespace quorvane
