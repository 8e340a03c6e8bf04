// What an installed pi ships, read from its npm package's files without
// running it: the providers pi knows itself (its catalog of built-in
// providers), which models.json may name without an "apiKey".
//
// pi is the npm package "<scope>/pi-coding-agent"; its catalog lives in the
// package "<scope>/pi-ai" it depends on, in "dist/models.generated.js", as
// the object `export const MODELS = { "<provider>": …, … }` whose own keys
// are the providers (pi takes the same keys as its built-in providers). The
// reading follows the program's symbolic links to its package, finds the
// dependency as Node.js does (the node_modules folders from the package up)
// and reads that object's keys. Every file is checked to be a regular file
// of a bounded size before it is read; nothing is started.
//
// Stateless; callable from any thread. Blocks on file I/O.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::pi_installed {

/// The providers the pi whose program is `program` (the `pi` on the search
/// path, usually a link into its package) ships, in the catalog's order.
/// None when they cannot be read: no npm package behind the program (a
/// wrapper script, a stand-alone build), no catalog package or file, a
/// catalog in a form this reader does not know, or one with no provider.
std::optional<std::vector<std::string>> shipped_providers(const std::filesystem::path& program);

/// The keys of the object `MODELS` that `source` (a models.generated.js)
/// exports, in order. None when the source holds no such object, when the
/// object ends before its closing brace, or when one of its members is not
/// a plain key (a spread or a computed key would hide providers).
std::optional<std::vector<std::string>> catalog_providers(std::string_view source);

}  // namespace quorvane::pi_installed
