// The LAN side the agent service runs with, assembled from the parts of a
// `ProcessCore`: the primary LAN address, the HTTP server on the LAN API
// router (the core's pairing store; status from the session manager and the
// agent registry; the protocol-state snapshot; every other route of the LAN
// API on the core's stores and command router), the device identity in the
// data folder and the Bonjour advertisement through Avahi. The side's own
// objects (and the core's agent registry) are made when the service brings
// its LAN side up (after the OpenCode session runs). Tests may replace the
// address provider, the mDNS publisher, the output and the ports.
//
// The result is used from the agent service's thread like any
// `ServiceLanSide`; the objects it references must outlive it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "service/agent_service.hpp"
#include "lan/http_server.hpp"
#include "lan/lan_address.hpp"
#include "mdns/mdns_publisher.hpp"

namespace quorvane {

class ProcessCore;

struct SystemLanOptions {
  /// The parts the side works with; required, and must outlive the side.
  ProcessCore* core = nullptr;
  /// Null: the system's interfaces.
  std::shared_ptr<const LANAddressProvider> lan_provider;
  /// Null: the Avahi daemon.
  std::shared_ptr<MdnsPublisher> publisher;
  /// Empty: standard output.
  std::function<void(const std::string&)> print;
  /// Test seam: the ports the HTTP server tries.
  HTTPServer::Options server_options;
};

/// Requires: `options.core` is set.
std::shared_ptr<ServiceLanSide> make_system_lan_side(SystemLanOptions options);

}  // namespace quorvane
