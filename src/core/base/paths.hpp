// Where the system keeps its files. Read from the environment on every call,
// so a test that points HOME elsewhere is followed at once. Thread-safe.
#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace quorvane::paths {

/// $HOME when set and non-empty, else the password database's home folder.
std::filesystem::path home();
/// "~/.quorvane" (not created).
std::filesystem::path data_directory();
/// Creates "~/.quorvane" with mode 0700 when missing and returns it; an
/// existing folder keeps its mode (only the folder's owner sets that).
Result<std::filesystem::path> ensure_data_directory();
/// $XDG_CONFIG_HOME when set and absolute, else "~/.config".
std::filesystem::path config_home();
/// Expands a leading "~" or "~/" to `home()`.
std::filesystem::path expand_tilde(const std::string& path);

}  // namespace quorvane::paths
