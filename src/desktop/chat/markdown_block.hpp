// The block structure of an agent's answer: a line-based Markdown parser that
// cuts a message into a flat list of blocks (headings, paragraphs, bullet and
// ordered lists, quotes, fenced code, tables and dividers). There is no
// nesting, no indented code, no setext heading, no HTML and no escaping; the
// text inside a block is formatted later, one block at a time, by the inline
// formatter. Pure functions of the text; share freely.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::desktop {

enum class MarkdownBlockKind {
  heading,
  paragraph,
  bullet,
  ordered,
  quote,
  code,
  table,
  divider,
  /// Never produced by the parser; a view draws nothing for it.
  empty,
};

/// One block. Which fields carry meaning depends on `kind`; the others stay
/// empty (or 0).
struct MarkdownBlock {
  MarkdownBlockKind kind = MarkdownBlockKind::empty;
  /// heading: 1 to 6.
  int level = 0;
  /// heading: its text; paragraph and quote: the lines joined by "\n";
  /// code: the body lines, as written, joined by "\n".
  std::string text;
  /// code: the word after the opening fence, empty when none.
  std::string language;
  /// bullet and ordered: the item texts (the source numbers are not kept).
  std::vector<std::string> items;
  /// table: the header cells and the body rows. Rows may hold more or fewer
  /// cells than the header; nothing aligns them.
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;

  static MarkdownBlock heading(int level, std::string text);
  static MarkdownBlock paragraph(std::string text);
  static MarkdownBlock bullet(std::vector<std::string> items);
  static MarkdownBlock ordered(std::vector<std::string> items);
  static MarkdownBlock quote(std::string text);
  static MarkdownBlock code(std::string language, std::string body);
  static MarkdownBlock table(std::vector<std::string> header, std::vector<std::vector<std::string>> rows);
  static MarkdownBlock divider();

  friend bool operator==(const MarkdownBlock&, const MarkdownBlock&) = default;
};

/// Cuts `text` into blocks, in text order. Never fails: every input gives a
/// list, empty for an empty or blank text. "\r\n" counts as one line break;
/// a lone "\r" is ordinary text. Whitespace around a line means spaces, tabs
/// and the other Unicode space separators. Malformed UTF-8 is kept as it is
/// (it is never whitespace and never a number).
std::vector<MarkdownBlock> parseMarkdown(std::string_view text);

}  // namespace quorvane::desktop
