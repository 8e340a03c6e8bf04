/*
 * Splits a version text at its dots into three integers. The alias functions use that parse only
 * as a check and return the text itself, not numbers put together again.
 */
#include "agents/node_version_text.hpp"

#include <vector>

#include "base/files.hpp"
#include "base/numbers.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace quorvane {

std::optional<NodeVersionTriple> node_version_components(std::string_view text) {
  std::string trimmed = unicode::trim(text, unicode::TrimSet::whitespace_and_newlines);
  // This view and the pieces cut from it point into `trimmed`, which must outlive the parsing
  // below.
  std::string_view rest = trimmed;
  while (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // With "22.12.0." the last round starts at the end of the text, finds no dot, adds no piece and
  // leaves the loop.
  while (start <= rest.size()) {
    std::size_t dot = rest.find('.', start);
    std::size_t end = dot == std::string_view::npos ? rest.size() : dot;
    if (end > start) pieces.push_back(rest.substr(start, end - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Guards the three indexes below; "22.12.0-rc.1" stops here with four pieces.
  if (pieces.size() != 3) return std::nullopt;
  auto major = numbers::parse_integer(pieces[0]);
  auto minor = numbers::parse_integer(pieces[1]);
  auto patch = numbers::parse_integer(pieces[2]);
  if (!major || !minor || !patch) return std::nullopt;
  return NodeVersionTriple{*major, *minor, *patch};
}

std::optional<std::string> sanitized_default_alias(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = unicode::trim(*text, unicode::TrimSet::whitespace_and_newlines);
  // Must come before `front()`, which is undefined on an empty string.
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.front() == 'v') trimmed.erase(0, 1);
  // A lone "v" is empty by now and fails here.
  if (!node_version_components(trimmed)) return std::nullopt;
  return trimmed;
}

std::optional<std::string> read_nvm_default_alias(const std::filesystem::path& nvm_dir) {
  auto content = files::read_if_exists(nvm_dir / "alias" / "default");
  if (!content || !utf8::is_valid(*content)) return std::nullopt;
  return sanitized_default_alias(content);
}

}  // namespace quorvane
