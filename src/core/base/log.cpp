/*
 * Filters messages by a threshold taken from the environment, then assembles the complete line in
 * memory before handing it to stderr.
 */
#include "base/log.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace quorvane::log {

Level threshold() {
  // The initialiser runs once, even with several threads calling, so later changes to the variable
  // have no effect. Unrecognised values give `info`.
  static const Level level = [] {
    const char* v = std::getenv("QUORVANE_LOG");
    if (v == nullptr) return Level::info;
    std::string_view s(v);
    if (s == "debug") return Level::debug;
    if (s == "warning") return Level::warning;
    if (s == "error") return Level::error;
    return Level::info;
  }();
  return level;
}

void write(Level level, std::string_view module, std::string_view message) {
  if (level < threshold()) return;
  // Indexed by the numeric value of `Level`, so the order must match the enum; the threshold
  // comparison relies on that order too.
  static constexpr const char* names[] = {"debug", "info", "warning", "error"};
  std::string line = "quorvane[";
  line.append(module);
  line.append("] ");
  line.append(names[static_cast<int>(level)]);
  line.append(": ");
  line.append(message);
  line.push_back('\n');
  // One write per line keeps lines from different threads whole.
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

void errno_error(std::string_view module, std::string_view message, int errnum) {
  std::string text(message);
  text.append(": ");
  text.append(std::strerror(errnum));
  write(Level::error, module, text);
}

}  // namespace quorvane::log
