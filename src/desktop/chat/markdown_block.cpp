/*
 * Parses Markdown in one forward pass over the lines. `parseMarkdown` tests each line against the
 * block forms in a fixed order; a form that matches flushes the pending paragraph, consumes its
 * own lines and leaves the index after them. A line that no form claims joins the pending
 * paragraph, which ends at a blank line, at another block or at the end of the text. Lines are
 * handled as views into one local copy of the text and become strings when a block is built.
 */
#include "chat/markdown_block.hpp"

#include <cstddef>
#include <optional>
#include <utility>

#include "chat/markdown_text.hpp"

namespace quorvane::desktop {

MarkdownBlock MarkdownBlock::heading(int level, std::string text) {
  MarkdownBlock block;
  block.kind = MarkdownBlockKind::heading;
  block.level = level;
  block.text = std::move(text);
  return block;
}

MarkdownBlock MarkdownBlock::paragraph(std::string text) {
  MarkdownBlock block;
  block.kind = MarkdownBlockKind::paragraph;
  block.text = std::move(text);
  return block;
}

MarkdownBlock MarkdownBlock::bullet(std::vector<std::string> items) {
  MarkdownBlock block;
  block.kind = MarkdownBlockKind::bullet;
  block.items = std::move(items);
  return block;
}

MarkdownBlock MarkdownBlock::ordered(std::vector<std::string> items) {
  MarkdownBlock block;
  block.kind = MarkdownBlockKind::ordered;
  block.items = std::move(items);
  return block;
}

MarkdownBlock MarkdownBlock::quote(std::string text) {
  MarkdownBlock block;
  block.kind = MarkdownBlockKind::quote;
  block.text = std::move(text);
  return block;
}

MarkdownBlock MarkdownBlock::code(std::string language, std::string body) {
  MarkdownBlock block;
  block.kind = MarkdownBlockKind::code;
  block.language = std::move(language);
  block.text = std::move(body);
  return block;
}

MarkdownBlock MarkdownBlock::table(std::vector<std::string> header, std::vector<std::vector<std::string>> rows) {
  MarkdownBlock block;
  block.kind = MarkdownBlockKind::table;
  block.header = std::move(header);
  block.rows = std::move(rows);
  return block;
}

MarkdownBlock MarkdownBlock::divider() {
  MarkdownBlock block;
  block.kind = MarkdownBlockKind::divider;
  return block;
}

namespace {

using markdown_text::trim;

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Line feeds go between lines only: "a" and "" give "a\n", while a single empty line gives the
// same empty string as no lines.
std::string join(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// A trimmed line of one to six "#" and its text, or nothing.
std::optional<MarkdownBlock> parseHeading(std::string_view trimmed) {
  std::size_t hashes = 0;
  while (hashes < trimmed.size() && trimmed[hashes] == '#') ++hashes;
  // Seven or more hashes are no heading; the caller lets such a line fall through to the
  // paragraph.
  if (hashes < 1 || hashes > 6) return std::nullopt;
  // No space is needed after the hashes: "##Plan" is level 2 with the text "Plan", and a lone "#"
  // is a heading with empty text.
  return MarkdownBlock::heading(static_cast<int>(hashes), std::string(trim(trimmed.substr(hashes))));
}

// The cells of a table line: one outer bar is dropped at each end, the rest is
// split at every bar, and each cell is trimmed. At least one cell.
std::vector<std::string> parseTableRow(std::string_view trimmed) {
  std::string_view rest = trimmed;
  if (startsWith(rest, "|")) rest.remove_prefix(1);
  // For a lone "|" nothing is left by now, and `back()` must not be called on an empty view.
  if (!rest.empty() && rest.back() == '|') rest.remove_suffix(1);
  std::vector<std::string> cells;
  for (;;) {
    const std::size_t bar = rest.find('|');
    // For the last cell `bar` is npos and `substr` takes all that remains. "|a||b|" gives "a", ""
    // and "b".
    cells.emplace_back(trim(rest.substr(0, bar)));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  return cells;
}

// A row of cells of three or more "-" and ":" characters, with or without
// the outer bars. A lone "---" qualifies too.
bool isTableSeparator(std::string_view line) {
  const std::string_view trimmed = trim(line);
  // Without a leading bar the line must hold "---" somewhere; with one, a short cell such as ":-:"
  // is enough.
  if (!startsWith(trimmed, "|") && trimmed.find("---") == std::string_view::npos) return false;
  for (const std::string& cell : parseTableRow(trimmed)) {
    if (cell.size() < 3 || cell.find_first_not_of("-:") != std::string::npos) return false;
  }
  return true;
}

// The item of a numbered line: characters with a numeric value, a dot, one
// space, then the item as written. Nothing for any other line.
std::optional<std::string_view> parseOrdered(std::string_view trimmed) {
  // Only the first dot counts: "12. Tea" gives "Tea", but "1.5 kg" gives nothing because a "5"
  // follows the dot.
  const std::size_t dot = trimmed.find('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  if (!markdown_text::all_numeric(trimmed.substr(0, dot))) return std::nullopt;
  if (dot + 1 >= trimmed.size() || trimmed[dot + 1] != ' ') return std::nullopt;
  return trimmed.substr(dot + 2);
}

// Expects a trimmed line, so a bare "-" has already lost its space and is no item. Extra spaces
// stay: "-  a" gives " a".
std::optional<std::string_view> bulletItem(std::string_view trimmed) {
  if (startsWith(trimmed, "- ") || startsWith(trimmed, "* ") || startsWith(trimmed, "+ ")) return trimmed.substr(2);
  return std::nullopt;
}

// Always returns at least one line; text ending in a line feed gives an empty last line, which the
// parser treats as blank. The views point into the caller's text.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t feed = text.find('\n');
    lines.push_back(text.substr(0, feed));
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

std::string withoutCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops only a "\r" directly before "\n": of "\r\r\n" the first "\r" stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace

std::vector<MarkdownBlock> parseMarkdown(std::string_view input) {
  // Must outlive `lines`, `paragraph` and the other views below, which all point into it.
  const std::string text = withoutCrLf(input);
  const std::vector<std::string_view> lines = splitLines(text);
  std::vector<MarkdownBlock> blocks;
  std::vector<std::string_view> paragraph;
  const auto flush = [&] {
    if (paragraph.empty()) return;
    blocks.push_back(MarkdownBlock::paragraph(join(paragraph)));
    paragraph.clear();
  };

  std::size_t i = 0;
  while (i < lines.size()) {
    const std::string_view trimmed = trim(lines[i]);

    if (startsWith(trimmed, "```")) {
      flush();
      const std::string language(trim(trimmed.substr(3)));
      std::vector<std::string_view> body;
      // Collects raw lines up to the next one that starts with a fence, so blank lines and "#"
      // inside code open no blocks. Without a closing fence, the rest of the text is the body.
      ++i;
      while (i < lines.size() && !startsWith(trim(lines[i]), "```")) body.push_back(lines[i++]);
      if (i < lines.size()) ++i;  // the closing fence
      blocks.push_back(MarkdownBlock::code(language, join(body)));
      continue;
    }

    if (trimmed.empty()) {
      flush();
      ++i;
      continue;
    }

    // Exactly three marks: "----" becomes paragraph text, and "* * *" is a bullet item "* *".
    if (trimmed == "---" || trimmed == "***" || trimmed == "___") {
      flush();
      blocks.push_back(MarkdownBlock::divider());
      ++i;
      continue;
    }

    // `front()` is valid from here on because blank lines were handled above.
    if (trimmed.front() == '#') {
      if (std::optional<MarkdownBlock> heading = parseHeading(trimmed)) {
        flush();
        blocks.push_back(std::move(*heading));
        ++i;
        continue;
      }
    }

    if (trimmed.front() == '>') {
      flush();
      std::vector<std::string_view> quoted;
      // A bare ">" adds an empty line and keeps the quote going; a line without ">" ends it, even
      // directly below.
      for (; i < lines.size(); ++i) {
        const std::string_view line = trim(lines[i]);
        if (!startsWith(line, ">")) break;
        quoted.push_back(trim(line.substr(1)));
      }
      blocks.push_back(MarkdownBlock::quote(join(quoted)));
      continue;
    }

    // A line with a leading bar but no separator under it is paragraph text. The cell counts of
    // the two lines are not compared.
    if (trimmed.front() == '|' && i + 1 < lines.size() && isTableSeparator(lines[i + 1])) {
      flush();
      std::vector<std::string> header = parseTableRow(trimmed);
      std::vector<std::vector<std::string>> rows;
      for (i += 2; i < lines.size(); ++i) {
        const std::string_view line = trim(lines[i]);
        if (!startsWith(line, "|")) break;
        rows.push_back(parseTableRow(line));
      }
      blocks.push_back(MarkdownBlock::table(std::move(header), std::move(rows)));
      continue;
    }

    if (bulletItem(trimmed)) {
      flush();
      std::vector<std::string> items;
      // The first line is known to match, so the index advances. Different markers share one list,
      // indented items join it flat, and a blank line ends it.
      for (; i < lines.size(); ++i) {
        const std::optional<std::string_view> item = bulletItem(trim(lines[i]));
        if (!item) break;
        items.emplace_back(*item);
      }
      blocks.push_back(MarkdownBlock::bullet(std::move(items)));
      continue;
    }

    if (parseOrdered(trimmed)) {
      flush();
      std::vector<std::string> items;
      // The numbers are not compared: "3. a" followed by "1. b" is one list.
      for (; i < lines.size(); ++i) {
        const std::optional<std::string_view> item = parseOrdered(trim(lines[i]));
        if (!item) break;
        items.emplace_back(*item);
      }
      blocks.push_back(MarkdownBlock::ordered(std::move(items)));
      continue;
    }

    // Stored untrimmed, so a paragraph keeps the spaces around its lines.
    paragraph.push_back(lines[i]);
    ++i;
  }
  // A paragraph that runs to the end of the text has no later line to flush it.
  flush();
  return blocks;
}

}  // namespace quorvane::desktop
