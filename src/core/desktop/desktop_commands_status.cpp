// The command surface's status, agent and pairing operations.
#include "desktop/desktop_commands.hpp"
#include "desktop/desktop_core.hpp"
#include "desktop/status_probe.hpp"
#include "lan/pairing_store.hpp"

namespace quorvane {

DesktopStatus DesktopCommands::getStatus() {
  DesktopCore& core = *services_.core;
  // Until a probe has published a port, the default LAN port is reported. Without an mDNS hook,
  // mDNS counts as not running.
  return DesktopStatus::current(services_.status_sources, core.httpPort.get().value_or(kDefaultLanPort),
                                core.lanIP.get(), services_.mdns_running ? services_.mdns_running() : false,
                                std::string(raw_value(core.runtimeState.get())));
}

std::vector<DesktopStatusAgent> DesktopCommands::getAgents() {
  std::string default_agent = services_.default_agent_id ? services_.default_agent_id() : std::string();
  std::vector<DetectedAgent> detected = services_.discover_agents ? services_.discover_agents() : std::vector<DetectedAgent>{};
  return desktop_status_agents(detected, default_agent);
}

PairingInfo DesktopCommands::pairing_info(const std::optional<std::string>& code, const std::optional<Date>& expiry) {
  DesktopCore& core = *services_.core;
  PairingInfo info;
  info.code = code;
  // This must come before the host is read below: pairing_url refreshes lanIP, so the URL and the
  // host then show the same address. The URL stays empty while no address or port is known, even
  // though info.port then shows the default.
  if (code) info.url = core.pairing_url(code);
  if (expiry) info.expiresAt = expiry->iso8601();
  info.deviceId = core.deviceId.get();
  info.deviceName = core.deviceName.get();
  info.host = core.lanIP.get().value_or("");
  info.port = core.httpPort.get().value_or(kDefaultLanPort);
  return info;
}

PairingInfo DesktopCommands::getPairingInfo() {
  std::optional<Date> expiry = services_.pairing != nullptr ? services_.pairing->pairing_code_expiry() : std::nullopt;
  // Reading never issues a code. An expiry equal to now already counts as past, and then code, URL
  // and expiry are all left out.
  if (expiry && *expiry > Date::now()) return pairing_info(services_.core->pairingCode.get(), expiry);
  return pairing_info(std::nullopt, std::nullopt);
}

PairingInfo DesktopCommands::revealPairingCode() {
  // With no pairing store, or beside another owner of the data folder, this changes nothing, and
  // the values published earlier are returned.
  services_.core->reveal_pairing_code();
  return pairing_info(services_.core->pairingCode.get(), services_.core->pairingCodeExpiresAt.get());
}

PairingInfo DesktopCommands::regeneratePairingCode() {
  services_.core->regenerate_pairing_code();
  return pairing_info(services_.core->pairingCode.get(), services_.core->pairingCodeExpiresAt.get());
}

}  // namespace quorvane
