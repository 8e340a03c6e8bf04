/*
 * Turns a method and path into a route and, for some routes, an id cut from the path. match_route
 * tries its rows from top to bottom and the first hit wins, so exact paths have to stand before
 * any prefix row that would also accept them. The small text helpers do the prefix and suffix
 * tests and cut out the id. The other two functions work on the resulting route alone: one tells
 * whether it changes state, the other gives its name. Nothing is stored between calls.
 */
#include "lan/lan_route_table.hpp"

namespace quorvane {

namespace {

// A text shorter than the prefix is no special case: substr stops at the end of `s`, and the
// shorter piece compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test must come first, because the unsigned subtraction would otherwise wrap around
  // and substr would throw.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

/// The text between `prefix` and `suffix`; empty when they overlap.
std::string between(std::string_view path, std::string_view prefix, std::string_view suffix) {
  // A path can pass both tests while sharing one slash between them: "/api/conversations/activate"
  // has 27 characters, but prefix and suffix need 19 + 9 = 28, so the id is empty.
  if (path.size() < prefix.size() + suffix.size()) return {};
  return std::string(path.substr(prefix.size(), path.size() - prefix.size() - suffix.size()));
}

}  // namespace

RouteMatch match_route(std::string_view m, std::string_view p) {
  const bool get = m == "GET", post = m == "POST";
  using R = LanRoute;
  if (post && p == kPairPath) return {R::pair, {}};
  if (get && p == "/api/status") return {R::status, {}};
  if (get && p == "/api/protocol/state") return {R::protocol_state, {}};
  if (get && p == "/api/agents") return {R::agents, {}};
  if (post && p == "/api/agents/default") return {R::set_default_agent, {}};
  if (post && p == "/api/message") return {R::message, {}};
  if (get && p == "/api/approvals/mode") return {R::approval_mode, {}};
  // Must stay above the /api/approvals/ prefix row, which would otherwise take "mode" as an
  // approval id.
  if (post && p == "/api/approvals/mode") return {R::set_approval_mode, {}};
  if (get && p == "/api/approvals") return {R::approvals_list, {}};
  constexpr std::string_view kApprovals = "/api/approvals/";
  if (post && starts_with(p, kApprovals)) return {R::approval_decide, std::string(p.substr(kApprovals.size()))};
  if (get && p == "/api/conversations") return {R::conversations_list, {}};
  if (post && p == "/api/conversations") return {R::conversation_create, {}};
  constexpr std::string_view kConversations = "/api/conversations/";
  if (post && starts_with(p, kConversations) && ends_with(p, kActivateSuffix)) {
    return {R::conversation_activate, between(p, kConversations, kActivateSuffix)};
  }
  // No POST is handled in this block, so a POST to /api/conversations/c1 falls through to
  // not_found. A GET of /api/conversations/c1/activate is a detail request with the id
  // "c1/activate".
  if (starts_with(p, kConversations)) {
    std::string id(p.substr(kConversations.size()));
    if (get) return {R::conversation_detail, id};
    if (m == "PATCH") return {R::conversation_patch, id};
    if (m == "DELETE") return {R::conversation_delete, id};
  }
  if (post && p == "/api/session/stop") return {R::session_stop, {}};
  if (post && p == "/api/session/start") return {R::session_start, {}};
  if (post && p == "/api/discovery/refresh") return {R::discovery_refresh, {}};
  // Without a trailing slash this is the 405 row. "/api/message/" matches the prefix row further
  // down with an empty id, which command_response answers with 404.
  if (get && p == "/api/message") return {R::message_get_not_allowed, {}};
  constexpr std::string_view kAgents = "/api/agents/";
  if (get && starts_with(p, kAgents) && ends_with(p, "/models")) return {R::agent_models, between(p, kAgents, "/models")};
  if (post && starts_with(p, kAgents) && ends_with(p, "/switch")) return {R::agent_switch, between(p, kAgents, "/switch")};
  if (post && p == "/api/agents/models/default") return {R::set_default_model, {}};
  if (get && p == "/api/folders/roots") return {R::folder_roots, {}};
  if (get && p == "/api/folders") return {R::folder_browse, {}};
  if (post && p == "/api/agents/workdir") return {R::set_agent_workdir, {}};
  constexpr std::string_view kMessage = "/api/message/";
  if (get && starts_with(p, kMessage)) return {R::command_result, std::string(p.substr(kMessage.size()))};
  if (post && p == "/api/status") return {R::status_post_not_allowed, {}};
  // A known path with an unlisted method also ends here, such as PUT /api/message.
  return {R::not_found, {}};
}

bool changes_state(LanRoute route) {
  switch (route) {
    case LanRoute::set_default_agent:
    case LanRoute::message:
    case LanRoute::set_approval_mode:
    case LanRoute::approval_decide:
    case LanRoute::conversation_create:
    case LanRoute::conversation_activate:
    case LanRoute::conversation_patch:
    case LanRoute::conversation_delete:
    case LanRoute::session_stop:
    case LanRoute::session_start:
    case LanRoute::agent_switch:
    case LanRoute::set_default_model:
    case LanRoute::set_agent_workdir:
      return true;
    // A new route counts as not changing state until it is added above, and the default label
    // keeps the compiler from pointing out the omission.
    default:
      return false;
  }
}

std::string_view route_name(LanRoute route) {
  // Has no default label, so compilers that check enum switches can warn when a new route lacks a
  // name.
  switch (route) {
    case LanRoute::pair: return "pair";
    case LanRoute::status: return "status";
    case LanRoute::protocol_state: return "protocol_state";
    case LanRoute::agents: return "agents";
    case LanRoute::set_default_agent: return "set_default_agent";
    case LanRoute::message: return "message";
    case LanRoute::approval_mode: return "approval_mode";
    case LanRoute::set_approval_mode: return "set_approval_mode";
    case LanRoute::approvals_list: return "approvals_list";
    case LanRoute::approval_decide: return "approval_decide";
    case LanRoute::conversations_list: return "conversations_list";
    case LanRoute::conversation_create: return "conversation_create";
    case LanRoute::conversation_activate: return "conversation_activate";
    case LanRoute::conversation_detail: return "conversation_detail";
    case LanRoute::conversation_patch: return "conversation_patch";
    case LanRoute::conversation_delete: return "conversation_delete";
    case LanRoute::session_stop: return "session_stop";
    case LanRoute::session_start: return "session_start";
    case LanRoute::discovery_refresh: return "discovery_refresh";
    case LanRoute::message_get_not_allowed: return "message_get_not_allowed";
    case LanRoute::agent_models: return "agent_models";
    case LanRoute::agent_switch: return "agent_switch";
    case LanRoute::set_default_model: return "set_default_model";
    case LanRoute::folder_roots: return "folder_roots";
    case LanRoute::folder_browse: return "folder_browse";
    case LanRoute::set_agent_workdir: return "set_agent_workdir";
    case LanRoute::command_result: return "command_result";
    case LanRoute::status_post_not_allowed: return "status_post_not_allowed";
    case LanRoute::not_found: return "not_found";
  }
  // Reached only for a value that is none of the enumerators.
  return "unknown";
}

}  // namespace quorvane
