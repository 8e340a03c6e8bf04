/*
 * Turns one parsed HTTP request into one reply. A request is first matched to a route; pairing and
 * status are answered here at once, and the rest pass authorisation, the fixed 405 and 404 replies
 * and the data-folder check before the handler map is consulted. The screening step repeats the
 * part of this that needs no body, so that a refusal can go out early, and must leave no trace
 * that would make the full pass fail. Exceptions end in a logged line and a plain 500.
 */
#include "lan/lan_router.hpp"

#include <exception>

#include "base/log.hpp"
#include "lan/lan_reply.hpp"

namespace quorvane {

namespace {
constexpr std::string_view kModule = "lan-api";

// Shared by `screen` and `pair_response`, so a pairing body gets the same 413 whether its declared
// or its real size is too large.
HTTPResponse too_large() { return lan_reply::error(413, "request body too large"); }
}  // namespace

HTTPAPI::HTTPAPI(PairingStore& pairing, LanApiServices services, NotificationCenter& notifications)
    : pairing_(pairing), services_(std::move(services)), notifications_(notifications) {}

// A second handler for the same route replaces the first. The map has no lock, and `handle` reads
// it from several threads.
void HTTPAPI::register_handler(LanRoute route, RouteHandler handler) { handlers_[route] = std::move(handler); }

HTTPResponse HTTPAPI::handle(const HTTPRequest& request) const {
  try {
    RouteMatch match = match_route(request.method, request.path);
    if (match.route == LanRoute::pair) return pair_response(request);
    if (match.route == LanRoute::status) return status_response(services_.current_status());

    // Asked before the 404 and 405 rows, so a caller without the token gets 401 for an unknown
    // path too. The call also records the nonce of an allowed request that is not a GET, so a
    // second call for the same request would be refused as a replay.
    PairingStore::Decision decision = pairing_.authorize(request);
    if (!decision.allowed) return HTTPResponse::error(decision.status, "Unauthorized", decision.message);

    switch (match.route) {
      case LanRoute::message_get_not_allowed:
        return lan_reply::error(405, "use POST /api/message or GET /api/message/:id");
      case LanRoute::status_post_not_allowed:
        return lan_reply::error(405, "use GET /api/status");
      case LanRoute::not_found:
        return lan_reply::error(404, "not found");
      default:
        break;
    }
    // The function object is tested first because calling an empty one throws, which would turn
    // the request into a 500.
    if (changes_state(match.route) && services_.folder_refusal) {
      // Looked at for each request: from the moment the folder is found
      // gone (or owned by another process), nothing is answered as done.
      if (std::string refused = services_.folder_refusal(); !refused.empty()) return lan_reply::error(409, refused);
    }
    auto it = handlers_.find(match.route);
    if (it == handlers_.end()) {
      log::debug(kModule, "no handler for route " + std::string(route_name(match.route)));
      return lan_reply::error(404, "not found");
    }
    return it->second(match, request);
  } catch (const std::exception& e) {
    log::error(kModule, std::string("request failed: ") + e.what());
  } catch (...) {
    log::error(kModule, "request failed");
  }
  // Reached only from the catch blocks. The exception text stays in the log and the client sees
  // this fixed body.
  return HTTPResponse::json(500, "Internal Server Error", Json{{"success", false}, {"error", "internal error"}});
}

std::optional<HTTPResponse> HTTPAPI::screen(const HTTPRequest& head, std::int64_t content_length) const {
  try {
    RouteMatch match = match_route(head.method, head.path);
    if (match.route == LanRoute::pair) {
      // Judges the declared length alone: 4096 passes, 4097 is refused. `pair_response` measures
      // the body that really arrived.
      if (content_length > kMaxPairBody) return too_large();
      return std::nullopt;
    }
    if (!needs_authorization(match.route)) return std::nullopt;
    // Uses the check that does not remember the nonce. With `authorize` here, `handle` would meet
    // the request's own nonce and refuse it.
    PairingStore::Decision decision = pairing_.screen(head);
    if (!decision.allowed) return HTTPResponse::error(decision.status, "Unauthorized", decision.message);
    return std::nullopt;
  } catch (const std::exception& e) {
    log::error(kModule, std::string("request screening failed: ") + e.what());
  } catch (...) {
    log::error(kModule, "request screening failed");
  }
  return HTTPResponse::json(500, "Internal Server Error", Json{{"success", false}, {"error", "internal error"}});
}

bool HTTPAPI::is_fast(const HTTPRequest& head) {
  return match_route(head.method, head.path).route == LanRoute::status;
}

bool HTTPAPI::shows_valid_token(const HTTPRequest& head) const { return pairing_.carries_valid_token(head); }

HTTPResponse HTTPAPI::pair_response(const HTTPRequest& request) const {
  if (static_cast<std::int64_t>(request.body.size()) > kMaxPairBody) return too_large();
  std::optional<std::string> code;
  // A body that yields no object or no code falls through to the 400 below, as an empty code does.
  if (auto body = lan_reply::parse_object(request.body)) code = lan_reply::string_member(*body, "code");
  if (!code || code->empty()) return lan_reply::error(400, "expected JSON body {\"code\": \"123456\"}");

  std::string not_saved;
  std::optional<std::string> token = pairing_.exchange(*code, &not_saved);
  // Tested before the 401, because a token that could not be saved also comes back absent. The
  // code is still valid then, so the phone can try again with it.
  if (!token && !not_saved.empty()) return lan_reply::error(409, not_saved);
  if (!token) return lan_reply::error(401, "invalid or expired pairing code");

  // `exchange` has returned and released its lock by now, so an observer running on this thread
  // can call the pairing store without a deadlock.
  notifications_.post(Notification{PairingStore::kDevicePairedNotification});
  DeviceIdentity identity = services_.device_identity();
  Json reply = Json::object();
  reply["success"] = true;
  reply["token"] = *token;
  reply["deviceId"] = identity.device_id;
  reply["deviceName"] = services_.device_name();
  return lan_reply::json(200, reply);
}

HTTPResponse HTTPAPI::status_response(const AgentResponse& status) const {
  // Read once, so the three places that show it agree within one reply even if the default changes
  // meanwhile.
  const std::string agent = services_.default_agent_id();
  // Stays JSON null unless the session manager's answer is ok; the key itself is sent either way.
  Json session = nullptr;
  if (status.ok) {
    session = Json::object();
    session["id"] = status.session_id.value_or("");
    session["agent"] = agent;
    session["agentName"] = services_.agent_name(agent);
    session["status"] = status.status.value_or("unknown");
  }
  Json agents = Json::array();
  for (const LanAgentEntry& a : services_.registered_agents()) {
    agents.push_back(Json{{"id", a.id}, {"name", a.name}, {"status", a.status}});
  }
  Json reply = Json::object();
  reply["status"] = "online";
  reply["host"] = services_.device_name();
  reply["defaultAgent"] = agent;
  reply["activeAgent"] = agent;
  reply["session"] = session;
  reply["agents"] = agents;
  return lan_reply::json(200, reply);
}

}  // namespace quorvane
