/*
 * Lists the Node.js versions that can be installed and those already present. For the first list,
 * the release index is downloaded, reduced to one entry per major version and marked with a
 * recommendation; a failed download or unusable index gives a fixed two-entry list instead. For
 * the second, NVM's version folders are scanned, and a Homebrew or system Node.js is added when it
 * is the active one. The result is ordered with the active entry first and the rest by
 * compare_versions, newest first.
 */
#include "environment/node_versions.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <tuple>

#include "agents/node_version_text.hpp"
#include "agents/system_command.hpp"
#include "base/http_get.hpp"
#include "base/json_record.hpp"
#include "base/paths.hpp"
#include "base/timings.hpp"
#include "base/unicode.hpp"
#include "environment/environment_probe.hpp"
#include "environment/environment_settings.hpp"
#include "environment/node_contracts.hpp"

namespace quorvane::EnvironmentSetup {

namespace {

constexpr std::size_t kMaxIndexOptions = 8;
// The index is a few hundred kilobytes; anything far larger is not it.
constexpr std::size_t kMaxIndexBytes = 32 * 1024 * 1024;

using json::field;

// "major" is an int: a number outside its range is a type mismatch.
const auto kVersionOptionFields = std::make_tuple(
    field("version", &NodeVersionOption::version), field("major", &NodeVersionOption::major),
    field("lts", &NodeVersionOption::lts), field("ltsName", &NodeVersionOption::ltsName),
    field("recommended", &NodeVersionOption::recommended));

const auto kInstallOptionFields = std::make_tuple(
    field("version", &NodeInstallOption::version), field("major", &NodeInstallOption::major),
    field("path", &NodeInstallOption::path), field("source", &NodeInstallOption::source),
    field("isDefault", &NodeInstallOption::isDefault), field("isActive", &NodeInstallOption::isActive),
    field("compatible", &NodeInstallOption::compatible));

// Strips every "v" at both ends, not just one in front.
std::string_view strip_v(std::string_view s) {
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  while (!s.empty() && s.back() == 'v') s.remove_suffix(1);
  return s;
}

// Splits at the dots into numbers: "v22.12.0" gives 22, 12, 0. Empty pieces are dropped, so "1..2"
// gives 1, 2, and an empty text gives no numbers. A piece that is not wholly a number, or is too
// large for long long, counts as 0, so "22.1-rc" gives 22, 0.
std::vector<long long> version_numbers(std::string_view text) {
  std::vector<long long> out;
  std::string_view s = strip_v(text);
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t dot = s.find('.', start);
    std::string_view piece = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Going one past the end after the last piece is what ends the loop, as its condition still
    // admits start equal to the size.
    start = dot == std::string_view::npos ? s.size() + 1 : dot + 1;
    if (piece.empty()) continue;
    long long n = 0;
    auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    if (ec != std::errc() || ptr != piece.data() + piece.size()) n = 0;
    out.push_back(n);
  }
  return out;
}

}  // namespace

OrderedJson NodeVersionOption::encode() const { return json::encode_record(*this, kVersionOptionFields); }

Result<NodeVersionOption> NodeVersionOption::decode(const Json& j) {
  return json::decode_record<NodeVersionOption>(j, kVersionOptionFields);
}

OrderedJson NodeInstallOption::encode() const { return json::encode_record(*this, kInstallOptionFields); }

Result<NodeInstallOption> NodeInstallOption::decode(const Json& j) {
  return json::decode_record<NodeInstallOption>(j, kInstallOptionFields);
}

// Both words are requests that node_install_script accepts, so installing remains possible without
// the index.
std::vector<NodeVersionOption> fallback_node_versions() {
  return {
      NodeVersionOption{"lts", std::nullopt, true, std::nullopt, true},
      NodeVersionOption{"latest", std::nullopt, false, std::nullopt, false},
  };
}

std::vector<NodeVersionOption> node_versions_from_index(const std::optional<std::string>& bytes) {
  if (!bytes) return fallback_node_versions();
  auto parsed = json::parse(*bytes);
  if (!parsed || !parsed->is_array()) return fallback_node_versions();
  for (const Json& entry : *parsed) {
    // A single entry that is not an object rejects the whole index, whereas an object without a
    // usable version is merely skipped below. The lookups by key there rely on this check.
    if (!entry.is_object()) return fallback_node_versions();
  }

  struct Kept {
    std::string version;
    std::optional<std::string> lts_name;
  };
  std::map<int, Kept, std::greater<>> by_major;  // highest major first
  const std::string version_key(node_contracts::kReleaseVersionKey);
  const std::string lts_key(node_contracts::kReleaseLtsKey);
  for (const Json& entry : *parsed) {
    auto v = entry.find(version_key);
    if (v == entry.end() || !v->is_string()) continue;
    std::string version = v->get<std::string>();
    auto major = node_major(version);
    // The first entry of a major wins. As the index lists the newest release first, v22.12.0 is
    // kept and a later v22.11.0 is passed over, along with its LTS name.
    if (!major || by_major.count(*major) != 0) continue;
    Kept kept{version, std::nullopt};
    auto l = entry.find(lts_key);
    if (l != entry.end() && l->is_string()) kept.lts_name = l->get<std::string>();
    by_major.emplace(*major, std::move(kept));
  }

  std::vector<NodeVersionOption> options;
  for (const auto& [major, kept] : by_major) {
    // The map runs from the highest major down, so the cut drops the lowest ones.
    if (options.size() == kMaxIndexOptions) break;
    NodeVersionOption o;
    o.version = std::string(strip_v(kept.version));
    o.major = major;
    o.ltsName = kept.lts_name;
    o.lts = kept.lts_name.has_value();
    options.push_back(std::move(o));
  }
  if (options.empty()) return fallback_node_versions();
  // The first LTS entry found is the one with the highest major: with 23 (not LTS), 22 (LTS) and
  // 20 (LTS), 22 is recommended although 23 stays first in the list. If none of the kept entries
  // is LTS, the first is recommended; the empty case has returned above, so front() is valid.
  auto lts = std::find_if(options.begin(), options.end(), [](const NodeVersionOption& o) { return o.lts; });
  (lts != options.end() ? *lts : options.front()).recommended = true;
  return options;
}

