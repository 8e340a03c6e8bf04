#include "commands/command_runner.hpp"

#include <chrono>

#include "base/date.hpp"
#include "base/log.hpp"
#include "base/random.hpp"
#include "base/timings.hpp"
#include "commands/output_units.hpp"
#include "terminal/pty_session.hpp"
#include "terminal/response_extractor.hpp"
#include "terminal/screen_renderer.hpp"

namespace quorvane {

namespace {

constexpr std::string_view kModule = "commands";
constexpr std::string_view kOpenCodeAgentId = "opencode";
constexpr std::string_view kUnavailable = "OpenCode session is unavailable.";
constexpr std::string_view kExited = "OpenCode session exited.";
constexpr std::string_view kNothingReadable = "No readable OpenCode response was captured for this command.";

using Clock = std::chrono::steady_clock;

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

CommandRunner::CommandRunner(Options options)
    : session_manager_(*options.session_manager),
      store_(*options.store),
      conversations_(options.conversations),
      default_agent_id_(std::move(options.default_agent_id)) {}

CommandRunner::~CommandRunner() {
  {
    std::lock_guard lock(pause_mu_);
    stopping_ = true;
  }
  pause_cv_.notify_all();
}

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

AgentResponse CommandRunner::submit(const std::string& text, const std::optional<CommandContext>& context,
                                    const std::optional<std::string>& agent_id) {
  std::string agent = agent_id ? *agent_id : (default_agent_id_ ? default_agent_id_() : std::string(kOpenCodeAgentId));
  if (agent == kOpenCodeAgentId) return submit_open_code_session(text, context);
  return submit_headless(text, agent, context);
}

AgentResponse CommandRunner::submit_open_code_session(const std::string& text,
                                                      const std::optional<CommandContext>& context) {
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
  store_.save(record);
  queue_.async([this, record, agent] {
    if (!stopping_) run(record, agent);
  });
  return queued(record.session_id, record.command_id);
}

AgentResponse CommandRunner::submit_headless(const std::string& /*text*/, const std::string& agent_id,
                                             const std::optional<CommandContext>& /*context*/) {
  return AgentResponse::failure("Unknown agent: " + agent_id);
}

void CommandRunner::run(const CommandInfo& record, const std::shared_ptr<OpenCodeAgent>& agent) {
  std::shared_ptr<PTYSession> session = agent->manager().session();
  if (!session || !session->is_child_alive()) {
    fail(record.command_id, std::string(kUnavailable));
    return;
  }
  std::size_t start_offset = session->byte_count();
  store_.update_status(record.command_id, CommandStatus::sent);
  if (auto error = agent->send_message(record.text)) {
    fail(record.command_id, friendly(*error));
    return;
  }
  store_.update_status(record.command_id, CommandStatus::working);
  watch(record.command_id, record.text, agent, start_offset);
}

bool CommandRunner::pause() {
  std::unique_lock lock(pause_mu_);
  return !pause_cv_.wait_for(lock, timings().runner_poll, [this] { return stopping_.load(); });
}

void CommandRunner::watch(const std::string& command_id, const std::string& text,
                          const std::shared_ptr<OpenCodeAgent>& agent, std::size_t start_offset) {
  const Timings limits = timings();
  ScreenRenderer renderer;
  const Clock::time_point start = Clock::now();
  Clock::time_point last_change = start;
  std::optional<std::string> previous;
  bool changed = false;
  std::optional<double> duration = ResponseExtractor::extract_duration(renderer.lines());
  std::size_t position = start_offset;
  UnitBuffer units;  // an unfinished character or sequence waits for the next step
  const std::string cwd = agent->cwd();

  for (;;) {
    if (stopping_) return;
    std::shared_ptr<PTYSession> session = agent->manager().session();
    if (!session || !session->is_child_alive()) {
      fail(command_id, std::string(kExited), duration);
      return;
    }
    std::string fresh = session->bytes(position);
    position += fresh.size();
    renderer.feed(units.take(fresh));

    std::vector<std::string> lines = renderer.lines();
    std::string snapshot = join_lines(lines);
    const Clock::time_point now = Clock::now();
    if (!previous || snapshot != *previous) {
      last_change = now;
      changed = true;
    }
    auto extraction = ResponseExtractor::extract(lines, text, cwd);
    std::optional<std::string> extracted;
    if (extraction) extracted = extraction->text;
    if (changed && now - last_change >= limits.answer_settle && now - start >= limits.answer_minimum) {
      finish_after_wait(command_id, extracted, lines, cwd);
      return;
    }
    if (now - start > limits.answer_maximum) {
      finish_after_wait(command_id, extracted, lines, cwd);
      return;
    }
    if (!pause()) return;
    duration = ResponseExtractor::extract_duration(lines);
    previous = std::move(snapshot);
  }
}

void CommandRunner::finish_after_wait(const std::string& command_id, const std::optional<std::string>& extracted,
                                      const std::vector<std::string>& lines, const std::string& cwd) {
  std::optional<double> duration = ResponseExtractor::extract_duration(lines);
  if (extracted && !extracted->empty()) {
    auto finished = store_.finish(command_id, CommandStatus::completed, *extracted, std::nullopt, std::nullopt,
                                  std::nullopt, duration);
    report(finished, "assistant", *extracted);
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
  report(finished, "error", message);
}

void CommandRunner::report(const std::optional<CommandInfo>& finished, const std::string& role,
                           const std::string& text) {
  if (!finished || !finished->conversation_id) return;
  ConversationStore& conversations = conversations_ != nullptr ? *conversations_ : ConversationStore::shared();
  conversations.append(*finished->conversation_id, role, text, std::nullopt, finished->command_id);
  conversations.set_latest_command(*finished->conversation_id, std::nullopt);
}

}  // namespace quorvane
