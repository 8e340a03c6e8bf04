/*
 * Turns conversation values into JSON and back by way of field tables: each table pairs JSON keys
 * with member pointers, and the generic record coder walks it. Files encode and decode through the
 * same table, so the two directions cannot drift apart, while the API objects use sibling tables
 * built by the same functions with another rule for absent texts. Only `append_entry` spells its
 * keys out by hand. The tables are constants and the functions keep no state, so calls need no
 * order.
 */
#include "commands/conversation_record.hpp"

#include <tuple>

#include "base/json_record.hpp"
#include "base/json_writer.hpp"

namespace quorvane {

namespace {

using json::field;
using json::NestedError;

// The fields of an entry and of the shared header, in the order they are
// written; `optional` makes the field of an optional text: left out when
// absent (files) or null (LAN API objects).
template <typename Optional>
auto entry_fields(Optional optional) {
  using E = ConversationTranscriptEntry;
  // A key added, renamed or moved here must change in `append_entry` too, which repeats this list
  // by hand.
  return std::make_tuple(optional("id", &E::id), field("role", &E::role), field("text", &E::text),
                         optional("source", &E::source), optional("commandId", &E::command_id),
                         field("createdAtMs", &E::created_at_ms));
}

template <typename Optional>
auto header_fields(Optional optional) {
  using H = ConversationHeader;
  // The pointers name members of the base struct, so one list serves both summaries and records. A
  // new member that is not optional becomes a required key, and files written without it would no
  // longer decode.
  return std::make_tuple(field("id", &H::id), field("agentId", &H::agent_id), optional("title", &H::title),
                         optional("titleSource", &H::title_source), field("createdAtMs", &H::created_at_ms),
                         field("updatedAtMs", &H::updated_at_ms), field("archived", &H::archived),
                         field("isPinned", &H::is_pinned), optional("modelOverride", &H::model_override),
                         optional("modelProviderOverride", &H::model_provider_override),
                         optional("workdirOverride", &H::workdir_override),
                         optional("approvalMode", &H::approval_mode),
                         optional("latestCommandId", &H::latest_command_id));
}

const auto kLeftOut = [](const char* key, auto member) { return field(key, member); };
const auto kNull = [](const char* key, auto member) { return json::nullable(key, member); };

const auto kEntryFields = entry_fields(kLeftOut);
const auto kApiEntryFields = entry_fields(kNull);

// Kept apart from the header fields because a record has no such member: its count comes from its
// messages.
const auto kMessageCount = std::make_tuple(field("messageCount", &ConversationSummary::message_count));
const auto kSummaryFields = std::tuple_cat(header_fields(kLeftOut), kMessageCount);
const auto kApiSummaryFields = std::tuple_cat(header_fields(kNull), kMessageCount);

// A message that does not decode is left out: it costs only itself.
const auto kRecordFields = std::tuple_cat(
    header_fields(kLeftOut),
    std::make_tuple(json::list(
        "messages", &ConversationRecord::messages, [](const ConversationTranscriptEntry& m) { return to_json(m); },
        decode_transcript_entry, NestedError::skipped)));
// Entries go through `api_object` here, not `to_json`, so that their absent texts also appear as
// null.
const auto kApiMessages = std::make_tuple(json::list(
    "messages", &ConversationRecord::messages, [](const ConversationTranscriptEntry& m) { return m.api_object(); },
    decode_transcript_entry, NestedError::skipped));

// Unlike a bad message in a record, one bad summary fails the whole index.
const auto kIndexFields = std::make_tuple(json::list(
    "conversations", &ConversationIndexFile::conversations, [](const ConversationSummary& s) { return to_json(s); },
    decode_conversation_summary, NestedError::keyed));

}  // namespace

OrderedJson ConversationTranscriptEntry::api_object() const { return json::encode_record(*this, kApiEntryFields); }

OrderedJson ConversationSummary::api_object() const { return json::encode_record(*this, kApiSummaryFields); }

ConversationSummary ConversationRecord::summary() const {
  ConversationSummary s;
  // Assigns the shared base part in one step, so a new header field comes along by itself and no
  // message is copied.
  static_cast<ConversationHeader&>(s) = static_cast<const ConversationHeader&>(*this);
  // Counts entries still held back from view as well; the store subtracts those itself, so 5
  // messages with 2 held show as 3.
  s.message_count = static_cast<std::int64_t>(messages.size());
  return s;
}

OrderedJson ConversationRecord::api_object() const {
  OrderedJson j = summary().api_object();
  // The table holds only "messages", so this adds a fifteenth key and overwrites none of the
  // summary's.
  j.update(json::encode_record(*this, kApiMessages));
  return j;
}

OrderedJson to_json(const ConversationTranscriptEntry& entry) { return json::encode_record(entry, kEntryFields); }

// The store joins these texts into a conversation file in place of the encoded list, so any
// difference from `to_json` would change what is saved.
void append_entry(std::string& out, const ConversationTranscriptEntry& entry, bool with_text) {
  // The members of `to_json`, in its order, without a copy of the text.
  json::ObjectWriter w(out);
  w.optional_string("id", entry.id);
  w.string("role", entry.role);
  // Left out when the log line refers to the command's line for the same text.
  if (with_text) w.string("text", entry.text.view());
  w.optional_string("source", entry.source);
  w.optional_string("commandId", entry.command_id);
  w.number("createdAtMs", entry.created_at_ms);
  w.close();
}

OrderedJson to_json(const ConversationSummary& summary) { return json::encode_record(summary, kSummaryFields); }
// "messages" must stay the last key: the store encodes a record with an empty list, cuts the
// closing "]}" and appends the entries there.
OrderedJson to_json(const ConversationRecord& record) { return json::encode_record(record, kRecordFields); }
OrderedJson to_json(const ConversationIndexFile& index) { return json::encode_record(index, kIndexFields); }

Result<ConversationTranscriptEntry> decode_transcript_entry(const Json& object) {
  return json::decode_record<ConversationTranscriptEntry>(object, kEntryFields);
}

Result<ConversationSummary> decode_conversation_summary(const Json& object) {
  return json::decode_record<ConversationSummary>(object, kSummaryFields);
}

// On failure the counter is left untouched, so the caller sets it beforehand. A count above zero
// makes the store keep a copy of the old file before rewriting it: 10 listed and 8 decoded gives
// 2.
Result<ConversationRecord> decode_conversation_record(const Json& object, std::size_t* skipped_messages) {
  Result<ConversationRecord> record = json::decode_record<ConversationRecord>(object, kRecordFields);
  // Every message either decoded or was skipped.
  if (record && skipped_messages != nullptr) *skipped_messages = object.at("messages").size() - record->messages.size();
  return record;
}

Result<ConversationIndexFile> decode_conversation_index(const Json& object) {
  return json::decode_record<ConversationIndexFile>(object, kIndexFields);
}

Result<ConversationRecord> parse_conversation_record(std::string_view text, std::size_t* skipped_messages) {
  return json::parse_record<ConversationRecord>(
      text, "not JSON", [skipped_messages](const Json& j) { return decode_conversation_record(j, skipped_messages); });
}

}  // namespace quorvane
