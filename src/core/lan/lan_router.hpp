// The LAN API's entry point: the one request handler the HTTP server calls,
// for every well-formed request, on that connection's thread. It matches the
// route table, lets the pairing route and GET /api/status through without
// credentials, has every other request authorised by the pairing store, and
// answers the pairing route, the status route, the two 405 rows and the 404
// row itself. The other routes go to the handler registered for them; a
// route without a registered handler answers 404 "not found". A process
// that does not own its data folder (any more) answers every route that
// would change state with its refusal instead, before any handler runs.
//
// Holds no state between requests and no lock of its own; everything it
// reaches guards itself. Build it completely (register handlers) before the
// server starts; `handle` is then safe to call from many threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/notification_center.hpp"
#include "protocol/agent_response.hpp"
#include "lan/device_identity.hpp"
#include "lan/http_request.hpp"
#include "lan/http_response.hpp"
#include "lan/lan_route_table.hpp"
#include "lan/pairing_store.hpp"

namespace quorvane {

/// One registered agent as the status route lists it.
struct LanAgentEntry {
  std::string id;
  std::string name;
  /// The registry's raw status: "idle", "running", "error" or "stopped".
  std::string status;
};

/// What the router reads of the rest of the system. Every function must be
/// safe to call from many threads at once.
struct LanApiServices {
  /// The session manager's current status (`currentStatus`).
  std::function<AgentResponse()> current_status;
  /// The default agent's id, possibly empty.
  std::function<std::string()> default_agent_id;
  /// The display name of an agent id.
  std::function<std::string(const std::string&)> agent_name;
  /// The registered agents in registration order.
  std::function<std::vector<LanAgentEntry>()> registered_agents;
  /// The computer's localized name, else its host name.
  std::function<std::string()> device_name;
  /// The persistent device identity.
  std::function<DeviceIdentity()> device_identity;
  /// Why this process may not write in its data folder (another process
  /// owns it, or the folder it owned was removed or replaced); empty while
  /// it owns it. Asked for every request that would change state; such a
  /// request is then answered 409 with this text and reaches no handler.
  /// Empty function: always the owner.
  std::function<std::string()> folder_refusal;
};

class HTTPAPI {
 public:
  using RouteHandler = std::function<HTTPResponse(const RouteMatch& match, const HTTPRequest& request)>;

  /// `pairing` and `notifications` must outlive this.
  HTTPAPI(PairingStore& pairing, LanApiServices services,
          NotificationCenter& notifications = NotificationCenter::default_center());

  /// Installs the handler of one of the routes that lead to a handler of
  /// their own (not pair, status, the 405 rows or not_found).
  void register_handler(LanRoute route, RouteHandler handler);

  /// Largest pairing body accepted, in bytes; larger gets 413.
  static constexpr std::int64_t kMaxPairBody = 4096;

  /// The reply for `request`. Never throws; every failure is a reply.
  HTTPResponse handle(const HTTPRequest& request) const;

  /// Looks at a request before its body is read (`head` has an empty body,
  /// `content_length` is the declared length): 413 for a pairing body above
  /// `kMaxPairBody`, the 401 refusal `handle` would give for a protected
  /// request whose head already fails authorisation; no value otherwise
  /// (`handle` then decides on the whole request). Never throws.
  std::optional<HTTPResponse> screen(const HTTPRequest& head, std::int64_t content_length) const;

  /// True for the requests whose screening and handling are quick and never
  /// wait on a slow operation (the status route), so that the server may run
  /// them apart from handlers that block.
  static bool is_fast(const HTTPRequest& head);

  /// True when `head` carries the pairing token, so that the server may
  /// hold its connection apart from those of unpaired peers. Quick, takes
  /// no lock; the request is still authorised in full by `screen` and `handle`.
  bool shows_valid_token(const HTTPRequest& head) const;

 private:
  HTTPResponse pair_response(const HTTPRequest& request) const;
  HTTPResponse status_response(const AgentResponse& status) const;

  PairingStore& pairing_;
  LanApiServices services_;
  NotificationCenter& notifications_;
  std::map<LanRoute, RouteHandler> handlers_;
};

}  // namespace quorvane
