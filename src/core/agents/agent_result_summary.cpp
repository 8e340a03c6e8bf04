/*
 * Walks the text line by line and returns at the first one with content, so the rest is not
 * scanned: "\n  Done. \nmore" gives "Done.".
 */
#include "agents/agent_result_summary.hpp"

#include "base/unicode.hpp"

namespace quorvane::AgentResultSummary {

std::string make(std::string_view from) {
  std::size_t start = 0;
  while (start < from.size()) {
    std::size_t nl = from.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? from.size() : nl;
    std::string_view line = from.substr(start, end - start);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    // Cutting by grapheme cluster keeps a multi-byte character whole.
    if (!line.empty()) return unicode::grapheme_prefix(line, kMaxCharacters);
    start = end + 1;
  }
  return {};
}

}  // namespace quorvane::AgentResultSummary
