#include "agents/jsonc_edit.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <numeric>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "agents/cli_config_io.hpp"
#include "base/json_lenient.hpp"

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
/// Matching two arrays looks at every pair of corresponding elements while
/// there are at most this many; beyond (long runs of equal elements), the
/// n-th occurrences of an element are paired.
constexpr std::size_t kMaxCandidatePairs = std::size_t{1} << 20;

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

/// A JSON text with comments, split into tokens once, and the questions the
/// edits ask about it.
class Document {
 public:
  explicit Document(std::string_view text) : text_(text) {}

  bool load() {
    auto tokens = tokenize(text_);
    if (!tokens) return false;
    tokens_ = std::move(*tokens);
    line_starts_.push_back(0);
    for (std::size_t i = 0; i < text_.size(); ++i) {
      if (text_[i] == '\n') line_starts_.push_back(i + 1);
    }
    first_text_.reserve(line_starts_.size());
    for (std::size_t start : line_starts_) {
      std::size_t i = start;
      while (i < text_.size() && is_blank(text_[i])) ++i;
      first_text_.push_back(i);
    }
    break_ = text_.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    std::size_t first = next_significant(0);
    if (first == kNone || tokens_[first].kind != Kind::open_object) return false;
    auto top = read_container(first);
    if (!top) return false;
    top_ = std::move(*top);
    return true;
  }

  std::string_view text() const { return text_; }
  const Container& top() const { return top_; }
  const Token& token(std::size_t i) const { return tokens_[i]; }
  std::string_view text_of(std::size_t i) const { return text_.substr(tokens_[i].begin, tokens_[i].end - tokens_[i].begin); }

