/*
 * Checks the headless run of each command-line agent, from the argument list through the child
 * process to the cleaned output, summary and status. The first tests call the pure steps directly;
 * the later ones start fake tools from a temporary folder on PATH and read back what these
 * recorded. Runs go through execute, which blocks until it has a result and passes the child to an
 * optional callback. Timeouts are shared by the whole process, so the fixture restores them after
 * each test.
 */
#include "agents/headless_cli_agent.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <thread>

#include "agents/agent_output_cleaner.hpp"
#include "agents/agent_result_summary.hpp"
#include "base/timings.hpp"
#include "base/unicode.hpp"
#include "core/agents/fake_tools.hpp"
#include "support/sanitizers.hpp"

namespace quorvane {
namespace {

using Args = std::vector<std::string>;

// Each tool takes a prompt that begins with "-" in its own way. Claude Code gets it last, after
// "--"; Codex gets it after "--" too, but a lone "-" also gets a space in front; pi gets a space
// in front and no "--".
TEST(HeadlessArguments, ExactListsPerTool) {
  struct Row {
    std::string name;
    std::unique_ptr<HeadlessCLIAgent> agent;
    std::string prompt;
    Args expected;
  };
  AgentDiscovery discovery;  // not consulted for the arguments
  // Filled by push_back because the rows own their agents through unique_ptr and cannot be copied
  // out of an initializer list.
  std::vector<Row> rows;
  rows.push_back({"claude with model", std::make_unique<ClaudeCodeAgent>("M", discovery), "P",
                  {"-p", "P", "--output-format", "text", "--model", "M"}});
  // Quotes and semicolons arrive unchanged in one argument, with no shell quoting added.
  rows.push_back({"claude", std::make_unique<ClaudeCodeAgent>(std::nullopt, discovery), "say \"hi\"; rm -rf /",
                  {"-p", "say \"hi\"; rm -rf /", "--output-format", "text"}});
  rows.push_back({"codex", std::make_unique<CodexAgent>(std::nullopt, discovery), "P",
                  {"exec", "--skip-git-repo-check", "-s", "workspace-write", "P"}});
  rows.push_back({"codex with model", std::make_unique<CodexAgent>("gpt-5", discovery), "P",
                  {"exec", "--skip-git-repo-check", "-s", "workspace-write", "P", "--model", "gpt-5"}});
  // An empty model is still passed on, as an empty argument after "--model"; only a missing model
  // leaves the option out.
  rows.push_back({"pi with empty model", std::make_unique<PiAgent>("", discovery), "P", {"-p", "P", "--model", ""}});
  rows.push_back({"pi", std::make_unique<PiAgent>(std::nullopt, discovery), "multi\nline", {"-p", "multi\nline"}});
  rows.push_back({"base", std::make_unique<HeadlessCLIAgent>("x", "X", std::nullopt, discovery), "P", {"P"}});
  // A prompt that begins with "-" must stay the prompt.
  rows.push_back({"claude dash", std::make_unique<ClaudeCodeAgent>("M", discovery), "-rf",
                  {"-p", "--output-format", "text", "--model", "M", "--", "-rf"}});
  rows.push_back({"codex dash", std::make_unique<CodexAgent>("M", discovery), "--help me",
                  {"exec", "--skip-git-repo-check", "-s", "workspace-write", "--model", "M", "--", "--help me"}});
  rows.push_back({"codex lone dash", std::make_unique<CodexAgent>(std::nullopt, discovery), "-",
                  {"exec", "--skip-git-repo-check", "-s", "workspace-write", "--", " -"}});
  rows.push_back({"pi dash", std::make_unique<PiAgent>("M", discovery), "-x", {"-p", " -x", "--model", "M"}});
  for (const auto& row : rows) EXPECT_EQ(row.agent->execution_arguments(row.prompt), row.expected) << row.name;

  ClaudeCodeAgent claude(std::nullopt, discovery);
  EXPECT_EQ(claude.id(), "claude-code");
  EXPECT_EQ(claude.name(), "Claude Code");
  EXPECT_FALSE(claude.is_session_capable());
  EXPECT_EQ(claude.execution_timeout_seconds(), 600.0);
  EXPECT_EQ(CodexAgent(std::nullopt, discovery).name(), "Codex CLI");
  EXPECT_EQ(PiAgent(std::nullopt, discovery).id(), "pi");
}

// Escape sequences vanish, a carriage return ends a line just as a newline does, and each line is
// trimmed. Blank lines are then dropped, so "a\r\n\rb" becomes two lines.
TEST(AgentOutputCleaner, Clean) {
  struct Row {
    std::string raw;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"\x1b[32mgreen\x1b[0m text\r\n\r\n  indented  \n\n", "green text\nindented"},
      {"progress 10%\rprogress 50%\rdone\n", "progress 10%\nprogress 50%\ndone"},
      {"\x1b]0;title\x07" "answer", "answer"},
      {"\n \t \n", ""},
      {"a\r\n\rb", "a\nb"},
  };
  for (const auto& row : rows) EXPECT_EQ(AgentOutputCleaner::clean(row.raw), row.expected) << row.raw;
}

// Takes the first line that is not blank, trimmed, and cuts it to 200 characters; empty output
// gives an empty summary.
TEST(AgentResultSummary, Make) {
  EXPECT_EQ(AgentResultSummary::make("\n \t\n  first line  \nsecond"), "first line");
  EXPECT_EQ(AgentResultSummary::make(""), "");
  EXPECT_EQ(AgentResultSummary::make(std::string(300, 'y')), std::string(200, 'y'));
}

// The timings are saved before a test can change them and put back afterwards, while the fake
// tools and their environment last as long as the fixture object.
class HeadlessRun : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = timings(); }
  void TearDown() override { set_timings_for_testing(saved_); }
  Timings saved_;
  test::FakeTools tools_;
};

