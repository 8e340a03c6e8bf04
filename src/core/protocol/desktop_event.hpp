// The ten in-process events the core posts for the desktop user interface,
// with their kebab-case raw values. Constants; share freely.
#pragma once

#include <string_view>

#include "protocol/raw_enum.hpp"

namespace quorvane {

enum class DesktopEvent {
  terminalUpdated,            ///< no payload
  activeAgentChanged,         ///< payload: the agent id (std::string)
  runtimeStateChanged,        ///< no payload; accepted by listeners, posted by nothing
  pairingRevealed,            ///< no payload
  refreshAgents,              ///< no payload
  conversationsChanged,       ///< payload: std::map<std::string, std::string> {"id": <conversation id>} or empty
  conversationDelta,          ///< accepted by listeners, posted by nothing
  activeConversationChanged,  ///< payload: the conversation id (std::string)
  envSetupLog,                ///< payload: std::map<std::string, std::string> {"task", "line"}
  envSetupDone,               ///< payload: a map with "task", "ok" and "error"
};

template <>
struct RawEnum<DesktopEvent> {
  using E = DesktopEvent;
  static constexpr std::array<std::pair<E, std::string_view>, 10> entries{{
      {E::terminalUpdated, "terminal-updated"},
      {E::activeAgentChanged, "active-agent-changed"},
      {E::runtimeStateChanged, "runtime-state-changed"},
      {E::pairingRevealed, "pairing-revealed"},
      {E::refreshAgents, "refresh-agents"},
      {E::conversationsChanged, "conversations-changed"},
      {E::conversationDelta, "conversation-delta"},
      {E::activeConversationChanged, "active-conversation-changed"},
      {E::envSetupLog, "env-setup-log"},
      {E::envSetupDone, "env-setup-done"},
  }};
};

}  // namespace quorvane
