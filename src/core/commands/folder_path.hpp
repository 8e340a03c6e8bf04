// Turns a typed folder path into the canonical path of an existing folder:
// "~" and "~/…" expand to the home folder, other texts that do not start
// with "/" are taken relative to the process's working folder, "." and ".."
// are folded, then symbolic links are resolved. Used by the folder browser
// and the working-directory preferences. Pure function of the file system;
// thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace quorvane {

enum class FolderPathError {
  missing,        ///< nothing exists there (or it cannot be reached)
  notADirectory,  ///< it exists but is not a folder
  invalid,        ///< the text holds a NUL byte, which no path can
};

/// True when `text` can name a path at all: it holds no NUL byte (the system
/// would cut the path there and act on another folder).
bool is_path_text(std::string_view text);

/// The resolved folder path of `text` (not trimmed here).
Expected<std::string, FolderPathError> resolve_folder_path(const std::string& text);

}  // namespace quorvane
