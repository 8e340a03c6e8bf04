#include "chat/markdown_html.hpp"

#include <optional>

#include <arpa/inet.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include "chat/markdown_text.hpp"
#include "chat/markdown_url.hpp"

namespace quorvane::desktop {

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

namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the international form of `host` is a name a browser can look
// up: no label longer than 63 characters once written in ASCII ("xn--"
// labels included), no character the international domain name mapping
// disallows (the Hangul fillers, for one), no empty label, no broken "xn--"
// label. The URL reader that opens links refuses such hosts, so a link to
// one is not drawn as clickable either.
bool idnaAccepts(std::string_view host) {
  // An immutable converter; ICU lets any thread use it.
  static UIDNA* const converter = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* created = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? created : nullptr;
  }();
  if (converter == nullptr) return false;
  UErrorCode status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  char ascii[512];
  uidna_nameToASCII_UTF8(converter, host.data(), static_cast<int32_t>(host.size()), ascii,
                         static_cast<int32_t>(sizeof ascii), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) return false;  // far beyond any name's length
  if (U_FAILURE(status)) return false;
  constexpr std::uint32_t kRefused = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DISALLOWED |
                                UIDNA_ERROR_PUNYCODE | UIDNA_ERROR_INVALID_ACE_LABEL;
  return (info.errors & kRefused) == 0;
}

// A host name: labels of letters and digits (any script), "_" and "-",
// neither beginning nor ending with "-", joined by single dots, an optional
// dot at the end, and a name the international mapping accepts. "_" is not
// in the letters-digits-hyphen rule of DNS names, but real hosts carry it
// and browsers and the strict URL reader that opens links take it.
bool isHostName(std::string_view host) {
  if (host.empty() || host.front() == '.') return false;
  char previous = 0;
  for (std::size_t pos = 0; pos < host.size();) {
    const char c = host[pos];
    if (static_cast<unsigned char>(c) >= 0x80) {
      char32_t cp = 0;
      const std::size_t length = markdown_text::decode(host, pos, cp);
      if (length == 0 || !u_isalnum(static_cast<UChar32>(cp))) return false;
      pos += length;
      previous = 'a';
      continue;
    }
    const bool labelCharacter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isAsciiDigit(c) || c == '_';
    if (!labelCharacter && c != '-' && c != '.') return false;
    if (c == '.' && (previous == '.' || previous == '-')) return false;
    if (c == '-' && (previous == 0 || previous == '.')) return false;
    previous = c;
    ++pos;
  }
  if (previous == '-') return false;
  return idnaAccepts(host);
}

// "[" IPv6 "]", in any of the address's written forms.
bool isIpLiteral(std::string_view host) {
  if (host.size() < 4 || host.size() > 64 || host.front() != '[' || host.back() != ']') return false;
  const std::string address(host.substr(1, host.size() - 2));
  in6_addr parsed{};
  return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

// The authority after "http:" or "https:": "//", optional user info and
// "@", a host, an optional ":" and port (at most 65535).
bool hasWebHost(std::string_view rest) {
  if (rest.substr(0, 2) != "//") return false;
  std::string_view authority = rest.substr(2);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.find('@'); at != std::string_view::npos) {
    // User info: no second "@" and no brackets, which only a host may hold.
    if (authority.substr(0, at).find_first_of("[]") != std::string_view::npos) return false;
    authority.remove_prefix(at + 1);
    if (authority.find('@') != std::string_view::npos) return false;
  }
  std::string_view host = authority;
  std::string_view port;
  const std::size_t close = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (port.size() > 5) return false;
  unsigned number = 0;
  for (char c : port) {
    if (!isAsciiDigit(c)) return false;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  if (number > 65535 || host.empty()) return false;
  return host.front() == '[' ? isIpLiteral(host) : isHostName(host);
}

}  // namespace

bool isOpenableMarkdownUrl(std::string_view url) {
  const std::optional<std::string> scheme = markdownUrlScheme(url);
  if (!scheme || scheme->empty()) return false;
  const std::string_view rest = url.substr(scheme->size() + 1);
  if (*scheme == "http" || *scheme == "https") return hasWebHost(rest);
  // An address, not a path or an authority ("mailto://...").
  if (*scheme == "mailto") return !rest.empty() && rest.front() != '?' && rest.front() != '#' && rest.front() != '/';
  return false;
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

}  // namespace quorvane::desktop
