// The LAN API's route table: which route a method and path select, in the
// fixed match order, and which routes need no authorisation. Method and path
// compare as exact, case-sensitive text; the query never takes part; ids cut
// from the path are passed on undecoded (possibly empty, possibly holding
// "/"). Pure functions; share freely.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

enum class LanRoute {
  pair,                     // POST /api/pair
  status,                   // GET /api/status
  protocol_state,           // GET /api/protocol/state
  agents,                   // GET /api/agents
  set_default_agent,        // POST /api/agents/default
  message,                  // POST /api/message
  approval_mode,            // GET /api/approvals/mode
  set_approval_mode,        // POST /api/approvals/mode
  approvals_list,           // GET /api/approvals
  approval_decide,          // POST /api/approvals/<id>
  conversations_list,       // GET /api/conversations
  conversation_create,      // POST /api/conversations
  conversation_activate,    // POST /api/conversations/<id>/activate
  conversation_detail,      // GET /api/conversations/<id>
  conversation_patch,       // PATCH /api/conversations/<id>
  conversation_delete,      // DELETE /api/conversations/<id>
  session_stop,             // POST /api/session/stop
  session_start,            // POST /api/session/start
  discovery_refresh,        // POST /api/discovery/refresh
  message_get_not_allowed,  // GET /api/message (405)
  agent_models,             // GET /api/agents/<id>/models
  agent_switch,             // POST /api/agents/<id>/switch
  set_default_model,        // POST /api/agents/models/default
  folder_roots,             // GET /api/folders/roots
  folder_browse,            // GET /api/folders
  set_agent_workdir,        // POST /api/agents/workdir
  command_result,           // GET /api/message/<id>
  status_post_not_allowed,  // POST /api/status (405)
  not_found,                // anything else (404)
};

/// The pairing route's path.
inline constexpr std::string_view kPairPath = "/api/pair";
/// The suffix of the conversation activation route.
inline constexpr std::string_view kActivateSuffix = "/activate";

struct RouteMatch {
  LanRoute route = LanRoute::not_found;
  /// The id cut from the path, for the routes that take one.
  std::string id;

  bool operator==(const RouteMatch&) const = default;
};

/// The first row of the table that matches.
RouteMatch match_route(std::string_view method, std::string_view path);

/// False only for the pairing route and GET /api/status; every other
/// request, the 404 and 405 replies included, is authorised first.
inline bool needs_authorization(LanRoute route) { return route != LanRoute::pair && route != LanRoute::status; }

/// True for the routes that change what the data folder holds (or the
/// session it records): every POST, PATCH and DELETE route but pairing, the
/// discovery refresh and the 405 and 404 rows.
bool changes_state(LanRoute route);

/// The route's name as written above, for logs and test messages.
std::string_view route_name(LanRoute route);

}  // namespace quorvane
