// What the data-folder tests share: the helper program that owns or sits
// beside a data folder, and a discovery that finds no agent tool.
#pragma once

#include <string>

#include "agents/agent_discovery.hpp"
#include "support/test_paths.hpp"

namespace quorvane::test {

inline const std::string& core_child_path() {
  static const std::string path = binary_dir() + "/tests/core/service/core_child";
  return path;
}

inline AgentDiscovery::Detector no_tools() {
  return [](const AgentDefinition& d) { return DetectedAgent{d.id, d.name, d.command, false, {}, {}}; };
}

}  // namespace quorvane::test
