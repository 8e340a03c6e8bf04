#include "agents/opencode_config_file.hpp"

#include <system_error>

#include "base/paths.hpp"

namespace quorvane::opencode_config_file {

namespace fs = std::filesystem;

namespace {

bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

std::vector<fs::path> candidates() {
  const fs::path folder = paths::config_home() / "opencode";
  return {folder / "opencode.json", folder / "opencode.jsonc"};
}

fs::path resolve() {
  const std::vector<fs::path> all = candidates();
  return files_of(all.front()).target;
}

Files files_of(const fs::path& path) {
  const fs::path ext = path.extension();
  if (ext == ".json") {
    fs::path later = path;
    later.replace_extension(".jsonc");
    if (file_exists(later)) return {later, file_exists(path) ? path : fs::path()};
  } else if (ext == ".jsonc") {
    fs::path earlier = path;
    earlier.replace_extension(".json");
    if (file_exists(earlier)) return {path, earlier};
  }
  return {path, {}};
}

std::optional<OrderedJson> parse(std::string_view text) {
  std::optional<OrderedJson> value = CLIConfigIO::parse_jsonc(text);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

OrderedJson merged(const OrderedJson& under, const OrderedJson& over) {
  if (!under.is_object() || !over.is_object()) return over;
  OrderedJson out = OrderedJson::object();
  for (auto it = under.begin(); it != under.end(); ++it) {
    auto above = over.find(it.key());
    CLIConfigIO::set_member(out, it.key(), above == over.end() ? it.value() : merged(it.value(), *above));
  }
  for (auto it = over.begin(); it != over.end(); ++it) {
    if (!under.contains(it.key())) CLIConfigIO::set_member(out, it.key(), it.value());
  }
  return out;
}

}  // namespace quorvane::opencode_config_file
