// The companion-app protocol's view of a conversation: `Conversation`, an
// ordered list of `Message` values, each spoken by a `MessageRole`. Separate
// from the conversation store's own records. Plain values: a caller that
// shares one between threads guards it itself.
#pragma once

#include <string>
#include <vector>

#include "base/date.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "protocol/date_strategy.hpp"
#include "protocol/raw_enum.hpp"

namespace quorvane::protocol {

enum class MessageRole { user, assistant, system };

struct Message {
  std::string id;
  MessageRole role = MessageRole::user;
  std::string content;
  Date created_at;

  bool operator==(const Message&) const = default;
};

struct Conversation {
  std::string id;
  std::string session_id;
  std::string title;
  std::vector<Message> messages;  ///< oldest first
  Date created_at;
  Date updated_at;

  /// Adds a message with a fresh id ("msg_" and an upper-case UUID), the given
  /// role and content (unchanged, empty allowed) and the current time, then
  /// sets `updated_at` to the current time. Never fails.
  void append(MessageRole role, std::string content);

  bool operator==(const Conversation&) const = default;
};

/// Keys "id", "role", "content", "createdAt".
OrderedJson encode(const Message& message, DateStrategy dates);
/// Keys "id", "sessionId", "title", "messages" (an array, empty when empty), "createdAt", "updatedAt".
OrderedJson encode(const Conversation& conversation, DateStrategy dates);
/// Every key is required; an unknown role fails the message.
Result<Message> decode_message(const Json& json, DateStrategy dates);
/// Every key is required; one bad message fails the whole conversation.
Result<Conversation> decode_conversation(const Json& json, DateStrategy dates);

}  // namespace quorvane::protocol

namespace quorvane {
template <>
struct RawEnum<protocol::MessageRole> {
  using E = protocol::MessageRole;
  static constexpr std::array<std::pair<E, std::string_view>, 3> entries{{
      {E::user, "user"},
      {E::assistant, "assistant"},
      {E::system, "system"},
  }};
};
}  // namespace quorvane
