// `AgentOutputCleaner`: a headless tool's raw output made readable: escape
// sequences removed, carriage-return progress lines split, blank lines
// dropped. Pure; callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::AgentOutputCleaner {

/// Strips escape sequences, turns CR LF and lone CR into LF, trims spaces
/// and tabs from every line, drops empty lines and trims the whole text.
std::string clean(std::string_view raw);

}  // namespace quorvane::AgentOutputCleaner
