// Checks for an in-place edit of one provider in a configuration file with
// comments: the text around the provider stays byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace quorvane::test {

/// A configuration text split around the value of one provider member:
/// `prefix` ends with the member's key and colon, `suffix` starts right
/// after its value.
struct ProviderText {
  std::string prefix;
  std::string value;
  std::string suffix;
  std::string text() const { return prefix + value + suffix; }
};

enum class ProviderChange { add, update, remove };

inline std::string without_white_space(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

/// True when every byte of `small`, in order, is in `big`.
inline bool is_subsequence(const std::string& small, const std::string& big) {
  std::size_t at = 0;
  for (char c : big) {
    if (at < small.size() && small[at] == c) ++at;
  }
  return at == small.size();
}

/// Fails the test unless `after` keeps every byte of `before` outside its
/// provider member: an update changes only the value, an add only inserts,
/// and a remove takes the member (key to value), one separating comma and
/// white space.
inline void expect_kept_outside(const ProviderText& before, const std::string& after, ProviderChange change,
                                const std::string& key) {
  switch (change) {
    case ProviderChange::update:
      EXPECT_EQ(after.substr(0, before.prefix.size()), before.prefix) << after;
      ASSERT_GE(after.size(), before.suffix.size()) << after;
      EXPECT_EQ(after.substr(after.size() - before.suffix.size()), before.suffix) << after;
      break;
    case ProviderChange::add:
      EXPECT_TRUE(is_subsequence(before.text(), after)) << after;
      break;
    case ProviderChange::remove: {
      const std::size_t key_at = before.prefix.rfind("\"" + key + "\"");
      ASSERT_NE(key_at, std::string::npos);
      const std::string head = before.prefix.substr(0, key_at);
      const std::string& tail = before.suffix;
      const std::size_t last_comma = head.rfind(',');
      const std::size_t next_comma = tail.find(',');
      const std::string comma_before =
          last_comma == std::string::npos ? head : head.substr(0, last_comma) + head.substr(last_comma + 1);
      const std::string comma_after =
          next_comma == std::string::npos ? tail : tail.substr(0, next_comma) + tail.substr(next_comma + 1);
      const std::string now = without_white_space(after);
      EXPECT_TRUE(now == without_white_space(head + comma_after) || now == without_white_space(comma_before + tail))
          << after;
      break;
    }
  }
}

}  // namespace quorvane::test
