// Inline formatting inside one Markdown block: code spans, strong and
// emphasised runs, links and bare web addresses, found in one left-to-right
// pass. Nothing nests: the content of a run is shown as written, markers
// included. There are no images, strike-through, HTML or backslash escapes.
// Pure functions; share freely.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::desktop {

enum class MarkdownRunKind { text, code, strong, emphasis, link };

/// One stretch of formatted text. Adjacent plain stretches are merged into
/// one `text` run.
struct MarkdownRun {
  MarkdownRunKind kind = MarkdownRunKind::text;
  std::string text;
  /// link only: the address, as written; it is a well-formed URL reference
  /// (`markdownUrlScheme` has a value for it), of any scheme.
  std::string url;

  friend bool operator==(const MarkdownRun&, const MarkdownRun&) = default;
};

/// The runs of `text`, in order; empty for an empty text. At each position
/// the first rule that applies wins:
///  1. "`" with a later "`": a code span (possibly empty).
///  2. "**" with a later "**": a strong run (may span lines, may be empty).
///  3. "*" or "_" whose next occurrence of the same character closes a
///     non-empty stretch without a line feed: an emphasised run.
///  4. "[label](address)": a link; "]" and line breaks may sit in the label,
///     the address ends at the first ")".
///  5. "http://" or "https://": a bare address up to the first space, line
///     feed, ")", "，" or "。".
/// A link whose address is no well-formed URL shows its label as plain text.
/// Time and memory are linear in the size of `text`, whatever it holds.
std::vector<MarkdownRun> parseMarkdownInline(std::string_view text);

/// Receives runs one at a time, in order, from `forEachMarkdownRun`.
class MarkdownRunSink {
 public:
  virtual ~MarkdownRunSink() = default;
  /// One run; `url` is empty except for links. The views are valid only
  /// during the call.
  virtual void run(MarkdownRunKind kind, std::string_view text, std::string_view url) = 0;
};

/// The runs `parseMarkdownInline` would return, handed to `sink` as they are
/// found, without building a list.
void forEachMarkdownRun(std::string_view text, MarkdownRunSink& sink);

}  // namespace quorvane::desktop
