#include "agents/cli_config_io.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "agents/jsonc_edit.hpp"
#include "base/files.hpp"
#include "base/json_reason.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

std::string position_text(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::size_t end = offset < text.size() ? offset : text.size();
  std::size_t column = 1;
  for (std::size_t i = line_start; i < end; ++i) {
    // Count code points: continuation bytes do not start a column.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

bool is_container(const OrderedJson& v) { return v.is_object() || v.is_array(); }

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

/// `text` with every number too large for a double (1e400) written as 1e308
/// of its sign, padded with blanks to its own length, so that every position
/// in the text stays where it was. The parser refuses such numbers, which
/// the agents themselves read (as an infinity). Strings are left alone.
std::string finite_numbers(std::string_view text) {
  std::string out(text);
  std::size_t i = 0;
  while (i < out.size()) {
    const char c = out[i];
    if (c == '"') {
      for (++i; i < out.size() && out[i] != '"'; ++i) {
        if (out[i] == '\\') ++i;
      }
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < out.size() && is_number_char(out[end])) ++end;
    const std::string token = out.substr(i, end - i);
    errno = 0;
    char* stop = nullptr;
    const double value = std::strtod(token.c_str(), &stop);
    const std::string finite = value < 0 ? "-1e308" : "1e308";
    if (stop == token.c_str() + token.size() && std::isinf(value) && token.size() >= finite.size()) {
      out.replace(i, finite.size(), finite);
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(i + finite.size()), out.begin() + static_cast<std::ptrdiff_t>(end), ' ');
    }
    i = end;
  }
  return out;
}

}  // namespace

std::string_view CLIConfigIO::strip_bom(std::string_view data) {
  if (data.size() > 2 && data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
  return data;
}

std::string CLIConfigIO::type_name(const OrderedJson& value) {
  switch (value.type()) {
    case OrderedJson::value_t::null: return "null";
    case OrderedJson::value_t::boolean: return "bool";
    case OrderedJson::value_t::number_integer:
    case OrderedJson::value_t::number_unsigned:
    case OrderedJson::value_t::number_float: return "number";
    case OrderedJson::value_t::string: return "string";
    case OrderedJson::value_t::array: return "array";
    case OrderedJson::value_t::object: return "object";
    default: return "unknown";
  }
}

std::string CLIConfigIO::type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "unknown";
  }
}

bool CLIConfigIO::is_blank(std::string_view text) {
  return unicode::trim(text, unicode::TrimSet::whitespace_and_newlines).empty();
}

std::string CLIConfigIO::describe_json_error(std::string_view raw) {
  const std::string finite = finite_numbers(raw);
  const std::string_view text = finite;
  // The parser would stop at a NUL byte as if the text ended there.
  if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return "syntax error at " + position_text(text, nul);
  }
  if (!json::nesting_within(text)) {
    return "arrays and objects nested more than " + std::to_string(json::kMaxNesting) + " deep";
  }
  json::FirstErrorSax sax;
  bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false);
  if (ok && !sax.failed) {
    std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && text[first] != '{' && text[first] != '[') {
      return "the top level must be an object or an array at " + position_text(text, first);
    }
    return {};
  }
  // The parser reports how many bytes it had read, the offending one included.
  std::size_t offset = sax.error_position > 0 ? sax.error_position - 1 : 0;
  if (offset >= text.size()) return "unexpected end of text at " + position_text(text, text.size());
  return "syntax error at " + position_text(text, offset);
}

std::optional<OrderedJson> CLIConfigIO::parse_strict(std::string_view text) {
  // The shared parse: nesting capped, a NUL byte refused.
  std::optional<OrderedJson> value = json::parse_ordered(finite_numbers(text));
  if (!value || !is_container(*value)) return std::nullopt;
  return value;
}

Result<OrderedJson> CLIConfigIO::read_json_object(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec) && !ec) return OrderedJson::object();
  Result<std::string> bytes = files::read(path);
  if (!bytes) return Result<OrderedJson>::error("read " + path.string() + " failed");
  std::string_view text = strip_bom(*bytes);
  if (!utf8::is_valid(text)) return Result<OrderedJson>::error("read " + path.string() + " failed");
  if (is_blank(text)) return OrderedJson::object();
  std::optional<OrderedJson> value = parse_strict(text);
  if (!value) {
    return Result<OrderedJson>::error(path.string() + " is not valid JSON: " + describe_json_error(text));
  }
  if (!value->is_object()) {
    return Result<OrderedJson>::error(path.string() + " root must be a JSON object (found " +
                                      type_name(*value) + ")");
  }
  return std::move(*value);
}

