/*
 * Finds where a request head ends and turns its bytes into method, path, query and headers.
 * HeadTerminatorScanner searches the growing buffer until it reports an offset; parse_head then
 * takes the bytes before it, splits them at CR LF, and reads the first line as the request line
 * and the rest as headers. The views used on the way point into the caller's buffer, but the
 * result owns copies.
 */
#include "lan/http_request_parser.hpp"

#include <limits>
#include <vector>

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace quorvane {

namespace {

std::string_view trim_spaces_and_tabs(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::string lower_name(std::string_view name) {
  bool ascii = true;
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (!ascii) return unicode::lowercase(name);
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

/// Optional "+" or "-", then one or more digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_signed_decimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate as a negative number so that INT64_MIN fits.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    // Rejects a digit before it can overflow: with value -922337203685477580, d = 8 gives exactly
    // INT64_MIN, but d = 9 makes the bound -922337203685477579 and fails.
    if (value < (kMin + d) / 10) return std::nullopt;
    value = value * 10 - d;
  }
  if (!negative) {
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

// Text without CR LF, even empty text, gives one line, so the result is never empty and parse_head
// may call front(). A lone LF does not split.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t crlf = text.find("\r\n", start);
    if (crlf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, crlf - start));
    start = crlf + 2;
  }
}

}  // namespace

std::optional<ParsedHead> parse_head(std::string_view head) {
  if (!utf8::is_valid(head)) return std::nullopt;
  std::vector<std::string_view> lines = split_lines(head);

  std::vector<std::string_view> tokens;
  std::string_view request_line = lines.front();
  std::size_t pos = 0;
  while (pos < request_line.size() && tokens.size() < 2) {
    std::size_t space = request_line.find(' ', pos);
    std::size_t end = space == std::string_view::npos ? request_line.size() : space;
    // Runs of spaces yield no empty tokens. Anything after the second token, such as the HTTP
    // version, is ignored.
    if (end > pos) tokens.push_back(request_line.substr(pos, end - pos));
    pos = end + 1;
  }
  if (tokens.size() < 2) return std::nullopt;

  ParsedHead out;
  out.method = std::string(tokens[0]);
  std::string_view target = tokens[1];
  std::size_t question = target.find('?');
  if (question == std::string_view::npos) {
    out.path = std::string(target);
  } else {
    out.path = std::string(target.substr(0, question));
    out.query = std::string(target.substr(question + 1));
  }

  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::size_t name_start = line.find_first_not_of(':');
    if (name_start == std::string_view::npos) continue;
    std::size_t colon = line.find(':', name_start);
    if (colon == std::string_view::npos || colon + 1 >= line.size()) continue;
    std::string_view name = trim_spaces_and_tabs(line.substr(name_start, colon - name_start));
    if (name.empty()) continue;
    std::string key = lower_name(name);
    std::string value(trim_spaces_and_tabs(line.substr(colon + 1)));
    if (key == "content-length") out.content_length = parse_signed_decimal(value).value_or(0);
    out.headers[std::move(key)] = std::move(value);
  }
  // Tested after the loop because only the last length counts: -5 followed by 7 passes with 7.
  if (out.content_length < 0) return std::nullopt;
  return out;
}

std::optional<std::size_t> HeadTerminatorScanner::find(std::string_view buffer) {
  // Steps back three bytes since the terminator may be split between reads: after 10 bytes ending
  // in CR LF CR, the search resumes at 7 and matches once LF arrives.
  std::size_t from = searched_ >= 3 ? searched_ - 3 : 0;
  std::size_t at = buffer.find("\r\n\r\n", from);
  // Advances on a match too, so a repeated call would not report the same offset; the caller must
  // keep it.
  searched_ = buffer.size();
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

}  // namespace quorvane
