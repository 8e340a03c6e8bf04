// Test helper: HTTP server options that keep a test's listeners on
// 127.0.0.1 whichever attempt succeeds, so that no test serves other hosts.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "lan/http_server.hpp"

namespace quorvane::test {

/// The server tries `ports` (0 lets the system choose) on 127.0.0.1 only.
inline HTTPServer::Options loopback_server_options(std::vector<std::uint16_t> ports = {0}) {
  HTTPServer::Options o;
  o.ports = std::move(ports);
  o.all_interfaces_address = "127.0.0.1";
  return o;
}

}  // namespace quorvane::test