std::optional<OrderedJson> CLIConfigIO::parse_jsonc(std::string_view text, JsoncExtras* found) {
  // A NUL inside a comment would be blanked with the comment: look first.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return parse_strict(strip_jsonc(strip_bom(text), found));
}

namespace {

/// A JSON object file read for an edit; `comments`: comments and trailing
/// commas are allowed.
Result<CLIConfigIO::JsoncFile> read_object_file(const fs::path& path, bool comments) {
  using R = Result<CLIConfigIO::JsoncFile>;
  CLIConfigIO::JsoncFile file;
  std::error_code ec;
  if (!fs::exists(path, ec) && !ec) return file;
  Result<std::string> bytes = files::read(path);
  if (!bytes) return R::error("read " + path.string() + " failed");
  std::string_view text = CLIConfigIO::strip_bom(*bytes);
  if (!utf8::is_valid(text)) return R::error("read " + path.string() + " failed");
  file.byte_order_mark = text.size() != bytes->size();
  file.text = std::string(text);
  if (CLIConfigIO::is_blank(text)) return file;
  file.blank = false;
  if (text.find('\0') != std::string_view::npos) {
    return R::error(path.string() + " is not valid JSON: " + CLIConfigIO::describe_json_error(text));
  }
  std::string plain = comments ? CLIConfigIO::strip_jsonc(text, &file.extras) : std::string(text);
  std::optional<OrderedJson> value = CLIConfigIO::parse_strict(plain);
  if (!value) return R::error(path.string() + " is not valid JSON: " + CLIConfigIO::describe_json_error(plain));
  if (!value->is_object()) {
    return R::error(path.string() + " root must be a JSON object (found " + CLIConfigIO::type_name(*value) + ")");
  }
  file.object = std::move(*value);
  return file;
}

/// `value` with the keys of every object in ascending order.
OrderedJson sorted_keys(const OrderedJson& value) {
  if (value.is_array()) {
    OrderedJson out = OrderedJson::array();
    for (const OrderedJson& element : value) out.push_back(sorted_keys(element));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<OrderedJson::const_iterator> members;
  for (auto it = value.begin(); it != value.end(); ++it) members.push_back(it);
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
  OrderedJson out = OrderedJson::object();
  for (const auto& it : members) out[it.key()] = sorted_keys(it.value());
  return out;
}

/// `object` pretty-printed as `write_json_object` writes it.
Result<std::string> whole_json_text(const OrderedJson& object) {
  std::string text;
  try {
    text = sorted_keys(object).dump(2, ' ', false, OrderedJson::error_handler_t::strict);
  } catch (const std::exception& e) {
    // Only invalid UTF-8 in a text can fail here.
    return Result<std::string>::error(std::string("encode JSON failed: ") + e.what());
  }
  text.push_back('\n');
  return text;
}

}  // namespace

Result<CLIConfigIO::JsoncFile> CLIConfigIO::read_jsonc_object(const fs::path& path) {
  return read_object_file(path, true);
}

Result<CLIConfigIO::JsoncFile> CLIConfigIO::read_json_file(const fs::path& path) {
  return read_object_file(path, false);
}

bool CLIConfigIO::same_values(const OrderedJson& a, const OrderedJson& b) {
  // Unordered objects compare member by member, whatever their order.
  std::optional<Json> left = json::parse(json::dump(a));
  std::optional<Json> right = json::parse(json::dump(b));
  return left && right && *left == *right;
}

Result<std::string> CLIConfigIO::jsonc_object_text(const OrderedJson& object, const JsoncFile& read,
                                                   const fs::path& path, const std::string& subject,
                                                   const std::vector<std::string_view>& sources,
                                                   const jsonc_edit::Renames& renames) {
  if (read.blank && sources.empty()) return whole_json_text(object);
  // A blank file taking values over from others is built from an empty
  // object, so that those values keep their text.
  const std::string_view text = read.blank ? std::string_view("{}\n") : std::string_view(read.text);
  jsonc_edit::Outcome outcome = jsonc_edit::edit_document(text, object, sources, renames);
  if (!outcome.ok) return Result<std::string>::error(jsonc_edit::refusal_message(path.string(), subject, outcome));
  std::optional<OrderedJson> reread = parse_jsonc(outcome.text);
  if (!reread || !same_values(*reread, object)) {
    return Result<std::string>::error(path.string() +
                                      " could not be edited in place; make this change in the file by hand");
  }
  return (read.byte_order_mark ? std::string("\xEF\xBB\xBF") : std::string()) + outcome.text;
}

std::string CLIConfigIO::original_bytes(const JsoncFile& read) {
  return (read.byte_order_mark ? std::string("\xEF\xBB\xBF") : std::string()) + read.text;
}

Status CLIConfigIO::write_jsonc_object(const OrderedJson& object, const JsoncFile& read, const fs::path& path,
                                       const std::string& subject, const jsonc_edit::Renames& renames) {
  Result<std::string> text = jsonc_object_text(object, read, path, subject, {}, renames);
  if (!text) return Status::error(text.error());
  return write_text(path, *text);
}

namespace {

/// `path` with the links it names followed to the file a write replaces.
fs::path final_target(const fs::path& path) {
  fs::path current = path;
  for (int depth = 0; depth < 40; ++depth) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(current, ec))) break;
    const fs::path target = fs::read_symlink(current, ec);
    if (ec) break;
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return current;
}

