// Compiled only by the layering check: a terminal-level source may use the
// folders below it.
#include "base/files.hpp"
#include "protocol/event.hpp"
#include "terminal/pty_text.hpp"
