// Inline Markdown runs as HTML for one read-only rich-text component. All
// text from the answer is escaped, so nothing an agent writes is ever read
// as markup; links become anchors only for http, https and mailto. Pure
// functions; share freely.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chat/markdown_inline.hpp"

namespace quorvane::desktop {

/// An sRGB colour, written as "#rrggbb".
struct MarkdownColour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

/// The look of the inline runs; the colours come from the design tokens.
struct MarkdownHtmlStyle {
  /// Background of a code span.
  MarkdownColour codeBackground;
  /// Text colour of a link (which is also underlined).
  MarkdownColour link;
  /// Size of the monospaced font of a code span, in whole logical pixels
  /// (the rich-text engine ignores fractional pixel sizes); at least 1.
  int codePixelSize = 13;
};

/// `text` with "&", "<", ">", '"' and "'" replaced by their entities. Every
/// other byte is copied as it is.
std::string escapeHtml(std::string_view text);

/// True when a link to `url` may become a clickable anchor, that is when the
/// link opener would open it: a well-formed URL whose scheme is http or
/// https (any letter case) with a host name or IPv6 literal and at most a
/// numeric port, or mailto with an address. A host name's labels hold
/// letters and digits of any script, "_" and "-" (not at a label's ends),
/// are at most 63 characters in their ASCII form and hold no character that
/// international domain names disallow (such as the Hangul fillers).
/// "http://", "https:/x" and "mailto:" are not.
bool isOpenableMarkdownUrl(std::string_view url);

/// The HTML of `runs`: one element with `white-space: pre-wrap`, so line
/// breaks and runs of spaces show as written. Code spans are monospaced on
/// the code background, strong runs bold, emphasised runs italic. A link run
/// becomes an underlined anchor in the link colour when its address is
/// openable, and its plain label otherwise. Every text and address is
/// escaped. Malformed UTF-8 is copied through; the caller's UTF-8 decoder
/// replaces it.
std::string markdownRunsToHtml(const std::vector<MarkdownRun>& runs, const MarkdownHtmlStyle& style);

/// `markdownRunsToHtml(parseMarkdownInline(text), style)`.
std::string markdownInlineHtml(std::string_view text, const MarkdownHtmlStyle& style);

}  // namespace quorvane::desktop
