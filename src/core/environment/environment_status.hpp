// The environment report: which Node.js, npm, NVM, Python and agent tools the
// user's login shell finds, and how each agent tool can be installed. Plain
// value records with JSON coding (keys equal the field names; absent optional
// fields are left out on writing and may be missing on reading; every other
// field is required on reading). Share freely.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quorvane::EnvironmentSetup {

/// One tool found on the search path (npm, Python).
struct ToolStatus {
  bool installed = false;
  std::optional<std::string> version;  ///< the tool's version output, trimmed
  std::optional<std::string> path;     ///< the executable as the shell resolved it

  OrderedJson encode() const;
  static Result<ToolStatus> decode(const Json& j);
  bool operator==(const ToolStatus&) const = default;
};

/// The Node.js that the user's login shell runs.
struct NodeStatus {
  bool installed = false;
  std::optional<std::string> version;  ///< "node --version" as printed, with its "v"
  std::optional<std::string> path;
  std::optional<int> major;
  bool compatible = false;             ///< major present and at least `minNodeMajor`
  std::optional<std::string> source;   ///< "nvm" or "system"; absent when not found

  OrderedJson encode() const;
  static Result<NodeStatus> decode(const Json& j);
  bool operator==(const NodeStatus&) const = default;
};

/// The NVM installation.
struct NvmStatus {
  bool installed = false;              ///< NVM answered with a version
  std::optional<std::string> version;
  std::optional<std::string> path;     ///< what "command -v nvm" prints
  std::optional<std::string> root;     ///< the NVM folder

  OrderedJson encode() const;
  static Result<NvmStatus> decode(const Json& j);
  bool operator==(const NvmStatus&) const = default;
};

/// One way to install one agent tool, with its preconditions.
struct InstallMethod {
  std::string id;                      ///< "native" or "npm"
  bool needsNode = false;
  int minNodeMajor = 0;                ///< 0 when Node.js is not needed
  bool needsPython = false;
  std::optional<std::string> blocked;  ///< "node", "node-version" or "python"; absent when it can run
  std::string display;                 ///< the command shown to the user
  bool recommended = false;

  OrderedJson encode() const;
  static Result<InstallMethod> decode(const Json& j);
  bool operator==(const InstallMethod&) const = default;
};

/// One agent tool of the catalog with its install state and methods.
struct AgentCliStatus {
  std::string id;
  std::string name;
  bool installed = false;
  std::optional<std::string> version;
  std::optional<std::string> path;
  std::vector<InstallMethod> methods;

  OrderedJson encode() const;
  static Result<AgentCliStatus> decode(const Json& j);
  bool operator==(const AgentCliStatus&) const = default;
};

/// The whole report.
struct EnvironmentStatus {
  NodeStatus node;
  ToolStatus npm;
  NvmStatus nvm;
  ToolStatus python;
  std::vector<AgentCliStatus> agents;  ///< one per catalog agent, in catalog order

  OrderedJson encode() const;
  static Result<EnvironmentStatus> decode(const Json& j);
  bool operator==(const EnvironmentStatus&) const = default;
};

}  // namespace quorvane::EnvironmentSetup
