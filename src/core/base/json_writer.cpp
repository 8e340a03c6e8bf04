/*
 * Serialises JSON by recursion: objects and arrays are walked here, while scalars other than
 * strings go to `dump`. Strings and keys pass through `append_quoted`, which copies stretches of
 * plain bytes whole. `ObjectWriter` builds on the same routine; its members go through `key()`,
 * which places the commas, so one value must follow each key before the next begins.
 */
#include "base/json_writer.hpp"

#include "base/utf8.hpp"

namespace quorvane::json {

namespace {

/// The escape of an ASCII byte, or empty when it stands for itself.
std::string_view escape_of(unsigned char c, char (&buffer)[8]) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      break;
  }
  // JSON demands escapes only up to 0x1F, besides the quote and backslash, so 0x7F and higher
  // bytes stand for themselves.
  if (c > 0x1F) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  buffer[0] = '\\';
  buffer[1] = 'u';
  buffer[2] = '0';
  buffer[3] = '0';
  buffer[4] = kHex[c >> 4];
  buffer[5] = kHex[c & 0xF];
  return std::string_view(buffer, 6);
}

// Members come out in the container's own iteration order, so the one template serves both `Json`
// and `OrderedJson`. Recursion goes as deep as the value is nested.
template <typename J>
void append_value(std::string& out, const J& value) {
  switch (value.type()) {
    case nlohmann::detail::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        append_quoted(out, it.key());
        out.push_back(':');
        append_value(out, it.value());
      }
      out.push_back('}');
      return;
    }
    case nlohmann::detail::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        append_value(out, element);
      }
      out.push_back(']');
      return;
    }
    case nlohmann::detail::value_t::string:
      // Taking a reference avoids copying a long string just to escape it.
      append_quoted(out, value.template get_ref<const std::string&>());
      return;
    default:
      out += dump(value);
      return;
  }
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  if (!utf8::is_valid(text)) {
    // The general encoder decides how invalid bytes are replaced.
    out += dump(Json(std::string(text)));
    return;
  }
  // Room for the text and a few escapes at once: growing step by step would
  // copy a long text several times over.
  out.reserve(out.size() + text.size() + text.size() / 16 + 2);
  out.push_back('"');
  char buffer[8];
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Bytes of multi-byte UTF-8 characters are all 0x80 or above, so they stay in the run and are
    // never split.
    if (c > 0x1F && c != '"' && c != '\\') continue;
    // For a"b the quote at index 1 flushes "a", then its escape is added and `run` becomes 2; the
    // append after the loop copies "b".
    out.append(text.data() + run, i - run);
    out.append(escape_of(c, buffer));
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void append_compact(std::string& out, const Json& value) { append_value(out, value); }
void append_compact(std::string& out, const OrderedJson& value) { append_value(out, value); }

std::string dump_compact(const Json& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

std::string dump_compact(const OrderedJson& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

void ObjectWriter::key(std::string_view key) {
  if (!first_) out_.push_back(',');
  first_ = false;
  append_quoted(out_, key);
  out_.push_back(':');
}

void ObjectWriter::string(std::string_view key, std::string_view value) {
  this->key(key);
  append_quoted(out_, value);
}

void ObjectWriter::optional_string(std::string_view key, const std::optional<std::string>& value) {
  // An absent value returns without reaching `key()`, so `first_` is unchanged and no stray comma
  // appears.
  if (value) string(key, *value);
}

void ObjectWriter::string_or_null(std::string_view key, const std::optional<std::string>& value) {
  if (value) {
    string(key, *value);
  } else {
    this->key(key);
    out_.append("null");
  }
}

void ObjectWriter::number(std::string_view key, double value) {
  this->key(key);
  // The general encoder's form of numbers (shortest text, "1.0" for whole ones).
  out_ += dump(Json(value));
}

void ObjectWriter::integer(std::string_view key, std::int64_t value) {
  this->key(key);
  out_ += std::to_string(value);
}

void ObjectWriter::boolean(std::string_view key, bool value) {
  this->key(key);
  out_.append(value ? "true" : "false");
}

void ObjectWriter::raw(std::string_view key, std::string_view json_text) {
  this->key(key);
  // The text goes in unchecked and unescaped, so it must be exactly one complete JSON value.
  out_.append(json_text);
}

}  // namespace quorvane::json