/// One replacement of the file at `path` by `text`, missing parent folders
/// created; the error in the words `write_text` documents. `stays` is set to
/// whether a failed write left `text` at the name (see
/// `files::WriteOptions::new_file_stays`).
Status write_once(const fs::path& path, std::string_view text, bool undo_unsynced, bool& stays) {
  std::error_code ec;
  if (!path.parent_path().empty()) fs::create_directories(path.parent_path(), ec);  // the write reports a failure
  files::WriteOptions options;
  options.undo_unsynced = undo_unsynced;
  options.new_file_stays = &stays;
  Status s = files::write_atomically(path, text, options);
  if (s) return s;
  const std::string& reason = s.message();
  if (reason.rfind("cannot replace ", 0) == 0) return Status::error("replace " + path.string() + " failed: " + reason);
  return Status::error("write " + path.string() + " failed: " + reason);
}

/// Gives the file at `path`, which holds a change, its bytes from before it
/// back (`before`; none: there was no file, so it goes), tried again when
/// that fails as every put-back is (`files::retry_put_back`). Bytes put back
/// stay even when the folder cannot be synced: they are truer than the
/// change. Empty when done, else why the last try failed.
std::string put_back(const fs::path& path, const std::optional<std::string>& before) {
  std::string reason;
  const bool done = files::retry_put_back([&] {
    if (before) {
      bool stays = false;
      Status back = write_once(path, *before, /*undo_unsynced=*/false, stays);
      if (back || stays) return true;
      reason = back.message();
      return false;
    }
    const fs::path target = final_target(path);
    std::error_code ec;
    if (!fs::remove(target, ec) && ec) {
      reason = "remove " + target.string() + " failed: " + ec.message();
      return false;
    }
    (void)files::sync_directory(target.parent_path().empty() ? fs::path(".") : target.parent_path());
    return true;
  });
  return done ? std::string() : reason;
}

/// `write_text` with the file's bytes from before the change given
/// (`before`; none: there was no file) or, when `before_known` is false,
/// read here first.
Status write_text_putting_back(const fs::path& path, std::string_view text, bool before_known,
                               std::optional<std::string> before) {
  bool unreadable = false;
  if (!before_known) {
    std::error_code ec;
    if (fs::exists(path, ec)) {
      before = files::read_if_exists(path);
      unreadable = !before;
    } else if (ec) {
      unreadable = true;
    }
  }
  bool stays = false;
  Status s = write_once(path, text, /*undo_unsynced=*/true, stays);
  if (s || !stays) return s;
  // The folder could not be synced after the new file took the name, and
  // the old one could not be put back: the change holds the name, so the
  // old bytes are written back.
  std::string message = s.message();
  if (const std::size_t note = message.rfind("; the new ");
      note != std::string::npos && message.find(" stays in place (", note) != std::string::npos) {
    message.erase(note);
  }
  const std::string reason = unreadable ? "its old bytes could not be read" : put_back(path, before);
  if (reason.empty()) return Status::error(message);
  return Status::error(message + "; " + path.string() + " keeps the change, it could not be put back (" + reason +
                       ")");
}

}  // namespace

