#include "base/json.hpp"

namespace quorvane::json {

bool nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character never ends the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return true;
}

namespace {

/// The parser takes a NUL byte for the end of its input and would accept
/// whatever follows it unread, so text holding one is refused outright.
bool parseable(std::string_view text) {
  return text.find('\0') == std::string_view::npos && nesting_within(text);
}

}  // namespace

std::optional<Json> parse(std::string_view text) {
  if (!parseable(text)) return std::nullopt;
  Json v = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

std::optional<OrderedJson> parse_ordered(std::string_view text) {
  if (!parseable(text)) return std::nullopt;
  OrderedJson v = OrderedJson::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string dump(const OrderedJson& value) { return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }
std::string dump_pretty(const Json& value, int indent) { return value.dump(indent, ' ', false, Json::error_handler_t::replace); }
std::string dump_pretty(const OrderedJson& value, int indent) { return value.dump(indent, ' ', false, OrderedJson::error_handler_t::replace); }

}  // namespace quorvane::json
