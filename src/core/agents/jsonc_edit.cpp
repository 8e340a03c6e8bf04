#include "agents/jsonc_edit.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace quorvane::jsonc_edit {

namespace {

enum class Kind { open_object, close_object, open_array, close_array, colon, comma, string, literal, comment };

struct Token {
  Kind kind;
  std::size_t begin;
  std::size_t end;
};

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::optional<std::vector<Token>> tokenize(std::string_view t) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (is_space(c)) {
      ++i;
      continue;
    }
    Kind single = Kind::literal;
    switch (c) {
      case '{': single = Kind::open_object; break;
      case '}': single = Kind::close_object; break;
      case '[': single = Kind::open_array; break;
      case ']': single = Kind::close_array; break;
      case ':': single = Kind::colon; break;
      case ',': single = Kind::comma; break;
      default: break;
    }
    if (single != Kind::literal) {
      tokens.push_back({single, i, i + 1});
      ++i;
    } else if (c == '"') {
      std::size_t j = i + 1;
      while (j < t.size() && t[j] != '"') j += t[j] == '\\' ? 2 : 1;
      if (j >= t.size()) return std::nullopt;
      tokens.push_back({Kind::string, i, j + 1});
      i = j + 1;
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
      std::size_t end = t.find('\n', i);
      if (end == std::string_view::npos) end = t.size();
      if (end > i && t[end - 1] == '\r') --end;
      tokens.push_back({Kind::comment, i, end});
      i = end;
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      std::size_t close = t.find("*/", i + 2);
      if (close == std::string_view::npos) return std::nullopt;
      tokens.push_back({Kind::comment, i, close + 2});
      i = close + 2;
    } else {
      std::size_t j = i;
      while (j < t.size() && !is_space(t[j]) && std::string_view("{}[]:,\"/").find(t[j]) == std::string_view::npos) ++j;
      if (j == i) return std::nullopt;
      tokens.push_back({Kind::literal, i, j});
      i = j;
    }
  }
  return tokens;
}

struct Member {
  std::string key;
  std::size_t key_token;
  std::size_t first;  ///< first token of the value
  std::size_t last;   ///< last token of the value
};

struct Object {
  std::size_t open = 0;
  std::size_t close = 0;
  std::vector<Member> members;
};

/// A JSON text with comments, split into tokens, and the operations the
/// edits need on it.
class Document {
 public:
  explicit Document(std::string_view text) : text_(text) {}

  bool load() {
    auto tokens = tokenize(text_);
    if (!tokens) return false;
    tokens_ = std::move(*tokens);
    std::size_t first = next_significant(0);
    if (first == kNone || tokens_[first].kind != Kind::open_object) return false;
    auto top = read_object(first);
    if (!top) return false;
    top_ = std::move(*top);
    return true;
  }

  const Object& top() const { return top_; }
  const Token& token(std::size_t i) const { return tokens_[i]; }

  std::size_t next_significant(std::size_t i) const {
    while (i < tokens_.size() && tokens_[i].kind == Kind::comment) ++i;
    return i < tokens_.size() ? i : kNone;
  }
  std::size_t previous_significant(std::size_t i) const {
    while (i > 0) {
      --i;
      if (tokens_[i].kind != Kind::comment) return i;
    }
    return kNone;
  }

  bool comment_between(std::size_t first, std::size_t last) const {
    for (std::size_t i = first; i <= last && i < tokens_.size(); ++i) {
      if (tokens_[i].kind == Kind::comment) return true;
    }
    return false;
  }

  std::optional<Object> read_object(std::size_t open) const {
    Object object{open, kNone, {}};
    std::size_t i = next_significant(open + 1);
    while (i != kNone) {
      if (tokens_[i].kind == Kind::close_object) {
        object.close = i;
        return object;
      }
      if (tokens_[i].kind != Kind::string) return std::nullopt;
      std::optional<std::string> key = decode_key(i);
      std::size_t colon = next_significant(i + 1);
      if (!key || colon == kNone || tokens_[colon].kind != Kind::colon) return std::nullopt;
      std::size_t first = next_significant(colon + 1);
      if (first == kNone) return std::nullopt;
      std::size_t last = value_last(first);
      if (last == kNone) return std::nullopt;
      object.members.push_back({std::move(*key), i, first, last});
      i = next_significant(last + 1);
      if (i != kNone && tokens_[i].kind == Kind::comma) i = next_significant(i + 1);
    }
    return std::nullopt;
  }