  std::size_t next_significant(std::size_t i) const {
    while (i < tokens_.size() && tokens_[i].kind == Kind::comment) ++i;
    return i < tokens_.size() ? i : kNone;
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
      std::optional<OrderedJson> wrapped = CLIConfigIO::parse_strict("[" + std::string(text_of(first)) + "]");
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

  std::size_t line_start(std::size_t pos) const {
    return *(std::upper_bound(line_starts_.begin(), line_starts_.end(), pos) - 1);
  }
  bool first_on_line(std::size_t pos) const {
    const auto line = std::upper_bound(line_starts_.begin(), line_starts_.end(), pos) - line_starts_.begin() - 1;
    return first_text_[static_cast<std::size_t>(line)] >= pos;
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
  const std::string& line_break() const { return break_; }

 private:
  std::optional<std::string> decode_key(std::size_t i) const {
    std::optional<Json> key = json::parse("[" + std::string(text_of(i)) + "]");
    if (!key || !(*key)[0].is_string()) return std::nullopt;
    return (*key)[0].get<std::string>();
  }

  std::string_view text_;
  std::vector<Token> tokens_;
  Container top_;
  std::vector<std::size_t> line_starts_;
  std::vector<std::size_t> first_text_;  ///< per line: its first byte that is not a blank
  std::string break_;
};

/// The last member named `key` (the one a reader keeps), or nullptr.
const Item* find_member(const Container& object, const std::string& key) {
  const Item* found = nullptr;
  for (const Item& item : object.items) {
    if (item.key == key) found = &item;
  }
  return found;
}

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

bool same(const OrderedJson& a, const OrderedJson& b);

/// The keys from the top-level object down to a value; an array element by
/// its position.
using Keys = std::vector<std::string>;

/// The renames of one edit, by the container they are in.
class Pairing {
 public:
  explicit Pairing(const Renames& renames) {
    for (const Renamed& r : renames) {
      Names& names = at_[r.at];
      names.from.emplace(r.to, r.from);
      names.gone.insert(r.from);
    }
  }

  /// The name in the text of the item `name` of the container at `at` in
  /// the edited value: its old name when renamed, none when the text's item
  /// of that name went to another name (this one is new), else `name`.
  std::optional<std::string> was(const Keys& at, const std::string& name) const {
    if (at_.empty()) return name;
    auto names = at_.find(at);
    if (names == at_.end()) return name;
    if (auto it = names->second.from.find(name); it != names->second.from.end()) return it->second;
    if (names->second.gone.count(name) != 0) return std::nullopt;
    return name;
  }

 private:
  struct Names {
    std::unordered_map<std::string, std::string> from;  ///< new name → old name
    std::unordered_set<std::string> gone;               ///< the old names renamed
  };
  std::map<Keys, Names> at_;
};

/// Where other texts hold the value being written: per text, its document
/// and the value's first token there (`kNone` where that text lacks it),
/// the text to take a value's text from first. Empty when none holds it.
using Origins = std::vector<std::pair<const Document*, std::size_t>>;

/// The members of an object in each of `from` (a reader keeps the last of
/// a key), or its elements in each array of `from`.
class OriginItems {
 public:
  OriginItems(const Origins& from, bool object) {
    for (const auto& [doc, first] : from) {
      Slot slot{doc, {}, {}};
      const Kind wanted = object ? Kind::open_object : Kind::open_array;
      if (first != kNone && doc->token(first).kind == wanted) {
        if (std::optional<Container> c = doc->read_container(first)) {
          for (const Item& item : c->items) {
            if (object) {
              slot.members[item.key] = item;
            } else {
              slot.elements.push_back(item);
            }
          }
        }
      }
      slots_.push_back(std::move(slot));
    }
  }

  /// The member `key` in each text, and the text of its key where one holds it.
  Origins member(const std::string& key, std::optional<std::string_view>* key_text = nullptr) const {
    Origins out;
    bool any = false;
    for (const Slot& slot : slots_) {
      auto it = slot.members.find(key);
      if (it == slot.members.end()) {
        out.emplace_back(slot.doc, kNone);
        continue;
      }
      if (key_text != nullptr && !any) *key_text = slot.doc->text_of(it->second.start);
      any = true;
      out.emplace_back(slot.doc, it->second.first);
    }
    return any ? out : Origins{};
  }
  /// The element at `index` in each text.
  Origins element(std::size_t index) const {
    Origins out;
    bool any = false;
    for (const Slot& slot : slots_) {
      const bool held = index < slot.elements.size();
      any = any || held;
      out.emplace_back(slot.doc, held ? slot.elements[index].first : kNone);
    }
    return any ? out : Origins{};
  }

 private:
  struct Slot {
    const Document* doc;
    std::unordered_map<std::string, Item> members;
    std::vector<Item> elements;
  };
  std::vector<Slot> slots_;
};

/// The origins of the member `key` of the object at `at` (the keys down to
/// it) of the value being written, from `inside` (that object in each
/// text): a renamed member's are those of its old name, a new member that
/// took the name of one renamed has none. `key_text` takes the text of the
/// key where one of the texts holds it under the same name.
Origins member_origins(const Pairing& pairing, const OriginItems& inside, const Keys& at, const std::string& key,
                       std::optional<std::string_view>* key_text) {
  std::optional<std::string> name = pairing.was(at, key);
  if (!name) return {};
  return inside.member(*name, *name == key ? key_text : nullptr);
}

class Writer {
 public:
  Writer(const Document& doc, const Pairing& pairing)
      : unit_(doc.indent_unit()), break_(doc.line_break()), pairing_(pairing) {}

  const std::string& unit() const { return unit_; }
  const std::string& line_break() const { return break_; }

  /// `value` on lines of its own, one more unit of the file's indentation
  /// per level, its nested lines starting at `indent`. A number, text or
  /// key that `from` holds with the same value at the same place (a renamed
  /// member at its old name) keeps the text it has there; `at`: the keys
  /// down to `value`. No value when it holds text that is not UTF-8.
  std::optional<std::string> value(const OrderedJson& value, const std::string& indent, const Origins& from,
                                   Keys& at) const {
    try {
      std::string out;
      pretty(value, indent, from, at, out);
      return out;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  /// `value` on one line: `{ "a": 1, "b": [1, 2] }`; texts from `from` as
  /// `value` takes them.
  std::optional<std::string> single_line(const OrderedJson& value, const Origins& from, Keys& at) const {
    try {
      if (value.is_object() && !value.empty()) {
        const OriginItems inside(from, true);
        std::string out = "{ ";
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
          std::optional<std::string_view> key_text;
          const Origins member = from.empty() ? Origins{} : member_origins(pairing_, inside, at, it.key(), &key_text);
          at.push_back(it.key());
          std::optional<std::string> v = single_line(it.value(), member, at);
          at.pop_back();
          if (!v) return std::nullopt;
          out += (first ? "" : ", ") + (key_text ? std::string(*key_text) : scalar(OrderedJson(it.key()))) + ": " + *v;
          first = false;
        }
        return out + " }";
      }
      if (value.is_array() && !value.empty()) {
        const OriginItems inside(from, false);
        std::string out = "[";
        for (std::size_t i = 0; i < value.size(); ++i) {
          at.push_back(std::to_string(i));
          std::optional<std::string> v = single_line(value[i], from.empty() ? Origins{} : inside.element(i), at);
          at.pop_back();
          if (!v) return std::nullopt;
          out += (i == 0 ? "" : ", ") + *v;
        }
        return out + "]";
      }
      return scalar(value, from);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  /// A member (`key` given) or an element, on one line or in the file's
  /// indentation starting at `indent`; texts from `from` as `value` takes
  /// them (`key_text`: the key's own text there); `at`: the keys down to
  /// the member or element.
  std::optional<std::string> item(const std::optional<std::string>& key, const OrderedJson& v, bool on_one_line,
                                  const std::string& indent, const Origins& from, Keys at,
                                  std::optional<std::string_view> key_text = std::nullopt) const {
    std::optional<std::string> rendered = on_one_line ? single_line(v, from, at) : value(v, indent, from, at);
    if (!rendered) return std::nullopt;
    if (!key) return rendered;
    if (key_text) return std::string(*key_text) + ": " + *rendered;
    std::optional<std::string> k = encoded(OrderedJson(*key));
    if (!k) return std::nullopt;
    return *k + ": " + *rendered;
  }

  /// A scalar as JSON text; none for text that is not UTF-8.
  static std::optional<std::string> encoded(const OrderedJson& value) {
    try {
      return scalar(value);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

 private:
  static std::string scalar(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::strict);
  }
  /// A scalar as the first of `from` that holds the same value writes it.
  static std::string scalar(const OrderedJson& value, const Origins& from) {
    for (const auto& [doc, first] : from) {
      if (first == kNone || doc->is_container(first)) continue;
      std::optional<OrderedJson> held = doc->value_of(first);
      if (held && same(*held, value)) return std::string(doc->text_of(first));
    }
    return scalar(value);
  }

  void pretty(const OrderedJson& value, const std::string& indent, const Origins& from, Keys& at,
              std::string& out) const {
    const bool object = value.is_object();
    if ((!object && !value.is_array()) || value.empty()) {
      out += scalar(value, from);
      return;
    }
    const OriginItems inside(from, object);
    const std::string inner = indent + unit_;
    out += object ? "{" : "[";
    std::size_t index = 0;
    for (auto it = value.begin(); it != value.end(); ++it, ++index) {
      out += index == 0 ? "" : ",";
      out += break_;
      out += inner;
      Origins member;
      if (object) {
        std::optional<std::string_view> key_text;
        if (!from.empty()) member = member_origins(pairing_, inside, at, it.key(), &key_text);
        out += (key_text ? std::string(*key_text) : scalar(OrderedJson(it.key()))) + ": ";
      } else if (!from.empty()) {
        member = inside.element(index);
      }
      at.push_back(object ? it.key() : std::to_string(index));
      pretty(it.value(), inner, member, at, out);
      at.pop_back();
    }
    out += break_;
    out += indent;
    out += object ? "}" : "]";
  }

  std::string unit_;
  std::string break_;
  const Pairing& pairing_;
};

/// Replaces `text`'s bytes [begin, end) with `with`.
struct Splice {
  std::size_t begin;
  std::size_t end;
  std::string with;
};

/// Applies `splices` to `text` in one pass. At one offset, insertions come
/// before replacements, each kind in the order made; where deletions
/// overlap, their union goes.
std::string splice_text(std::string_view text, const std::vector<Splice>& splices) {
  std::vector<std::size_t> order(splices.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Splice& x = splices[a];
    const Splice& y = splices[b];
    if (x.begin != y.begin) return x.begin < y.begin;
    const bool x_inserts = x.begin == x.end;
    const bool y_inserts = y.begin == y.end;
    if (x_inserts != y_inserts) return x_inserts;
    return a < b;
  });
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t i : order) {
    const Splice& s = splices[i];
    if (s.begin > pos) {
      out.append(text.substr(pos, s.begin - pos));
      pos = s.begin;
    }
    out += s.with;
    pos = std::max(pos, s.end);
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

/// The byte ranges an edit of one container deletes, merged.
class Cuts {
 public:
  void add(std::size_t begin, std::size_t end) {
    if (begin >= end) return;
    auto it = ranges_.upper_bound(begin);
    if (it != ranges_.begin() && std::prev(it)->second >= begin) {
      --it;
      begin = it->first;
      end = std::max(end, it->second);
      it = ranges_.erase(it);
    }
    while (it != ranges_.end() && it->first <= end) {
      end = std::max(end, it->second);
      it = ranges_.erase(it);
    }
    ranges_.emplace(begin, end);
  }
  bool holds(std::size_t pos) const {
    auto it = ranges_.upper_bound(pos);
    return it != ranges_.begin() && pos < std::prev(it)->second;
  }
  /// `pos`, moved back over the deleted ranges that end there.
  std::size_t back(std::size_t pos) const {
    while (pos > 0) {
      auto it = ranges_.upper_bound(pos - 1);
      if (it == ranges_.begin() || pos - 1 >= std::prev(it)->second) break;
      pos = std::prev(it)->first;
    }
    return pos;
  }
  /// `pos`, moved forward over a deleted range that holds it.
  std::size_t forward(std::size_t pos) const {
    auto it = ranges_.upper_bound(pos);
    if (it != ranges_.begin() && pos < std::prev(it)->second) return std::prev(it)->second;
    return pos;
  }
  const std::map<std::size_t, std::size_t>& ranges() const { return ranges_; }

 private:
  std::map<std::size_t, std::size_t> ranges_;  ///< begin → end
};

/// A new member (with its key) or element.
struct Addition {
  std::optional<std::string> key;
  const OrderedJson* value;
  Keys at;            ///< the keys down to it (an element by its position)
  Origins from = {};  ///< where other texts hold it
  std::optional<std::string_view> key_text = std::nullopt;  ///< its key as one of them writes it
};
/// New items by the item of the container that they go before (the item
/// count: the end), each list in order.
using Additions = std::map<std::size_t, std::vector<Addition>>;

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

/// `value` with its object members in key order, for telling equal values.
void canonical(const OrderedJson& value, std::string& out) {
  if (value.is_object()) {
    std::vector<OrderedJson::const_iterator> members;
    for (auto it = value.begin(); it != value.end(); ++it) members.push_back(it);
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
    out += '{';
    for (const auto& it : members) {
      out += OrderedJson(it.key()).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
      out += ':';
      canonical(it.value(), out);
      out += ',';
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    for (const OrderedJson& element : value) {
      canonical(element, out);
      out += ',';
    }
    out += ']';
  } else {
    out += value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  }
}

/// What an array element stands for: two elements correspond (one is the
/// other, edited) when they are equal or are objects with one "id".
std::string identity(const OrderedJson& value) {
  if (std::optional<std::string> id = json::string_member(value, "id")) return "i" + *id;
  std::string out = "v";
  canonical(value, out);
  return out;
}

/// Pairs of positions (in `a`, in `b`) of corresponding elements, rising in
/// both: the longest such run, or close to it where elements repeat a lot.
std::vector<std::pair<std::size_t, std::size_t>> match(const std::vector<std::string>& a,
                                                       const std::vector<std::string>& b) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  std::size_t head = 0;
  while (head < n && head < m && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < n - head && tail < m - head && a[n - 1 - tail] == b[m - 1 - tail]) ++tail;

  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t i = 0; i < head; ++i) pairs.emplace_back(i, i);

  // The middle: the longest common run is the longest run of candidate
  // pairs rising in `a`, taken in `b`'s order (each `b` position's
  // candidates from the last `a` position back, so one `b` takes one `a`).
  std::unordered_map<std::string_view, std::vector<std::size_t>> where;
  for (std::size_t i = head; i < n - tail; ++i) where[a[i]].push_back(i);
  std::size_t candidates = 0;
  for (std::size_t j = head; j < m - tail && candidates <= kMaxCandidatePairs; ++j) {
    if (auto it = where.find(b[j]); it != where.end()) candidates += it->second.size();
  }
  const bool every_pair = candidates <= kMaxCandidatePairs;
  std::unordered_map<std::string_view, std::size_t> used;
  struct Candidate {
    std::size_t i;
    std::size_t j;
    std::size_t previous;  ///< the candidate before it in the best run ending here
  };
  std::vector<Candidate> seen;
  std::vector<std::size_t> ends;  ///< per run length, the candidate ending the run with the lowest `a` position
  auto consider = [&](std::size_t i, std::size_t j) {
    auto at = std::lower_bound(ends.begin(), ends.end(), i,
                               [&](std::size_t candidate, std::size_t pos) { return seen[candidate].i < pos; });
    const std::size_t previous = at == ends.begin() ? kNone : *(at - 1);
    seen.push_back({i, j, previous});
    if (at == ends.end()) {
      ends.push_back(seen.size() - 1);
    } else {
      *at = seen.size() - 1;
    }
  };
  for (std::size_t j = head; j < m - tail; ++j) {
    auto it = where.find(b[j]);
    if (it == where.end()) continue;
    const std::vector<std::size_t>& positions = it->second;
    if (every_pair) {
      for (auto p = positions.rbegin(); p != positions.rend(); ++p) consider(*p, j);
    } else if (std::size_t& k = used[b[j]]; k < positions.size()) {
      consider(positions[k++], j);
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> middle;
  for (std::size_t c = ends.empty() ? kNone : ends.back(); c != kNone; c = seen[c].previous) {
    middle.emplace_back(seen[c].i, seen[c].j);
  }
  pairs.insert(pairs.end(), middle.rbegin(), middle.rend());
  for (std::size_t k = tail; k > 0; --k) pairs.emplace_back(n - k, m - k);
  return pairs;
}

/// Collects the changes of one edit as splices of the original text, and
/// applies them together at the end.
class Editor {
 public:
  Editor(const Document& doc, const Renames& renames) : doc_(doc), pairing_(renames), writer_(doc, pairing_) {}

  /// Edits the value of `item` into `want`: member by member and element by
  /// element, so that what stays keeps its text and its comments.
  /// `holder_one_line`: the container holding the item is written on one
  /// line. `from`: where other texts hold the value, for the text of what
  /// is added or replaced.
  bool edit_value(const Item& item, const OrderedJson& want, bool holder_one_line, Keys& keys, int depth,
                  const Origins& from = {}) {
    if (depth > kMaxDepth) return unusable();
    const Kind kind = doc_.token(item.first).kind;
    if (kind == Kind::open_object && want.is_object()) {
      std::optional<Container> object = doc_.read_container(item.first);
      if (!object) return unusable();
      const bool one_line = doc_.one_line(*object, holder_one_line);
      const std::size_t n = object->items.size();
      std::unordered_map<std::string_view, std::size_t> last;  // the member a reader keeps
      for (std::size_t i = 0; i < n; ++i) last[object->items[i].key] = i;
      // Per member of `want`: the item it edits, its own or the one it was
      // renamed from (kNone: a new member), and its name there.
      std::vector<std::size_t> source;
      std::vector<std::optional<std::string>> was;
      source.reserve(want.size());
      was.reserve(want.size());
      std::vector<bool> taken(n);
      for (auto it = want.begin(); it != want.end(); ++it) {
        was.push_back(pairing_.was(keys, it.key()));
        std::size_t s = kNone;
        if (was.back()) {
          if (auto found = last.find(*was.back()); found != last.end() && !taken[found->second]) s = found->second;
        }
        if (s != kNone) taken[s] = true;
        source.push_back(s);
      }
      // A member stays when one of `want` edits it; so do the earlier
      // members of a key it keeps (a reader skips them). Those of a key
      // renamed go: a reader would take them for the renamed one.
      std::unordered_set<std::string_view> kept_keys;
      {
        std::size_t w = 0;
        for (auto it = want.begin(); it != want.end(); ++it, ++w) {
          if (source[w] != kNone && object->items[source[w]].key == it.key()) {
            kept_keys.insert(object->items[source[w]].key);
          }
        }
      }
      std::vector<bool> removed(n);
      for (std::size_t i = 0; i < n; ++i) removed[i] = !taken[i] && kept_keys.count(object->items[i].key) == 0;
      const std::vector<std::size_t> next = next_kept(removed);
      // A new member follows the one before it in `want`: before the next
      // member that stays.
      Additions additions;
      std::size_t place = next[0];
      const OriginItems inside(from, true);
      std::size_t w = 0;
      for (auto it = want.begin(); it != want.end(); ++it, ++w) {
        std::optional<std::string_view> key_text;
        Origins at = from.empty() ? Origins{} : member_origins(pairing_, inside, keys, it.key(), &key_text);
        if (source[w] == kNone) {
          Keys path = keys;
          path.push_back(it.key());
          additions[place].push_back({it.key(), &it.value(), std::move(path), std::move(at), key_text});
          continue;
        }
        const Item& member = object->items[source[w]];
        if (member.key != it.key()) {
          std::optional<std::string> renamed = Writer::encoded(OrderedJson(it.key()));
          if (!renamed) return unusable();
          splices_.push_back({doc_.token(member.start).begin, doc_.token(member.start).end, std::move(*renamed)});
        }
        keys.push_back(it.key());
        const bool ok = edit_value(member, it.value(), one_line, keys, depth + 1, at);
        keys.pop_back();
        if (!ok) return false;
        place = next[source[w] + 1];
      }
      return edit_container(*object, one_line, removed, additions);
    }
    if (kind == Kind::open_array && want.is_array()) {
      std::optional<Container> array = doc_.read_container(item.first);
      if (!array) return unusable();
      const bool one_line = doc_.one_line(*array, holder_one_line);
      const std::size_t n = array->items.size();
      std::vector<std::string> old_ids;
      for (const Item& element : array->items) {
        std::optional<OrderedJson> v = doc_.value_of(element.first, depth + 1);
        if (!v) return unusable();
        old_ids.push_back(identity(*v));
      }
      // A renamed element stands for the one of its old "id"; one that took
      // the "id" of a renamed one for none of the text's.
      std::vector<std::string> want_ids;
      for (std::size_t j = 0; j < want.size(); ++j) {
        std::optional<std::string> id = json::string_member(want[j], "id");
        if (!id) {
          want_ids.push_back(identity(want[j]));
        } else if (std::optional<std::string> old = pairing_.was(keys, *id)) {
          want_ids.push_back("i" + *old);
        } else {
          want_ids.push_back("+" + std::to_string(j));
        }
      }
      // The longest run of corresponding elements, in order, stays; the
      // other old elements go and the other wanted ones come.
      const std::vector<std::pair<std::size_t, std::size_t>> kept = match(old_ids, want_ids);
      std::vector<bool> removed(n, true);
      const OriginItems inside(from, false);
      auto element_from = [&](std::size_t j) { return from.empty() ? Origins{} : inside.element(j); };
      for (const auto& [i, j] : kept) {
        removed[i] = false;
        keys.push_back(std::to_string(j));
        const bool ok = edit_value(array->items[i], want[j], one_line, keys, depth + 1, element_from(j));
        keys.pop_back();
        if (!ok) return false;
      }
      // A new element goes before the next one that stays.
      Additions additions;
      std::size_t k = 0;
      for (std::size_t j = 0; j < want.size(); ++j) {
        if (k < kept.size() && kept[k].second == j) {
          ++k;
          continue;
        }
        Keys path = keys;
        path.push_back(std::to_string(j));
        additions[k < kept.size() ? kept[k].first : n].push_back({std::nullopt, &want[j], std::move(path),
                                                                   element_from(j)});
      }
      return edit_container(*array, one_line, removed, additions);
    }
    std::optional<OrderedJson> old = doc_.value_of(item.first, depth);
    if (!old) return unusable();
    if (same(*old, want)) return true;
    return replace(item, want, holder_one_line, keys, from);
  }

  /// Replaces the value of `item` whole; its key and everything around
  /// stay. Refused when a comment lies inside the old value.
  bool replace(const Item& item, const OrderedJson& value, bool holder_one_line, const Keys& keys,
               const Origins& from = {}) {
    if (doc_.comment_between(item.first, item.last)) {
      failure_ = Failure::comment_inside;
      comment_in_ = keys;
      return false;
    }
    std::optional<std::string> rendered =
        writer_.item(std::nullopt, value, holder_one_line, doc_.indent_of_line(doc_.token(item.start).begin), from, keys);
    if (!rendered) return unusable();
    splices_.push_back({doc_.token(item.first).begin, doc_.token(item.last).end, std::move(*rendered)});
    return true;
  }

  /// Removes the items of `c` marked in `removed`, each with its separating
  /// comma and the comments inside it (a line left holding nothing else goes
  /// with it), and adds `additions`: on the container's line when it is
  /// written on one line (`one_line`), else on lines of their own in the
  /// indentation of their neighbours.
  bool edit_container(const Container& c, bool one_line, const std::vector<bool>& removed,
                      const Additions& additions) {
    const std::size_t n = c.items.size();
    std::size_t first_kept = kNone;
    std::size_t last_kept = kNone;
    for (std::size_t i = 0; i < n; ++i) {
      if (removed[i]) continue;
      if (first_kept == kNone) first_kept = i;
      last_kept = i;
    }
    Cuts cuts;
    for (std::size_t i = 0; i < n; ++i) {
      if (removed[i] && !remove(c, c.items[i], last_kept, cuts)) return false;
    }
    for (const auto& [from, to] : cuts.ranges()) splices_.push_back({from, to, {}});
    for (const auto& [place, items] : additions) {
      if (!add(c, one_line, place, items, first_kept, last_kept, cuts)) return false;
    }
    return true;
  }

  Outcome finish(std::string_view text) const {
    if (failure_) return Outcome{false, {}, *failure_, comment_in_};
    return Outcome{true, splice_text(text, splices_), Failure::unusable, {}};
  }

 private:
  bool unusable() {
    failure_ = Failure::unusable;
    return false;
  }

  /// Per item: the first item at or after it that stays (the count if none).
  static std::vector<std::size_t> next_kept(const std::vector<bool>& removed) {
    std::vector<std::size_t> next(removed.size() + 1, removed.size());
    for (std::size_t i = removed.size(); i-- > 0;) next[i] = removed[i] ? next[i + 1] : i;
    return next;
  }

  /// Where the line holding `pos` starts once `cuts` are made, when only
  /// blanks precede `pos` on it.
  std::optional<std::size_t> line_start_left(const Cuts& cuts, std::size_t pos) const {
    const std::string_view text = doc_.text();
    for (;;) {
      pos = cuts.back(pos);
      if (pos == 0) return std::size_t{0};
      if (text[pos - 1] == '\n') return pos;
      if (!is_blank(text[pos - 1])) return std::nullopt;
      --pos;
    }
  }

  /// `pos`, moved back over blanks and over the ranges `cuts` delete.
  std::size_t blanks_left(const Cuts& cuts, std::size_t pos) const {
    const std::string_view text = doc_.text();
    for (;;) {
      pos = cuts.back(pos);
      if (pos == 0 || !is_blank(text[pos - 1])) return pos;
      --pos;
    }
  }

  /// The bytes of [from, to) that `cuts` leave.
  std::string left(const Cuts& cuts, std::size_t from, std::size_t to) const {
    std::string out;
    for (std::size_t i = cuts.forward(from); i < to; i = cuts.forward(i + 1)) out += doc_.text()[i];
    return out;
  }

  /// Removes `item` of `c`. The last item, written without a trailing
  /// comma, takes the comma of the last item that stays (`last_kept`).
  bool remove(const Container& c, const Item& item, std::size_t last_kept, Cuts& cuts) {
    std::size_t a = doc_.token(item.start).begin;
    std::size_t b = doc_.token(item.last).end;
    const std::size_t after = doc_.next_significant(item.last + 1);
    const bool comma_after = after != kNone && doc_.token(after).kind == Kind::comma;
    const bool none_kept = last_kept == kNone;
    if (comma_after) {
      if (after == item.last + 1) {
        b = doc_.token(after).end;  // "value," as one piece
      } else {
        cuts.add(doc_.token(after).begin, doc_.token(after).end);
      }
    } else if (!none_kept) {
      const std::size_t comma = doc_.next_significant(c.items[last_kept].last + 1);
      if (comma == kNone || doc_.token(comma).kind != Kind::comma) return unusable();
      cuts.add(doc_.token(comma).begin, doc_.token(comma).end);
    }
    const std::optional<std::size_t> line_at = line_start_left(cuts, a);
    const std::size_t line_end = doc_.blank_rest_of_line(b);
    if (line_at && line_end != kNone) {
      a = *line_at;
      b = line_end;
    } else if (!comma_after && !none_kept && !line_at) {
      // The last item goes with the comma of the last one kept: so do the
      // blanks between them, also those beside items removed before it.
      a = blanks_left(cuts, a);
    } else {
      b = doc_.skip_blanks_forward(b);
    }
    cuts.add(a, b);
    return true;
  }

  /// Adds `items` to `c` before its item `place` (at the end when that is
  /// the item count), once `cuts` are made.
  bool add(const Container& c, bool one_line, std::size_t place, const std::vector<Addition>& items,
           std::size_t first_kept, std::size_t last_kept, const Cuts& cuts) {
    const std::string& nl = writer_.line_break();
    const Token& open = doc_.token(c.open);
    const Token& close = doc_.token(c.close);
    const std::string outer = doc_.indent_of_line(open.begin);
    std::string indent = outer + writer_.unit();
    if (first_kept != kNone) {
      const std::size_t at = doc_.token(c.items[first_kept].start).begin;
      if (std::optional<std::size_t> line_at = line_start_left(cuts, at)) indent = left(cuts, *line_at, at);
    }
    std::vector<std::string> blocks;
    std::vector<std::string> lines;
    for (const Addition& addition : items) {
      std::optional<std::string> block =
          writer_.item(addition.key, *addition.value, false, indent, addition.from, addition.at, addition.key_text);
      std::optional<std::string> line =
          writer_.item(addition.key, *addition.value, true, indent, addition.from, addition.at, addition.key_text);
      if (!block || !line) return unusable();
      blocks.push_back(std::move(*block));
      lines.push_back(std::move(*line));
    }
    auto joined = [](const std::vector<std::string>& parts, const std::string& between) {
      std::string out;
      for (std::size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : between) + parts[i];
      return out;
    };
    const std::string block = joined(blocks, "," + nl + indent);
    const std::string line = joined(lines, ", ");
    auto insert = [&](std::size_t at, std::string with) { splices_.push_back({at, at, std::move(with)}); };

    if (place < c.items.size()) {
      // Before the next item, and before the comment lines that open it:
      // those belong to it.
      const Item& next = c.items[place];
      std::size_t before = next.start;
      do {
        --before;
      } while (doc_.token(before).kind == Kind::comment || cuts.holds(doc_.token(before).begin));
      std::size_t anchor = doc_.token(next.start).begin;
      std::size_t scanned = cuts.forward(doc_.token(before).end);
      bool new_line = false;
      for (std::size_t t = before + 1; t < next.start; ++t) {
        const Token& comment = doc_.token(t);
        if (comment.kind != Kind::comment || cuts.holds(comment.begin)) continue;
        for (; !new_line && scanned < comment.begin; scanned = cuts.forward(scanned + 1)) {
          new_line = doc_.text()[scanned] == '\n';
        }
        if (new_line && line_start_left(cuts, comment.begin)) {
          anchor = comment.begin;
          break;
        }
      }
      std::optional<std::size_t> line_at = one_line ? std::nullopt : line_start_left(cuts, anchor);
      if (line_at) {
        std::string with;
        for (const std::string& b : blocks) with += indent + b + "," + nl;
        insert(*line_at, std::move(with));
      } else {
        insert(anchor, line + ", ");
      }
      return true;
    }
    if (last_kept == kNone) {
      bool left_between = false;
      for (std::size_t t = c.open + 1; t < c.close && !left_between; ++t) {
        left_between = !cuts.holds(doc_.token(t).begin);
      }
      if (one_line) {
        if (!left_between) {
          splices_.push_back({open.end, close.begin, c.object ? " " + line + " " : line});
        } else {
          insert(close.begin, line + " ");
        }
      } else if (!left_between) {
        splices_.push_back({open.end, close.begin, nl + indent + block + nl + outer});
      } else if (std::optional<std::size_t> line_at = line_start_left(cuts, close.begin)) {
        insert(*line_at, indent + block + nl);
      } else {
        insert(close.begin, nl + indent + block + nl + outer);
      }
      return true;
    }
    const Item& last = c.items[last_kept];
    const std::size_t after = doc_.next_significant(last.last + 1);
    const bool comma =
        after != kNone && doc_.token(after).kind == Kind::comma && !cuts.holds(doc_.token(after).begin);
    if (one_line) {
      if (comma) {
        std::string with;
        for (const std::string& l : lines) with += " " + l + ",";
        insert(doc_.token(after).end, std::move(with));
      } else {
        insert(doc_.token(last.last).end, ", " + line);
      }
      return true;
    }
    // After a trailing comma the new items end with one too, as the file
    // writes its items (and removing them again leaves the file as it was).
    if (!comma) insert(doc_.token(last.last).end, ",");
    const std::string trailing = comma ? "," : "";
    if (std::optional<std::size_t> line_at = line_start_left(cuts, close.begin)) {
      insert(*line_at, indent + block + trailing + nl);
    } else {
      insert(close.begin, nl + indent + block + trailing + nl + outer);
    }
    return true;
  }

  const Document& doc_;
  const Pairing pairing_;
  Writer writer_;
  std::vector<Splice> splices_;
  std::optional<Failure> failure_;
  Keys comment_in_;
};

Outcome failed() { return Outcome{false, {}, Failure::unusable, {}}; }

}  // namespace

Outcome set_member(std::string_view text, const std::string& parent, const std::string& key, const OrderedJson& value,
                   const Renames& renames) {
  Document doc(text);
  if (!doc.load()) return failed();
  Editor editor(doc, renames);
  const Container& top = doc.top();
  const bool top_one_line = doc.one_line(top, false);
  const Item* holder = find_member(top, parent);
  OrderedJson wrapped = OrderedJson::object();
  wrapped[key] = value;
  if (holder == nullptr) {
    editor.edit_container(top, top_one_line, std::vector<bool>(top.items.size()),
                          {{sorted_place(top, parent), {{parent, &wrapped, {parent}}}}});
    return editor.finish(text);
  }
  if (doc.token(holder->first).kind != Kind::open_object) {
    editor.replace(*holder, wrapped, top_one_line, {parent});
    return editor.finish(text);
  }
  std::optional<Container> object = doc.read_container(holder->first);
  if (!object) return failed();
  const bool one_line = doc.one_line(*object, top_one_line);
  const Item* existing = find_member(*object, key);
  if (existing == nullptr) {
    editor.edit_container(*object, one_line, std::vector<bool>(object->items.size()),
                          {{sorted_place(*object, key), {{key, &value, {parent, key}}}}});
  } else {
    Keys keys = {parent, key};
    editor.edit_value(*existing, value, one_line, keys, 0);
  }
  return editor.finish(text);
}

Outcome edit_document(std::string_view text, const OrderedJson& want, const std::vector<std::string_view>& sources,
                      const Renames& renames) {
  Document doc(text);
  if (!doc.load() || !want.is_object()) return failed();
  // A source that is not JSON with comments gives no text.
  std::vector<Document> others;
  others.reserve(sources.size());
  Origins from;
  for (std::string_view source : sources) {
    others.emplace_back(source);
    if (others.back().load()) from.emplace_back(&others.back(), others.back().top().open);
  }
  Editor editor(doc, renames);
  const Container& top = doc.top();
  const Item whole{{}, top.open, top.open, top.close};
  Keys keys;
  editor.edit_value(whole, want, false, keys, 0, from);
  return editor.finish(text);
}

Outcome remove_member(std::string_view text, const std::string& parent, const std::string& key) {
  Document doc(text);
  if (!doc.load()) return failed();
  const Item* holder = find_member(doc.top(), parent);
  if (holder == nullptr || doc.token(holder->first).kind != Kind::open_object) {
    return Outcome{true, std::string(text), Failure::unusable, {}};
  }
  std::optional<Container> object = doc.read_container(holder->first);
  if (!object) return failed();
  std::vector<bool> removed(object->items.size());
  for (std::size_t i = 0; i < removed.size(); ++i) removed[i] = object->items[i].key == key;
  Editor editor(doc, {});
  editor.edit_container(*object, doc.one_line(*object, doc.one_line(doc.top(), false)), removed, {});
  return editor.finish(text);
}

bool has_comment_inside(std::string_view text, const std::string& parent, const std::string& key) {
  Document doc(text);
  if (!doc.load()) return false;
  const Item* holder = find_member(doc.top(), parent);
  if (holder == nullptr || doc.token(holder->first).kind != Kind::open_object) return false;
  std::optional<Container> object = doc.read_container(holder->first);
  if (!object) return false;
  const Item* member = find_member(*object, key);
  if (member == nullptr) return false;
  for (std::size_t t = member->first; t <= member->last; ++t) {
    if (doc.token(t).kind == Kind::comment) return true;
  }
  return false;
}

std::string refusal_message(const std::string& file, const std::string& key, const Outcome& outcome) {
  if (outcome.failure != Failure::comment_inside) {
    return file + " could not be edited in place; make this change in the file by hand";
  }
  if (outcome.comment_in.size() == 1) {
    const std::string& value = outcome.comment_in.front();
    return file + " has comments inside its \"" + value +
           "\" value, which this change would remove; make it in the file by hand, or move those comments out of \"" +
           value + "\" and try again";
  }
  return file + " has comments inside the provider '" + key +
         "', which this change would remove; make it in the file by hand, or move those comments out of the "
         "provider and try again";
}

}  // namespace quorvane::jsonc_edit
