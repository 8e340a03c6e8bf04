#include "lan/host_names.hpp"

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
        if (quote == '"' && v[i] == '\\' && i + 1 < v.size()) ++i;
        value.push_back(v[i]);
      }
    } else {
      value = std::string(v);
    }
    found = value;
  }
  if (found && found->empty()) return std::nullopt;
  return found;
}

std::optional<std::string> localized_name() {
  auto text = files::read_if_exists("/etc/machine-info");
  if (!text) return std::nullopt;
  return pretty_hostname_from(*text);
}

std::string network_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "localhost";
  return buf;
}

std::string device_name() {
  if (auto name = localized_name()) return *name;
  return network_name();
}

}  // namespace quorvane::host_names
