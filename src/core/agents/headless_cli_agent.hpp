// `HeadlessCLIAgent`: an agent tool run once per prompt, with the prompt as
// one argument of its command line (no shell), in the command's working
// directory, for at most the headless run limit; its output cleaned and a
// failure classified. `ClaudeCodeAgent`, `CodexAgent` and `PiAgent` differ
// only in their argument lists.
//
// Immutable after construction; share freely. `execute` blocks its caller
// for the whole run (plus a detection scan when the discovery cache is old).
// The discovery passed in must outlive the agent.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agents/agent_discovery.hpp"
#include "agents/coding_agent.hpp"
#include "agents/system_command.hpp"

namespace quorvane {

class HeadlessCLIAgent : public CodingAgent {
 public:
  /// Longest `AgentResult::output`, in characters.
  static constexpr std::size_t kMaxOutputCharacters = 8000;

  HeadlessCLIAgent(std::string id, std::string name, std::optional<std::string> model_id,
                   AgentDiscovery& discovery);

  const std::string& id() const override { return id_; }
  const std::string& name() const override { return name_; }
  const std::optional<std::string>& model_id() const { return model_id_; }
  bool is_session_capable() const override { return false; }
  /// The headless run limit (600 s).
  double execution_timeout_seconds() const override;

  /// The arguments for `prompt`, "--model" and the model id included when
  /// the agent has a model. The base form is the prompt alone.
  virtual std::vector<std::string> execution_arguments(const std::string& prompt) const;

  /// The installed record of this agent from an unforced discovery, or nothing.
  std::optional<DetectedAgent> detect() const override;

  AgentResult execute(const std::string& prompt) const override;
  AgentResult execute(const std::string& prompt, const std::optional<std::string>& workdir) const;
  /// The full run. `on_launch` gets the child right after it starts (on this
  /// thread), so a caller can stop it. Returns `completed` for exit status 0
  /// and `failed` otherwise: not installed, not started or timed out
  /// ("Failed to launch <name> (<path>)."), or a non-zero status (a signal
  /// counts as its number) with a classified summary.
  AgentResult execute(const std::string& prompt, const std::optional<std::string>& workdir,
                      const SystemCommand::LaunchCallback& on_launch) const;

 protected:
  /// Appends "--model" and the model id when the agent has a model.
  void append_model(std::vector<std::string>& arguments) const;

 private:
  std::string id_;
  std::string name_;
  std::optional<std::string> model_id_;
  AgentDiscovery* const discovery_;
};

class ClaudeCodeAgent final : public HeadlessCLIAgent {
 public:
  explicit ClaudeCodeAgent(std::optional<std::string> model_id, AgentDiscovery& discovery);
  std::vector<std::string> execution_arguments(const std::string& prompt) const override;
};

class CodexAgent final : public HeadlessCLIAgent {
 public:
  explicit CodexAgent(std::optional<std::string> model_id, AgentDiscovery& discovery);
  std::vector<std::string> execution_arguments(const std::string& prompt) const override;
};

class PiAgent final : public HeadlessCLIAgent {
 public:
  explicit PiAgent(std::optional<std::string> model_id, AgentDiscovery& discovery);
  std::vector<std::string> execution_arguments(const std::string& prompt) const override;
};

}  // namespace quorvane
