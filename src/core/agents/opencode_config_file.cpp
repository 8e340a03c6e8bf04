/*
 * Turns the files of one configuration folder into an ordered list of layers and supplies the
 * parse and merge that combine them. The layers of `files_of` are meant to be parsed one by one
 * and folded from first to last with `merged`. A change goes to `target`, the last layer, so that
 * no later file hides it. `resolve` is `files_of` asked about the middle name.
 */
#include "agents/opencode_config_file.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <system_error>

#include "base/paths.hpp"

namespace quorvane::opencode_config_file {

namespace fs = std::filesystem;

namespace {

// The error-code overload does not throw when the path cannot be examined; such a file counts as
// absent.
bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

std::vector<fs::path> candidates() {
  const fs::path folder = paths::config_home() / "opencode";
  return {folder / "config.json", folder / "opencode.json", folder / "opencode.jsonc"};
}

fs::path resolve() { return files_of(paths::config_home() / "opencode" / "opencode.json").target; }

Files files_of(const fs::path& path) {
  static constexpr std::string_view kNames[] = {"config.json", "opencode.json", "opencode.jsonc"};
  const std::string name = path.filename().string();
  if (std::find(std::begin(kNames), std::end(kNames), name) == std::end(kNames)) return {{path}, path};
  Files files;
  for (std::string_view layer : kNames) {
    fs::path p = path.parent_path() / layer;
    if (file_exists(p)) files.layers.push_back(std::move(p));
  }
  // Keeps `layers` non-empty, which `back()` needs; the path may name a file still to be created.
  if (files.layers.empty()) files.layers.push_back(path);
  files.target = files.layers.back();
  return files;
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
    // `under` {a:1, b:{x:1}} and `over` {b:{y:2}, a:3} give {a:3, b:{x:1, y:2}}. Arrays are not
    // objects, so a later one replaces the earlier whole.
    auto above = over.find(it.key());
    CLIConfigIO::set_member(out, it.key(), above == over.end() ? it.value() : merged(it.value(), *above));
  }
  for (auto it = over.begin(); it != over.end(); ++it) {
    if (!under.contains(it.key())) CLIConfigIO::set_member(out, it.key(), it.value());
  }
  return out;
}

}  // namespace quorvane::opencode_config_file
