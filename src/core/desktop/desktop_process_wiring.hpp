// The desktop core object and command surface of the real process, wired to
// the parts of its `ProcessCore`, the real LAN address and the in-process
// agent service with its LAN side. The desktop's main builds both from these
// and owns them; `process` must outlive everything built from them.
#pragma once

#include "desktop/desktop_commands.hpp"
#include "desktop/desktop_core.hpp"

namespace quorvane {

class ProcessCore;

/// The dependencies of the real process's core object over `process`.
DesktopCore::Dependencies process_desktop_core_dependencies(ProcessCore& process);

/// The services of the real process's surface over `process` and `core`
/// (which must outlive the surface built from them).
DesktopCommands::Services process_desktop_services(ProcessCore& process, DesktopCore& core);

}  // namespace quorvane
