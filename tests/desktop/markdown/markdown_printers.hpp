// Readable test failure output for Markdown blocks and runs.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "chat/markdown_block.hpp"
#include "chat/markdown_inline.hpp"

namespace quorvane::desktop {

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of the
// type it prints.
inline void PrintTo(const MarkdownBlock& block, std::ostream* os) {
  // Indexed by the kind's numeric value, so the names must follow the order of the enum, and a new
  // kind needs its name at the same place.
  static const char* const names[] = {"heading", "paragraph", "bullet", "ordered", "quote",
                                      "code",    "table",     "divider", "empty"};
  *os << names[static_cast<int>(block.kind)] << "{";
  // Fields that are zero or empty are left out, which keeps a failing comparison short.
  if (block.level != 0) *os << "level=" << block.level << " ";
  if (!block.language.empty()) *os << "language=" << ::testing::PrintToString(block.language) << " ";
  if (!block.text.empty()) *os << ::testing::PrintToString(block.text);
  if (!block.items.empty()) *os << ::testing::PrintToString(block.items);
  if (!block.header.empty()) *os << "header=" << ::testing::PrintToString(block.header);
  if (!block.rows.empty()) *os << " rows=" << ::testing::PrintToString(block.rows);
  *os << "}";
}

inline void PrintTo(const MarkdownRun& run, std::ostream* os) {
  // Indexed by kind in the same way.
  static const char* const names[] = {"text", "code", "strong", "emphasis", "link"};
  *os << names[static_cast<int>(run.kind)] << "(" << ::testing::PrintToString(run.text);
  // A link shows its address even when it is empty.
  if (run.kind == MarkdownRunKind::link) *os << " -> " << ::testing::PrintToString(run.url);
  *os << ")";
}

}  // namespace quorvane::desktop
