/*
 * Turns failures into short banner texts by switching on their case, with one helper adding the
 * value for cases that carry one. A chat-command store failure yields its refusal if it has one
 * and otherwise goes through the plain store overload.
 */
#include "error_text.hpp"

namespace quorvane::desktop {

namespace {
// The value goes in as it is, without escaping: invalidWorkdir and /x give invalidWorkdir("/x").
std::string quoted(const std::string& name, const std::string& value) { return name + "(\"" + value + "\")"; }
}  // namespace

std::string errorText(const ConversationCommandService::SubmitError& error) {
  using Kind = ConversationCommandService::SubmitError::Kind;
  switch (error.kind) {
    case Kind::sendFailed: return quoted("sendFailed", error.message);
    case Kind::emptyText: return "emptyText";
    case Kind::textHasNul: return "textHasNul";
    case Kind::conversationNotFound: return "conversationNotFound";
    case Kind::conversationArchived: return "conversationArchived";
    case Kind::conversationHasNoText: return "conversationHasNoText";
  }
  return "sendFailed";
}

std::string errorText(const ConversationStore::Failure& failure) {
  using E = ConversationStore::StoreError;
  // Both folder cases carry the path; notSaved carries the failure's message only when a cause was
  // recorded, and is the bare name otherwise.
  switch (failure.code) {
    case E::workdirMissing: return quoted("workdirMissing", failure.path);
    case E::invalidWorkdir: return quoted("invalidWorkdir", failure.path);
    case E::notFound: return "notFound";
    case E::archived: return "archived";
    case E::notArchived: return "notArchived";
    // A change that could not be written says why, as a setting does.
    case E::notSaved: return failure.cause.empty() ? "notSaved" : quoted("notSaved", failure.message());
  }
  return "notFound";
}

std::string errorText(const DesktopChatCommands::StoreFailure& failure) {
  // A non-empty refusal wins, and the store failure beside it is then not looked at.
  if (!failure.refusal.empty()) return refusalText(failure.refusal);
  return errorText(failure.store);
}

std::string refusalText(const std::string& refusal) { return quoted("refused", refusal); }

std::string errorText(DesktopCommands::CommandError error) {
  switch (error) {
    case DesktopCommands::CommandError::unknownAgent: return "unknownAgent";
    case DesktopCommands::CommandError::conversationNotFound: return "conversationNotFound";
  }
  // With no default label above, compilers that check enum switches can point out an unhandled new
  // case.
  return "unknownAgent";
}

std::string callFailedText() { return "callFailed"; }

}  // namespace quorvane::desktop
