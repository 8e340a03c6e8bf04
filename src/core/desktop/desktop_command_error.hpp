// The desktop command surface's own error, with the messages the desktop shows.
#pragma once

#include <string_view>

namespace quorvane {

enum class DesktopCommandError {
  unknownAgent,          ///< "unknown agent"
  conversationNotFound,  ///< "conversation not found"
};

/// The message the desktop shows for `error`.
std::string_view describe(DesktopCommandError error);

}  // namespace quorvane
