// The ten in-process events the core posts for the desktop user interface,
// with their kebab-case raw values (their payloads are in
// desktop_event_payloads.hpp). Constants; share freely.
#pragma once

#include <string_view>

#include "protocol/raw_enum.hpp"

namespace quorvane {

enum class DesktopEvent {
  terminalUpdated,            ///< no payload
  activeAgentChanged,         ///< payload: `ActiveAgentChange`
  runtimeStateChanged,        ///< no payload; accepted by listeners, posted by nothing
  pairingRevealed,            ///< no payload
  refreshAgents,              ///< no payload
  conversationsChanged,       ///< payload: `ConversationRef`, or none
  conversationDelta,          ///< payload: `ConversationDelta`; accepted by listeners, posted by nothing
  activeConversationChanged,  ///< payload: `ConversationRef`, or none
  envSetupLog,                ///< payload: `EnvSetupLog`
  envSetupDone,               ///< payload: `EnvSetupDone`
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