  /// The last token of the value that starts at token `first`.
  std::size_t value_last(std::size_t first) const {
    Kind kind = tokens_[first].kind;
    if (kind != Kind::open_object && kind != Kind::open_array) {
      return kind == Kind::string || kind == Kind::literal ? first : kNone;
    }
    std::size_t depth = 0;
    for (std::size_t i = first; i < tokens_.size(); ++i) {
      Kind k = tokens_[i].kind;
      if (k == Kind::open_object || k == Kind::open_array) ++depth;
      if (k == Kind::close_object || k == Kind::close_array) {
        if (--depth == 0) return i;
      }
    }
    return kNone;
  }

  /// The last member named `key` (the one a reader keeps), or nullptr.
  static const Member* find(const Object& object, const std::string& key) {
    const Member* found = nullptr;
    for (const Member& m : object.members) {
      if (m.key == key) found = &m;
    }
    return found;
  }

  std::size_t line_start(std::size_t pos) const {
    std::size_t nl = pos == 0 ? std::string_view::npos : text_.rfind('\n', pos - 1);
    return nl == std::string_view::npos ? 0 : nl + 1;
  }
  bool first_on_line(std::size_t pos) const {
    for (std::size_t i = line_start(pos); i < pos; ++i) {
      if (!is_blank(text_[i])) return false;
    }
    return true;
  }
  std::string indent_of_line(std::size_t pos) const {
    std::size_t start = line_start(pos);
    std::size_t i = start;
    while (i < text_.size() && is_blank(text_[i])) ++i;
    return std::string(text_.substr(start, i - start));
  }
  /// When only blanks (and a carriage return) follow `pos` up to the line's
  /// end: the position after that line break (or the text's end).
  std::size_t blank_rest_of_line(std::size_t pos) const {
    std::size_t i = pos;
    while (i < text_.size() && (is_blank(text_[i]) || text_[i] == '\r')) ++i;
    if (i == text_.size()) return i;
    return text_[i] == '\n' ? i + 1 : kNone;
  }
  std::size_t skip_blanks_forward(std::size_t pos) const {
    while (pos < text_.size() && is_blank(text_[pos])) ++pos;
    return pos;
  }
  std::size_t skip_blanks_back(std::size_t pos) const {
    while (pos > 0 && is_blank(text_[pos - 1])) --pos;
    return pos;
  }

  /// One level of the file's indentation: the leading white space of the top
  /// object's first member beyond that of its brace; two blanks when the
  /// file shows none.
  std::string indent_unit() const {
    for (const Member& m : top_.members) {
      std::size_t at = tokens_[m.key_token].begin;
      if (!first_on_line(at)) continue;
      std::string member = indent_of_line(at);
      std::string outer = indent_of_line(tokens_[top_.open].begin);
      if (member.size() > outer.size() && member.compare(0, outer.size(), outer) == 0) {
        return member.substr(outer.size());
      }
    }
    return "  ";
  }
  std::string line_break() const { return text_.find("\r\n") != std::string_view::npos ? "\r\n" : "\n"; }

 private:
  std::optional<std::string> decode_key(std::size_t i) const {
    const Token& t = tokens_[i];
    std::optional<Json> key = json::parse("[" + std::string(text_.substr(t.begin, t.end - t.begin)) + "]");
    if (!key || !(*key)[0].is_string()) return std::nullopt;
    return (*key)[0].get<std::string>();
  }

  std::string_view text_;
  std::vector<Token> tokens_;
  Object top_;
};

struct Splice {
  std::size_t begin;
  std::size_t end;
  std::string with;
};

std::string splice_text(std::string_view text, std::vector<Splice> splices) {
  std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.begin > b.begin; });
  std::string out(text);
  for (const Splice& s : splices) out.replace(s.begin, s.end - s.begin, s.with);
  return out;
}

class Writer {
 public:
  explicit Writer(const Document& doc) : unit_(doc.indent_unit()), break_(doc.line_break()) {}

