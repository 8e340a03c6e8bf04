#include "desktop/desktop_commands.hpp"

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

DesktopCommands& DesktopCommands::shared() {
  static DesktopCommands* instance = new DesktopCommands(Services{&ModelProviderStore::shared(), &ConversationStore::shared(), {}});
  return *instance;
}

}  // namespace quorvane
