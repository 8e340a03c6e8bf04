#include "agents/agent_discovery.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <thread>

#include "agents/system_command.hpp"
#include "agents/tool_contracts.hpp"
#include "base/log.hpp"
#include "base/timings.hpp"

namespace quorvane {

namespace {

constexpr std::string_view kModule = "agent_discovery";

DetectedAgent not_installed(const AgentDefinition& d) { return DetectedAgent{d.id, d.name, d.command, false, {}, {}}; }

bool any_installed(const std::vector<DetectedAgent>& list) {
  return std::any_of(list.begin(), list.end(), [](const DetectedAgent& a) { return a.installed; });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Whether a version number may begin after `c`: the start of a word, not a
// piece of a name or a path ("GLIBC_2.38", "/node/v20.1.0/").
bool opens_word(char c) { return c == ' ' || c == '\t' || c == '(' || c == '@'; }
// Whether a version number may end before `c`.
bool closes_word(char c) { return !is_alnum(c) && c != '_' && c != '/' && c != '\\' && c != ':'; }

// A version number as a word of its own: digits, a dot, digits (more dotted
// parts and a suffix such as "-beta.1" may follow), alone or after a "v"
// ("0.46.0", "v1.2", "codex-cli 0.46.0", "2.0.14 (Claude Code)").
bool has_version_number(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (!is_digit(line[i])) continue;
    std::size_t start = i;
    if (start > 0 && (line[start - 1] == 'v' || line[start - 1] == 'V')) --start;
    const bool standalone = start == 0 || opens_word(line[start - 1]);
    std::size_t j = i;
    while (j < line.size() && is_digit(line[j])) ++j;
    if (standalone && j + 1 < line.size() && line[j] == '.' && is_digit(line[j + 1])) {
      std::size_t end = j + 1;
      while (end < line.size() && (is_digit(line[end]) || line[end] == '.')) ++end;
      if (end == line.size() || closes_word(line[end])) return true;
    }
    i = j;
  }
  return false;
}

// Words of a diagnostic, never of a tool's version line: warnings and
// errors, and what a loader or a runtime says when the tool cannot run
// ("node: /lib/…/libc.so.6: version `GLIBC_2.38' not found (required by node)").
constexpr std::string_view kDiagnosticWords[] = {
    "warn",   "error",  "deprecat",    "fatal",     "not found", "no such", "denied",
    "cannot", "unable", "required by", "exception", "panic",     "abort",   "traceback",
};
// The runtime that runs a tool names its own version when the tool crashes
// ("Node.js v20.20.2" closes a Node stack trace); that is not the tool's.
constexpr std::string_view kRuntimeNames[] = {"node.js ", "node ", "bun ", "deno "};

bool reads_as_version(std::string_view line) {
  std::string lower = lower_ascii(line);
  for (std::string_view word : kDiagnosticWords) {
    if (lower.find(word) != std::string::npos) return false;
  }
  std::string_view trimmed = lower;
  trimmed.remove_prefix(std::min(trimmed.find_first_not_of(" \t"), trimmed.size()));
  if (trimmed.starts_with("at ")) return false;  // a stack frame
  for (std::string_view runtime : kRuntimeNames) {
    if (trimmed.starts_with(runtime)) return false;
  }
  return has_version_number(line);
}

// The text of one line as a terminal shows it, without its escape
// sequences: a tool that colours its output ("\e[32m1.2.3\e[0m") or sets the
// window's title prints the same version as one that does not. Handled: CSI
// ("\e[" parameters, intermediates, a final byte), the string sequences OSC,
// DCS, SOS, PM and APC (ended by BEL or "\e\\"), and the two-byte escapes
// ("\e7", "\e(B"). A sequence cut off by the end of the line runs to it.
std::string without_escape_sequences(std::string_view line) {
  constexpr char kEsc = '\x1b';
  if (line.find(kEsc) == std::string_view::npos) return std::string(line);
  std::string out;
  out.reserve(line.size());
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] != kEsc) {
      out.push_back(line[i++]);
      continue;
    }
    ++i;  // the escape
    if (i >= line.size()) break;
    const char kind = line[i++];
    if (kind == '[') {
      // Parameter bytes 0x30-0x3F, intermediate bytes 0x20-0x2F, then one
      // final byte 0x40-0x7E.
      while (i < line.size() && line[i] >= 0x20 && line[i] <= 0x3F) ++i;
      if (i < line.size() && line[i] >= 0x40 && line[i] <= 0x7E) ++i;
    } else if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
      while (i < line.size()) {
        if (line[i] == '\a') {
          ++i;
          break;
        }
        if (line[i] == kEsc && i + 1 < line.size() && line[i + 1] == '\\') {
          i += 2;
          break;
        }
        ++i;
      }
    } else {
      // Intermediate bytes 0x20-0x2F, then the final byte (already read when
      // there are none).
      if (kind >= 0x20 && kind <= 0x2F) {
        while (i < line.size() && line[i] >= 0x20 && line[i] <= 0x2F) ++i;
        if (i < line.size()) ++i;
      }
    }
  }
  return out;
}

}  // namespace

AgentDiscovery::AgentDiscovery(Detector detector, Clock clock)
    : detector_(std::move(detector)), clock_(std::move(clock)) {}

