/*
 * Brings up the HTTP listener, writes its address into the session record, then advertises the
 * port, in that order. When the listener cannot start, a warning is printed and server_ stays
 * null, with nothing saved or advertised. Advertising and listening are stopped by separate calls.
 */
#include "service/lan_startup.hpp"

#include "service/unix_socket.hpp"

namespace quorvane {

LanStartup::LanStartup(Dependencies deps) : deps_(std::move(deps)) {}

void LanStartup::start(SessionInfo& record, const std::function<void(const SessionInfo&)>& save) {
  lan_ = deps_.lan_provider->primary_lan();

  // The listener is restricted to the LAN interface by binding to its address.
  std::optional<LANBinding> binding;
  // Stays empty without a LAN or without an interface for it, and the server is then started with
  // no binding.
  if (lan_ && lan_->nw_interface) binding = LANBinding{*lan_->nw_interface, lan_->ip};
  HTTPServer::Options options = deps_.server_options;
  // A hook that is set replaces the one in server_options; an unset one leaves that option as it
  // was.
  if (deps_.head_check) options.head_check = deps_.head_check;
  if (deps_.fast_route) options.fast_route = deps_.fast_route;
  if (deps_.trusted) options.trusted = deps_.trusted;
  auto server = std::make_unique<HTTPServer>(8787, binding, deps_.handler, std::move(options));
  Result<HTTPServer::Started> started = server->start();
  if (!started) {
    deps_.print("WARNING: HTTP API unavailable: " + UnixSocketError{started.error()}.description());
    return;
  }
  server_ = std::move(server);

  record.http_port = started->port;
  // Recorded only when the server reports the LAN binding; otherwise any address already in the
  // record is cleared.
  record.http_ip = started->bound_to_lan && lan_ ? std::optional<std::string>(lan_->ip) : std::nullopt;
  save(record);

  DeviceIdentity identity = deps_.device_identity();
  std::string name = deps_.device_name();

  std::string bound = started->bound_to_lan ? "LAN interface " + (lan_ ? lan_->interface_name : std::string("?"))
                                            : std::string("all interfaces");
  deps_.print("HTTP API: http://" + (lan_ ? lan_->ip : std::string("0.0.0.0")) + ":" + std::to_string(started->port) +
              " (dev use only, bound: " + bound + ")");

  deps_.advertiser->start(started->port, identity.device_id, name);
}

void LanStartup::stop_advertising() { deps_.advertiser->stop(); }

void LanStartup::stop_listener() {
  // Covers a start that failed or never ran, and a second stop, since reset() below leaves the
  // pointer null.
  if (server_ == nullptr) return;
  server_->stop();
  server_.reset();
}

}  // namespace quorvane
