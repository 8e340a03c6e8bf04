/*
 * Runs a child program to its end or its deadline, and builds the PATH that lets it find tools
 * installed outside the inherited one. `locate` ties the two together: it collects the
 * conventional folders, has `run` place them in front of PATH for `which`, and accepts the first
 * line printed if it is an absolute path. The folders come from the disk at each call, with the
 * installed NVM versions put in order before their bin folders are checked. Nothing is cached or
 * shared between calls.
 */
#include "agents/system_command.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "agents/child_process_output.hpp"
#include "agents/node_version_text.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace quorvane {

namespace {

constexpr std::string_view kModule = "system_command";
constexpr const char* kFallbackPath = "/usr/bin:/bin";
constexpr const char* kWhich = "/usr/bin/which";
constexpr const char* kHomebrewBin = "/home/linuxbrew/.linuxbrew/bin";
constexpr const char* kUsrLocalBin = "/usr/local/bin";

// The pieces are views into `text`, which must outlive them. Empty pieces vanish: ":/a::/b" split
// at ':' gives "/a" and "/b".
std::vector<std::string_view> split_dropping_empty(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // `start` may equal the size after a trailing separator; `find` then reports nothing, the piece
  // is empty and the loop ends.
  while (start <= text.size()) {
    std::size_t at = text.find(separator, start);
    std::size_t end = at == std::string_view::npos ? text.size() : at;
    if (end > start) pieces.push_back(text.substr(start, end - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return pieces;
}

std::string_view trim_spaces_and_tabs(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Lets a folder name such as "v20.1.0" compare equal to the default version "20.1.0".
std::string_view without_leading_vs(std::string_view s) {
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  return s;
}

}  // namespace

std::vector<std::string> SystemCommand::environment_with_path_entries(
    const std::vector<std::string>& additional_path_entries) {
  std::vector<std::string> env = current_environment();
  if (additional_path_entries.empty()) return env;
  // An empty PATH would put the working directory on the search path once
  // entries are joined in front of it; treat it like a missing one.
  std::string current = environment_value(env, "PATH").value_or("");
  if (current.empty()) current = kFallbackPath;
  // The set holds views into `current`, so that string must stay unchanged until the loop below is
  // done.
  std::set<std::string_view> present;
  for (auto dir : split_dropping_empty(current, ':')) present.insert(dir);
  std::string selected;
  for (const auto& entry : additional_path_entries) {
    // An entry already on PATH keeps its place there instead of moving forward: "/opt/x" and
    // "/bin" added to "/usr/bin:/bin" give "/opt/x:/usr/bin:/bin".
    if (present.count(entry) != 0) continue;
    if (!selected.empty()) selected += ':';
    selected += entry;
  }
  if (!selected.empty()) set_environment_value(env, "PATH", selected + ":" + current);
  return env;
}

std::optional<CommandOutput> SystemCommand::run(const std::string& executable_path,
                                                const std::vector<std::string>& arguments, Millis timeout,
                                                const std::vector<std::string>& additional_path_entries,
                                                const std::optional<std::string>& working_directory,
                                                const LaunchCallback& on_launch) {
  SpawnRequest request;
  request.executable_path = executable_path;
  request.arguments = arguments;
  request.environment = environment_with_path_entries(additional_path_entries);
  request.working_directory = working_directory;
  auto spawned = ChildProcess::spawn(request);
  if (!spawned) {
    log::debug(kModule, "cannot start " + executable_path + ": " + spawned.error());
    return std::nullopt;
  }
  std::shared_ptr<ChildProcess> child = *spawned;
  if (on_launch) on_launch(child);

  ChildProcessOutput collected;
  auto deadline = ChildProcess::Clock::now() + timeout;
  // Output is taken in while waiting, so a child that writes a lot is not held up until its exit.
  // The lambda refers to the local `collected`, which outlives this call.
  auto status =
      child->pump_until_exit(deadline, [&collected](std::string_view chunk) { collected.append(chunk); });
  // No status means the child did not end by the deadline; whatever it wrote until then is
  // discarded.
  if (!status) {
    child->close_output();
    child->stop(timings().kill_grace);
    return std::nullopt;
  }
  CommandOutput result;
  result.exit_code = status->termination_status();
  if (collected.dropped_bytes() > 0) {
    log::debug(kModule, executable_path + " wrote " + std::to_string(collected.total_bytes()) + " bytes; " +
                            std::to_string(collected.dropped_bytes()) + " in the middle were dropped");
  }
  // Decoding waits until the chunks are joined: a multi-byte character split between two of them
  // would otherwise become replacement characters.
  result.output = unicode::trim(utf8::lossy(collected.text()), unicode::TrimSet::whitespace_and_newlines);
  return result;
}

std::optional<std::string> SystemCommand::locate(const std::string& command) {
  // `which` is named by its absolute path, so starting it does not depend on the PATH being
  // searched.
  auto result = run(kWhich, {command}, timings().executable_lookup, conventional_search_paths());
  if (!result || result->exit_code != 0) return std::nullopt;
  auto lines = split_dropping_empty(result->output, '\n');
  std::string_view first = lines.empty() ? std::string_view() : trim_spaces_and_tabs(lines.front());
  // Standard error is part of the output, so the first line may be a message instead of a path;
  // the leading slash tells them apart.
  if (first.empty() || first.front() != '/') return std::nullopt;
  return std::string(first);
}

std::vector<std::string> SystemCommand::conventional_search_paths() {
  const std::string home = paths::home().string();
  const std::string versions = home + "/.nvm/versions/node";
  std::optional<std::string> default_version = read_nvm_default_alias(home + "/.nvm");

  std::optional<std::string> default_entry;
  std::vector<std::string> other_entries;
  std::vector<std::string> names;
  std::error_code ec;
  bool listed = false;
  {
    // With the error-code form, a missing or unreadable NVM folder leaves `listed` false, and the
    // result is just the three fixed entries.
    std::filesystem::directory_iterator it(versions, ec);
    if (!ec) {
      listed = true;
      for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // A listing that fails midway keeps the names gathered so far.
        if (ec) break;
        names.push_back(it->path().filename().string());
      }
      // Listing order is not defined by the file system; start from a fixed one.
      std::sort(names.begin(), names.end());
    }
  }
  if (listed) {
    for (const auto& name : ordered_nvm_version_dirs(names, default_version)) {
      std::string candidate = versions + "/" + name + "/bin";
      // Passes over stray files and version folders without a bin folder, so a default version
      // lacking one gets no entry at the front.
      if (!std::filesystem::is_directory(candidate, ec)) continue;
      // Only the first match becomes the default entry; were both "v20.1.0" and "20.1.0" present,
      // the second would go with the others.
      if (!default_entry && default_version && without_leading_vs(name) == *default_version) {
        default_entry = candidate;
      } else {
        other_entries.push_back(candidate);
      }
    }
  }

  std::vector<std::string> result;
  if (default_entry) result.push_back(*default_entry);
  result.push_back(kHomebrewBin);
  result.push_back(kUsrLocalBin);
  result.push_back(home + "/.local/bin");
  result.insert(result.end(), other_entries.begin(), other_entries.end());
  return result;
}

// With default "18.2.0", the names v9.0.0, v18.2.0, system, v20.1.0 become v18.2.0, v20.1.0,
// v9.0.0, system, taking "system" as a name that does not parse. Components compare as numbers; as
// text, v9 would come before v20.
std::vector<std::string> SystemCommand::ordered_nvm_version_dirs(const std::vector<std::string>& contents,
                                                                 const std::optional<std::string>& default_version) {
  struct Parsed {
    std::string name;
    NodeVersionTriple version;
  };
  std::vector<Parsed> parsed;
  std::vector<std::string> unparsed;
  for (const auto& name : contents) {
    if (auto v = node_version_components(name)) {
      parsed.push_back({name, *v});
    } else {
      unparsed.push_back(name);
    }
  }
  std::stable_sort(parsed.begin(), parsed.end(), [](const Parsed& a, const Parsed& b) {
    if (a.version.major != b.version.major) return a.version.major > b.version.major;
    if (a.version.minor != b.version.minor) return a.version.minor > b.version.minor;
    return a.version.patch > b.version.patch;
  });
  if (default_version) {
    auto it = std::find_if(parsed.begin(), parsed.end(),
                           [&](const Parsed& p) { return without_leading_vs(p.name) == *default_version; });
    // Rotating moves the match to the front and shifts those before it back by one, so the rest
    // stay newest first; a swap would break that order.
    if (it != parsed.end()) std::rotate(parsed.begin(), it, it + 1);
  }
  std::vector<std::string> result;
  result.reserve(contents.size());
  for (auto& p : parsed) result.push_back(std::move(p.name));
  for (auto& u : unparsed) result.push_back(std::move(u));
  return result;
}

// Empty lines are skipped, but a line of only spaces or tabs counts as the first and yields
// nothing. "\n\n 1.2 \nx" gives "1.2". The cut falls between grapheme clusters, so no accented
// letter or emoji is split.
std::optional<std::string> SystemCommand::first_line(std::string_view text, std::size_t max_characters) {
  auto lines = split_dropping_empty(text, '\n');
  std::string_view first = lines.empty() ? std::string_view() : trim_spaces_and_tabs(lines.front());
  if (first.empty()) return std::nullopt;
  return unicode::grapheme_prefix(first, max_characters);
}

}  // namespace quorvane
