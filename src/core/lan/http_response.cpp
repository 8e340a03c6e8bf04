#include "lan/http_response.hpp"

namespace quorvane {

HTTPResponse HTTPResponse::json(int status, std::string reason, const Json& value) {
  // json::dump replaces invalid bytes instead of failing, so the "{}"
  // fallback for an unserialisable body is never needed here.
  return HTTPResponse{status, std::move(reason), json::dump(value)};
}

HTTPResponse HTTPResponse::error(int status, std::string reason, std::string_view message) {
  Json body = Json::object();
  body["success"] = false;
  body["error"] = std::string(message);
  return json(status, std::move(reason), body);
}

std::string HTTPResponse::encode() const {
  std::string out;
  out.reserve(128 + body.size());
  out.append("HTTP/1.1 ");
  out.append(std::to_string(status));
  out.push_back(' ');
  out.append(reason);
  out.append("\r\nContent-Type: application/json\r\nContent-Length: ");
  out.append(std::to_string(body.size()));
  out.append("\r\nConnection: close\r\n\r\n");
  out.append(body);
  return out;
}

}  // namespace quorvane
