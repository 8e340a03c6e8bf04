/*
 * Runs an agent tool as a child process and turns what happens into an `AgentResult`. The full
 * `execute` looks up the installed tool with `detect`, gets the command line from the virtual
 * `execution_arguments`, runs it, cleans the output and then judges the exit code; its return
 * paths all build their result through `finish`. The subclasses supply an id, a name and an
 * argument order, while the base class keeps the run itself. Apart from the discovery object it
 * points to, an agent holds just its id, name and optional model.
 */
#include "agents/headless_cli_agent.hpp"

#include <chrono>
#include <filesystem>

#include "agents/agent_output_cleaner.hpp"
#include "agents/agent_result_summary.hpp"
#include "agents/error_classifier.hpp"
#include "agents/tool_contracts.hpp"
#include "base/random.hpp"
#include "base/timings.hpp"
#include "base/unicode.hpp"

namespace quorvane {

namespace {

constexpr std::string_view kNoOutput = "(no output)";
constexpr std::string_view kEndOfOptions = "--";

// The empty check comes first because `front()` on an empty string is undefined. Only the first
// character counts: "-x" matches, " -x" does not.
bool looks_like_option(const std::string& prompt) { return !prompt.empty() && prompt.front() == '-'; }

template <std::size_t N>
void append_all(std::vector<std::string>& out, const std::array<std::string_view, N>& items) {
  for (auto item : items) out.emplace_back(item);
}

// Reads the clock itself, so it must be called when the run is over. It cuts `output` to the limit
// but stores `summary` as given, leaving the callers to pass a short one.
AgentResult finish(const HeadlessCLIAgent& agent, std::chrono::steady_clock::time_point started,
                   AgentExecutionStatus status, std::string summary, const std::string& output) {
  AgentResult r;
  r.id = "run_" + random::uuid();
  r.agent_id = agent.id();
  r.agent_name = agent.name();
  r.status = status;
  r.summary = std::move(summary);
  r.duration_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  r.output = unicode::grapheme_prefix(output, HeadlessCLIAgent::kMaxOutputCharacters);
  return r;
}

}  // namespace

HeadlessCLIAgent::HeadlessCLIAgent(std::string id, std::string name, std::optional<std::string> model_id,
                                   AgentDiscovery& discovery)
    : id_(std::move(id)),
      name_(std::move(name)),
      model_id_(std::move(model_id)),
      discovery_(&discovery) {}

// The same setting that `execute` passes to `SystemCommand::run`, so the reported limit and the
// applied one come from one place.
double HeadlessCLIAgent::execution_timeout_seconds() const {
  return std::chrono::duration<double>(timings().headless_run).count();
}

std::vector<std::string> HeadlessCLIAgent::execution_arguments(const std::string& prompt) const {
  std::vector<std::string> args{prompt};
  append_model(args);
  return args;
}

// Option and value go in as two separate arguments; without a model the list stays untouched.
// Callers that use "--" must call this before adding it, or the model option would be taken for
// plain text.
void HeadlessCLIAgent::append_model(std::vector<std::string>& arguments) const {
  if (model_id_) {
    arguments.emplace_back(tool_contracts::kModelOption);
    arguments.push_back(*model_id_);
  }
}

std::optional<DetectedAgent> HeadlessCLIAgent::detect() const {
  for (auto& record : discovery_->discover(false)) {
    // `id_` has to equal the id in the discovery records exactly; otherwise an installed tool is
    // reported as missing.
    if (record.id == id_ && record.installed) return record;
  }
  return std::nullopt;
}

AgentResult HeadlessCLIAgent::execute(const std::string& prompt) const { return execute(prompt, std::nullopt, {}); }

AgentResult HeadlessCLIAgent::execute(const std::string& prompt, const std::optional<std::string>& workdir) const {
  return execute(prompt, workdir, {});
}

AgentResult HeadlessCLIAgent::execute(const std::string& prompt, const std::optional<std::string>& workdir,
                                      const SystemCommand::LaunchCallback& on_launch) const {
  const auto started = std::chrono::steady_clock::now();
  std::optional<DetectedAgent> record = detect();
  // The order of the tests matters: each one makes the next dereference valid. A relative path
  // such as "bin/pi" is refused too and ends in the "not installed" result.
  if (!record || !record->path || record->path->empty() || record->path->front() != '/') {
    std::string text = "Agent " + name_ + " is not installed on this Mac.";
    return finish(*this, started, AgentExecutionStatus::failed, AgentResultSummary::make(text), text);
  }
  const std::string& path = *record->path;
  // For "/opt/bin/pi" this is "/opt/bin".
  const std::string folder = std::filesystem::path(path).parent_path().string();
  auto run = SystemCommand::run(path, execution_arguments(prompt), timings().headless_run, {folder}, workdir,
                                on_launch);
  if (!run) {
    std::string text = "Failed to launch " + name_ + " (" + path + ").";
    return finish(*this, started, AgentExecutionStatus::failed, AgentResultSummary::make(text), text);
  }
  // Everything below works on the cleaned text, so output that cleaning reduces to nothing counts
  // as empty.
  const std::string cleaned = AgentOutputCleaner::clean(run->output);
  if (run->exit_code != 0) {
    // With a non-zero code `classify` always has an answer, at least `processExited`.
    auto reason = ErrorClassifier::classify(cleaned, run->exit_code).value_or(protocol::FailureReason::processExited);
    // A silent exit with code 2 gives the output "pi exited with code 2.", while the summary, made
    // from the empty text, is the fixed sentence of the reason.
    std::string output =
        cleaned.empty() ? name_ + " exited with code " + std::to_string(run->exit_code) + "." : cleaned;
    return finish(*this, started, AgentExecutionStatus::failed, ErrorClassifier::summarize(cleaned, reason), output);
  }
  // Status 0 is never passed to the classifier, so a successful answer that merely mentions "401"
  // or "rate limit" stays `completed`.
  if (cleaned.empty()) {
    return finish(*this, started, AgentExecutionStatus::completed, std::string(kNoOutput), std::string(kNoOutput));
  }
  return finish(*this, started, AgentExecutionStatus::completed, AgentResultSummary::make(cleaned), cleaned);
}

// A prompt is one argument and must never be read as an option. How each
// tool's own parser treats a prompt that begins with "-" (checked against
// Claude Code 2.1.346, Codex CLI 0.172.0 and pi 0.74.2):
//  - claude (commander): "-p <prompt>" rejects "-x…" as an unknown option;
//    "--" ends option parsing and the prompt arrives unchanged, so the
//    options go first and "--" and the prompt last.
//  - codex exec (clap): the same with "--"; a prompt of exactly "-" still
//    means "read the prompt from stdin", so that one gets a leading space.
//  - pi: its own parser has no "--"; "-p" takes the next argument only when
//    it does not begin with "-", so such a prompt gets one leading space.
// Every other prompt keeps the plain argument lists.

ClaudeCodeAgent::ClaudeCodeAgent(std::optional<std::string> model_id, AgentDiscovery& discovery)
    : HeadlessCLIAgent(std::string(tool_contracts::kClaudeCodeId), "Claude Code", std::move(model_id), discovery) {}

// With model "m", the prompt "hi" gives the leading arguments, "hi", the trailing arguments,
// "--model", "m". The prompt "-x" gives the leading and trailing arguments, "--model", "m", "--",
// "-x"; nothing may follow the prompt there, as options after "--" are no longer parsed.
std::vector<std::string> ClaudeCodeAgent::execution_arguments(const std::string& prompt) const {
  std::vector<std::string> args;
  append_all(args, tool_contracts::kClaudeArgsBeforePrompt);
  if (looks_like_option(prompt)) {
    append_all(args, tool_contracts::kClaudeArgsAfterPrompt);
    append_model(args);
    args.emplace_back(kEndOfOptions);
    args.push_back(prompt);
    return args;
  }
  args.push_back(prompt);
  append_all(args, tool_contracts::kClaudeArgsAfterPrompt);
  append_model(args);
  return args;
}

CodexAgent::CodexAgent(std::optional<std::string> model_id, AgentDiscovery& discovery)
    : HeadlessCLIAgent(std::string(tool_contracts::kCodexId), "Codex CLI", std::move(model_id), discovery) {}

std::vector<std::string> CodexAgent::execution_arguments(const std::string& prompt) const {
  std::vector<std::string> args;
  append_all(args, tool_contracts::kCodexArgsBeforePrompt);
  if (looks_like_option(prompt)) {
    append_model(args);
    args.emplace_back(kEndOfOptions);
    // Only the exact prompt "-" is altered, to " -"; "-x" passes unchanged because "--" already
    // protects it.
    args.push_back(prompt == "-" ? " -" : prompt);
    return args;
  }
  args.push_back(prompt);
  append_model(args);
  return args;
}

PiAgent::PiAgent(std::optional<std::string> model_id, AgentDiscovery& discovery)
    : HeadlessCLIAgent(std::string(tool_contracts::kPiId), "pi", std::move(model_id), discovery) {}

std::vector<std::string> PiAgent::execution_arguments(const std::string& prompt) const {
  std::vector<std::string> args;
  append_all(args, tool_contracts::kPiArgsBeforePrompt);
  // The space is added to the argument itself, so "-x" reaches the tool as " -x". The model can
  // still follow, since no "--" has ended the options.
  args.push_back(looks_like_option(prompt) ? " " + prompt : prompt);
  append_model(args);
  return args;
}

}  // namespace quorvane
