/*
 * Turns a port and optional device details into a DNS-SD service record and hands it to a shared
 * publisher. Starting withdraws any earlier publication first, and the announcement line is
 * printed only when the publisher reports the registration.
 */
#include "mdns/bonjour_advertiser.hpp"

#include <unistd.h>

namespace quorvane {

BonjourAdvertiser::BonjourAdvertiser(std::shared_ptr<MdnsPublisher> publisher,
                                     std::function<std::string()> default_agent_id, Print print)
    : publisher_(std::move(publisher)), default_agent_id_(std::move(default_agent_id)), print_(std::move(print)) {
  // An empty callback gets a default that sends text and newline in one unbuffered write, so the
  // line does not wait for a stdio flush.
  if (!print_) {
    print_ = [](const std::string& line) {
      std::string out = line + "\n";
      ssize_t ignored = ::write(STDOUT_FILENO, out.data(), out.size());
      (void)ignored;
    };
  }
}

MdnsService BonjourAdvertiser::service_for(std::uint16_t port, const std::optional<std::string>& device_id,
                                           const std::optional<std::string>& device_name,
                                           const std::string& agent_id) {
  MdnsService s;
  // Without a device name the service still needs an instance name, so the fallback appears here
  // while the deviceName pair below is left out.
  s.name = device_name.value_or("Quorvane Agent");
  s.type = "_quorvane._tcp";
  s.domain = "local";
  s.port = port;
  s.txt = {{"version", "0.1"}, {"agent", agent_id}, {"platform", "Linux"}, {"protocolVersion", "1"}};
  if (device_id) s.txt.emplace_back("deviceId", *device_id);
  if (device_name) s.txt.emplace_back("deviceName", *device_name);
  return s;
}

void BonjourAdvertiser::start(std::uint16_t port, const std::optional<std::string>& device_id,
                              const std::optional<std::string>& device_name) {
  stop();
  std::string agent = default_agent_id_ ? default_agent_id_() : std::string();
  // The line says that the service is advertised, so it waits until the
  // network has it; it may come from the publisher's thread, so the callback
  // keeps its own copies.
  std::string line = "Bonjour: advertising _quorvane._tcp on port " + std::to_string(port) +
                     " deviceId=" + device_id.value_or("?");
  publisher_->publish(service_for(port, device_id, device_name, agent),
                      [print = print_, line = std::move(line)] { print(line); });
  // Set once publish returns, which can be before the network has the service: with Avahi,
  // registration may come much later.
  published_ = true;
  running_.store(true, std::memory_order_release);
}

void BonjourAdvertiser::stop() {
  // Skips the withdrawal unless start has published, so repeated stops are harmless.
  if (published_) publisher_->withdraw();
  published_ = false;
  running_.store(false, std::memory_order_release);
}

}  // namespace quorvane
