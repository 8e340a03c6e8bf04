// `AgentManager`: the registry of the agents. It keeps the default agent
// (which is also the active agent: the one a command runs on when neither it
// nor its conversation names another), each agent's default model and model
// provider, the agents found installed when it was built, and one terminal
// output per installed agent. The defaults are written through to
// "config.json" in the data folder on every change, and a change that cannot
// be written is refused; a default model or provider entry in that file that
// is not a text is skipped on reading (the rest is kept), and the bytes of a
// file it could not take whole are kept beside it before it is first
// rewritten. It also builds the headless agent objects for the command runner.
//
// The process's one instance belongs to its `ProcessCore`; tests build their
// own with a data folder and a discovery of their choosing, which must outlive
// the manager. Construction makes the data folder when it is missing; saves
// never do. Thread-safe: `mu_` guards every stored field and
// is never held during a discovery scan or while a configuration file of an
// agent tool is read. Construction runs an unforced discovery (up to about
// 13 s on a first scan) on the constructing thread.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_discovery.hpp"
#include "agents/agent_info.hpp"
#include "agents/agent_terminal_state.hpp"
#include "agents/headless_cli_agent.hpp"
#include "base/folder_identity.hpp"
#include "base/observable.hpp"
#include "base/result.hpp"

namespace quorvane {

/// Why `AgentManager::set_default_agent` refused an id.
struct AgentManagerError {
  enum class Code { unknownAgent, notInstalled, notSaved };
  Code code;
  std::string agent_id;
  /// Why "config.json" could not be written (`notSaved` only).
  std::string detail;

  /// "Unknown agent: <id>", "Agent <id> is not installed on this Mac." or
  /// "The default agent could not be saved: <detail>".
  std::string message() const;
};

class AgentManager {
 public:
  /// The agent that runs in the interactive session.
  static constexpr std::string_view kSessionAgentId = "opencode";
  static constexpr std::string_view kConfigFileName = "config.json";

  struct Options {
    /// The data folder that holds "config.json".
    std::filesystem::path directory;
    AgentDiscovery* discovery = nullptr;  ///< required; must outlive the manager
  };

  explicit AgentManager(Options options);
  AgentManager(const AgentManager&) = delete;
  AgentManager& operator=(const AgentManager&) = delete;

  /// The default agent id (the same value under both names).
  std::string active_agent_id() const { return default_agent_id(); }
  std::string default_agent_id() const;
  std::optional<std::string> default_model(std::string_view agent_id) const;
  std::optional<std::string> default_model_provider(std::string_view agent_id) const;
  /// The agent's terminal output, or null when it was not installed when
  /// the registry was built.
  std::shared_ptr<AgentTerminalState> terminal_state(std::string_view agent_id) const;
  std::map<std::string, std::shared_ptr<AgentTerminalState>> terminal_states() const;
  std::vector<AgentInfo> registered_agents() const;

  /// "OpenCode" for "opencode", else the catalog name, else the id itself.
  static std::string agent_name(std::string_view agent_id);

  /// Makes `agent_id` the default agent without any check, saves, and
  /// publishes it in `defaultAgentID`. Every change below is taken only
  /// once "config.json" holds it: when the file cannot be written the
  /// defaults in force stay as they were and nothing is published.
  Status switch_active_agent(const std::string& agent_id);
  /// Makes `agent_id` the default agent, saves, and publishes it in
  /// `defaultAgentID`. Refuses an id outside the catalog (`unknownAgent`),
  /// a headless agent that detection does not find installed
  /// (`notInstalled`; "opencode" needs no check) and a change that could
  /// not be saved (`notSaved`). Returns nothing on success.
  std::optional<AgentManagerError> set_default_agent(const std::string& agent_id);
  /// Sets (or, with no model, clears) the agent's default model; a provider
  /// is stored only with a model and when not empty. Saves.
  Status set_default_model(const std::optional<std::string>& model_id, const std::optional<std::string>& provider_id,
                           const std::string& agent_id);
  /// Rebuilds the registered agents and adds terminal outputs for newly
  /// installed ones (existing outputs are kept).
  void refresh_agents();

  /// The stored default model, else the model the agent's own configuration
  /// marks as in use, else nothing.
  std::optional<std::string> resolved_model(std::string_view agent_id) const;
  /// A new headless agent for "claude-code", "codex" or "pi" with `model_id`
  /// (or the resolved model when none is given); null for any other id.
  std::unique_ptr<HeadlessCLIAgent> provider(std::string_view agent_id,
                                             const std::optional<std::string>& model_id = std::nullopt) const;

  std::filesystem::path config_file() const { return directory_ / kConfigFileName; }

  /// The default (active) agent id, published: subscribers hear every
  /// change, on the changing thread, in the order of the changes. Only the
  /// registry sets it. A subscriber must not change the default agent.
  Observable<std::string> defaultAgentID{std::string(kSessionAgentId)};

  /// Reads "config.json" again (another process may have changed it while
  /// this one only read the data folder), holds the data folder its path
  /// names now, and publishes the default agent.
  void reload();

 private:
  void load();
  /// Writes "config.json"; an error when the file was not replaced (`stays`,
  /// when given: whether the new file is at the name all the same).
  /// Requires mu_ held.
  Status save_locked(bool* stays = nullptr);
  /// Stores and publishes a new default agent once it is saved.
  Status store_default_agent(const std::string& agent_id);
  void build_registry(const std::vector<DetectedAgent>& found);

  const std::filesystem::path directory_;
  AgentDiscovery* const discovery_;
  // Held across a change of the default agent and its publication, so the
  // published value ends as the stored one; taken before mu_.
  std::mutex publish_mu_;

  mutable std::mutex mu_;
  std::string default_agent_id_{kSessionAgentId};                                   // guarded by mu_
  std::map<std::string, std::shared_ptr<AgentTerminalState>> terminal_states_;      // guarded by mu_
  std::vector<AgentInfo> registered_agents_;                                        // guarded by mu_
  std::map<std::string, std::string> default_models_;                              // guarded by mu_
  std::map<std::string, std::string> default_model_providers_;                     // guarded by mu_
  /// An existing "config.json" could not be read, or only in part; keep its
  /// bytes before the first save replaces it.
  bool keep_unreadable_file_ = false;                                               // guarded by mu_
  /// The data folder, held from the (last) load on: "config.json" is written
  /// there, never in another folder made at its path, and not at all while
  /// the path names another folder or none (a folder moved back is written
  /// again).
  std::unique_ptr<const FolderIdentity> folder_;                                    // guarded by mu_
};

}  // namespace quorvane
