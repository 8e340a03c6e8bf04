#include "chat/markdown_html.hpp"

#include <cstdio>
#include <optional>

#include "chat/markdown_url.hpp"

namespace quorvane {

namespace {

void appendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c; break;
    }
  }
}

std::string cssColour(MarkdownColour colour) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
  return buffer;
}

std::string cssPixels(int size) { return std::to_string(size < 1 ? 1 : size) + "px"; }

}  // namespace

std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text);
  return out;
}

bool isOpenableMarkdownUrl(std::string_view url) {
  const std::optional<std::string> scheme = markdownUrlScheme(url);
  return scheme && (*scheme == "http" || *scheme == "https" || *scheme == "mailto");
}

std::string markdownRunsToHtml(const std::vector<MarkdownRun>& runs, const MarkdownHtmlStyle& style) {
  const std::string codeOpen = "<span style=\"font-family: monospace; font-size: " + cssPixels(style.codePixelSize) +
                               "; background-color: " + cssColour(style.codeBackground) + ";\">";
  const std::string linkStyle = "<span style=\"color: " + cssColour(style.link) + "; text-decoration: underline;\">";

  std::string out = "<span style=\"white-space: pre-wrap;\">";
  for (const MarkdownRun& run : runs) {
    switch (run.kind) {
      case MarkdownRunKind::text:
        appendEscaped(out, run.text);
        break;
      case MarkdownRunKind::code:
        out += codeOpen;
        appendEscaped(out, run.text);
        out += "</span>";
        break;
      case MarkdownRunKind::strong:
        out += "<b>";
        appendEscaped(out, run.text);
        out += "</b>";
        break;
      case MarkdownRunKind::emphasis:
        out += "<i>";
        appendEscaped(out, run.text);
        out += "</i>";
        break;
      case MarkdownRunKind::link:
        if (!isOpenableMarkdownUrl(run.url)) {
          appendEscaped(out, run.text);
          break;
        }
        out += "<a href=\"";
        appendEscaped(out, run.url);
        out += "\">";
        out += linkStyle;
        appendEscaped(out, run.text);
        out += "</span></a>";
        break;
    }
  }
  out += "</span>";
  return out;
}

std::string markdownInlineHtml(std::string_view text, const MarkdownHtmlStyle& style) {
  return markdownRunsToHtml(parseMarkdownInline(text), style);
}

}  // namespace quorvane
