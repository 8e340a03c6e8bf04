#include "chat/markdown_inline.hpp"

#include <cstddef>
#include <utility>

#include "chat/markdown_url.hpp"

namespace quorvane::desktop {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The first occurrence of a needle at or after a position, remembered. The
// formatter asks with positions that only grow, and an answer stays valid
// for every later position up to the occurrence it found, so the text is
// searched at most once per needle: the whole pass stays linear even on
// input full of unmatched openers.
class NextOccurrence {
 public:
  NextOccurrence(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}

  std::size_t from(std::size_t pos) {
    if (searched_ && pos >= searchedFrom_ && (found_ == npos || pos <= found_)) return found_;
    found_ = text_.find(needle_, pos);
    searchedFrom_ = pos;
    searched_ = true;
    return found_;
  }

 private:
  std::string_view text_;
  std::string_view needle_;
  bool searched_ = false;
  std::size_t searchedFrom_ = 0;
  std::size_t found_ = npos;
};

constexpr std::string_view kFullWidthComma = "\xEF\xBC\x8C";         // U+FF0C
constexpr std::string_view kIdeographicFullStop = "\xE3\x80\x82";    // U+3002

// Where a bare address that starts at `begin` ends.
std::size_t bareAddressEnd(std::string_view text, std::size_t begin) {
  std::size_t pos = begin;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == ' ' || c == '\n' || c == ')') break;
    const std::string_view rest = text.substr(pos, 3);
    if (rest == kFullWidthComma || rest == kIdeographicFullStop) break;
  }
  return pos;
}

class Formatter {
 public:
  Formatter(std::string_view text, MarkdownRunSink& sink) : text_(text), sink_(sink) {}

  void run() {
    std::size_t i = 0;
    while (i < text_.size()) i = step(i);
    flush();
  }

 private:
  // Handles the character at `i`; returns the next position.
  std::size_t step(std::size_t i) {
    const char c = text_[i];
    if (c == '`') {
      const std::size_t close = backtick_.from(i + 1);
      if (close != npos) return emit(MarkdownRunKind::code, i + 1, close, close + 1);
    }
    if (c == '*' && text_.substr(i, 2) == "**") {
      const std::size_t close = doubleStar_.from(i + 2);
      if (close != npos) return emit(MarkdownRunKind::strong, i + 2, close, close + 2);
    }
    if (c == '*' || c == '_') {
      const std::size_t close = (c == '*' ? star_ : underscore_).from(i + 1);
      if (close != npos && close > i + 1 && lineFeed_.from(i + 1) > close) {
        return emit(MarkdownRunKind::emphasis, i + 1, close, close + 1);
      }
    }
    if (c == '[') {
      const std::size_t middle = bracketParen_.from(i + 1);
      if (middle != npos) {
        const std::size_t close = paren_.from(middle + 2);
        if (close != npos) {
          link(text_.substr(i + 1, middle - i - 1), text_.substr(middle + 2, close - middle - 2));
          return close + 1;
        }
      }
    }
    if (c == 'h') {
      const std::string_view rest = text_.substr(i, 8);
      if (rest.substr(0, 7) == "http://" || rest == "https://") {
        const std::size_t end = bareAddressEnd(text_, i);
        const std::string_view address = text_.substr(i, end - i);
        link(address, address);
        return end;
      }
    }
    buffer_ += c;
    return i + 1;
  }

  std::size_t emit(MarkdownRunKind kind, std::size_t begin, std::size_t end, std::size_t next) {
    flush();
    sink_.run(kind, text_.substr(begin, end - begin), {});
    return next;
  }

  void link(std::string_view label, std::string_view address) {
    if (!markdownUrlScheme(address)) {
      buffer_ += label;
      return;
    }
    flush();
    sink_.run(MarkdownRunKind::link, label, address);
  }

  void flush() {
    if (buffer_.empty()) return;
    sink_.run(MarkdownRunKind::text, buffer_, {});
    buffer_.clear();
  }

  std::string_view text_;
  NextOccurrence backtick_{text_, "`"};
  NextOccurrence doubleStar_{text_, "**"};
  NextOccurrence star_{text_, "*"};
  NextOccurrence underscore_{text_, "_"};
  NextOccurrence lineFeed_{text_, "\n"};
  NextOccurrence bracketParen_{text_, "]("};
  NextOccurrence paren_{text_, ")"};
  MarkdownRunSink& sink_;
  std::string buffer_;  // plain text not yet handed on; keeps its capacity
};

class RunList final : public MarkdownRunSink {
 public:
  void run(MarkdownRunKind kind, std::string_view text, std::string_view url) override {
    runs.push_back(MarkdownRun{kind, std::string(text), std::string(url)});
  }
  std::vector<MarkdownRun> runs;
};

}  // namespace

void forEachMarkdownRun(std::string_view text, MarkdownRunSink& sink) { Formatter(text, sink).run(); }

std::vector<MarkdownRun> parseMarkdownInline(std::string_view text) {
  RunList list;
  forEachMarkdownRun(text, list);
  return std::move(list.runs);
}

}  // namespace quorvane::desktop
