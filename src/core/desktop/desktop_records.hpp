// The plain records the desktop's command surface hands to the user
// interface, and the typed shapes of two event payloads. None is stored in a
// file or sent on the LAN.
//
// JSON form of every record: one object whose keys are the field names below
// in declaration order; an absent optional is left out (never null). Reading
// accepts a missing or null optional, fails on a missing or null required
// field and on a value of the wrong type, and ignores unknown keys. Times
// named `...AtMs` are milliseconds since 1970 (fractions kept);
// `PairingInfo::expiresAt` is ISO 8601 text in UTC ("2026-01-31T09:05:00Z").
//
// Plain values; copy freely across threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/desktop_event_payloads.hpp"

#include "base/json.hpp"
#include "base/result.hpp"

namespace quorvane {

/// What the pairing panels show.
struct PairingInfo {
  std::optional<std::string> code;        ///< six digits while a code is valid
  std::optional<std::string> expiresAt;   ///< ISO 8601, with a valid code
  std::optional<std::string> url;         ///< the pairing URL for the code
  std::string deviceId;
  std::string deviceName;
  std::string host;                       ///< LAN IPv4 address, "" when none
  std::uint16_t port = 8787;

  OrderedJson to_json() const;
  static Result<PairingInfo> decode(const Json& json);
  bool operator==(const PairingInfo&) const = default;
};

/// One model of one provider of an agent.
struct ProviderModel {
  std::string id;
  std::string name;
  bool available = false;
  bool isActive = false;   ///< the agent's own configuration selects it
  bool isDefault = false;  ///< equals the registry's preferred model id

  OrderedJson to_json() const;
  static Result<ProviderModel> decode(const Json& json);
  bool operator==(const ProviderModel&) const = default;
};

/// One model provider of an agent.
struct ProviderInfo {
  std::string id;
  std::string name;
  std::vector<ProviderModel> models;
  std::optional<std::string> baseURL;

  OrderedJson to_json() const;
  static Result<ProviderInfo> decode(const Json& json);
  bool operator==(const ProviderInfo&) const = default;
};

/// Everything the model pickers need for one agent.
struct AgentModelsInfo {
  std::string agentId;
  std::vector<ProviderInfo> providers;
  std::optional<std::string> activeModelId;
  std::optional<std::string> preferredModelId;
  std::optional<std::string> preferredProviderId;

  OrderedJson to_json() const;
  static Result<AgentModelsInfo> decode(const Json& json);
  bool operator==(const AgentModelsInfo&) const = default;
};

/// One message of a conversation, without the stored entry's own id.
struct TranscriptEntryDTO {
  std::string role;  ///< "user", "assistant", "error" or "system"
  std::string text;
  std::optional<std::string> source;
  std::optional<std::string> commandId;
  double createdAtMs = 0;

  OrderedJson to_json() const;
  static Result<TranscriptEntryDTO> decode(const Json& json);
  bool operator==(const TranscriptEntryDTO&) const = default;
};

/// One whole conversation for the chat column.
struct ConversationDetail {
  std::string id;
  std::string agentId;
  std::optional<std::string> title;
  std::optional<std::string> titleSource;
  double createdAtMs = 0;
  double updatedAtMs = 0;
  bool archived = false;
  bool isPinned = false;
  std::optional<std::string> modelOverride;
  std::optional<std::string> modelProviderOverride;
  std::optional<std::string> workdirOverride;
  std::optional<std::string> approvalMode;
  std::optional<std::string> latestCommandId;
  std::int64_t messageCount = 0;
  std::vector<TranscriptEntryDTO> messages;  ///< oldest first

  OrderedJson to_json() const;
  static Result<ConversationDetail> decode(const Json& json);
  bool operator==(const ConversationDetail&) const = default;
};

/// One line of an agent's terminal output. `id` is the line's position in
/// its snapshot (0 for the oldest kept line): unique within one snapshot only.
struct TerminalLineDTO {
  std::int64_t id = 0;
  std::string text;
  std::string type;  ///< "normal", "error" or "system"

  OrderedJson to_json() const;
  static Result<TerminalLineDTO> decode(const Json& json);
  bool operator==(const TerminalLineDTO&) const = default;
};

/// One agent's terminal as the desktop shows it.
struct TerminalAgentStateDTO {
  std::string agentId;
  std::string agentName;
  std::vector<TerminalLineDTO> outputLines;  ///< oldest first
  std::string status;  ///< "idle", "running", "error" or "stopped"

  OrderedJson to_json() const;
  static Result<TerminalAgentStateDTO> decode(const Json& json);
  bool operator==(const TerminalAgentStateDTO&) const = default;
};

/// Parses `text` and decodes it as `T`; "invalid JSON" when it is not JSON.
template <typename T>
Result<T> parse_record(std::string_view text) {
  std::optional<Json> j = json::parse(text);
  if (!j) return Result<T>::error("invalid JSON");
  return T::decode(*j);
}

}  // namespace quorvane
