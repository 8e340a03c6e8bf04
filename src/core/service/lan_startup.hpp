// The agent service's LAN side: at start-up it finds the primary LAN
// address, starts the HTTP server (the LAN interface on 8787 first, then all
// interfaces on 8787 to 8789), records the port (and the address when bound
// to the LAN interface) in the session record, loads the device identity,
// prints the "HTTP API" line and advertises the service; in the stop
// sequence it withdraws the advertisement and cancels the listener. A LAN
// side that cannot come up prints a warning and the service runs on without
// LAN API and Bonjour.
//
// Owned by the agent service and used from its thread only; the server it
// starts then serves requests on its own threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "service/agent_service.hpp"
#include "mdns/bonjour_advertiser.hpp"
#include "lan/device_identity.hpp"
#include "lan/http_server.hpp"
#include "lan/lan_address.hpp"
#include "session/session_info.hpp"

namespace quorvane {

class LanStartup final : public ServiceLanSide {
 public:
  struct Dependencies {
    /// Finds the primary LAN address. Must outlive this.
    const LANAddressProvider* lan_provider = nullptr;
    /// The LAN API's request handler.
    HTTPServer::Handler handler;
    /// Refuses a request from its head, before its body is read; may be empty.
    HTTPServer::HeadCheck head_check;
    /// Picks the quick requests that run apart from the other handlers; may be empty.
    std::function<bool(const HTTPRequest&)> fast_route;
    /// Tells the requests whose head carries the pairing token; may be empty.
    std::function<bool(const HTTPRequest&)> trusted;
    std::function<DeviceIdentity()> device_identity;
    /// The computer's localized name, else its host name.
    std::function<std::string()> device_name;
    /// Must outlive this.
    BonjourAdvertiser* advertiser = nullptr;
    /// Receives each printed line (the service's standard output).
    std::function<void(const std::string&)> print;
    /// Test seam: the ports the server tries.
    HTTPServer::Options server_options;
  };

  explicit LanStartup(Dependencies deps);

  /// The start-up hook: runs once, after the OpenCode session is up and
  /// before the local socket opens. When the server starts, sets `record`'s
  /// httpPort and httpIP and hands it to `save`.
  void start(SessionInfo& record, const std::function<void(const SessionInfo&)>& save) override;

  /// Stop sequence, first part: withdraws the advertisement.
  void stop_advertising() override;
  /// Stop sequence, last part (and the local socket's failure path): cancels
  /// the listener and drops the server.
  void stop_listener() override;

  /// The address found at start-up.
  const std::optional<LANInfo>& lan() const { return lan_; }
  /// True while the HTTP server is kept.
  bool serving() const { return server_ != nullptr; }

 private:
  Dependencies deps_;
  std::optional<LANInfo> lan_;
  std::unique_ptr<HTTPServer> server_;
};

}  // namespace quorvane
