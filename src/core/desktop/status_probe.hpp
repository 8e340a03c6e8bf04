// One health probe of the agent service as the desktop core runs it: find the
// LAN address, read the LAN API port from "session.json" (8787 when it is
// missing, broken or out of range), GET "http://<address>:<port>/api/status"
// and check that the reply is a JSON object whose "status" is "online". The
// pure rules (port, reply, next runtime state) are separate functions so they
// can be checked on their own. Stateless; safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/runtime_state.hpp"

namespace quorvane {

inline constexpr std::uint16_t kDefaultLanPort = 8787;

struct StatusProbeOutcome {
  enum class Kind {
    no_lan,   ///< no LAN address: nothing was sent
    bad_url,  ///< no URL could be made of the address and port
    online,   ///< the service answered "online"
    failed,   ///< transport error, not a JSON object, or another status
  };
  Kind kind = Kind::failed;
  std::optional<std::string> lan_ip;  ///< the address found (absent for no_lan)
  std::uint16_t port = kDefaultLanPort;
};

/// The port recorded in `session_file`, or 8787 when the file cannot be read
/// or decoded, has no "httpPort", or records one outside 0…65535.
std::uint16_t lan_port_from_session_file(const std::filesystem::path& session_file);

/// True when `body` is a JSON object whose member "status" is the text "online".
bool status_reply_is_online(std::string_view body);

/// The runtime state after a probe. No LAN address or no URL: offline. Online
/// reply: online. Failed probe: stays `starting` while starting, else offline.
RuntimeState runtime_state_after_probe(RuntimeState current, StatusProbeOutcome::Kind kind);

/// Runs one probe. `lan_ip` gives the current LAN address; `cancel`, when it
/// becomes true, abandons the request (the outcome is then `failed`). Blocks
/// for at most the status-probe time limit.
StatusProbeOutcome probe_service_status(const std::function<std::optional<std::string>()>& lan_ip,
                                        const std::filesystem::path& session_file,
                                        const std::atomic<bool>* cancel);

}  // namespace quorvane
