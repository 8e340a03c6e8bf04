// The values that hold a conversation: one transcript entry, the whole record
// (the in-memory form and the file format), its summary (lists and the index
// file) and the index file itself. Files leave absent optional keys out; the
// LAN API objects (`api_object`) carry every key with null for an absent
// text. Times are milliseconds since 1970 as doubles. Plain values; share
// freely: a message's text is shared between copies, never copied with them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/shared_text.hpp"

namespace quorvane {

struct ConversationTranscriptEntry {
  std::optional<std::string> id;  ///< "msg_" and 8 lower-case hex digits
  std::string role;               ///< "user", "assistant", "error" or "system"
  SharedText text;                ///< exactly as appended, untrimmed
  std::optional<std::string> source;      ///< "desktop", "http" or "watch" for user messages
  std::optional<std::string> command_id;  ///< the command the message started or answered
  double created_at_ms = 0.0;

  bool operator==(const ConversationTranscriptEntry&) const = default;

  /// Six keys; "id", "source" and "commandId" are null when absent.
  OrderedJson api_object() const;
};

/// The thirteen fields that a record and its summary share.
struct ConversationHeader {
  std::string id;        ///< "conv_" and an upper-case UUID
  std::string agent_id;  ///< the agent this conversation talks to
  std::optional<std::string> title;
  std::optional<std::string> title_source;  ///< "auto" or "manual"
  double created_at_ms = 0.0;
  double updated_at_ms = 0.0;  ///< raised by appended messages only
  bool archived = false;
  bool is_pinned = false;
  std::optional<std::string> model_override;
  std::optional<std::string> model_provider_override;  ///< never set without `model_override`
  std::optional<std::string> workdir_override;
  std::optional<std::string> approval_mode;  ///< "safe", "askAll" or "auto"; absent: the global mode
  std::optional<std::string> latest_command_id;  ///< the command in flight

  bool operator==(const ConversationHeader&) const = default;
};

struct ConversationSummary : ConversationHeader {
  std::int64_t message_count = 0;

  bool operator==(const ConversationSummary&) const = default;

  /// Fourteen keys, absent texts as null.
  OrderedJson api_object() const;
};

struct ConversationRecord : ConversationHeader {
  std::vector<ConversationTranscriptEntry> messages;  ///< oldest first

  bool operator==(const ConversationRecord&) const = default;

  ConversationSummary summary() const;
  /// The summary's fourteen keys plus "messages".
  OrderedJson api_object() const;
};

struct ConversationIndexFile {
  std::vector<ConversationSummary> conversations;
};

// File coding: keys equal the field names in camelCase, optional keys left
// out when absent and read as absent when missing or null; a missing required
// key or a wrong type fails the whole value, except in a record's messages:
// one message that does not decode is skipped (and counted), so a damaged
// message costs only itself, not the conversation.
OrderedJson to_json(const ConversationTranscriptEntry& entry);
OrderedJson to_json(const ConversationSummary& summary);
OrderedJson to_json(const ConversationRecord& record);
OrderedJson to_json(const ConversationIndexFile& index);
/// Appends the compact JSON text of `entry` to `out`: the bytes of
/// `json::dump(to_json(entry))`, written straight from the entry; without
/// `with_text`, the same less the "text" member.
void append_entry(std::string& out, const ConversationTranscriptEntry& entry, bool with_text = true);

Result<ConversationTranscriptEntry> decode_transcript_entry(const Json& object);
Result<ConversationSummary> decode_conversation_summary(const Json& object);
/// `skipped_messages`, when given, receives the number of messages skipped.
Result<ConversationRecord> decode_conversation_record(const Json& object, std::size_t* skipped_messages = nullptr);
Result<ConversationIndexFile> decode_conversation_index(const Json& object);

/// Parses and decodes one conversation file's text.
Result<ConversationRecord> parse_conversation_record(std::string_view text, std::size_t* skipped_messages = nullptr);

}  // namespace quorvane