TEST_F(HeadlessRun, PassesArgumentsAndWorkingDirectory) {
  tools_.install("claude");
  tools_.install("codex");
  tools_.install("pi");
  // Bold codes, CRLF and a blank line: the cleaned output must be "Done.\nAll good", and the
  // summary its first line.
  tools_.set("claude", "stdout", "\x1b[1mDone.\x1b[0m\r\n\r\nAll good\n");
  AgentDiscovery discovery;
  auto workdir = tools_.home() / "project";
  std::filesystem::create_directories(workdir);

  ClaudeCodeAgent claude("M", discovery);
  auto result = claude.execute("P with spaces", workdir.string());
  EXPECT_EQ(tools_.argv("claude"), (Args{"-p", "P with spaces", "--output-format", "text", "--model", "M"}));
  // The tool may report its folder with symbolic links resolved, so the expected path is resolved
  // as well.
  EXPECT_EQ(unicode::trim(tools_.get("claude", "cwd")), std::filesystem::canonical(workdir).string());
  EXPECT_EQ(result.status, AgentExecutionStatus::completed);
  EXPECT_EQ(result.output, "Done.\nAll good");
  EXPECT_EQ(result.summary, "Done.");
  EXPECT_EQ(result.agent_id, "claude-code");
  EXPECT_EQ(result.agent_name, "Claude Code");
  EXPECT_EQ(result.id.rfind("run_", 0), 0u);
  // The id is the prefix "run_" followed by 36 characters, the length of a UUID in text form.
  EXPECT_EQ(result.id.size(), 4u + 36u);
  EXPECT_TRUE(result.files_changed.empty());
  EXPECT_GT(result.duration_seconds, 0.0);

  // Prompts that look like options reach each tool as they are written.
  CodexAgent codex(std::nullopt, discovery);
  codex.execute("-rf /");
  EXPECT_EQ(tools_.argv("codex"), (Args{"exec", "--skip-git-repo-check", "-s", "workspace-write", "--", "-rf /"}));
  PiAgent pi(std::nullopt, discovery);
  pi.execute("--version");
  EXPECT_EQ(tools_.argv("pi"), (Args{"-p", " --version"}));
}

