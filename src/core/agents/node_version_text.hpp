// Reading Node.js version texts: a version or NVM version folder name into
// its three numbers, and NVM's default alias file into a plain version.
// Pure functions apart from the one file read; callable from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

struct NodeVersionTriple {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t patch = 0;
  friend bool operator==(const NodeVersionTriple&, const NodeVersionTriple&) = default;
};

/// "v22.12.0" → (22, 12, 0). White space and line breaks around the text and
/// every leading "v" are ignored, empty pieces between dots are dropped;
/// exactly three decimal integers (an optional sign allowed) are needed,
/// otherwise nothing ("22.12", "system", "v22.12.0-rc.1").
std::optional<NodeVersionTriple> node_version_components(std::string_view text);

/// The content of NVM's default alias file reduced to a plain version
/// ("v22.12.0\n" → "22.12.0"); nothing for no text, blank text or an alias
/// name such as "node" or "lts/*".
std::optional<std::string> sanitized_default_alias(const std::optional<std::string>& text);

/// `sanitized_default_alias` of `<nvm_dir>/alias/default`; nothing when the
/// file is missing or is not UTF-8 text.
std::optional<std::string> read_nvm_default_alias(const std::filesystem::path& nvm_dir);

}  // namespace quorvane
