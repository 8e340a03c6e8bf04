#include "agents/jsonc_edit.hpp"

#include <algorithm>
#include <cstdint>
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
/// Deeper values than this are not followed (the readers stop far sooner).
constexpr int kMaxDepth = 256;
/// Arrays whose element pairs exceed this are replaced whole, not compared
/// element by element.
constexpr std::size_t kMaxArrayPairs = std::size_t{1} << 22;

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

/// One member of an object or one element of an array.
struct Item {
  std::string key;    ///< empty for an array element
  std::size_t start;  ///< the key's token; for an element, its first token
  std::size_t first;  ///< first token of the value
  std::size_t last;   ///< last token of the value
};

/// An object or an array, by its brackets' tokens.
struct Container {
  bool object = true;
  std::size_t open = 0;
  std::size_t close = 0;
  std::vector<Item> items;
};

/// One step down from a container: a member by key (the last one of that
/// name, the one a reader keeps) or an element by position.
struct Step {
  bool by_key = true;
  std::string key;
  std::size_t index = 0;
};
using Path = std::vector<Step>;

Step key_step(std::string key) { return Step{true, std::move(key), 0}; }
Step index_step(std::size_t index) { return Step{false, {}, index}; }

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
    auto top = read_container(first);
    if (!top) return false;
    top_ = std::move(*top);
    return true;
  }

  const Container& top() const { return top_; }
  const Token& token(std::size_t i) const { return tokens_[i]; }
  std::string_view text_of(std::size_t i) const { return text_.substr(tokens_[i].begin, tokens_[i].end - tokens_[i].begin); }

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

  bool is_container(std::size_t i) const {
    return tokens_[i].kind == Kind::open_object || tokens_[i].kind == Kind::open_array;
  }

  /// The object or array that opens at token `open`.
  std::optional<Container> read_container(std::size_t open) const {
    const bool object = tokens_[open].kind == Kind::open_object;
    const Kind closing = object ? Kind::close_object : Kind::close_array;
    Container container{object, open, kNone, {}};
    std::size_t i = next_significant(open + 1);
    while (i != kNone) {
      if (tokens_[i].kind == closing) {
        container.close = i;
        return container;
      }
      Item item{{}, i, i, i};
      if (object) {
        if (tokens_[i].kind != Kind::string) return std::nullopt;
        std::optional<std::string> key = decode_key(i);
        std::size_t colon = next_significant(i + 1);
        if (!key || colon == kNone || tokens_[colon].kind != Kind::colon) return std::nullopt;
        item.key = std::move(*key);
        item.first = next_significant(colon + 1);
        if (item.first == kNone) return std::nullopt;
      }
      item.last = value_last(item.first);
      if (item.last == kNone) return std::nullopt;
      i = next_significant(item.last + 1);
      container.items.push_back(std::move(item));
      if (i != kNone && tokens_[i].kind == Kind::comma) {
        i = next_significant(i + 1);
      } else if (i != kNone && tokens_[i].kind != closing) {
        return std::nullopt;
      }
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

  /// The value that starts at token `first`, as a reader sees it (of
  /// duplicate keys the last one counts). No value for text that is not
  /// JSON with comments, or nests too deep.
  std::optional<OrderedJson> value_of(std::size_t first, int depth = 0) const {
    if (depth > kMaxDepth) return std::nullopt;
    if (!is_container(first)) {
      std::optional<OrderedJson> wrapped = json::parse_ordered("[" + std::string(text_of(first)) + "]");
      if (!wrapped || wrapped->size() != 1) return std::nullopt;
      return (*wrapped)[0];
    }
    std::optional<Container> container = read_container(first);
    if (!container) return std::nullopt;
    OrderedJson value = container->object ? OrderedJson::object() : OrderedJson::array();
    for (const Item& item : container->items) {
      std::optional<OrderedJson> v = value_of(item.first, depth + 1);
      if (!v) return std::nullopt;
      if (container->object) {
        value[item.key] = std::move(*v);
      } else {
        value.push_back(std::move(*v));
      }
    }
    return value;
  }

  /// The item that `step` names in `container`, or nullptr.
  static const Item* find(const Container& container, const Step& step) {
    if (!step.by_key) {
      return container.object || step.index >= container.items.size() ? nullptr : &container.items[step.index];
    }
    if (!container.object) return nullptr;
    const Item* found = nullptr;
    for (const Item& item : container.items) {
      if (item.key == step.key) found = &item;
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

  /// A container written on one line: its items follow one another on that
  /// line, and so do new ones. An empty container takes after the one that
  /// holds it.
  bool one_line(const Container& container, bool holder_one_line) const {
    if (container.items.empty()) return holder_one_line;
    return line_start(tokens_[container.open].begin) == line_start(tokens_[container.close].begin);
  }

  /// One level of the file's indentation: the leading white space of the top
  /// object's first member beyond that of its brace; two blanks when the
  /// file shows none.
  std::string indent_unit() const {
    for (const Item& m : top_.items) {
      std::size_t at = tokens_[m.start].begin;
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
    std::optional<Json> key = json::parse("[" + std::string(text_of(i)) + "]");
    if (!key || !(*key)[0].is_string()) return std::nullopt;
    return (*key)[0].get<std::string>();
  }

  std::string_view text_;
  std::vector<Token> tokens_;
  Container top_;
};

/// A container reached by a path, and whether it is written on one line.
struct Located {
  Container container;
  bool one_line = false;
};

std::optional<Located> locate(const Document& doc, const Path& path) {
  Located at{doc.top(), false};
  at.one_line = doc.one_line(at.container, false);
  for (const Step& step : path) {
    const Item* item = Document::find(at.container, step);
    if (item == nullptr || !doc.is_container(item->first)) return std::nullopt;
    std::optional<Container> inner = doc.read_container(item->first);
    if (!inner) return std::nullopt;
    at.one_line = doc.one_line(*inner, at.one_line);
    at.container = std::move(*inner);
  }
  return at;
}

/// Replaces `text`'s bytes [begin, end) with `with`.
struct Splice {
  std::size_t begin;
  std::size_t end;
  std::string with;
};

/// Applies `splices` (which must not overlap) to `text`. Insertions at one
/// offset land in the order they were made.
std::string splice_text(std::string_view text, const std::vector<Splice>& splices) {
  std::vector<std::size_t> order(splices.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // From the end of the text back, so earlier offsets stay valid; at one
  // offset the one made last goes in first and ends up after the others.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (splices[a].begin != splices[b].begin) return splices[a].begin > splices[b].begin;
    return a > b;
  });
  std::string out(text);
  for (std::size_t i : order) out.replace(splices[i].begin, splices[i].end - splices[i].begin, splices[i].with);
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

  /// `value` on one line: `{ "a": 1, "b": [1, 2] }`.
  static std::optional<std::string> single_line(const OrderedJson& value) {
    try {
      if (value.is_object() && !value.empty()) {
        std::string out = "{ ";
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
          std::optional<std::string> v = single_line(it.value());
          if (!v) return std::nullopt;
          out += (first ? "" : ", ") + OrderedJson(it.key()).dump(-1, ' ', false, OrderedJson::error_handler_t::strict) +
                 ": " + *v;
          first = false;
        }
        return out + " }";
      }
      if (value.is_array() && !value.empty()) {
        std::string out = "[";
        bool first = true;
        for (const OrderedJson& element : value) {
          std::optional<std::string> v = single_line(element);
          if (!v) return std::nullopt;
          out += (first ? "" : ", ") + *v;
          first = false;
        }
        return out + "]";
      }
      return value.dump(-1, ' ', false, OrderedJson::error_handler_t::strict);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  /// A member (`key` given) or an element, on one line or in the file's
  /// indentation starting at `indent`.
  std::optional<std::string> item(const std::optional<std::string>& key, const OrderedJson& v, bool on_one_line,
                                  const std::string& indent) const {
    std::optional<std::string> rendered = on_one_line ? single_line(v) : value(v, indent);
    if (!rendered) return std::nullopt;
    if (!key) return rendered;
    std::optional<std::string> k = single_line(OrderedJson(*key));
    if (!k) return std::nullopt;
    return *k + ": " + *rendered;
  }

 private:
  std::string unit_;
  std::string break_;
};

Outcome done(std::string text) { return Outcome{true, std::move(text), Failure::unusable}; }
Outcome failed(Failure failure) { return Outcome{false, {}, failure}; }

/// Where `key` goes in `object` by `CLIConfigIO::set_member`'s rule: its
/// sorted place when the keys ascend, else the end.
std::size_t sorted_place(const Container& object, const std::string& key) {
  for (std::size_t i = 1; i < object.items.size(); ++i) {
    if (object.items[i].key < object.items[i - 1].key) return object.items.size();
  }
  for (std::size_t i = 0; i < object.items.size(); ++i) {
    if (key < object.items[i].key) return i;
  }
  return object.items.size();
}

/// Adds `key`: `value` (or the element `value` when no key is given) to
/// `at` before its item `place` (at the end when that is the item count):
/// on the container's line when it is written on one line, else on lines of
/// its own in the indentation of its neighbours.
Outcome insert(std::string_view text, const Document& doc, const Located& at, std::size_t place,
               const std::optional<std::string>& key, const OrderedJson& value) {
  Writer writer(doc);
  const Container& c = at.container;
  const std::string& nl = writer.line_break();
  const Token& open = doc.token(c.open);
  const Token& close = doc.token(c.close);
  const std::string outer = doc.indent_of_line(open.begin);
  std::string indent = outer + writer.unit();
  if (!c.items.empty()) {
    std::size_t first_start = doc.token(c.items.front().start).begin;
    if (doc.first_on_line(first_start)) indent = doc.indent_of_line(first_start);
  }
  std::optional<std::string> block = writer.item(key, value, false, indent);
  std::optional<std::string> line = writer.item(key, value, true, indent);
  if (!block || !line) return failed(Failure::unusable);

  std::vector<Splice> splices;
  if (c.items.empty()) {
    if (at.one_line) {
      if (c.close == c.open + 1) {
        splices.push_back({open.end, close.begin, c.object ? " " + *line + " " : *line});
      } else {
        splices.push_back({close.begin, close.begin, *line + " "});
      }
    } else if (c.close == c.open + 1) {
      splices.push_back({open.end, close.begin, nl + indent + *block + nl + outer});
    } else if (doc.first_on_line(close.begin)) {
      std::size_t line_at = doc.line_start(close.begin);
      splices.push_back({line_at, line_at, indent + *block + nl});
    } else {
      splices.push_back({close.begin, close.begin, nl + indent + *block + nl + outer});
    }
  } else if (place >= c.items.size()) {
    const Item& last = c.items.back();
    std::size_t after = doc.next_significant(last.last + 1);
    const bool comma = after != kNone && doc.token(after).kind == Kind::comma;
    if (at.one_line) {
      if (comma) {
        splices.push_back({doc.token(after).end, doc.token(after).end, " " + *line + ","});
      } else {
        splices.push_back({doc.token(last.last).end, doc.token(last.last).end, ", " + *line});
      }
    } else {
      if (!comma) {
        std::size_t end = doc.token(last.last).end;
        splices.push_back({end, end, ","});
      }
      if (doc.first_on_line(close.begin)) {
        std::size_t line_at = doc.line_start(close.begin);
        splices.push_back({line_at, line_at, indent + *block + nl});
      } else {
        splices.push_back({close.begin, close.begin, nl + indent + *block + nl + outer});
      }
    }
  } else {
    // Before the next item, and before the comment lines that open it:
    // those belong to it.
    const Item& next = c.items[place];
    std::size_t before = doc.previous_significant(next.start);
    std::size_t anchor = doc.token(next.start).begin;
    for (std::size_t i = before + 1; i < next.start; ++i) {
      const Token& comment = doc.token(i);
      if (doc.line_start(comment.begin) > doc.token(before).end && doc.first_on_line(comment.begin)) {
        anchor = comment.begin;
        break;
      }
    }
    if (!at.one_line && doc.first_on_line(anchor)) {
      std::size_t line_at = doc.line_start(anchor);
      splices.push_back({line_at, line_at, indent + *block + "," + nl});
    } else {
      splices.push_back({anchor, anchor, *line + ", "});
    }
  }
  return done(splice_text(text, splices));
}

/// Replaces the value of `item` of `at` whole; its key and everything
/// around stay. Refused when a comment lies inside the old value.
Outcome replace_value(std::string_view text, const Document& doc, const Located& at, const Item& item,
                      const OrderedJson& value) {
  if (doc.comment_between(item.first, item.last)) return failed(Failure::comment_inside);
  Writer writer(doc);
  std::optional<std::string> rendered = writer.item(std::nullopt, value, at.one_line,
                                                    doc.indent_of_line(doc.token(item.start).begin));
  if (!rendered) return failed(Failure::unusable);
  return done(splice_text(text, {{doc.token(item.first).begin, doc.token(item.last).end, *rendered}}));
}

/// Removes `item` of `container` with its separating comma, and with the
/// comments inside it; a line left holding nothing else goes with it.
Outcome remove_one(std::string_view text, const Document& doc, const Container& container, const Item& item) {
  std::size_t a = doc.token(item.start).begin;
  std::size_t b = doc.token(item.last).end;
  std::vector<Splice> splices;
  std::size_t after = doc.next_significant(item.last + 1);
  const bool comma_after = after != kNone && doc.token(after).kind == Kind::comma;
  const bool only_item = container.items.size() == 1;
  if (comma_after) {
    if (after == item.last + 1) {
      b = doc.token(after).end;  // "value," as one piece
    } else {
      splices.push_back({doc.token(after).begin, doc.token(after).end, ""});
    }
  } else if (!only_item) {
    std::size_t before = doc.previous_significant(item.start);
    if (before == kNone || doc.token(before).kind != Kind::comma) return failed(Failure::unusable);
    splices.push_back({doc.token(before).begin, doc.token(before).end, ""});
  }
  std::size_t line_end = doc.blank_rest_of_line(b);
  if (doc.first_on_line(a) && line_end != kNone) {
    a = doc.line_start(a);
    b = line_end;
  } else if (!comma_after && !only_item && !doc.first_on_line(a)) {
    a = doc.skip_blanks_back(a);
  } else {
    b = doc.skip_blanks_forward(b);
  }
  splices.push_back({a, b, ""});
  return done(splice_text(text, splices));
}

/// One edit of a value in the text, made after the ones before it.
struct Op {
  enum class Kind { remove, insert, replace } kind;
  Path path;  ///< remove, insert: the container; replace: the value
  Step step;  ///< remove: the item; insert: the new member's key, or the new element's position
  /// insert into an object: the member that goes before the new one (none:
  /// the first place)
  std::optional<std::string> after;
  OrderedJson value;
};

/// Same JSON value, the order of object members aside.
bool same(const OrderedJson& a, const OrderedJson& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

/// Two elements that stand for one thing: equal, or objects with one "id".
bool corresponds(const OrderedJson& old, const OrderedJson& wanted) {
  if (same(old, wanted)) return true;
  if (!old.is_object() || !wanted.is_object()) return false;
  auto a = old.find("id");
  auto b = wanted.find("id");
  return a != old.end() && b != wanted.end() && a->is_string() && b->is_string() && *a == *b;
}

/// Appends to `ops` the edits that turn the value at token `first` (reached
/// by `path`) into `want`: member by member and element by element, so that
/// what stays keeps its text and its comments. False when the text cannot
/// be followed.
bool diff(const Document& doc, std::size_t first, const OrderedJson& want, const Path& path, std::vector<Op>& ops,
          int depth) {
  if (depth > kMaxDepth) return false;
  const Kind kind = doc.token(first).kind;
  if (kind == Kind::open_object && want.is_object()) {
    std::optional<Container> object = doc.read_container(first);
    if (!object) return false;
    std::vector<std::string> gone;
    for (const Item& item : object->items) {
      if (!want.contains(item.key) && std::find(gone.begin(), gone.end(), item.key) == gone.end()) {
        gone.push_back(item.key);
        ops.push_back({Op::Kind::remove, path, key_step(item.key), std::nullopt, {}});
      }
    }
    std::optional<std::string> previous;
    for (auto it = want.begin(); it != want.end(); ++it) {
      const Item* item = Document::find(*object, key_step(it.key()));
      if (item != nullptr) {
        Path inner = path;
        inner.push_back(key_step(it.key()));
        if (!diff(doc, item->first, it.value(), inner, ops, depth + 1)) return false;
      } else {
        ops.push_back({Op::Kind::insert, path, key_step(it.key()), previous, it.value()});
      }
      previous = it.key();
    }
    return true;
  }
  if (kind == Kind::open_array && want.is_array()) {
    std::optional<Container> array = doc.read_container(first);
    if (!array) return false;
    const std::size_t n = array->items.size();
    const std::size_t m = want.size();
    if ((n + 1) * (m + 1) <= kMaxArrayPairs) {
      std::vector<OrderedJson> old;
      for (const Item& item : array->items) {
        std::optional<OrderedJson> v = doc.value_of(item.first, depth + 1);
        if (!v) return false;
        old.push_back(std::move(*v));
      }
      // The longest run of corresponding elements, in order, stays; the
      // other old elements go and the other wanted ones come.
      std::vector<std::uint32_t> lcs((n + 1) * (m + 1), 0);
      auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return lcs[i * (m + 1) + j]; };
      for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
          at(i, j) = corresponds(old[i], want[j]) ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        }
      }
      std::vector<std::pair<std::size_t, std::size_t>> kept;
      std::vector<bool> old_kept(n, false);
      std::vector<bool> want_kept(m, false);
      for (std::size_t i = 0, j = 0; i < n && j < m;) {
        if (corresponds(old[i], want[j]) && at(i, j) == at(i + 1, j + 1) + 1) {
          kept.emplace_back(i, j);
          old_kept[i] = true;
          want_kept[j] = true;
          ++i;
          ++j;
        } else if (at(i + 1, j) >= at(i, j + 1)) {
          ++i;
        } else {
          ++j;
        }
      }
      for (std::size_t i = n; i-- > 0;) {
        if (!old_kept[i]) ops.push_back({Op::Kind::remove, path, index_step(i), std::nullopt, {}});
      }
      for (std::size_t k = 0; k < kept.size(); ++k) {
        Path inner = path;
        inner.push_back(index_step(k));
        if (!diff(doc, array->items[kept[k].first].first, want[kept[k].second], inner, ops, depth + 1)) return false;
      }
      for (std::size_t j = 0; j < m; ++j) {
        if (!want_kept[j]) ops.push_back({Op::Kind::insert, path, index_step(j), std::nullopt, want[j]});
      }
      return true;
    }
  }
  std::optional<OrderedJson> old = doc.value_of(first, depth);
  if (!old) return false;
  if (!same(*old, want)) ops.push_back({Op::Kind::replace, path, {}, std::nullopt, want});
  return true;
}

/// Removes every member named `step` (or the element it names) of the
/// container at `path`, one per pass, the last first: a duplicate key would
/// otherwise come back into view.
Outcome remove_at(std::string text, const Path& path, const Step& step) {
  for (;;) {
    Document doc(text);
    if (!doc.load()) return failed(Failure::unusable);
    std::optional<Located> at = locate(doc, path);
    if (!at) return failed(Failure::unusable);
    const Item* item = Document::find(at->container, step);
    if (item == nullptr) return done(std::move(text));
    Outcome removed = remove_one(text, doc, at->container, *item);
    if (!removed.ok) return removed;
    text = std::move(removed.text);
    if (!step.by_key) return done(std::move(text));
  }
}

Outcome apply_op(const std::string& text, const Op& op) {
  if (op.kind == Op::Kind::remove) return remove_at(text, op.path, op.step);
  Document doc(text);
  if (!doc.load()) return failed(Failure::unusable);
  if (op.kind == Op::Kind::replace) {
    if (op.path.empty()) return failed(Failure::unusable);
    Path holder(op.path.begin(), op.path.end() - 1);
    std::optional<Located> at = locate(doc, holder);
    if (!at) return failed(Failure::unusable);
    const Item* item = Document::find(at->container, op.path.back());
    if (item == nullptr) return failed(Failure::unusable);
    return replace_value(text, doc, *at, *item, op.value);
  }
  std::optional<Located> at = locate(doc, op.path);
  if (!at) return failed(Failure::unusable);
  const Container& c = at->container;
  if (!c.object) {
    if (op.step.by_key || op.step.index > c.items.size()) return failed(Failure::unusable);
    return insert(text, doc, *at, op.step.index, std::nullopt, op.value);
  }
  std::size_t place = 0;
  if (op.after) {
    const Item* before = Document::find(c, key_step(*op.after));
    if (before == nullptr) return failed(Failure::unusable);
    place = static_cast<std::size_t>(before - c.items.data()) + 1;
  }
  return insert(text, doc, *at, place, op.step.key, op.value);
}

}  // namespace

Outcome set_member(std::string_view text, const std::string& parent, const std::string& key, const OrderedJson& value) {
  Document doc(text);
  if (!doc.load()) return failed(Failure::unusable);
  std::optional<Located> top = locate(doc, {});
  if (!top) return failed(Failure::unusable);
  const Item* holder = Document::find(top->container, key_step(parent));
  if (holder == nullptr) {
    OrderedJson wrapped = OrderedJson::object();
    wrapped[key] = value;
    return insert(text, doc, *top, sorted_place(top->container, parent), parent, wrapped);
  }
  if (doc.token(holder->first).kind != Kind::open_object) {
    OrderedJson wrapped = OrderedJson::object();
    wrapped[key] = value;
    return replace_value(text, doc, *top, *holder, wrapped);
  }
  std::optional<Located> object = locate(doc, {key_step(parent)});
  if (!object) return failed(Failure::unusable);
  const Item* existing = Document::find(object->container, key_step(key));
  if (existing == nullptr) {
    return insert(text, doc, *object, sorted_place(object->container, key), key, value);
  }
  std::vector<Op> ops;
  if (!diff(doc, existing->first, value, {key_step(parent), key_step(key)}, ops, 0)) return failed(Failure::unusable);
  std::string current(text);
  for (const Op& op : ops) {
    Outcome step = apply_op(current, op);
    if (!step.ok) return step;
    current = std::move(step.text);
  }
  return done(std::move(current));
}

Outcome remove_member(std::string_view text, const std::string& parent, const std::string& key) {
  Document doc(text);
  if (!doc.load()) return failed(Failure::unusable);
  const Item* holder = Document::find(doc.top(), key_step(parent));
  if (holder == nullptr || doc.token(holder->first).kind != Kind::open_object) return done(std::string(text));
  return remove_at(std::string(text), {key_step(parent)}, key_step(key));
}

}  // namespace quorvane::jsonc_edit