Status CLIConfigIO::write_together(const std::vector<FileChange>& changes) {
  for (std::size_t i = 0; i < changes.size(); ++i) {
    Status s = write_text_putting_back(changes[i].path, changes[i].text, true, changes[i].before);
    if (s) continue;
    std::string message = s.message();
    for (std::size_t j = 0; j < i; ++j) {
      if (std::string reason = put_back(changes[j].path, changes[j].before); !reason.empty()) {
        message += "; " + changes[j].path.string() + " keeps the change, it could not be put back (" + reason + ")";
      }
    }
    return Status::error(message);
  }
  return Status::ok();
}

Status CLIConfigIO::write_text(const fs::path& path, std::string_view text) {
  return write_text_putting_back(path, text, false, std::nullopt);
}

Status CLIConfigIO::write_json_object(const OrderedJson& object, const fs::path& path) {
  Result<std::string> text = whole_json_text(object);
  if (!text) return Status::error(text.error());
  return write_text(path, *text);
}

std::optional<std::string> CLIConfigIO::read_text(const fs::path& path) {
  std::optional<std::string> bytes = files::read_if_exists(path);
  if (!bytes) return std::nullopt;
  std::string_view text = strip_bom(*bytes);
  if (!utf8::is_valid(text)) return std::nullopt;
  return std::string(text);
}

std::string CLIConfigIO::fingerprint(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "-";
  std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL +
                    static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return std::to_string(ns) + ":" + std::to_string(static_cast<std::int64_t>(st.st_size));
}

std::string CLIConfigIO::strip_jsonc(std::string_view text, JsoncExtras* found) {
  JsoncExtras extras;
  // Pass 1: comments become blanks (one per character; line breaks kept).
  std::string out;
  out.reserve(text.size());
  auto blank_out = [&](std::string_view part) {
    for (char ch : part) {
      auto c = static_cast<unsigned char>(ch);
      if (ch == '\n' || ch == '\r') {
        out += ch;
      } else if ((c & 0xC0) != 0x80) {
        out += ' ';
      }
    }
  };
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != '"' && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, text.size());
      out.append(text.substr(i, j - i));
      i = j;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      std::size_t end = text.find('\n', i);
      if (end == std::string_view::npos) end = text.size();
      blank_out(text.substr(i, end - i));
      extras.comments = true;
      i = end;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      std::size_t close = text.find("*/", i + 2);
      if (close == std::string_view::npos) {
        out.append(text.substr(i));  // unclosed: the parser reports it
        break;
      }
      blank_out(text.substr(i, close + 2 - i));
      extras.comments = true;
      i = close + 2;
    } else {
      out += c;
      ++i;
    }
  }
  // Pass 2: a comma that follows a value and is followed only by white
  // space before a closing bracket. Other stray commas ("{,}", "[1,,]") are
  // errors and stay for the parser to report.
  constexpr std::size_t kNone = std::string::npos;
  std::size_t pending_comma = kNone;  // index of a comma that may be trailing
  char previous = 0;
  for (std::size_t k = 0; k < out.size(); ++k) {
    char c = out[k];
    if (c == '"') {
      pending_comma = kNone;
      previous = c;
      ++k;
      while (k < out.size() && out[k] != '"' && out[k] != '\n') k += out[k] == '\\' ? 2 : 1;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if ((c == '}' || c == ']') && pending_comma != kNone) {
      out[pending_comma] = ' ';
      extras.trailing_commas = true;
    }
    const bool after_value = previous != 0 && previous != '{' && previous != '[' && previous != ',' && previous != ':';
    pending_comma = c == ',' && after_value ? k : kNone;
    previous = c;
  }
  if (found != nullptr) *found = extras;
  return out;
}

void CLIConfigIO::set_member(OrderedJson& object, const std::string& key, OrderedJson value) {
  object[key] = std::move(value);
}

}  // namespace quorvane
