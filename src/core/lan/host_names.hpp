// The names of this computer: the user-visible ("localized") name, which is
// PRETTY_HOSTNAME from /etc/machine-info when set, and the network host name
// from gethostname(). The free functions answer from one process-wide cache
// that looks at its sources again at most once a second and reads the file
// again only when it changed; all of it is thread-safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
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

/// The names, kept between calls. A call looks at the sources again once
/// `kRecheck` has passed since the last look: the machine-info file is read
/// again when its modification time, size or identity changed (or it
/// appeared or went), the host name is asked again every time.
class NameCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kRecheck{1};

  /// `now` and `host_name` are test seams.
  explicit NameCache(std::filesystem::path machine_info, Clock now = std::chrono::steady_clock::now,
                     std::function<std::string()> host_name = host_names::network_name);

  std::optional<std::string> localized_name();
  std::string network_name();
  std::string device_name();

  /// How many times the machine-info file was read.
  int file_reads() const;

 private:
  void refresh_locked();

  const std::filesystem::path machine_info_;
  const Clock now_;
  const std::function<std::string()> host_name_;
  mutable std::mutex mu_;
  bool checked_ = false;                                 // guarded by mu_
  std::chrono::steady_clock::time_point last_check_{};  // guarded by mu_
  std::string file_stamp_;                               // guarded by mu_
  std::optional<std::string> localized_;                 // guarded by mu_
  std::string network_;                                  // guarded by mu_
  int file_reads_ = 0;                                   // guarded by mu_
};

}  // namespace quorvane::host_names
