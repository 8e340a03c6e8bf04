// The names of this computer: the user-visible ("localized") name, which is
// PRETTY_HOSTNAME from /etc/machine-info when set, and the network host name
// from gethostname(). Read afresh on every call; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::host_names {

/// PRETTY_HOSTNAME of /etc/machine-info, or no value when unset or empty.
std::optional<std::string> localized_name();
/// The same read from a machine-info file's text (shell-style assignment,
/// optionally quoted with " or ').
std::optional<std::string> pretty_hostname_from(std::string_view machine_info);
/// gethostname(); "localhost" when it fails.
std::string network_name();
/// The localized name, else the network host name.
std::string device_name();

}  // namespace quorvane::host_names
