// Conventions shared by every LAN API handler: compact JSON reply bodies,
// {"success": false, "error": message} error bodies, and how a JSON request
// body is read. Pure functions; share freely.
#pragma once

#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "base/json_lenient.hpp"
#include "lan/http_response.hpp"

namespace quorvane::lan_reply {

/// The standard reason phrases of the statuses the LAN API uses.
inline const char* standard_reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    default: return "Internal Server Error";
  }
}

/// A success or error reply with the status's standard reason phrase.
inline HTTPResponse json(int status, const Json& body) { return HTTPResponse::json(status, standard_reason(status), body); }
inline HTTPResponse error(int status, std::string_view message) {
  return HTTPResponse::error(status, standard_reason(status), message);
}

/// The body as a JSON object; no value for an empty body, invalid JSON, or
/// any top-level value that is not an object.
using json::parse_object;

/// The member `key` when it is a JSON string; no value otherwise.
using json::string_member;

}  // namespace quorvane::lan_reply
