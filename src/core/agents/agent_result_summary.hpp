// `AgentResultSummary`: the one-line summary of a run's text: its first
// non-blank line, at most 200 characters. Pure; callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::AgentResultSummary {

inline constexpr std::size_t kMaxCharacters = 200;

/// The first line that is not empty once spaces and tabs are trimmed, cut
/// to 200 grapheme clusters; empty when there is none.
std::string make(std::string_view from);

}  // namespace quorvane::AgentResultSummary
