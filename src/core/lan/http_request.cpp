/*
 * Decodes the query string and looks up headers on an already parsed request. query_items cuts the
 * raw query at "&" and "=" first and passes the parts to percent_decode afterwards, so an escaped
 * "%26" or "%3D" ends up inside a key or value instead of splitting it. Nothing is cached: a
 * repeated query_items call decodes again.
 */
#include "lan/http_request.hpp"

#include "base/utf8.hpp"

namespace quorvane {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // Both digits must be present: "%4" fails here, while in "%41" i + 2 is 2, below the size 3.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]);
    int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // Checked on the whole result because one character may span several escapes: "%C3%A9" passes,
  // "%C3" alone does not.
  if (!utf8::is_valid(out)) return std::nullopt;
  return out;
}

std::map<std::string, std::string> HTTPRequest::query_items() const {
  std::map<std::string, std::string> items;
  if (!query || query->empty()) return items;
  std::string_view q = *query;
  std::size_t start = 0;
  while (start <= q.size()) {
    std::size_t amp = q.find('&', start);
    std::string_view piece = q.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    start = amp == std::string_view::npos ? q.size() + 1 : amp + 1;
    if (piece.empty()) continue;
    // "==a=b" is read as key "a" with value "b".
    std::size_t first = piece.find_first_not_of('=');
    if (first == std::string_view::npos) continue;  // only "=" signs
    piece.remove_prefix(first);
    std::size_t eq = piece.find('=');
    std::string_view key_part = piece.substr(0, eq);
    std::optional<std::string_view> value_part;
    if (eq != std::string_view::npos && eq + 1 < piece.size()) value_part = piece.substr(eq + 1);
    std::optional<std::string> key = percent_decode(key_part);
    if (!key) continue;
    std::string value;
    if (value_part) {
      if (auto decoded = percent_decode(*value_part)) value = std::move(*decoded);
    }
    items[*key] = std::move(value);
  }
  return items;
}

std::optional<std::string> HTTPRequest::header(std::string_view name) const {
  auto it = headers.find(std::string(name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

}  // namespace quorvane
