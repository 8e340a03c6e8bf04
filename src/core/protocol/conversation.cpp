/*
 * Appends messages to a conversation; the message and the conversation are stamped by separate
 * clock reads, so the two times can differ.
 */
#include "protocol/conversation.hpp"

#include "base/random.hpp"

namespace quorvane::protocol {

void Conversation::append(MessageRole role, std::string content) {
  Message message;
  message.id = "msg_" + random::uuid();
  message.role = role;
  message.content = std::move(content);
  message.created_at = Date::now();
  messages.push_back(std::move(message));
  updated_at = Date::now();
}

}  // namespace quorvane::protocol