  const std::string& unit() const { return unit_; }
  const std::string& line_break() const { return break_; }

  /// `value` in the file's indentation, its nested lines starting at
  /// `indent`. No value when it holds text that is not UTF-8.
  std::optional<std::string> value(const OrderedJson& value, const std::string& indent) const {
    std::string dumped;
    try {
      const bool tabs = !unit_.empty() && unit_.find_first_not_of('\t') == std::string::npos;
      const bool spaces = !unit_.empty() && unit_.find_first_not_of(' ') == std::string::npos;
      const int width = tabs || spaces ? static_cast<int>(unit_.size()) : 2;
      dumped = value.dump(width, tabs ? '\t' : ' ', false, OrderedJson::error_handler_t::strict);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    std::string out;
    for (char c : dumped) {
      if (c == '\n') {
        out += break_;
        out += indent;
      } else {
        out += c;
      }
    }
    return out;
  }

  std::optional<std::string> member(const std::string& key, const OrderedJson& v, const std::string& indent) const {
    std::optional<std::string> k = value(OrderedJson(key), indent);
    std::optional<std::string> rendered = value(v, indent);
    if (!k || !rendered) return std::nullopt;
    return *k + ": " + *rendered;
  }

 private:
  std::string unit_;
  std::string break_;
};

Outcome done(std::string text) { return Outcome{true, std::move(text), Failure::unusable}; }
Outcome failed(Failure failure) { return Outcome{false, {}, failure}; }

/// Adds `key`: `value` to `object` where `CLIConfigIO::set_member` would put
/// it: its sorted place in an object whose keys ascend, else the end.
Outcome insert(std::string_view text, const Document& doc, const Object& object, const std::string& key,
               const OrderedJson& value) {
  Writer writer(doc);
  const std::string& nl = writer.line_break();
  const Token& open = doc.token(object.open);
  const Token& close = doc.token(object.close);
  const std::string outer = doc.indent_of_line(open.begin);
  std::string indent = outer + writer.unit();
  if (!object.members.empty()) {
    std::size_t first_key = doc.token(object.members.front().key_token).begin;
    if (doc.first_on_line(first_key)) indent = doc.indent_of_line(first_key);
  }
  std::optional<std::string> member = writer.member(key, value, indent);
  if (!member) return failed(Failure::unusable);

  std::size_t place = object.members.size();
  bool sorted = true;
  for (std::size_t i = 1; i < object.members.size(); ++i) {
    if (object.members[i].key < object.members[i - 1].key) sorted = false;
  }
  if (sorted) {
    for (std::size_t i = 0; i < object.members.size(); ++i) {
      if (key < object.members[i].key) {
        place = i;
        break;
      }
    }
  }

  std::vector<Splice> splices;
  if (object.members.empty()) {
    if (object.close == object.open + 1) {
      splices.push_back({open.end, close.begin, nl + indent + *member + nl + outer});
    } else if (doc.first_on_line(close.begin)) {
      std::size_t at = doc.line_start(close.begin);
      splices.push_back({at, at, indent + *member + nl});
    } else {
      splices.push_back({close.begin, close.begin, nl + indent + *member + nl + outer});
    }
  } else if (place == object.members.size()) {
    const Member& last = object.members.back();
    std::size_t after = doc.next_significant(last.last + 1);
    if (after == kNone || doc.token(after).kind != Kind::comma) {
      std::size_t at = doc.token(last.last).end;
      splices.push_back({at, at, ","});
    }
    if (doc.first_on_line(close.begin)) {
      std::size_t at = doc.line_start(close.begin);
      splices.push_back({at, at, indent + *member + nl});
    } else {
      splices.push_back({close.begin, close.begin, nl + indent + *member + nl + outer});
    }
  } else {
    // Before the next member, and before the comment lines that open it:
    // those belong to it.
    const Member& next = object.members[place];
    std::size_t before = doc.previous_significant(next.key_token);
    std::size_t anchor = doc.token(next.key_token).begin;
    for (std::size_t i = before + 1; i < next.key_token; ++i) {
      const Token& comment = doc.token(i);
      if (doc.line_start(comment.begin) > doc.token(before).end && doc.first_on_line(comment.begin)) {
        anchor = comment.begin;
        break;
      }
    }
    if (doc.first_on_line(anchor)) {
      std::size_t at = doc.line_start(anchor);
      splices.push_back({at, at, indent + *member + "," + nl});
    } else {
      splices.push_back({anchor, anchor, *member + ", "});
    }
  }
  return done(splice_text(text, std::move(splices)));
}

/// Replaces the value of `member`; its key and everything around stay.
Outcome replace_value(std::string_view text, const Document& doc, const Member& member, const OrderedJson& value) {
  if (doc.comment_between(member.first, member.last)) return failed(Failure::comment_inside);
  Writer writer(doc);
  std::size_t key_at = doc.token(member.key_token).begin;
  std::optional<std::string> rendered = writer.value(value, doc.indent_of_line(key_at));
  if (!rendered) return failed(Failure::unusable);
  return done(splice_text(text, {{doc.token(member.first).begin, doc.token(member.last).end, *rendered}}));
}

/// Removes `member` of `object` with its separating comma.
Outcome remove_one(std::string_view text, const Document& doc, const Object& object, const Member& member) {
  if (doc.comment_between(member.key_token, member.last)) return failed(Failure::comment_inside);
  std::size_t a = doc.token(member.key_token).begin;
  std::size_t b = doc.token(member.last).end;
  std::vector<Splice> splices;
  std::size_t after = doc.next_significant(member.last + 1);
  const bool comma_after = after != kNone && doc.token(after).kind == Kind::comma;
  const bool only_member = object.members.size() == 1;
  if (comma_after) {
    if (after == member.last + 1) {
      b = doc.token(after).end;  // "value," as one piece
    } else {
      splices.push_back({doc.token(after).begin, doc.token(after).end, ""});
    }
  } else if (!only_member) {
    std::size_t before = doc.previous_significant(member.key_token);
    if (before == kNone || doc.token(before).kind != Kind::comma) return failed(Failure::unusable);
    splices.push_back({doc.token(before).begin, doc.token(before).end, ""});
  }
  std::size_t line_end = doc.blank_rest_of_line(b);
  if (doc.first_on_line(a) && line_end != kNone) {
    a = doc.line_start(a);
    b = line_end;
  } else if (!comma_after && !only_member && !doc.first_on_line(a)) {
    a = doc.skip_blanks_back(a);
  } else {
    b = doc.skip_blanks_forward(b);
  }
  splices.push_back({a, b, ""});
  return done(splice_text(text, std::move(splices)));
}

}  // namespace

