// The error banner's text for a failed user operation: the error's case
// name, with its value in parentheses for a case that carries one (a text in
// double quotes), e.g. conversationArchived, invalidWorkdir("/x"),
// sendFailed("runner text"), refused("owner's refusal"). Not the
// user-facing message. Pure functions.
#pragma once

#include <string>

#include "commands/conversation_command_service.hpp"
#include "commands/conversation_store.hpp"
#include "desktop/desktop_commands.hpp"

namespace quorvane::desktop {

std::string errorText(const ConversationCommandService::SubmitError& error);
std::string errorText(const ConversationStore::Failure& failure);
std::string errorText(const DesktopChatCommands::StoreFailure& failure);
std::string errorText(DesktopCommands::CommandError error);
/// A change refused because another process owns the data folder.
std::string refusalText(const std::string& refusal);
/// A core call that failed without an answer of its own (it threw): "callFailed".
std::string callFailedText();

}  // namespace quorvane::desktop