// Failure reasons are looked up only for a failed run: "fixed the 401 handler" with exit code 0
// stays a success. A run that prints nothing gets a placeholder on success and a sentence naming
// the exit code on failure.
TEST_F(HeadlessRun, Outcomes) {
  struct Row {
    std::string name;
    std::string stdout_text;
    std::string stderr_text;
    int exit;
    AgentExecutionStatus status;
    std::string summary;
    std::string output;
  };
  // 250 + 1 + 8749 characters make 9000. The output is cut to the first 8000 and the summary to
  // 200 characters of the first line.
  const std::string nine_thousand = std::string(250, 's') + "\n" + std::string(8749, 'x');
  const std::vector<Row> rows = {
      {"silent success", "", "", 0, AgentExecutionStatus::completed, "(no output)", "(no output)"},
      {"blank success", "\n  \r\n", "", 0, AgentExecutionStatus::completed, "(no output)", "(no output)"},
      {"silent failure", "", "", 1, AgentExecutionStatus::failed, "Agent process exited unexpectedly.",
       "Codex CLI exited with code 1."},
      {"auth failure", "", "Error: 401 Unauthorized\n", 1, AgentExecutionStatus::failed,
       "API key authentication failed.", "Error: 401 Unauthorized"},
      {"rate limit", "status 429\n", "", 2, AgentExecutionStatus::failed, "Too many requests. Please wait and retry.",
       "status 429"},
      {"vague failure", "  \n  something broke  \nmore\n", "", 3, AgentExecutionStatus::failed, "something broke",
       "something broke\nmore"},
      {"long output", nine_thousand, "", 0, AgentExecutionStatus::completed, std::string(200, 's'),
       nine_thousand.substr(0, 8000)},
      {"colour and progress", "\x1b[32mworking 10%\rworking 50%\r\x1b[0m\n\n  done  \n", "", 0,
       AgentExecutionStatus::completed, "working 10%", "working 10%\nworking 50%\ndone"},
      {"keyword in a success", "fixed the 401 handler", "", 0, AgentExecutionStatus::completed,
       "fixed the 401 handler", "fixed the 401 handler"},
  };
  tools_.install("codex");
  AgentDiscovery discovery;
  CodexAgent codex(std::nullopt, discovery);
  for (const auto& row : rows) {
    // Each row writes all three control files, empty ones too, so no text or exit code carries
    // over from the row before.
    tools_.set("codex", "stdout", row.stdout_text);
    tools_.set("codex", "stderr", row.stderr_text);
    tools_.set("codex", "exit", std::to_string(row.exit));
    auto result = codex.execute("go");
    EXPECT_EQ(result.status, row.status) << row.name;
    EXPECT_EQ(result.summary, row.summary) << row.name;
    EXPECT_EQ(result.output, row.output) << row.name;
  }
}

TEST_F(HeadlessRun, FloodedRunIsClassifiedByItsLastWords) {
  // A tool that prints far more than is kept and then fails with a rate
  // limit message: the message at the end still decides the summary.
  tools_.install("codex");
  // Replaces the common fake with a script that answers the version query at once, so detection
  // does not set off the flood.
  test::write_script(tools_.bin() / "codex",
                     "#!/bin/sh\n"
                     "if [ \"$1\" = --version ]; then echo 'codex 1.0.0'; exit 0; fi\n"
                     "yes 'thinking...' | head -c 60000000\n"
                     "echo 'Error: 429 Too Many Requests' >&2\n"
                     "exit 1\n");
  AgentDiscovery discovery;
  CodexAgent codex(std::nullopt, discovery);
  // Detection runs before the first memory reading, so its cost is not counted against the run.
  ASSERT_TRUE(codex.detect());
  // ru_maxrss is the highest value the process has reached and does not fall again, so the
  // difference is how far this run raised the peak.
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  auto result = codex.execute("go");
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  EXPECT_EQ(result.status, AgentExecutionStatus::failed);
  EXPECT_EQ(result.summary, "Too many requests. Please wait and retry.");
  // Peak memory (in KiB): a few copies of what is kept, not of the 60 MB.
  // (A sanitizer's own shadow memory and allocator would be counted too.)
  if (!test::kSanitizerMemory) {
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 48 * 1024);
  }
  // The output is cut from the front and shows the beginning of the flood, while the summary above
  // came from the message at its end. Classification therefore has to see the text before the cut.
  EXPECT_EQ(unicode::grapheme_count(result.output), HeadlessCLIAgent::kMaxOutputCharacters);
  EXPECT_EQ(result.output.rfind("thinking...\nthinking...\n", 0), 0u);
}

// Without an installed tool the run ends before a process starts, and the same sentence serves as
// output and summary.
TEST_F(HeadlessRun, NotInstalledStartsNothing) {
  AgentDiscovery discovery;
  PiAgent pi(std::nullopt, discovery);
  auto result = pi.execute("hello");
  EXPECT_EQ(result.status, AgentExecutionStatus::failed);
  EXPECT_EQ(result.output, "Agent pi is not installed on this Mac.");
  EXPECT_EQ(result.summary, "Agent pi is not installed on this Mac.");
  EXPECT_FALSE(tools_.has("pi", "argv"));
}

