#include "agents/node_version_text.hpp"

#include <charconv>
#include <vector>

#include "base/files.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace quorvane {

namespace {

/// A decimal integer with an optional leading sign and nothing else.
std::optional<std::int64_t> parse_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::string digits = negative ? "-" + std::string(text) : std::string(text);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<NodeVersionTriple> node_version_components(std::string_view text) {
  std::string trimmed = unicode::trim(text, unicode::TrimSet::whitespace_and_newlines);
  std::string_view rest = trimmed;
  while (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t dot = rest.find('.', start);
    std::size_t end = dot == std::string_view::npos ? rest.size() : dot;
    if (end > start) pieces.push_back(rest.substr(start, end - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.size() != 3) return std::nullopt;
  auto major = parse_integer(pieces[0]);
  auto minor = parse_integer(pieces[1]);
  auto patch = parse_integer(pieces[2]);
  if (!major || !minor || !patch) return std::nullopt;
  return NodeVersionTriple{*major, *minor, *patch};
}

std::optional<std::string> sanitized_default_alias(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = unicode::trim(*text, unicode::TrimSet::whitespace_and_newlines);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.front() == 'v') trimmed.erase(0, 1);
  if (!node_version_components(trimmed)) return std::nullopt;
  return trimmed;
}

std::optional<std::string> read_nvm_default_alias(const std::filesystem::path& nvm_dir) {
  auto content = files::read_if_exists(nvm_dir / "alias" / "default");
  if (!content || !utf8::is_valid(*content)) return std::nullopt;
  return sanitized_default_alias(content);
}

}  // namespace quorvane
