/*
 * Finds PRETTY_HOSTNAME in machine-info text and keeps it, together with the system host name, in
 * a NameCache. Each name getter of the cache takes the mutex, lets refresh_locked() renew both
 * names if the last look is old enough, and returns a copy. The file is parsed again only when its
 * stat-based stamp differs from the stored one. The free localized_name() and device_name() share
 * one static cache, while the free network_name() asks the system directly.
 */
#include "lan/host_names.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "base/files.hpp"

namespace quorvane::host_names {

std::optional<std::string> pretty_hostname_from(std::string_view text) {
  std::optional<std::string> found;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // For a last line without a newline this becomes text.size() + 1, which ends the loop just as
    // well.
    start = end + 1;
    constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
    if (line.substr(0, kKey.size()) != kKey) continue;
    std::string_view v = line.substr(kKey.size());
    while (!v.empty() && (v.back() == '\r' || v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    std::string value;
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      char quote = v.front();
      v = v.substr(1, v.size() - 2);
      for (std::size_t i = 0; i < v.size(); ++i) {
        // Inside double quotes a backslash is dropped and the character after it is kept, so a\"b
        // gives a"b. Inside single quotes backslashes stay.
        if (quote == '"' && v[i] == '\\' && i + 1 < v.size()) ++i;
        value.push_back(v[i]);
      }
    } else {
      value = std::string(v);
    }
    // A later assignment replaces an earlier one, so an empty last one yields no name even after a
    // filled one.
    found = value;
  }
  if (found && found->empty()) return std::nullopt;
  return found;
}

namespace {

std::optional<std::string> read_localized_name(const std::filesystem::path& machine_info) {
  auto text = files::read_if_exists(machine_info);
  if (!text) return std::nullopt;
  return pretty_hostname_from(*text);
}

/// What tells a changed file from an unchanged one without reading it.
std::string stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "absent";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
         std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

NameCache& shared_cache() {
  static NameCache cache("/etc/machine-info");
  return cache;
}

std::string read_network_name() {
  // The call gets one byte less than the buffer holds, so the last byte stays zero and the text is
  // terminated even when cut.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "localhost";
  return buf;
}

}  // namespace

NameCache::NameCache(std::filesystem::path machine_info, Clock now, std::function<std::string()> host_name)
    : machine_info_(std::move(machine_info)), now_(std::move(now)), host_name_(std::move(host_name)) {}

void NameCache::refresh_locked() {
  const auto now = now_();
  if (checked_ && now - last_check_ < kRecheck) return;
  checked_ = true;
  last_check_ = now;
  // The stamp is taken before the read: if the file changes in between, the older stamp is stored
  // and the next look reads it again.
  std::string stamp = stamp_of(machine_info_);
  if (file_reads_ == 0 || stamp != file_stamp_) {
    localized_ = read_localized_name(machine_info_);
    file_stamp_ = std::move(stamp);
    ++file_reads_;
  }
  network_ = host_name_();
}

std::optional<std::string> NameCache::localized_name() {
  std::lock_guard<std::mutex> lock(mu_);
  refresh_locked();
  return localized_;
}

std::string NameCache::network_name() {
  std::lock_guard<std::mutex> lock(mu_);
  refresh_locked();
  return network_;
}

std::string NameCache::device_name() {
  std::lock_guard<std::mutex> lock(mu_);
  refresh_locked();
  return localized_ ? *localized_ : network_;
}

int NameCache::file_reads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return file_reads_;
}

std::optional<std::string> localized_name() { return shared_cache().localized_name(); }

std::string network_name() { return read_network_name(); }

std::string device_name() { return shared_cache().device_name(); }

}  // namespace quorvane::host_names
