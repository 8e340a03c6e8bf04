// A look at a held folder that remembers nothing: for writers that may take
// their folder up again once it is back at its path (settings files), unlike
// the stores whose `FolderIdentity::gone` counts a folder gone for good.
#pragma once

#include "base/folder_identity.hpp"

namespace quorvane {

/// Whether the path of `folder` names the folder it opened, now: false when
/// it was removed or moved away, or another folder took its name; true
/// again once the same folder is back. True when the folder was never
/// opened, or when its path cannot be looked up for another reason.
bool at_its_path(const FolderIdentity& folder);

}  // namespace quorvane
