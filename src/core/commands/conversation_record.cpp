#include "commands/conversation_record.hpp"

#include "base/json_writer.hpp"

namespace quorvane {

namespace {

OrderedJson text_or_null(const std::optional<std::string>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

void put_optional(OrderedJson& j, const char* key, const std::optional<std::string>& value) {
  if (value) j[key] = *value;
}

// The thirteen shared keys in declaration order, for files (absent keys left
// out) or for the LAN API (absent keys null).
void put_header(OrderedJson& j, const ConversationHeader& h, bool with_nulls) {
  auto opt = [&](const char* key, const std::optional<std::string>& value) {
    if (with_nulls) {
      j[key] = text_or_null(value);
    } else {
      put_optional(j, key, value);
    }
  };
  j["id"] = h.id;
  j["agentId"] = h.agent_id;
  opt("title", h.title);
  opt("titleSource", h.title_source);
  j["createdAtMs"] = h.created_at_ms;
  j["updatedAtMs"] = h.updated_at_ms;
  j["archived"] = h.archived;
  j["isPinned"] = h.is_pinned;
  opt("modelOverride", h.model_override);
  opt("modelProviderOverride", h.model_provider_override);
  opt("workdirOverride", h.workdir_override);
  opt("approvalMode", h.approval_mode);
  opt("latestCommandId", h.latest_command_id);
}

void read_header(json::ObjectReader& r, ConversationHeader& h) {
  h.id = r.string("id");
  h.agent_id = r.string("agentId");
  h.title = r.optional_string("title");
  h.title_source = r.optional_string("titleSource");
  h.created_at_ms = r.number("createdAtMs");
  h.updated_at_ms = r.number("updatedAtMs");
  h.archived = r.boolean("archived");
  h.is_pinned = r.boolean("isPinned");
  h.model_override = r.optional_string("modelOverride");
  h.model_provider_override = r.optional_string("modelProviderOverride");
  h.workdir_override = r.optional_string("workdirOverride");
  h.approval_mode = r.optional_string("approvalMode");
  h.latest_command_id = r.optional_string("latestCommandId");
}

}  // namespace

OrderedJson ConversationTranscriptEntry::api_object() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = text_or_null(id);
  j["role"] = role;
  j["text"] = text.str();
  j["source"] = text_or_null(source);
  j["commandId"] = text_or_null(command_id);
  j["createdAtMs"] = created_at_ms;
  return j;
}

OrderedJson ConversationSummary::api_object() const {
  OrderedJson j = OrderedJson::object();
  put_header(j, *this, true);
  j["messageCount"] = message_count;
  return j;
}

ConversationSummary ConversationRecord::summary() const {
  ConversationSummary s;
  static_cast<ConversationHeader&>(s) = static_cast<const ConversationHeader&>(*this);
  s.message_count = static_cast<std::int64_t>(messages.size());
  return s;
}

OrderedJson ConversationRecord::api_object() const {
  OrderedJson j = summary().api_object();
  OrderedJson list = OrderedJson::array();
  for (const auto& m : messages) list.push_back(m.api_object());
  j["messages"] = std::move(list);
  return j;
}

OrderedJson to_json(const ConversationTranscriptEntry& entry) {
  OrderedJson j = OrderedJson::object();
  put_optional(j, "id", entry.id);
  j["role"] = entry.role;
  j["text"] = entry.text.str();
  put_optional(j, "source", entry.source);
  put_optional(j, "commandId", entry.command_id);
  j["createdAtMs"] = entry.created_at_ms;
  return j;
}

void append_entry(std::string& out, const ConversationTranscriptEntry& entry, bool with_text) {
  // The members of `to_json`, in its order, without a copy of the text.
  json::ObjectWriter w(out);
  w.optional_string("id", entry.id);
  w.string("role", entry.role);
  if (with_text) w.string("text", entry.text.view());
  w.optional_string("source", entry.source);
  w.optional_string("commandId", entry.command_id);
  w.number("createdAtMs", entry.created_at_ms);
  w.close();
}

OrderedJson to_json(const ConversationSummary& summary) {
  OrderedJson j = OrderedJson::object();
  put_header(j, summary, false);
  j["messageCount"] = summary.message_count;
  return j;
}

OrderedJson to_json(const ConversationRecord& record) {
  OrderedJson j = OrderedJson::object();
  put_header(j, record, false);
  OrderedJson list = OrderedJson::array();
  for (const auto& m : record.messages) list.push_back(to_json(m));
  j["messages"] = std::move(list);
  return j;
}

OrderedJson to_json(const ConversationIndexFile& index) {
  OrderedJson list = OrderedJson::array();
  for (const auto& s : index.conversations) list.push_back(to_json(s));
  OrderedJson j = OrderedJson::object();
  j["conversations"] = std::move(list);
  return j;
}

Result<ConversationTranscriptEntry> decode_transcript_entry(const Json& object) {
  json::ObjectReader r(object);
  ConversationTranscriptEntry e;
  e.id = r.optional_string("id");
  e.role = r.string("role");
  e.text = r.string("text");
  e.source = r.optional_string("source");
  e.command_id = r.optional_string("commandId");
  e.created_at_ms = r.number("createdAtMs");
  if (!r.ok()) return Result<ConversationTranscriptEntry>::error(r.error());
  return e;
}

Result<ConversationSummary> decode_conversation_summary(const Json& object) {
  json::ObjectReader r(object);
  ConversationSummary s;
  read_header(r, s);
  s.message_count = r.integer("messageCount");
  if (!r.ok()) return Result<ConversationSummary>::error(r.error());
  return s;
}

Result<ConversationRecord> decode_conversation_record(const Json& object, std::size_t* skipped_messages) {
  json::ObjectReader r(object);
  ConversationRecord rec;
  read_header(r, rec);
  const Json* messages = r.array("messages");
  if (!r.ok()) return Result<ConversationRecord>::error(r.error());
  std::size_t skipped = 0;
  rec.messages.reserve(messages->size());
  for (const auto& m : *messages) {
    auto entry = decode_transcript_entry(m);
    if (!entry) {
      ++skipped;
      continue;
    }
    rec.messages.push_back(std::move(entry.value()));
  }
  if (skipped_messages != nullptr) *skipped_messages = skipped;
  return rec;
}

Result<ConversationIndexFile> decode_conversation_index(const Json& object) {
  json::ObjectReader r(object);
  const Json* list = r.array("conversations");
  if (!r.ok()) return Result<ConversationIndexFile>::error(r.error());
  ConversationIndexFile index;
  for (const auto& item : *list) {
    auto s = decode_conversation_summary(item);
    if (!s) return Result<ConversationIndexFile>::error("conversations: " + s.error());
    index.conversations.push_back(std::move(s.value()));
  }
  return index;
}

Result<ConversationRecord> parse_conversation_record(std::string_view text, std::size_t* skipped_messages) {
  auto j = json::parse(text);
  if (!j) return Result<ConversationRecord>::error("not JSON");
  return decode_conversation_record(*j, skipped_messages);
}

}  // namespace quorvane
