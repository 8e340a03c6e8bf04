// The operating-system line the setup wizard and the machine section show:
// os-release's PRETTY_NAME, else "Linux " and the kernel release.
#pragma once

#include <QString>

namespace quorvane::desktop {

/// From the text of an os-release file (empty when none could be read)
/// and the kernel release (uname -r).
QString osSummaryFrom(const QString& osRelease, const QString& kernelRelease);

/// Reads /etc/os-release (else /usr/lib/os-release) and the kernel release.
/// Reads small files: call it off the GUI thread or once at start.
QString osSummary();

}  // namespace quorvane::desktop
