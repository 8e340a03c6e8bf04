/*
 * Saves each message as a command record, answers "queued" and carries the command out later on a
 * queue. One path types it into the live OpenCode session and reads the answer off the screen; the
 * other runs an agent headless. Both save the record before counting it as in flight, and the
 * queued job settles that count when it is done. An ending goes to the store first and from there
 * to the conversation. `state_mu_` guards the running children, the stop requests and the counts,
 * while `stopping_` ends waits and skips jobs that have not begun.
 */
#include "commands/command_runner.hpp"

#include <algorithm>
#include <chrono>

#include "agents/error_classifier.hpp"
#include "agents/headless_cli_agent.hpp"
#include "base/date.hpp"
#include "base/log.hpp"
#include "base/random.hpp"
#include "base/required.hpp"
#include "base/timings.hpp"
#include "terminal/pty_session.hpp"
#include "terminal/response_extractor.hpp"

namespace quorvane {

namespace {

constexpr std::string_view kModule = "commands";
constexpr std::string_view kOpenCodeAgentId = "opencode";
constexpr std::string_view kUnavailable = "OpenCode session is unavailable.";
constexpr std::string_view kExited = "OpenCode session exited.";
constexpr std::string_view kStopped = "Stopped by user.";
constexpr std::string_view kNothingReadable = "No readable OpenCode response was captured for this command.";
constexpr std::string_view kNotSaved = "The message could not be saved on disk.";

using Clock = std::chrono::steady_clock;

// The separator keeps different screens different: the rows "ab", "c" and the rows "a", "bc" would
// otherwise join to the same text, and `watch` would take a changed screen for a still one.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

AgentResponse queued(const std::string& session_id, const std::string& command_id) {
  AgentResponse r = AgentResponse::success();
  r.status = "queued";
  r.session_id = session_id;
  r.command_id = command_id;
  return r;
}

}  // namespace

// The callbacks may be left empty, as each use tests for that first. Without `make_agent_`,
// though, every headless submission is refused as an unknown agent.
CommandRunner::CommandRunner(Options options)
    : session_manager_(required(options.session_manager, "the command runner's session manager")),
      store_(required(options.store, "the command runner's command store")),
      conversations_(required(options.conversations, "the command runner's conversation store")),
      default_agent_id_(std::move(options.default_agent_id)),
      resolved_model_(std::move(options.resolved_model)),
      make_agent_(std::move(options.make_agent)),
      on_agent_idle_(std::move(options.on_agent_idle)),
      on_watch_step_(std::move(options.on_watch_step)) {}

CommandRunner::~CommandRunner() {
  {
    // The flag is set under the lock that `pause` waits with. Otherwise a watcher that had just
    // tested it, but was not yet waiting, would miss the notification and sleep out its whole
    // poll.
    std::lock_guard lock(pause_mu_);
    stopping_ = true;
  }
  pause_cv_.notify_all();
  // A headless run would hold the queue (and this destructor) until it ends.
  std::lock_guard lock(state_mu_);
  // A child that starts after this loop is not missed: the start callback in `run_headless` takes
  // the same lock, finds `stopping_` set and stops it there.
  for (auto& [id, child] : running_processes_) child->stop(timings().stop_to_kill);
}

// The two kinds that mean the session is gone get the same sentences `run` and `watch` store when
// they notice it themselves, so the user reads one wording either way.
std::string CommandRunner::friendly(const AgentError& error) {
  switch (error.kind) {
    case AgentError::Kind::childDied:
      return std::string(kExited);
    case AgentError::Kind::notStarted:
      return std::string(kUnavailable);
    default:
      return error.description();
  }
}

// Works out, from the record alone, the conversation entry an ended command calls for. There is
// none when the text is missing or empty, when the error is the store's interruption text, or when
// the command has not ended yet.
std::optional<ConversationStore::EndingEntry> CommandRunner::ending_entry(const CommandInfo& ended) {
  using Entry = ConversationStore::EndingEntry;
  switch (ended.status) {
    case CommandStatus::completed:
      if (!ended.response || ended.response->empty()) return std::nullopt;
      return Entry{"assistant", SharedText(*ended.response)};
    case CommandStatus::completedWithRaw:
      if (!ended.raw_output || ended.raw_output->empty()) return std::nullopt;
      return Entry{"assistant", SharedText(*ended.raw_output)};
    case CommandStatus::failed:
      if (!ended.error || ended.error->empty() || *ended.error == CommandStore::kInterruptedError) return std::nullopt;
      return Entry{"error", SharedText(*ended.error)};
    case CommandStatus::queued:
    case CommandStatus::sent:
    case CommandStatus::working:
      break;
  }
  return std::nullopt;
}

AgentResponse CommandRunner::submit(const SharedText& text, const std::optional<CommandContext>& context,
                                    const std::optional<std::string>& agent_id, const MessageRecorder& record_message) {
  // A given id wins, even an empty one; then the configured default; then OpenCode. Anything but
  // the exact OpenCode id goes the headless way.
  std::string agent = agent_id ? *agent_id : (default_agent_id_ ? default_agent_id_() : std::string(kOpenCodeAgentId));
  if (agent == kOpenCodeAgentId) return submit_open_code_session(text, context, record_message);
  return submit_headless(text, agent, context, record_message);
}

// Mind the direction of the result: no value means the record is kept and the command may go on,
// while a value is the refusal to hand to the sender. Each step runs only if the one before it
// succeeded.
std::optional<AgentResponse> CommandRunner::keep(const CommandInfo& record, const MessageRecorder& record_message) {
  // The details (paths, the system's error) go to the log, not to the sender.
  Status kept = store_.save(record);
  if (kept && record_message) {
    // The message's entry is durable only together with the command: one
    // sync of the log for both, or the command's own file first. Nothing
    // reads the command before its message is taken.
    const std::string& id = record.command_id;
    // The closure holds `id` by reference into the caller's record, so the recorder must use it
    // before returning and not store it.
    kept = record_message(id, ConversationStore::CommandKeeping{
                                  .line = store_.unsynced_line(id),
                                  .make_durable = [this, &id] { return store_.make_durable(id, false); }});
  }
  // The message's record usually made the command's durable with it.
  if (kept) kept = store_.make_durable(record.command_id);
  if (kept) return std::nullopt;
  log::warning(kModule, "refusing a message that cannot be saved: " + kept.message());
  // The sender is told the message was refused, so its record must not stay behind as a queued
  // command that no job will run.
  store_.discard(record.command_id);
  return AgentResponse::failure(std::string(kNotSaved));
}

AgentResponse CommandRunner::submit_open_code_session(const SharedText& text,
                                                      const std::optional<CommandContext>& context,
                                                      const MessageRecorder& record_message) {
  // An active agent of another type, or none at all, casts to null and gets the same refusal as a
  // dead child. This comes before anything is saved, so there is nothing to undo.
  auto agent = std::dynamic_pointer_cast<OpenCodeAgent>(session_manager_.active_agent());
  std::shared_ptr<PTYSession> session = agent ? agent->manager().session() : nullptr;
  if (!session || !session->is_child_alive()) return AgentResponse::failure(std::string(kUnavailable));

  CommandInfo record;
  record.command_id = "cmd_" + random::uuid();
  record.session_id = agent->session_id();
  record.text = text;
  record.created_at = Date::now();
  record.status = CommandStatus::queued;
  if (context) record.conversation_id = context->conversationID;
  // Must come before `begin_command`: a refusal queues no job, so a count raised earlier would
  // never be settled and the agent would look busy for good.
  if (auto refused = keep(record, record_message)) return *refused;
  begin_command(std::string(kOpenCodeAgentId));
  // Built before the record is moved into the job; afterwards its ids could no longer be relied
  // on.
  AgentResponse reply = queued(record.session_id, record.command_id);
  queue_.async([this, record = std::move(record), agent] {
    // Once the runner is stopping, a waiting command is skipped, but its count is still settled.
    if (!stopping_) run(record, agent);
    settle(std::string(kOpenCodeAgentId));
  });
  return reply;
}

AgentResponse CommandRunner::submit_headless(const SharedText& text, const std::string& agent_id,
                                             const std::optional<CommandContext>& context,
                                             const MessageRecorder& record_message) {
  std::optional<std::string> model;
  // The model named by the submission wins over the configured one. It may stay absent; the same
  // value goes to the agent and into the record.
  if (context && context->modelID) {
    model = context->modelID;
  } else if (resolved_model_) {
    model = resolved_model_(agent_id);
  }
  std::shared_ptr<const CodingAgent> agent = make_agent_ ? make_agent_(agent_id, model) : nullptr;
  if (!agent) return AgentResponse::failure("Unknown agent: " + agent_id);
  if (!agent->detect()) return AgentResponse::failure("Agent " + agent->name() + " is not installed on this Mac.");

  CommandInfo record;
  record.command_id = "cmd_" + random::uuid();
  record.session_id = "headless-" + agent_id;
  record.text = text;
  record.created_at = Date::now();
  record.status = CommandStatus::queued;
  record.model_id = model;
  if (context) record.conversation_id = context->conversationID;
  if (auto refused = keep(record, record_message)) return *refused;
  begin_command(agent_id);
  std::optional<std::string> workdir = context ? context->workdir : std::nullopt;
  AgentResponse reply = queued(record.session_id, record.command_id);
  headless_queue_.async([this, record = std::move(record), agent, workdir, agent_id] {
    if (!stopping_) run_headless(record, agent, workdir);
    settle(agent_id);
  });
  return reply;
}

void CommandRunner::run_headless(const CommandInfo& record, const std::shared_ptr<const CodingAgent>& agent,
                                 const std::optional<std::string>& workdir) {
  const std::string& id = record.command_id;
  store_.update_status(id, CommandStatus::working);
  AgentResult result;
  // Only this agent type takes a working folder and hands out its child process. With any other,
  // `workdir` is not used and a stop request finds no process to end.
  if (const auto* headless = dynamic_cast<const HeadlessCLIAgent*>(agent.get())) {
    result = headless->execute(record.text, workdir, [this, id](const std::shared_ptr<ChildProcess>& child) {
      // `requestStop` notes its request and looks for the child under this same lock. A stop just
      // before this point is therefore seen in the set, and one just after it finds the child in
      // the map.
      std::lock_guard lock(state_mu_);
      // A stop asked for while the command waited ends its process at once.
      if (stopping_ || stop_requested_.count(id) != 0) child->stop(timings().stop_to_kill);
      running_processes_.insert_or_assign(id, child);
    });
  } else {
    result = agent->execute(record.text);
  }
  {
    std::lock_guard lock(state_mu_);
    running_processes_.erase(id);
  }
  bool stopped = false;
  {
    std::lock_guard lock(state_mu_);
    // Reads and clears the request in one step, as `erase` returns how many ids it removed. A run
    // that completed all the same keeps its answer; the flag only changes how a failure is
    // recorded.
    stopped = stop_requested_.erase(id) > 0;
  }

  if (result.status == AgentExecutionStatus::completed) {
    auto finished = store_.finish(id, CommandStatus::completed, result.output, std::nullopt, std::nullopt,
                                  std::nullopt, result.duration_seconds);
    if (finished && finished->conversation_id) {
      ConversationStore& conversations = conversations_;
      if (!result.output.empty()) {
        conversations.append_ending_command(*finished->conversation_id, "assistant", result.output, std::nullopt, id);
      } else {
        // An empty answer adds no entry to the conversation; only its latest command is set to
        // none.
        conversations.set_latest_command(*finished->conversation_id, std::nullopt);
      }
    }
    return;
  }
  protocol::FailureReason reason =
      ErrorClassifier::classify(result.output, std::nullopt).value_or(protocol::FailureReason::unknown);
  std::string message = stopped ? std::string(kStopped) : ErrorClassifier::summarize(result.output, reason);
  std::optional<std::string> failure_reason;
  // A stopped run gets no failure reason, since whatever was classified from its cut-off output
  // does not explain why it ended.
  if (!stopped) failure_reason = std::string(raw_value(reason));
  auto finished = store_.finish(id, CommandStatus::failed, std::nullopt, std::nullopt, message, failure_reason,
                                result.duration_seconds);
  report(finished, "error", message);
}

// True only when a running child was found and its stop succeeded. False does not mean the request
// is lost: for a headless command still waiting, the id stays in the set and ends the process when
// it starts. The shared pointer keeps the child alive while it is stopped outside the lock.
bool CommandRunner::requestStop(const std::string& command_id) {
  std::shared_ptr<ChildProcess> child;
  {
    std::lock_guard lock(state_mu_);
    stop_requested_.insert(command_id);
    auto it = running_processes_.find(command_id);
    if (it != running_processes_.end()) child = it->second;
  }
  if (!child || !child->is_running()) return false;
  return child->stop(timings().stop_to_kill);
}

void CommandRunner::run(const CommandInfo& record, const std::shared_ptr<OpenCodeAgent>& agent) {
  std::shared_ptr<PTYSession> session = agent->manager().session();
  // Checked again although the submission did so, because the session may have ended while the
  // command waited in the queue.
  if (!session || !session->is_child_alive()) {
    fail(record.command_id, std::string(kUnavailable));
    return;
  }
  store_.update_status(record.command_id, CommandStatus::sent);
  {
    // What the child writes while the message goes in stays in memory for
    // the send to look through, however much it is.
    PTYSession::OutputHold hold = session->hold_output();
    if (auto error = agent->send_message(record.text)) {
      fail(record.command_id, friendly(*error));
      return;
    }
  }
  // The output hold ended with the block above, so it does not last through the watch.
  store_.update_status(record.command_id, CommandStatus::working);
  // The screen shows the text as it was pasted (controls and escapes taken
  // out): that is what the answer is found under.
  watch(record.command_id, OpenCodeAgent::paste_text(record.text), agent);
}

// True when a full poll has passed, false when the runner is stopping; setting `stopping_` cuts
// the wait short.
bool CommandRunner::pause() {
  std::unique_lock lock(pause_mu_);
  return !pause_cv_.wait_for(lock, timings().runner_poll, [this] { return stopping_.load(); });
}

// Polls the screen until the answer seems finished, the time limit passes or the session dies, and
// stores an ending in each of these cases. When the runner stops, it returns without storing or
// reporting one.
void CommandRunner::watch(const std::string& command_id, const std::string& text,
                          const std::shared_ptr<OpenCodeAgent>& agent) {
  const Timings limits = timings();
  const Clock::time_point start = Clock::now();
  // How long the screen has stayed as it is, counted only in steps that
  // found OpenCode's output read up to its end, and each step counting no
  // more than two polls (a step a little late still counts whole): a
  // service that was itself stalled (stopped, or not scheduled on a busy
  // machine) first reads what OpenCode wrote meanwhile, and its own stall
  // is never taken for OpenCode's silence.
  const Clock::duration longest_step = 2 * limits.runner_poll;
  Clock::duration silence{};
  Clock::time_point last_step = start;
  std::optional<std::string> previous;
  bool changed = false;
  // Read from the footer under this command's own message: nothing until it
  // is on screen.
  std::optional<double> duration;
  const std::string cwd = agent->cwd();

  for (;;) {
    if (stopping_) return;
    // Fetched anew on each step, so the watch follows the session the manager holds now.
    std::shared_ptr<PTYSession> session = agent->manager().session();
    if (!session || !session->is_child_alive()) {
      // The screen can no longer be read, so the duration is the one seen on the step before, if
      // there was one.
      fail(command_id, std::string(kExited), duration);
      return;
    }
    // The screen as OpenCode shows it, earlier turns included: it redraws
    // only the cells that change, so a row of this turn (its footer, say)
    // may have been begun before the command was.
    // Asked before the screen is taken: a screen taken after the output was
    // found caught up shows all of it.
    const bool caught_up = session->output_caught_up();
    std::vector<std::string> lines = session->screen().rows;
    std::string snapshot = join_lines(lines);
    const Clock::time_point now = Clock::now();
    // The first step has nothing to compare with and counts as a change, so silence can only grow
    // from the second step on. A still screen whose output is not caught up neither adds to the
    // silence nor resets it.
    if (!previous || snapshot != *previous) {
      silence = Clock::duration::zero();
      changed = true;
    } else if (caught_up) {
      // If the poll were 1 s, a step that came 30 s late would add 2 s of silence, not 30.
      silence += std::min<Clock::duration>(now - last_step, longest_step);
    }
    // Moves on even when the step was not counted, so that time is not added to a later one.
    last_step = now;
    auto extraction = ResponseExtractor::extract(lines, text, cwd);
    // Both limits must be met. With a settle time of 3 s and a minimum of 10 s, say, a screen
    // still since second 2 ends the wait at about second 10, not 5, which leaves a slow answer
    // time to begin.
    if (changed && silence >= limits.answer_settle && now - start >= limits.answer_minimum) {
      finish_after_wait(command_id, extraction, lines, cwd);
      return;
    }
    // Ends the wait even while the screen still changes, taking what it shows now as the result.
    if (now - start > limits.answer_maximum) {
      finish_after_wait(command_id, extraction, lines, cwd);
      return;
    }
    if (!pause()) return;
    // Kept for the next step in case the session has died by then; it goes back to none when this
    // screen had no extraction.
    duration = extraction ? extraction->duration : std::nullopt;
    previous = std::move(snapshot);
    if (on_watch_step_) on_watch_step_(command_id);
  }
}

// Tries the best result first: the extracted answer, then readable text from the whole screen,
// stored as raw, then a failure. An extraction with empty text counts as no answer, but its
// duration is still used.
void CommandRunner::finish_after_wait(const std::string& command_id,
                                      const std::optional<ResponseExtractor::Extraction>& extraction,
                                      const std::vector<std::string>& lines, const std::string& cwd) {
  // The footer under the command's own message; none there, no duration.
  const std::optional<double> duration = extraction ? extraction->duration : std::nullopt;
  if (extraction && !extraction->text.empty()) {
    auto finished = store_.finish(command_id, CommandStatus::completed, extraction->text, std::nullopt, std::nullopt,
                                  std::nullopt, duration);
    report(finished, "assistant", extraction->text);
    return;
  }
  std::optional<std::string> raw = ResponseExtractor::fallback_raw(lines, cwd);
  if (raw && !raw->empty()) {
    auto finished = store_.finish(command_id, CommandStatus::completedWithRaw, std::nullopt, *raw, std::nullopt,
                                  std::nullopt, duration);
    report(finished, "assistant", *raw);
    return;
  }
  fail(command_id, std::string(kNothingReadable), duration);
}

void CommandRunner::fail(const std::string& command_id, const std::string& message, std::optional<double> duration) {
  auto finished =
      store_.finish(command_id, CommandStatus::failed, std::nullopt, std::nullopt, message, std::nullopt, duration);
  // Reports from the record `finish` returned, as that is where the conversation id comes from.
  report(finished, "error", message);
}

// Counts commands from acceptance on, so those still waiting in a queue are included.
void CommandRunner::begin_command(const std::string& agent_id) {
  std::lock_guard lock(state_mu_);
  ++commands_in_flight_[agent_id];
}

bool CommandRunner::has_commands(const std::string& agent_id) {
  std::lock_guard lock(state_mu_);
  // The key alone is enough, because `settle` erases an entry when its count reaches zero.
  return commands_in_flight_.count(agent_id) != 0;
}

// With two commands in flight, the first call lowers the count from 2 to 1 and returns; the second
// reaches 0, removes the entry and announces the agent idle.
void CommandRunner::settle(const std::string& agent_id) {
  {
    std::lock_guard lock(state_mu_);
    auto it = commands_in_flight_.find(agent_id);
    if (it == commands_in_flight_.end()) return;
    if (--it->second > 0) return;
    commands_in_flight_.erase(it);
  }
  // Called after the lock is released, so the callback may use `has_commands`. A new command may
  // have begun in between, so idle holds only for the moment the count reached zero.
  if (on_agent_idle_ && !stopping_) on_agent_idle_(agent_id);
}

void CommandRunner::report(const std::optional<CommandInfo>& finished, const std::string& role,
                           const std::string& text) {
  // Nothing is reported when the store returned no record or the command belongs to no
  // conversation.
  if (!finished || !finished->conversation_id) return;
  ConversationStore& conversations = conversations_;
  conversations.append_ending_command(*finished->conversation_id, role, text, std::nullopt, finished->command_id);
}

}  // namespace quorvane
