// Diagnostics log for the core: one line per call on stderr, tagged with the
// module. Thread-safe (each line is written with one call). Never log API keys,
// pairing codes, tokens or message text.
#pragma once

#include <string_view>

namespace quorvane::log {

enum class Level { debug, info, warning, error };

/// Lowest level that is printed; `info` unless QUORVANE_LOG=debug|warning|error.
Level threshold();

/// Writes "quorvane[<module>] <level>: <message>" when `level` passes the threshold.
void write(Level level, std::string_view module, std::string_view message);

/// Same as `write` at `error` level, with ": " and strerror(errnum) appended.
void errno_error(std::string_view module, std::string_view message, int errnum);

inline void debug(std::string_view m, std::string_view s) { write(Level::debug, m, s); }
inline void info(std::string_view m, std::string_view s) { write(Level::info, m, s); }
inline void warning(std::string_view m, std::string_view s) { write(Level::warning, m, s); }
inline void error(std::string_view m, std::string_view s) { write(Level::error, m, s); }

}  // namespace quorvane::log
