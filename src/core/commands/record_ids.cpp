/*
 * Pure checks on an id's bytes: both prefixed forms share one UUID test, while the file-stem test
 * also accepts other shapes.
 */
#include "commands/record_ids.hpp"

#include "base/utf8.hpp"

namespace quorvane::record_ids {

bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
      continue;
    }
    bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    if (!hex) return false;
  }
  return true;
}

// The prefix test runs first, so `substr(4)` cannot start past the end and throw.
bool is_command_id(std::string_view id) { return id.starts_with("cmd_") && is_uuid_text(id.substr(4)); }

bool is_conversation_id(std::string_view id) { return id.starts_with("conv_") && is_uuid_text(id.substr(5)); }

bool is_file_stem(std::string_view id) {
  constexpr std::size_t kLongest = 200;
  if (id.empty() || id.size() > kLongest || id.front() == '.') return false;
  for (char c : id) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and wrongly count as below
    // 0x20.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f || c == '/' || c == '\\') return false;
  }
  return utf8::is_valid(id);
}

}  // namespace quorvane::record_ids
