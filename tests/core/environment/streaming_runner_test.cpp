/*
 * Tests running a child process whose output reaches a callback line by line, from cutting raw
 * bytes into lines to stopping a child that exceeds its time limit. Most runner tests use run_sh,
 * which wraps a shell script in a StreamingCommand and returns the collected lines beside the
 * outcome. Tests that need their own arguments or callback build the command themselves. The last
 * two check the PATH handed to children; one of them changes this process's own PATH and must put
 * it back.
 */
#include "environment/streaming_runner.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace quorvane::EnvironmentSetup {
namespace {

using namespace std::chrono_literals;

struct ShRun {
  StreamingOutcome outcome;
  std::vector<std::string> lines;
};

// The callback fills r.lines while run_streaming_process is still running; the outcome is set once
// it returns. The default limit makes a hanging script end as timed_out instead of blocking the
// test run.
ShRun run_sh(const std::string& script, Millis limit = test::kWaitLimit, Millis grace = Millis(2000)) {
  ShRun r;
  StreamingCommand c{{"/bin/sh", "-c", script}, environment_with_appended_path({}), limit, grace};
  r.outcome = run_streaming_process(c, [&](const std::string& line) { r.lines.push_back(line); });
  return r;
}

// Gone or a zombie (an orphan's zombie may linger where nothing reaps it).
bool is_dead(pid_t pid) {
  std::string stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  // The state letter follows the command name, which stands in parentheses and may itself contain
  // one, hence the search from the end. In "42 (sleep) Z 1" the last ')' is at index 9 and the
  // state at 11.
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

using test::eventually;

TEST(CutLines, CutsOnLineFeedsOnlyAndKeepsPartialTail) {
  struct Row {
    std::string input;
    bool force;
    std::vector<std::string> lines;
    std::string rest;
  } rows[] = {
      {"a\nb\n", false, {"a", "b"}, ""},
      {"a\npart", false, {"a"}, "part"},
      {"a\npart", true, {"a", "part"}, ""},
      {"\n\n", false, {"", ""}, ""},
      {"one\rtwo\rthree\n", false, {"one\rtwo\rthree"}, ""},
      {"", true, {}, ""},
      // A character split between two reads stays whole until its line ends.
      {"caf\xC3", false, {}, "caf\xC3"},
      {"bad \xFF byte\n", false, {"bad \xEF\xBF\xBD byte"}, ""},
  };
  for (const auto& row : rows) {
    std::string bytes = row.input;
    std::vector<std::string> lines;
    // cut_lines takes finished lines out of bytes and leaves the remainder there, so it works on a
    // copy of the input. For "a\npart" the remainder is "part"; with force it becomes a last line
    // and nothing remains. Force on an empty buffer adds no empty line.
    cut_lines(bytes, row.force, lines);
    EXPECT_EQ(lines, row.lines) << row.input;
    EXPECT_EQ(bytes, row.rest) << row.input;
  }
}

TEST(StreamingRunner, DeliversEveryLineInOrderAndTheExitStatus) {
  // Octal 303 and 251 are the two UTF-8 bytes of é, sent 0.1 s apart so that they are likely to
  // arrive in separate reads. The last line has no line feed and is delivered only because the
  // output ends. "two" goes to standard error and must still keep its place.
  ShRun r = run_sh("echo one; echo two >&2; printf '\\n'; printf 'caf\\303'; sleep 0.1; printf '\\251 tail'; exit 3");
  EXPECT_EQ(r.outcome.kind, StreamingOutcome::Kind::exited);
  EXPECT_EQ(r.outcome.exit_status, 3);
  EXPECT_FALSE(r.outcome.ok());
  EXPECT_EQ(r.lines, (std::vector<std::string>{"one", "two", "", "caf\xC3\xA9 tail"}));
}

TEST(StreamingRunner, ZeroExitIsOk) {
  ShRun r = run_sh("echo done");
  EXPECT_TRUE(r.outcome.ok());
  EXPECT_EQ(r.lines, std::vector<std::string>{"done"});
}

TEST(StreamingRunner, LinesArriveWhileTheChildRuns) {
  test::TempHome home;
  auto gate = home.path() / "gate";
  std::vector<std::string> seen;
  std::thread writer;
  // The "sh" after the script becomes $0, which makes the gate path $1. The child loops until that
  // file exists, so a runner that held lines back until exit would reach the time limit and fail
  // the ok() check.
  StreamingCommand c{{"/bin/sh", "-c", "echo first; while [ ! -e \"$1\" ]; do sleep 0.02; done; echo second", "sh",
                      gate.string()},
                     environment_with_appended_path({}), test::kWaitLimit, Millis(2000)};
  auto outcome = run_streaming_process(c, [&](const std::string& line) {
    seen.push_back(line);
    // The first line is here before the child may go on: it was not held back.
    if (line == "first") test::write_text(gate, "");
  });
  EXPECT_TRUE(outcome.ok());
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
}

TEST(StreamingRunner, MissingProgramFailsToStart) {
  StreamingCommand c{{"/nonexistent/program"}, environment_with_appended_path({}), Millis(5000), Millis(1000)};
  int calls = 0;
  auto outcome = run_streaming_process(c, [&](const std::string&) { ++calls; });
  // A program that can't be executed is reported as its own kind, with the system's error text,
  // not as a child that exited with some status.
  EXPECT_EQ(outcome.kind, StreamingOutcome::Kind::failed_to_start);
  EXPECT_EQ(outcome.start_error, "No such file or directory");
  EXPECT_EQ(calls, 0);
}

TEST(StreamingRunner, TimeOutStopsTheWholeProcessGroup) {
  test::TempHome home;
  auto pid_file = home.path() / "grandchild.pid";
  auto started = std::chrono::steady_clock::now();
  // The shell stays in wait, so the 500 ms limit expires while both it and the background sleep
  // are alive. Stopping only the shell would leave the sleep running for 300 s; its pid is saved
  // to check for that.
  ShRun r = run_sh("echo before; sleep 300 & echo $! > '" + pid_file.string() + "'; wait", Millis(500), Millis(2000));
  EXPECT_EQ(r.outcome.kind, StreamingOutcome::Kind::timed_out);
  EXPECT_FALSE(r.outcome.ok());
  EXPECT_EQ(r.lines, std::vector<std::string>{"before"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, test::kWaitLimit);
  pid_t grandchild = std::stoi(test::read_text(pid_file));
  // Polled, because the grandchild may take a moment to disappear after the runner has returned.
  EXPECT_TRUE(eventually([&] { return is_dead(grandchild); })) << "the background sleep outlived the task";
}

TEST(StreamingRunner, ChildIgnoringTermIsKilledAfterTheGrace) {
  auto started = std::chrono::steady_clock::now();
  // An ignored signal stays ignored in the programs the shell starts, so neither the loop nor its
  // sleeps react to TERM. Only the kill after the 300 ms grace ends them.
  ShRun r = run_sh("trap '' TERM; echo stubborn; while :; do sleep 0.05; done", Millis(300), Millis(300));
  EXPECT_EQ(r.outcome.kind, StreamingOutcome::Kind::timed_out);
  EXPECT_EQ(r.lines, std::vector<std::string>{"stubborn"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, test::kWaitLimit);
}

TEST(StreamingRunner, ChildGetsNullInputAndOnlyStandardDescriptors) {
  ShRun r = run_sh("read x; echo \"read=$?\"; ls /proc/self/fd | sort -n | tr '\\n' ' '");
  ASSERT_EQ(r.lines.size(), 2u);
  // On null input read meets end of file at once and returns 1; on an inherited terminal it would
  // wait.
  EXPECT_EQ(r.lines[0], "read=1");
  // 0-2 plus the descriptor ls opens for the listing itself.
  EXPECT_EQ(r.lines[1], "0 1 2 3 ");
}

TEST(StreamingRunner, AppendedSearchPathGoesAfterTheCurrentOne) {
  std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
  auto env = environment_with_appended_path({"/extra/one", "/extra/two"});
  std::string path;
  for (const auto& e : env) {
    if (e.starts_with("PATH=")) path = e.substr(5);
  }
  EXPECT_EQ(path, old + ":/extra/one:/extra/two");
}

// An empty PATH element means the current folder. Joining "" and "/extra" plainly would give
// ":/extra", which searches that folder first, so the system folders take the place of a missing
// or empty value when something is appended.
TEST(StreamingRunner, MissingOrEmptySearchPathNeverPutsTheWorkingFolderFirst) {
  struct Row {
    std::optional<std::string> inherited;
    std::vector<std::string> extra;
    std::string expected;
  } rows[] = {
      {std::nullopt, {"/extra"}, "/usr/bin:/bin:/extra"},
      {"", {"/extra"}, "/usr/bin:/bin:/extra"},
      {"", {}, ""},
      {"/only", {"/extra"}, "/only:/extra"},
  };
  const char* saved = std::getenv("PATH");
  // Copied into a string, because the setenv and unsetenv calls below may invalidate the pointer
  // from getenv.
  const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  for (const auto& row : rows) {
    if (row.inherited) {
      ::setenv("PATH", row.inherited->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    auto env = environment_with_appended_path(row.extra);
    std::vector<std::string> paths;
    for (const auto& e : env) {
      if (e.starts_with("PATH=")) paths.push_back(e.substr(5));
    }
    // Comparing the whole list also catches a second PATH entry in the environment, not just a
    // wrong value.
    EXPECT_EQ(paths, std::vector<std::string>{row.expected}) << row.inherited.value_or("<none>");
  }
  if (old) {
    ::setenv("PATH", old->c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
}

}  // namespace
}  // namespace quorvane::EnvironmentSetup
