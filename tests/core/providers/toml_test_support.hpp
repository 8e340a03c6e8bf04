// Test helpers shared by the TOML editor and Codex store tests: a strict
// TOML check through toml++, corpus loading and a line diff.
#pragma once

#include <gtest/gtest.h>

#include <toml++/toml.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_home.hpp"
#include "support/test_paths.hpp"

namespace quorvane::test {

/// The parsed document, or a test failure naming `context` and the
/// parser's message when `text` is not valid TOML.
inline std::optional<toml::table> parse_strict_toml(const std::string& text, const std::string& context) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    std::ostringstream msg;
    msg << e.description() << " at line " << e.source().begin.line << ", column " << e.source().begin.column;
    ADD_FAILURE() << context << ": not valid TOML: " << msg.str() << "\n--- text ---\n" << text << "\n------------";
    return std::nullopt;
  }
}

inline std::filesystem::path codex_corpus_dir() {
  return std::filesystem::path(quorvane::test::fixtures_dir()) / "providers" / "codex";
}

/// Every corpus file name (sorted).
inline std::vector<std::string> codex_corpus_names() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(codex_corpus_dir())) {
    if (e.path().extension() == ".toml") names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string to_crlf(const std::string& lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

/// Lines removed from `before` and lines added in `after` by a longest
/// common subsequence diff.
struct LineDiff {
  std::vector<std::string> removed;
  std::vector<std::string> added;
};

inline LineDiff diff_lines(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<int>> lcs(n + 1, std::vector<int>(m + 1, 0));
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    }
  }
  LineDiff d;
  std::size_t i = 0, j = 0;
  while (i < n && j < m) {
    if (a[i] == b[j]) {
      ++i;
      ++j;
    } else if (lcs[i + 1][j] >= lcs[i][j + 1]) {
      d.removed.push_back(a[i++]);
    } else {
      d.added.push_back(b[j++]);
    }
  }
  while (i < n) d.removed.push_back(a[i++]);
  while (j < m) d.added.push_back(b[j++]);
  return d;
}

}  // namespace quorvane::test
