#include "base/json_reason.hpp"

#include <string>

#include "base/utf8.hpp"

namespace quorvane::json {

namespace {

/// The parser's message without its "[json.exception.parse_error.101] "
/// tag, as valid UTF-8 of at most kMaxReasonBytes.
std::string readable_reason(std::string message) {
  if (message.rfind("[json.exception.", 0) == 0) {
    const std::size_t end = message.find("] ");
    if (end != std::string::npos) message.erase(0, end + 2);
  }
  message = utf8::lossy(message);
  const std::string ellipsis = "\u2026";
  if (message.size() > kMaxReasonBytes) {
    const std::string_view head = std::string_view(message).substr(0, kMaxReasonBytes - ellipsis.size());
    message.resize(utf8::complete_prefix_length(head));
    message += ellipsis;
  }
  return message;
}

}  // namespace

Result<Json> parse_with_reason(std::string_view text) {
  // The parser takes a NUL byte for the end of its input; `parse` refuses
  // such text, and so does this.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return Result<Json>::error("NUL byte at offset " + std::to_string(nul));
  }
  if (!nesting_within(text)) {
    return Result<Json>::error("nesting deeper than " + std::to_string(kMaxNesting) + " levels");
  }
  if (std::optional<Json> parsed = parse(text)) return std::move(*parsed);
  FirstErrorSax sax;
  Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, /*strict=*/true);
  return Result<Json>::error(readable_reason(sax.message.empty() ? std::string("not valid JSON") : sax.message));
}

}  // namespace quorvane::json
