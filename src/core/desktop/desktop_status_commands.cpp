// The status area: the snapshot, pairing, LAN address and port and the
// global approval mode.
#include "desktop/desktop_status_commands.hpp"
#include "base/log.hpp"
#include "commands/approval_gate.hpp"
#include "lan/lan_address.hpp"
#include "desktop/desktop_core.hpp"
#include "desktop/status_probe.hpp"
#include "lan/pairing_store.hpp"

namespace quorvane {

// Each published value is read separately, so a change between two reads can put values from
// different moments in one snapshot. Without an `mdns_running` function the flag is reported as
// false.
DesktopStatus DesktopStatusCommands::getStatus() {
  DesktopCore& core = *deps_.core;
  return DesktopStatus::current(deps_.status_sources, core.httpPort.get().value_or(kDefaultLanPort),
                                core.lanIP.get(), deps_.mdns_running ? deps_.mdns_running() : false,
                                std::string(raw_value(core.runtimeState.get())));
}

// Missing functions are tolerated here, unlike in the snapshot: no discovery gives an empty list,
// and no default id gives an empty string to match against.
std::vector<DesktopStatusAgent> DesktopStatusCommands::getAgents() {
  std::string default_agent = deps_.default_agent_id ? deps_.default_agent_id() : std::string();
  std::vector<DetectedAgent> detected = deps_.discover_agents ? deps_.discover_agents() : std::vector<DetectedAgent>{};
  return desktop_status_agents(detected, default_agent);
}

// Shared by the three pairing operations, which differ only in the code and expiry they pass.
// Device, host and port are the core's published values; an unknown address becomes "" and an
// unknown port becomes `kDefaultLanPort`.
PairingInfo DesktopStatusCommands::pairing_info(const std::optional<std::string>& code, const std::optional<Date>& expiry) {
  DesktopCore& core = *deps_.core;
  PairingInfo info;
  info.code = code;
  // The URL is built only for a code, so a record without one carries no URL.
  if (code) info.url = core.pairing_url(code);
  if (expiry) info.expiresAt = expiry->iso8601();
  info.deviceId = core.deviceId.get();
  info.deviceName = core.deviceName.get();
  info.host = core.lanIP.get().value_or("");
  info.port = core.httpPort.get().value_or(kDefaultLanPort);
  return info;
}

PairingInfo DesktopStatusCommands::getPairingInfo() {
  std::optional<Date> expiry = deps_.pairing != nullptr ? deps_.pairing->pairing_code_expiry() : std::nullopt;
  // The store's expiry decides whether a code is shown, while the code itself is the one the core
  // published. An expiry equal to the current time already counts as expired.
  if (expiry && *expiry > Date::now()) return pairing_info(deps_.core->pairingCode.get(), expiry);
  return pairing_info(std::nullopt, std::nullopt);
}

PairingInfo DesktopStatusCommands::revealPairingCode() {
  // Must run before the two reads below, which pick up the code and expiry it publishes.
  deps_.core->reveal_pairing_code();
  return pairing_info(deps_.core->pairingCode.get(), deps_.core->pairingCodeExpiresAt.get());
}

PairingInfo DesktopStatusCommands::regeneratePairingCode() {
  // Same order as in `revealPairingCode`: reading first would return the code being replaced.
  deps_.core->regenerate_pairing_code();
  return pairing_info(deps_.core->pairingCode.get(), deps_.core->pairingCodeExpiresAt.get());
}

// Asks the address provider directly, so the answer can differ from the core's published address
// used in the snapshot and pairing record.
std::string DesktopStatusCommands::getLanIp() {
  if (!deps_.lan) return "";
  std::optional<LANInfo> info = deps_.lan->primary_lan();
  return info ? info->ip : std::string();
}

// Reads the recorded port from the file at each call, whereas `getStatus` reports the port the
// core publishes.
std::uint16_t DesktopStatusCommands::getPort() {
  return lan_port_from_session_file(deps_.data_directory / "session.json");
}

std::string DesktopStatusCommands::getApprovalMode() {
  return std::string(raw_value(deps_.approvals->currentMode()));
}

// Refusal, an unknown mode and a failed save all end in the same way, with the current mode
// returned. The caller learns that a change failed only by comparing: asking for "auto" and
// getting "safe" back means it was not taken.
std::string DesktopStatusCommands::setApprovalMode(const std::string& mode) {
  // "approval.json" is the folder owner's to write.
  if (!refusal().empty()) return getApprovalMode();
  if (std::optional<ApprovalMode> m = approval_mode_from_raw(mode)) {
    // A mode that could not be saved is not taken; the one in force is returned.
    if (Status saved = deps_.approvals->setMode(*m); !saved) log::warning("desktop", saved.message());
  }
  return getApprovalMode();
}

}  // namespace quorvane