// A missing working directory and a run past its time limit give the same launch failure text, so
// the text alone does not tell them apart.
TEST_F(HeadlessRun, LaunchFailureAndTimeOut) {
  Timings t = saved_;
  // Short limits keep the test quick: the tool sleeps for 60 seconds, is told to end after 800 ms
  // and is killed 300 ms later.
  t.headless_run = Millis(800);
  t.kill_grace = Millis(300);
  set_timings_for_testing(t);
  auto path = tools_.install("claude");
  AgentDiscovery discovery;
  ClaudeCodeAgent claude(std::nullopt, discovery);
  const std::string failed = "Failed to launch Claude Code (" + path.string() + ").";

  auto missing_dir = claude.execute("x", (tools_.home() / "no-such-dir").string());
  EXPECT_EQ(missing_dir.status, AgentExecutionStatus::failed);
  EXPECT_EQ(missing_dir.output, failed);
  EXPECT_EQ(missing_dir.summary, failed);

  tools_.set("claude", "sleep", "60");
  tools_.set("claude", "ignore_term", "");
  std::shared_ptr<ChildProcess> child;
  auto timed_out = claude.execute("x", std::nullopt, [&](const std::shared_ptr<ChildProcess>& c) {
    // Keeps the child beyond the call, so that its end can be checked after the result is in.
    child = c;
    // The limit counts from here: let the tool reach its SIGTERM trap first.
    test::eventually([&] { return tools_.has("claude", "pid"); });
  });
  EXPECT_EQ(timed_out.output, failed);
  ASSERT_TRUE(child);
  // The result can arrive before the process is gone, so its end is waited for before the exit
  // status is read.
  EXPECT_TRUE(test::eventually([&] { return !child->is_running(); }));
  auto status = child->exit_status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->signaled);
  EXPECT_EQ(status->code, SIGKILL) << "SIGTERM is ignored, so the kill after the grace ends it";
}

// Stops a running tool from another thread, once where SIGTERM is enough and once where the kill
// has to follow. The signal number takes the place of the exit code in the output.
TEST_F(HeadlessRun, StoppedRunReportsTheSignal) {
  tools_.install("pi");
  tools_.set("pi", "sleep", "60");
  AgentDiscovery discovery;
  PiAgent pi(std::nullopt, discovery);

  struct Row {
    bool ignore_term;
    int signal;
  };
  // The order matters: the file that makes the tool ignore SIGTERM is not removed again, so the
  // row that needs SIGTERM to work has to come first.
  for (const Row row : {Row{false, SIGTERM}, Row{true, SIGKILL}}) {
    // A short grace only where it is to be waited out: a tool that ends on
    // SIGTERM has all the time it needs to, however busy the machine.
    Timings t = saved_;
    t.kill_grace = row.ignore_term ? Millis(300) : test::kWaitLimit;
    set_timings_for_testing(t);
    if (row.ignore_term) tools_.set("pi", "ignore_term", "");
    std::thread stopper;
    auto result = pi.execute("x", std::nullopt, [&](const std::shared_ptr<ChildProcess>& child) {
      // The stop needs its own thread because execute does not return until the tool ends. The
      // child is captured by copy, so the thread shares its ownership.
      stopper = std::thread([child, this] {
        // Stop once the tool runs its script (its pid file is written).
        test::eventually([&] { return tools_.has("pi", "pid"); });
        child->stop(timings().kill_grace);
      });
    });
    // Joined before the next row, since destroying a thread that is still joinable ends the
    // program.
    stopper.join();
    // A pid file left over from the first row would make the second one stop its tool before the
    // script has started.
    std::filesystem::remove(tools_.home() / "fake-control" / "pi.pid");
    EXPECT_EQ(result.status, AgentExecutionStatus::failed);
    // SIGTERM is 15 and SIGKILL is 9, so the rows expect "pi exited with code 15." and "pi exited
    // with code 9.".
    EXPECT_EQ(result.output, "pi exited with code " + std::to_string(row.signal) + ".") << row.signal;
  }
}

}  // namespace
}  // namespace quorvane
