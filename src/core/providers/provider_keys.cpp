#include "providers/provider_keys.hpp"

#include <algorithm>

#include "base/unicode.hpp"

namespace quorvane {

namespace {

bool is_ascii_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_ascii_alnum(char c) { return is_ascii_lower_or_digit(c) || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool is_valid_provider_key(std::string_view key) {
  if (key.empty() || key.front() == '-' || key.back() == '-') return false;
  // Any byte outside the allowed ASCII set belongs to a character that is
  // not allowed (every byte of a non-ASCII character is >= 0x80), so a byte
  // walk decides exactly what a character walk would.
  char previous = '\0';
  for (char c : key) {
    if (!is_ascii_lower_or_digit(c) && c != '-') return false;
    if (c == '-' && previous == '-') return false;
    previous = c;
  }
  return true;
}

std::string slugify_provider_key(std::string_view display_name) {
  std::string out;
  bool last_was_dash = false;
  for (const std::string& character : unicode::graphemes(unicode::lowercase(display_name))) {
    if (character.size() == 1 && is_ascii_alnum(character[0])) {
      out.push_back(character[0]);
      last_was_dash = false;
    } else if (!out.empty() && !last_was_dash) {
      out.push_back('-');
      last_was_dash = true;
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "provider" : out;
}

bool is_reserved_provider_key(std::string_view key) {
  return std::find(kReservedProviderIds.begin(), kReservedProviderIds.end(), key) != kReservedProviderIds.end();
}

}  // namespace quorvane
