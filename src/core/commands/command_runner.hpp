// Turns one submitted text into a command record and drives it to a final
// state in the background. "opencode" runs in the one interactive OpenCode
// session: the text is pasted, and the answer is cut out of the terminal's
// 40×120 screen once that screen has settled.
// Every other agent runs headless, one process per command.
//
// Threading: `submit` and `requestStop` run on the caller's thread and
// return at once. OpenCode commands run one at a time on the serial queue
// "Quorvane command runner", headless ones on "Quorvane headless agent
// runner"; the two run side by side. `state_mu_` guards the running headless
// processes and the stop requests. The session manager, the stores and the
// headless-agent source must outlive the runner. Destroying the runner
// abandons the commands still waiting or watched (their records stay open).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agents/child_process.hpp"
#include "agents/coding_agent.hpp"
#include "base/serial_queue.hpp"
#include "commands/command_context.hpp"
#include "commands/command_store.hpp"
#include "commands/conversation_store.hpp"
#include "protocol/agent_response.hpp"
#include "session/session_manager.hpp"
#include "terminal/agent_error.hpp"
#include "terminal/response_extractor.hpp"
#include "agents/opencode_agent.hpp"

namespace quorvane {

class CommandRunner {
 public:
  struct Options {
    SessionManager* session_manager = nullptr;  ///< required
    CommandStore* store = nullptr;              ///< required
    /// Where finished commands are reported; required.
    ConversationStore* conversations = nullptr;
    /// The registry's default agent, read when a submission names none.
    std::function<std::string()> default_agent_id;
    /// The registry's model for an agent when a submission names none.
    std::function<std::optional<std::string>(const std::string& agent_id)> resolved_model;
    /// The registry's headless agent for an id and model; null for an id
    /// that names no headless agent.
    std::function<std::shared_ptr<const CodingAgent>(const std::string& agent_id,
                                                     const std::optional<std::string>& model_id)>
        make_agent;
    /// Called on a runner queue when the last command submitted for an
    /// agent has ended (finished, failed or stopped), with the agent's id.
    std::function<void(const std::string& agent_id)> on_agent_idle;
    /// Called on the OpenCode queue after each polling step of a watched
    /// command, once the step has read the command's duration, with the
    /// command's id; lets a caller follow the watch.
    std::function<void(const std::string& command_id)> on_watch_step;
  };

  explicit CommandRunner(Options options);
  ~CommandRunner();
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  /// Records the message of a command just saved where it belongs (its
  /// conversation), before the command may run; an error refuses it.
  /// `keeping` lets the message's record go only with the command's.
  using MessageRecorder =
      std::function<Status(const std::string& command_id, const ConversationStore::CommandKeeping& keeping)>;

  /// Makes a command of `text` for `agent_id` (the default agent when
  /// absent) and answers at once: ok, status "queued", sessionID and
  /// commandId; or ok false with the error and no record. The record, and
  /// what `record_message` keeps, are on disk before the command is queued;
  /// when either cannot be written the submission is refused and nothing
  /// runs. The text is kept shared (never copied) by the record and the task.
  AgentResponse submit(const SharedText& text, const std::optional<CommandContext>& context = std::nullopt,
                       const std::optional<std::string>& agent_id = std::nullopt,
                       const MessageRecorder& record_message = nullptr);

  /// Asks a running headless command's process to end: SIGTERM now, SIGKILL
  /// after `stop_to_kill` if it is still running. True when a running
  /// process was found; the command then ends "Stopped by user." unless it
  /// completes anyway. A stop asked for before the process starts is
  /// remembered and answered false.
  bool requestStop(const std::string& command_id);

  /// True while a command submitted for `agent_id` has not ended yet.
  bool has_commands(const std::string& agent_id);

  /// The message recorded for a failed send into the OpenCode session.
  static std::string friendly(const AgentError& error);

  /// The entry a run writes into the conversation of the command it ended as
  /// `ended` shows: "assistant" with its answer (the response, else the raw
  /// screen text), or "error" with its error (a stop's included). Nothing
  /// for a command still open, an empty answer (the run writes none), or the
  /// end a start gives a command an earlier run left open (no run wrote it).
  static std::optional<ConversationStore::EndingEntry> ending_entry(const CommandInfo& ended);

 private:
  AgentResponse submit_open_code_session(const SharedText& text, const std::optional<CommandContext>& context,
                                         const MessageRecorder& record_message);
  AgentResponse submit_headless(const SharedText& text, const std::string& agent_id,
                                const std::optional<CommandContext>& context, const MessageRecorder& record_message);
  /// Saves a new record and has its message recorded, both on disk; the
  /// refusal when that fails (nothing is kept then).
  std::optional<AgentResponse> keep(const CommandInfo& record, const MessageRecorder& record_message);
  void run_headless(const CommandInfo& record, const std::shared_ptr<const CodingAgent>& agent,
                    const std::optional<std::string>& workdir);
  void run(const CommandInfo& record, const std::shared_ptr<OpenCodeAgent>& agent);
  void watch(const std::string& command_id, const std::string& text, const std::shared_ptr<OpenCodeAgent>& agent);
  void finish_after_wait(const std::string& command_id,
                         const std::optional<ResponseExtractor::Extraction>& extraction,
                         const std::vector<std::string>& lines, const std::string& cwd);
  /// Finishes as failed with `message` (keeping any duration unless one is
  /// given) and reports it to the conversation.
  void fail(const std::string& command_id, const std::string& message, std::optional<double> duration = std::nullopt);
  /// Appends `role`/`text` to the finished command's conversation and marks
  /// the conversation idle.
  void report(const std::optional<CommandInfo>& finished, const std::string& role, const std::string& text);
  /// Waits one poll step; false when the runner is being destroyed.
  bool pause();
  /// Counts a command submitted for `agent_id` until `settle` is called.
  void begin_command(const std::string& agent_id);
  /// Ends one command of `agent_id`; the last one ends calls `on_agent_idle`.
  void settle(const std::string& agent_id);

  SessionManager& session_manager_;
  CommandStore& store_;
  ConversationStore& conversations_;
  const std::function<std::string()> default_agent_id_;
  const std::function<std::optional<std::string>(const std::string&)> resolved_model_;
  const std::function<std::shared_ptr<const CodingAgent>(const std::string&, const std::optional<std::string>&)>
      make_agent_;
  const std::function<void(const std::string&)> on_agent_idle_;
  const std::function<void(const std::string&)> on_watch_step_;

  std::atomic<bool> stopping_{false};  // set once by the destructor; tasks read it
  std::mutex pause_mu_;
  std::condition_variable pause_cv_;

  std::mutex state_mu_;
  std::map<std::string, std::shared_ptr<ChildProcess>> running_processes_;  // guarded by state_mu_
  std::set<std::string> stop_requested_;                                    // guarded by state_mu_
  std::map<std::string, int> commands_in_flight_;                           // guarded by state_mu_

  // Declared last: destroyed first, so no task outlives the members it uses.
  SerialQueue queue_{"Quorvane command runner"};
  SerialQueue headless_queue_{"Quorvane headless agent runner"};
};

}  // namespace quorvane