// The download is bounded by a total time, an idle time and a body size. Any failure becomes an
// empty optional, which node_versions_from_index turns into the fallback list.
std::optional<std::string> fetch_node_dist_index() {
  const EnvironmentSettings settings = environment_settings();
  const Timings t = timings();
  HttpGetRequest request;
  request.url = settings.node_index_url;
  request.protocols = settings.allowed_protocol;
  request.timeout = t.node_index_wait;
  request.idle_timeout = t.node_index_request;
  request.max_body = kMaxIndexBytes;
  Result<HttpGetReply> reply = http_get(request);
  if (!reply) return std::nullopt;
  return std::move(reply->body);
}

std::vector<NodeVersionOption> fetch_node_versions() { return node_versions_from_index(fetch_node_dist_index()); }

// Compares number by number, not as text, so "22.9" is lower than "22.10". Returns -1, 0 or 1.
int compare_versions(std::string_view a, std::string_view b) {
  auto x = version_numbers(a);
  auto y = version_numbers(b);
  std::size_t n = std::max(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    // The shorter version is padded with zeros, which makes "22" equal to "22.0.0".
    long long p = i < x.size() ? x[i] : 0;
    long long q = i < y.size() ? y[i] : 0;
    if (p != q) return p < q ? -1 : 1;
  }
  return 0;
}

std::vector<NodeInstallOption> installed_node_versions(const std::optional<std::string>& active_node_path) {
  namespace fs = std::filesystem;
  const fs::path nvm_dir = paths::home() / std::string(node_contracts::kNvmDirName);
  const auto default_alias = read_nvm_default_alias(nvm_dir);
  std::optional<std::string> active_dir;
  // The folder holding the active program is what gets compared with each candidate's bin folder;
  // it stays empty when no active path is given, and then nothing is marked active.
  if (active_node_path) active_dir = fs::path(*active_node_path).parent_path().string();

  std::vector<NodeInstallOption> options;

  // NVM versions, newest first (equal versions keep their listing order).
  const std::string versions = (nvm_dir / std::string(node_contracts::kNvmVersionsDir)).string();
  struct Named {
    std::string name;
    NodeVersionTriple triple;
  };
  std::vector<Named> named;
  std::error_code ec;
  // Errors go to ec instead of being thrown: a missing versions folder simply yields no NVM
  // entries, and an error midway keeps the names read so far.
  for (fs::directory_iterator it(versions, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (auto triple = node_version_components(name)) named.push_back({name, *triple});
  }
  std::stable_sort(named.begin(), named.end(), [](const Named& a, const Named& b) {
    if (a.triple.major != b.triple.major) return a.triple.major > b.triple.major;
    if (a.triple.minor != b.triple.minor) return a.triple.minor > b.triple.minor;
    return a.triple.patch > b.triple.patch;
  });
  for (const Named& n : named) {
    std::string_view version = n.name;
    while (!version.empty() && version.front() == 'v') version.remove_prefix(1);
    std::string bin = versions + "/" + n.name + "/" + std::string(node_contracts::kNodeBinDir);
    // A version folder without its node program, such as one left by an incomplete install, is not
    // listed.
    if (!fs::exists(bin + "/node", ec)) continue;
    NodeInstallOption o;
    o.version = std::string(version);
    o.major = static_cast<int>(n.triple.major);
    o.path = bin;
    o.source = "nvm";
    o.isDefault = default_alias && *default_alias == o.version;
    // This is a plain text comparison of paths, so a symbolic link to the same folder does not
    // match.
    o.isActive = active_dir && *active_dir == bin;
    o.compatible = n.triple.major >= kMinNodeMajor;
    options.push_back(std::move(o));
  }

  // The Homebrew or system Node.js, only when it is the active one.
  for (const auto& place : node_contracts::kNodePlaces) {
    std::string program(place.program);
    std::string folder = fs::path(program).parent_path().string();
    // active_dir is set only when active_node_path is, so passing this check also makes the
    // dereference below valid.
    if (!active_dir || *active_dir != folder || !fs::exists(program, ec)) continue;
    NodeInstallOption o;
    // Stays "unknown" when the program cannot be run or prints only blanks; the entry is still
    // listed, since it is the active one.
    o.version = "unknown";
    auto out = SystemCommand::run(*active_node_path, {"--version"}, timings().active_node_version);
    if (out) {
      std::string text = unicode::trim(out->output, unicode::TrimSet::whitespace_and_newlines);
      if (!text.empty()) {
        std::string_view v = text;
        while (!v.empty() && v.front() == 'v') v.remove_prefix(1);
        o.version = std::string(v);
        o.major = node_major(text);
        o.compatible = o.major && *o.major >= kMinNodeMajor;
      }
    }
    o.path = folder;
    o.source = std::string(place.source);
    o.isActive = true;
    options.push_back(std::move(o));
    break;
  }

  // The active entry leads whatever its version, so an "unknown" one, which compares like 0, still
  // comes first. Stability keeps equal versions in the order they were added.
  std::stable_sort(options.begin(), options.end(), [](const NodeInstallOption& a, const NodeInstallOption& b) {
    if (a.isActive != b.isActive) return a.isActive;
    return compare_versions(a.version, b.version) > 0;
  });
  return options;
}

}  // namespace quorvane::EnvironmentSetup