const std::vector<AgentDefinition>& AgentDiscovery::catalog() {
  static const std::vector<AgentDefinition> rows = [] {
    std::vector<AgentDefinition> out;
    for (const auto& tool : tool_contracts::kTools) {
      out.push_back(AgentDefinition{std::string(tool.id), std::string(tool.name), std::string(tool.command),
                                    {std::string(tool_contracts::kVersionArgument)}});
    }
    return out;
  }();
  return rows;
}

const AgentDefinition* AgentDiscovery::definition(std::string_view id) {
  for (const auto& row : catalog()) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

std::vector<DetectedAgent> AgentDiscovery::discover(bool force) {
  std::unique_lock<std::mutex> lock(mu_);
  const auto now = clock_();
  if (!force && cached_at_ && now - *cached_at_ < timings().discovery_cache && !cached_.empty()) {
    return cached_;
  }
  // A forced call takes only a scan numbered above every scan begun so far;
  // any other call takes whatever scan runs.
  const std::uint64_t wanted = force ? started_ + 1 : 0;
  for (;;) {
    if (force && finished_ >= wanted) return cached_;  // another forced caller's scan ended meanwhile
    if (running_) {
      std::shared_ptr<Flight> flight = running_;
      scan_done_.wait(lock, [&] { return flight->done; });
      if (flight->number >= wanted) return flight->answer;
      continue;  // began before this forced call: look again
    }
    auto flight = std::make_shared<Flight>();
    flight->number = ++started_;
    running_ = flight;
    // Whatever leaves this scan early (a throw outside the detections, from
    // the clock or an allocation) still ends it: the slot is freed and its
    // waiters take the cache as it is, or a later caller would wait forever.
    struct EndsFlight {
      AgentDiscovery& self;
      std::unique_lock<std::mutex>& lock;
      const std::shared_ptr<Flight>& flight;
      ~EndsFlight() {
        if (flight->done) return;
        if (!lock.owns_lock()) lock.lock();
        flight->answer = self.cached_;
        flight->done = true;
        if (self.running_ == flight) self.running_.reset();
        self.scan_done_.notify_all();
      }
    } ends_flight{*this, lock, flight};
    lock.unlock();
    std::vector<DetectedAgent> found;
    try {
      found = scan();
    } catch (const std::exception& e) {
      // The waiters must hear of the scan's end whatever happens.
      log::error(kModule, std::string("scan failed: ") + e.what());
      found.clear();
    } catch (...) {
      log::error(kModule, "scan failed");
      found.clear();
    }
    if (found.size() != catalog().size()) {
      found.clear();
      for (const auto& row : catalog()) found.push_back(not_installed(row));
    }
    lock.lock();
    flight->answer = commit_locked(std::move(found));
    flight->done = true;
    finished_ = flight->number;
    running_.reset();
    scan_done_.notify_all();
    return flight->answer;
  }
}

std::vector<DetectedAgent> AgentDiscovery::commit_locked(std::vector<DetectedAgent> found) {
  cached_at_ = clock_();
  if (any_installed(found)) {
    last_successful_ = found;
    cached_ = found;
    return found;
  }
  if (!last_successful_.empty()) {
    cached_ = last_successful_;
    return last_successful_;
  }
  cached_ = found;
  return found;
}

std::vector<DetectedAgent> AgentDiscovery::scan() const {
  const auto& rows = catalog();
  // Each detection blocks on child programs, so each gets a thread of its
  // own; results land in their catalog slot, so completion order never shows.
  std::vector<DetectedAgent> results;
  results.reserve(rows.size());
  for (const auto& row : rows) results.push_back(not_installed(row));
  std::vector<std::thread> threads;
  threads.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto work = [this, &rows, &results, i] {
      try {
        results[i] = detector_(rows[i]);
      } catch (const std::exception& e) {
        log::error(kModule, std::string("detection failed: ") + e.what());
      } catch (...) {
        log::error(kModule, "detection failed");
      }
    };
    try {
      threads.emplace_back(work);
    } catch (...) {
      work();  // no thread to spare: detect on this one
    }
  }
  for (auto& t : threads) t.join();
  return results;
}

DetectedAgent AgentDiscovery::detect(const AgentDefinition& definition) {
  DetectedAgent record = not_installed(definition);
  std::optional<std::string> path = SystemCommand::locate(definition.command);
  if (!path) return record;
  record.installed = true;
  record.path = path;
  std::string folder = std::filesystem::path(*path).parent_path().string();
  auto probe = SystemCommand::run(*path, definition.version_arguments, timings().version_probe, {folder});
  // A probe that failed (a non-zero status, or a signal) printed why, not a
  // version, even where its words hold a number ("please upgrade to 18.0").
  if (probe && probe->exit_code == 0) record.version = version_line(probe->output);
  return record;
}

std::optional<std::string> AgentDiscovery::version_line(std::string_view output) {
  std::size_t pos = 0;
  while (pos < output.size()) {
    // Every line ending ends a line: "\n", "\r\n", a "\r" repeated before
    // the "\n" ("1.2.3\r\r\n"), and a "\r" alone (a tool that redraws its
    // line before it prints the version). The empty lines between them read
    // as nothing.
    std::size_t end = output.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = output.size();
    const std::string line = without_escape_sequences(output.substr(pos, end - pos));
    pos = end + 1;
    if (reads_as_version(line)) return SystemCommand::first_line(line, tool_contracts::kVersionLineMaxCharacters);
  }
  // Nothing read as a version (an error such as a runtime that cannot run,
  // or no output): the tool is there, its version unknown.
  return std::nullopt;
}

}  // namespace quorvane
