#include "chat/markdown_html.hpp"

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
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "#";
  for (std::uint8_t part : {colour.red, colour.green, colour.blue}) {
    out += kHex[part >> 4];
    out += kHex[part & 0x0F];
  }
  return out;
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

namespace {

// Writes runs as HTML into one string, opened and closed by the
// white-space element.
class HtmlWriter final : public MarkdownRunSink {
 public:
  HtmlWriter(const MarkdownHtmlStyle& style, std::size_t expectedSize) : style_(style) {
    out_.reserve(expectedSize + expectedSize / 4 + 64);
    out_ += "<span style=\"white-space: pre-wrap;\">";
  }

  void run(MarkdownRunKind kind, std::string_view text, std::string_view url) override {
    switch (kind) {
      case MarkdownRunKind::text:
        appendEscaped(out_, text);
        break;
      case MarkdownRunKind::code:
        if (codeOpen_.empty()) {
          codeOpen_ = "<span style=\"font-family: monospace; font-size: " + cssPixels(style_.codePixelSize) +
                      "; background-color: " + cssColour(style_.codeBackground) + ";\">";
        }
        out_ += codeOpen_;
        appendEscaped(out_, text);
        out_ += "</span>";
        break;
      case MarkdownRunKind::strong:
        out_ += "<b>";
        appendEscaped(out_, text);
        out_ += "</b>";
        break;
      case MarkdownRunKind::emphasis:
        out_ += "<i>";
        appendEscaped(out_, text);
        out_ += "</i>";
        break;
      case MarkdownRunKind::link:
        if (!isOpenableMarkdownUrl(url)) {
          appendEscaped(out_, text);
          break;
        }
        out_ += "<a href=\"";
        appendEscaped(out_, url);
        out_ += "\">";
        if (linkOpen_.empty()) {
          linkOpen_ = "<span style=\"color: " + cssColour(style_.link) + "; text-decoration: underline;\">";
        }
        out_ += linkOpen_;
        appendEscaped(out_, text);
        out_ += "</span></a>";
        break;
    }
  }

  std::string finish() {
    out_ += "</span>";
    return std::move(out_);
  }

 private:
  const MarkdownHtmlStyle& style_;
  std::string codeOpen_;  // built on first use
  std::string linkOpen_;  // built on first use
  std::string out_;
};

}  // namespace

std::string markdownRunsToHtml(const std::vector<MarkdownRun>& runs, const MarkdownHtmlStyle& style) {
  std::size_t size = 0;
  for (const MarkdownRun& run : runs) size += run.text.size() + run.url.size();
  HtmlWriter writer(style, size);
  for (const MarkdownRun& run : runs) writer.run(run.kind, run.text, run.url);
  return writer.finish();
}

std::string markdownInlineHtml(std::string_view text, const MarkdownHtmlStyle& style) {
  HtmlWriter writer(style, text.size());
  forEachMarkdownRun(text, writer);
  return writer.finish();
}

}  // namespace quorvane
