#include "agents/opencode_config_file.hpp"

#include <system_error>

#include "base/paths.hpp"

namespace quorvane::opencode_config_file {

namespace fs = std::filesystem;

std::vector<fs::path> candidates() {
  const fs::path folder = paths::config_home() / "opencode";
  return {folder / "opencode.json", folder / "opencode.jsonc"};
}

fs::path resolve() {
  std::vector<fs::path> all = candidates();
  for (const fs::path& p : all) {
    std::error_code ec;
    if (fs::exists(p, ec)) return p;
  }
  return all.front();
}

std::optional<OrderedJson> parse(std::string_view text) {
  std::optional<OrderedJson> value = CLIConfigIO::parse_jsonc(text);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

}  // namespace quorvane::opencode_config_file
