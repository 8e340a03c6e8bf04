#include "desktop/desktop_commands.hpp"

#include "desktop/status_probe.hpp"
#include "lan/lan_address.hpp"

namespace quorvane {

std::string_view DesktopCommands::description(CommandError error) {
  switch (error) {
    case CommandError::unknownAgent:
      return "unknown agent";
    case CommandError::conversationNotFound:
      return "conversation not found";
  }
  return "unknown agent";
}

DesktopCommands::DesktopCommands(Services services) : services_(std::move(services)) {}


}  // namespace quorvane

namespace quorvane {

std::string DesktopCommands::getLanIp() {
  if (!services_.lan) return "";
  std::optional<LANInfo> info = services_.lan->primary_lan();
  return info ? info->ip : std::string();
}

std::uint16_t DesktopCommands::getPort() {
  return lan_port_from_session_file(services_.data_directory / "session.json");
}

std::string DesktopCommands::getApprovalMode() {
  return std::string(raw_value(services_.approvals->currentMode()));
}

std::string DesktopCommands::setApprovalMode(const std::string& mode) {
  if (std::optional<ApprovalMode> m = approval_mode_from_raw(mode)) services_.approvals->setMode(*m);
  return getApprovalMode();
}

std::optional<std::string> DesktopCommands::getAgentWorkdir(const std::string& agent_id) {
  return services_.workdirs->get(agent_id);
}

std::optional<std::string> DesktopCommands::setAgentWorkdir(const std::string& agent_id,
                                                            const std::optional<std::string>& path) {
  return services_.workdirs->set(agent_id, path);
}

FolderBrowser::RootsInfo DesktopCommands::browseRoots() { return FolderBrowser::roots(); }

Expected<FolderBrowser::BrowseResult, FolderBrowser::BrowseError> DesktopCommands::browseFolder(
    const std::optional<std::string>& path) {
  return FolderBrowser::browse(path, std::nullopt, 0);
}

}  // namespace quorvane
