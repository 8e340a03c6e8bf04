/*
 * Converts the desktop's record types to and from JSON. Each type has one table that pairs a JSON
 * key with a member pointer, and its `to_json` and `decode` both walk that same table, so the two
 * directions cannot disagree about a key. To add a field, add the member and a line in the table;
 * the compiler does not notice a member left out of its table. The key strings are what the other
 * side of the JSON sees, so renaming one changes the format even if the member keeps its name.
 */
#include "desktop/desktop_records.hpp"

#include <tuple>

#include "base/json_record.hpp"

namespace quorvane {

namespace {

using json::field;
using json::NestedError;
using json::records;

// A tuple rather than an array, because the members have different types and so each entry may
// have its own type.
const auto kPairingInfoFields = std::make_tuple(
    field("code", &PairingInfo::code), field("expiresAt", &PairingInfo::expiresAt), field("url", &PairingInfo::url),
    field("deviceId", &PairingInfo::deviceId), field("deviceName", &PairingInfo::deviceName),
    field("host", &PairingInfo::host), field("port", &PairingInfo::port));

const auto kProviderModelFields = std::make_tuple(
    field("id", &ProviderModel::id), field("name", &ProviderModel::name), field("available", &ProviderModel::available),
    field("isActive", &ProviderModel::isActive), field("isDefault", &ProviderModel::isDefault));

// `models` is a list of records, not of plain values, so it goes through `records` instead of
// `field`. Keys are spelled exactly as here, "baseURL" with its capitals included.
const auto kProviderInfoFields =
    std::make_tuple(field("id", &ProviderInfo::id), field("name", &ProviderInfo::name),
                    records("models", &ProviderInfo::models, NestedError::keyed), field("baseURL", &ProviderInfo::baseURL));

// The active model and the preferred model with its provider are separate fields beside the
// provider list. Nothing here checks that the ids they hold occur in that list.
const auto kAgentModelsInfoFields = std::make_tuple(
    field("agentId", &AgentModelsInfo::agentId), records("providers", &AgentModelsInfo::providers, NestedError::keyed),
    field("activeModelId", &AgentModelsInfo::activeModelId),
    field("preferredModelId", &AgentModelsInfo::preferredModelId),
    field("preferredProviderId", &AgentModelsInfo::preferredProviderId));

const auto kTranscriptEntryFields = std::make_tuple(
    field("role", &TranscriptEntryDTO::role), field("text", &TranscriptEntryDTO::text),
    field("source", &TranscriptEntryDTO::source), field("commandId", &TranscriptEntryDTO::commandId),
    field("createdAtMs", &TranscriptEntryDTO::createdAtMs));

// `messageCount` is a field of its own and is not worked out from `messages`. A detail with 3
// messages and a count of 10 is encoded just so, which means whoever fills the record has to set
// both.
const auto kConversationDetailFields = std::make_tuple(
    field("id", &ConversationDetail::id), field("agentId", &ConversationDetail::agentId),
    field("title", &ConversationDetail::title), field("titleSource", &ConversationDetail::titleSource),
    field("createdAtMs", &ConversationDetail::createdAtMs), field("updatedAtMs", &ConversationDetail::updatedAtMs),
    field("archived", &ConversationDetail::archived), field("isPinned", &ConversationDetail::isPinned),
    field("modelOverride", &ConversationDetail::modelOverride),
    field("modelProviderOverride", &ConversationDetail::modelProviderOverride),
    field("workdirOverride", &ConversationDetail::workdirOverride),
    field("approvalMode", &ConversationDetail::approvalMode),
    field("latestCommandId", &ConversationDetail::latestCommandId),
    field("messageCount", &ConversationDetail::messageCount),
    records("messages", &ConversationDetail::messages, NestedError::keyed));

const auto kTerminalLineFields = std::make_tuple(field("id", &TerminalLineDTO::id), field("text", &TerminalLineDTO::text),
                                                 field("type", &TerminalLineDTO::type));

// `outputLines` uses the same `NestedError` mode as the other nested lists; keep them alike so
// that errors inside nested records are reported in one way.
const auto kTerminalAgentStateFields = std::make_tuple(
    field("agentId", &TerminalAgentStateDTO::agentId), field("agentName", &TerminalAgentStateDTO::agentName),
    records("outputLines", &TerminalAgentStateDTO::outputLines, NestedError::keyed),
    field("status", &TerminalAgentStateDTO::status));

}  // namespace

OrderedJson PairingInfo::to_json() const { return json::encode_record(*this, kPairingInfoFields); }
// The record type is named explicitly because nothing in the arguments gives it as the result.
// Handing in another record's table would not compile, since its member pointers belong to a
// different class.
Result<PairingInfo> PairingInfo::decode(const Json& j) { return json::decode_record<PairingInfo>(j, kPairingInfoFields); }

OrderedJson ProviderModel::to_json() const { return json::encode_record(*this, kProviderModelFields); }
Result<ProviderModel> ProviderModel::decode(const Json& j) {
  return json::decode_record<ProviderModel>(j, kProviderModelFields);
}

OrderedJson ProviderInfo::to_json() const { return json::encode_record(*this, kProviderInfoFields); }
Result<ProviderInfo> ProviderInfo::decode(const Json& j) { return json::decode_record<ProviderInfo>(j, kProviderInfoFields); }

OrderedJson AgentModelsInfo::to_json() const { return json::encode_record(*this, kAgentModelsInfoFields); }
Result<AgentModelsInfo> AgentModelsInfo::decode(const Json& j) {
  return json::decode_record<AgentModelsInfo>(j, kAgentModelsInfoFields);
}

OrderedJson TranscriptEntryDTO::to_json() const { return json::encode_record(*this, kTranscriptEntryFields); }
Result<TranscriptEntryDTO> TranscriptEntryDTO::decode(const Json& j) {
  return json::decode_record<TranscriptEntryDTO>(j, kTranscriptEntryFields);
}

OrderedJson ConversationDetail::to_json() const { return json::encode_record(*this, kConversationDetailFields); }
Result<ConversationDetail> ConversationDetail::decode(const Json& j) {
  // A failed decode comes back inside the `Result`, so callers have to test it before they use the
  // record.
  return json::decode_record<ConversationDetail>(j, kConversationDetailFields);
}

OrderedJson TerminalLineDTO::to_json() const { return json::encode_record(*this, kTerminalLineFields); }
Result<TerminalLineDTO> TerminalLineDTO::decode(const Json& j) {
  return json::decode_record<TerminalLineDTO>(j, kTerminalLineFields);
}

OrderedJson TerminalAgentStateDTO::to_json() const { return json::encode_record(*this, kTerminalAgentStateFields); }
Result<TerminalAgentStateDTO> TerminalAgentStateDTO::decode(const Json& j) {
  // As with the other types, no rule is added after the table has been applied; a check that spans
  // several fields would have to go here.
  return json::decode_record<TerminalAgentStateDTO>(j, kTerminalAgentStateFields);
}

}  // namespace quorvane