Outcome set_member(std::string_view text, const std::string& parent, const std::string& key, const OrderedJson& value) {
  Document doc(text);
  if (!doc.load()) return failed(Failure::unusable);
  const Member* holder = Document::find(doc.top(), parent);
  if (holder == nullptr) {
    OrderedJson wrapped = OrderedJson::object();
    wrapped[key] = value;
    return insert(text, doc, doc.top(), parent, wrapped);
  }
  if (doc.token(holder->first).kind != Kind::open_object) {
    OrderedJson wrapped = OrderedJson::object();
    wrapped[key] = value;
    return replace_value(text, doc, *holder, wrapped);
  }
  std::optional<Object> object = doc.read_object(holder->first);
  if (!object) return failed(Failure::unusable);
  if (const Member* existing = Document::find(*object, key)) return replace_value(text, doc, *existing, value);
  return insert(text, doc, *object, key, value);
}

Outcome remove_member(std::string_view text, const std::string& parent, const std::string& key) {
  std::string current(text);
  // One member per pass, the last first, until none is left: a duplicate
  // key would otherwise come back into view.
  for (;;) {
    Document doc(current);
    if (!doc.load()) return failed(Failure::unusable);
    const Member* holder = Document::find(doc.top(), parent);
    if (holder == nullptr || doc.token(holder->first).kind != Kind::open_object) return done(std::move(current));
    std::optional<Object> object = doc.read_object(holder->first);
    if (!object) return failed(Failure::unusable);
    const Member* member = Document::find(*object, key);
    if (member == nullptr) return done(std::move(current));
    Outcome removed = remove_one(current, doc, *object, *member);
    if (!removed.ok) return removed;
    current = std::move(removed.text);
  }
}

}  // namespace quorvane::jsonc_edit
