// Announces the LAN API on the local network as the DNS-SD service
// "_quorvane._tcp" in "local.", named after the device, with the TXT entries
// "version", "agent", "platform", "protocolVersion" and, when given,
// "deviceId" and "deviceName". Publishing goes through an `MdnsPublisher`;
// failures are not reported (a failed publication leaves `is_running` true).
//
// `start` and `stop` are called from the agent service's thread only;
// `is_running` may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mdns/mdns_publisher.hpp"

namespace quorvane {

class BonjourAdvertiser {
 public:
  using Print = std::function<void(const std::string& line)>;

  /// `default_agent_id` is read at each `start` for the TXT entry "agent";
  /// `print` receives the advertising line (standard output when empty); it
  /// may be called on the publisher's thread, so it must be thread-safe.
  BonjourAdvertiser(std::shared_ptr<MdnsPublisher> publisher, std::function<std::string()> default_agent_id,
                    Print print = {});

  /// Replaces any current advertisement with one for `port`, named
  /// `device_name` (else "Quorvane Agent"). Once the network has registered
  /// it (possibly later, on the publisher's thread) prints
  /// "Bonjour: advertising _quorvane._tcp on port <port> deviceId=<id or ?>";
  /// nothing is printed when it never registers (no mDNS daemon).
  void start(std::uint16_t port, const std::optional<std::string>& device_id,
             const std::optional<std::string>& device_name);
  /// Withdraws the advertisement; nothing when none is running.
  void stop();
  /// True from a completed `start` until `stop` or the next `start`.
  bool is_running() const { return running_.load(std::memory_order_acquire); }

  /// The advertisement `start` publishes (without publishing it).
  static MdnsService service_for(std::uint16_t port, const std::optional<std::string>& device_id,
                                 const std::optional<std::string>& device_name, const std::string& agent_id);

 private:
  std::shared_ptr<MdnsPublisher> publisher_;
  std::function<std::string()> default_agent_id_;
  Print print_;
  bool published_ = false;  // agent service thread only
  // Written by the agent service thread, read by others: release/acquire
  // makes a true value visible only after the publication was requested.
  std::atomic<bool> running_{false};
};

}  // namespace quorvane
