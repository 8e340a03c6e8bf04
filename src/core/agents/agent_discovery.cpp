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

}  // namespace

AgentDiscovery::AgentDiscovery(Detector detector, Clock clock)
    : detector_(std::move(detector)), clock_(std::move(clock)) {}

AgentDiscovery& AgentDiscovery::shared() {
  static AgentDiscovery instance;
  return instance;
}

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
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!force && cached_at_ && clock_() - *cached_at_ < timings().discovery_cache && !cached_.empty()) {
      return cached_;
    }
  }
  std::vector<DetectedAgent> found = scan();
  std::lock_guard<std::mutex> lock(mu_);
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
  if (probe) {
    record.version = SystemCommand::first_line(probe->output, tool_contracts::kVersionLineMaxCharacters);
  }
  return record;
}

}  // namespace quorvane
