// `AgentConfigDiscovery`: reads the configuration files that the agent tools
// keep for themselves (never writes them) and reports one agent's model
// providers, their models, the model in use and an error text when the
// configuration cannot be used; plus a cheap version token of those files.
// Stateless and uncached: every call reads the files again. Callable from any
// thread; blocks for the file reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/provider.hpp"

namespace quorvane {

class AgentConfigDiscovery {
 public:
  AgentConfigDiscovery() = delete;

  /// The result of one discovery. When `error` is present, `providers` is
  /// empty and `active_model_id` absent. Every model has `available` true and
  /// `provider_id` equal to its provider's id.
  struct AgentProviders {
    std::string agent_id;
    std::vector<protocol::Provider> providers;
    std::optional<std::string> active_model_id;
    /// "config not found" or "invalid config format".
    std::optional<std::string> error;

    bool operator==(const AgentProviders&) const = default;
  };

  static constexpr std::string_view kConfigNotFound = "config not found";
  static constexpr std::string_view kInvalidConfigFormat = "invalid config format";

  /// The providers of "opencode", "claude-code", "codex" or "pi" from their
  /// own files. Any other id gives the id back with nothing else, reading
  /// nothing. Never fails; failures are reported in `error`.
  static AgentProviders discover(std::string_view agent_id);

  /// A token that changes whenever one of the agent's configuration files is
  /// created, removed, or changes size or modification time: per file
  /// "<mtime ns>:<size>" or "-" when it cannot be read, joined with "|".
  /// Reads attributes only. Empty for an agent without files.
  static std::string config_version(std::string_view agent_id);

  /// The agent's configuration files, in reading order; for OpenCode every
  /// name it looks for (see opencode_config_file). Empty for an
  /// unknown id.
  static std::vector<std::string> config_paths(std::string_view agent_id);

  static AgentProviders discover_opencode();
  static AgentProviders discover_claude_code();
  static AgentProviders discover_codex();
  static AgentProviders discover_pi();
};

}  // namespace quorvane
