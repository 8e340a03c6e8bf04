// An immutable text shared by every copy: copying costs a reference count,
// not the bytes, so a message of megabytes can sit in a command record, a
// conversation's transcript and a queued task at once as one buffer. It reads
// as a `const std::string&` wherever one is expected and compares by its
// characters. Never null (a default one is empty). Copies may be used from
// any thread; the text itself never changes.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane {

class SharedText {
 public:
  SharedText() = default;
  /// Takes `text` over: pass an rvalue to keep its buffer without a copy.
  SharedText(std::string text)  // NOLINT(google-explicit-constructor): reads as a string
      : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}  // NOLINT(google-explicit-constructor)
  explicit SharedText(std::string_view text) : SharedText(std::string(text)) {}

  const std::string& str() const { return text_ ? *text_ : empty_text(); }
  operator const std::string&() const { return str(); }  // NOLINT(google-explicit-constructor)
  std::string_view view() const { return str(); }
  const char* data() const { return str().data(); }
  const char* c_str() const { return str().c_str(); }
  std::size_t size() const { return text_ ? text_->size() : 0; }
  bool empty() const { return size() == 0; }
  /// Whether both hold the very same buffer (not merely equal characters).
  bool shares_with(const SharedText& other) const { return text_ == other.text_; }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.text_ == b.text_ || a.view() == b.view();
  }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

 private:
  static const std::string& empty_text() {
    static const std::string empty;
    return empty;
  }

  std::shared_ptr<const std::string> text_;
};

}  // namespace quorvane
