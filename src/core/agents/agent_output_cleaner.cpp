/*
 * Turns raw tool output into plain lines in three passes: escape sequences go first, then each
 * kind of line end becomes '\n', then the lines are trimmed and the non-empty ones joined.
 */
#include "agents/agent_output_cleaner.hpp"

#include "base/unicode.hpp"
#include "terminal/pty_text.hpp"

namespace quorvane::AgentOutputCleaner {

std::string clean(std::string_view raw) {
  const std::string stripped = PTYText::strip_ansi(raw);
  std::string unified;
  unified.reserve(stripped.size());
  for (std::size_t i = 0; i < stripped.size(); ++i) {
    char c = stripped[i];
    if (c == '\r') {
      // CR LF is taken as one line end, a lone CR as another: "50%\r100%\r\ndone" becomes
      // "50%\n100%\ndone".
      if (i + 1 < stripped.size() && stripped[i + 1] == '\n') ++i;
      unified += '\n';
    } else {
      unified += c;
    }
  }
  std::string joined;
  std::size_t start = 0;
  while (start < unified.size()) {
    std::size_t nl = unified.find('\n', start);
    std::size_t end = nl == std::string::npos ? unified.size() : nl;
    std::string_view line(unified.data() + start, end - start);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (!line.empty()) {
      // The separator goes before each line but the first, so dropped lines leave no gap.
      if (!joined.empty()) joined += '\n';
      joined.append(line);
    }
    start = end + 1;
  }
  return unicode::trim(joined, unicode::TrimSet::whitespace_and_newlines);
}

}  // namespace quorvane::AgentOutputCleaner
