/*
 * Runs real shell children to pin down how a command is launched, fed its environment, collected,
 * timed out and searched for. A run yields output and a status once the child has ended, by itself
 * or by a signal from the launch callback, and yields nothing when the launch fails or the time
 * limit passes. Tests that change process-wide state, such as PATH, signal settings or timings,
 * put it back afterwards, since later tests share the process. The last tests cover the folder
 * order used to find tools and the trimming of a tool's first output line.
 */
#include "agents/system_command.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "agents/child_process_output.hpp"
#include "core/agents/process_test_support.hpp"
#include "support/sanitizers.hpp"

namespace quorvane {
namespace {

using test::ScopedEnv;
using test::eventually;

const std::string kSh = "/bin/sh";

// Timings are global to the process, so they are restored in TearDown, which gtest runs even when
// an ASSERT leaves the test early.
class SystemCommandRun : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = timings(); }
  void TearDown() override { set_timings_for_testing(saved_); }
  Timings saved_;
};

std::optional<CommandOutput> sh(const std::string& script, const std::vector<std::string>& extra = {},
                                Millis limit = test::kWaitLimit) {
  return SystemCommand::run(kSh, {"-c", script}, limit, extra);
}

// Signal 0 delivers nothing and only tests for existence. ESRCH is required because kill also
// fails with EPERM for a process that exists; a zombie still counts as present until it is reaped.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST_F(SystemCommandRun, PathWideningFollowsInheritedPath) {
  struct Row {
    std::optional<std::string> inherited;
    std::vector<std::string> extra;
    std::string expected;
  };
  // Extra folders go in front, except those the inherited PATH already lists: "/usr/bin" is
  // dropped from the second row. Repeats among the extras stay ("/a:/a"), and empty entries of the
  // inherited PATH are kept as they are. With extras to add, an unset or empty PATH counts as
  // "/usr/bin:/bin".
  const std::vector<Row> rows = {
      {"/usr/bin:/bin", {}, "/usr/bin:/bin"},
      {"/usr/bin:/bin", {"/opt/homebrew/bin", "/usr/bin"}, "/opt/homebrew/bin:/usr/bin:/bin"},
      {std::nullopt, {"/x/bin"}, "/x/bin:/usr/bin:/bin"},
      {"/usr/bin:/bin", {"/bin", "/usr/bin"}, "/usr/bin:/bin"},
      {"/usr/bin::/bin:", {"/a", "/a", "/bin"}, "/a:/a:/usr/bin::/bin:"},
      {"", {"/x/bin"}, "/x/bin:/usr/bin:/bin"},
  };
  for (const auto& row : rows) {
    std::string expected = row.expected;
    std::optional<CommandOutput> out;
    {
      // The inner scope limits the changed PATH to the run itself, so it is restored before an
      // assertion can leave the test.
      ScopedEnv path("PATH", row.inherited);
      out = sh("printf '%s' \"${PATH-unset}\"", row.extra);
    }
    ASSERT_TRUE(out) << row.expected;
    if (!row.inherited && row.extra.empty()) expected = "unset";
    EXPECT_EQ(out->output, expected) << row.inherited.value_or("<none>");
  }
}

TEST_F(SystemCommandRun, StatusAndOutputOfBothStreamsInOrder) {
  struct Row {
    std::string script;
    int status;
    std::string output;
  };
  // Both streams share one text in the order written, and whitespace is trimmed at its two ends.
  // The byte \377 is invalid UTF-8 and comes back as the replacement character U+FFFD. A child
  // killed by a signal reports the signal's number as its status, so SIGTERM gives 15.
  const std::vector<Row> rows = {
      {"echo out; echo err >&2; exit 3", 3, "out\nerr"},
      {"printf '\\n\\n  \\n\\t\\n'", 0, ""},
      {"printf '  padded \\n\\n'", 0, "padded"},
      {"printf 'a\\377b'", 0, "a\xEF\xBF\xBD" "b"},
      {"exit 0", 0, ""},
      {"kill -TERM $$", SIGTERM, ""},
  };
  for (const auto& row : rows) {
    auto out = sh(row.script);
    ASSERT_TRUE(out) << row.script;
    EXPECT_EQ(out->exit_code, row.status) << row.script;
    EXPECT_EQ(out->output, row.output) << row.script;
  }
}

TEST_F(SystemCommandRun, CollectsOutputLargerThanThePipe) {
  auto out = sh("i=0; while [ $i -lt 2000 ]; do printf '%0500d\\n' $i; i=$((i+1)); done; echo end >&2");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, 0);
  // Each of the 2000 lines is 500 padded digits and a newline, 1,002,000 bytes, and "end" adds 3
  // after its newline is trimmed. That is far beyond a pipe's usual capacity, so the child would
  // block for good if its output were read only after it exits.
  EXPECT_EQ(out->output.size(), 2000u * 501u + 3u);
  EXPECT_EQ(out->output.substr(out->output.size() - 3), "end");
}

TEST_F(SystemCommandRun, FloodedOutputKeepsItsStartAndEndOnly) {
  // 98 MB of "yes" output, then a last line and a failing status: only the
  // start and the end are kept, and the memory they take is bounded.
  constexpr std::size_t kFlood = 14 * 7'000'000;  // whole lines of "still working\n"
  // The peak reported by getrusage never falls, so the difference of two readings shows only
  // growth beyond what earlier tests had already reached.
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  auto out = sh("yes 'still working' | head -c " + std::to_string(kFlood) +
                "; echo; echo 'Error: 429 Too Many Requests' >&2; exit 7");
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, 7);
  const std::size_t kept = ChildProcessOutput::kHeadBytes + ChildProcessOutput::kTailBytes;
  EXPECT_LE(out->output.size(), kept + 1);
  EXPECT_GE(out->output.size(), kept - 64);
  EXPECT_EQ(out->output.rfind("still working\nstill working\n", 0), 0u);
  // The flood is cut at a whole line, so it ends in a newline; the bare echo then adds the empty
  // line before the error text, whose own newline is trimmed.
  const std::string end = "still working\n\nError: 429 Too Many Requests";
  ASSERT_GE(out->output.size(), end.size());
  EXPECT_EQ(out->output.substr(out->output.size() - end.size()), end);
  // Peak memory (in KiB) grows by a few copies of what is kept, far less
  // than the stream.
  // (A sanitizer's own shadow memory and allocator would be counted too.)
  if (!test::kSanitizerMemory) {
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 48 * 1024);
  }
}

TEST_F(SystemCommandRun, LaunchFailuresYieldNothingWithoutCallback) {
  struct Row {
    std::string path;
    std::optional<std::string> workdir;
  };
  test::TempHome home;
  test::write_text(home.path() / "not-executable", "#!/bin/sh\necho hi\n");
  // Three ways to fail before any program runs: no such file, a file without the execute bit, and
  // a working directory that doesn't exist. The callback must stay silent, as there is no child to
  // hand over.
  const std::vector<Row> rows = {
      {"/nonexistent/quorvane-tool", std::nullopt},
      {(home.path() / "not-executable").string(), std::nullopt},
      {kSh, (home.path() / "missing-folder").string()},
  };
  for (const auto& row : rows) {
    int calls = 0;
    auto out = SystemCommand::run(row.path, {"-c", "echo hi"}, std::chrono::seconds(10), {}, row.workdir,
                                  [&](const std::shared_ptr<ChildProcess>&) { ++calls; });
    EXPECT_FALSE(out) << row.path;
    EXPECT_EQ(calls, 0) << row.path;
  }
}

// A C string ends at its first NUL: a text holding one would reach the
// child cut there (a prompt cut short, another folder). Such a request
// starts nothing; each row would otherwise run and leave its mark.
TEST_F(SystemCommandRun, TextsHoldingNulStartNothing) {
  test::TempHome home;
  const std::filesystem::path mark = home.path() / "ran";
  // The redirection of the no-op ":" creates the mark within the shell itself, so the mark needs
  // no other program and shows that the script ran.
  const std::string touch = ": > '" + mark.string() + "'";
  const std::string nul(1, '\0');
  struct Row {
    std::string name;
    SpawnRequest request;
    std::string error;
  };
  // In each row the text before the NUL is valid by itself. Cut there, "/bin/sh" would still start
  // and touch the mark, so a missing mark proves that nothing ran.
  const std::vector<Row> rows = {
      {"program path", {kSh + nul + "x", {"-c", touch}, {}, std::nullopt}, "the program path holds a NUL character"},
      {"argument", {kSh, {"-c", touch + nul + "; echo rest"}, {}, std::nullopt}, "an argument holds a NUL character"},
      {"environment", {kSh, {"-c", touch}, {"A=b" + nul + "c"}, std::nullopt},
       "an environment entry holds a NUL character"},
      {"working directory", {kSh, {"-c", touch}, {}, home.path().string() + nul + "/elsewhere"},
       "the working directory holds a NUL character"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto spawned = ChildProcess::spawn(row.request);
    ASSERT_FALSE(spawned.is_ok());
    EXPECT_EQ(spawned.error(), row.error);
    EXPECT_FALSE(std::filesystem::exists(mark));
    // `run` gives the child this process's environment, not the row's.
    if (row.name == "environment") continue;
    int calls = 0;
    auto out = SystemCommand::run(row.request.executable_path, row.request.arguments, test::kWaitLimit, {},
                                  row.request.working_directory,
                                  [&](const std::shared_ptr<ChildProcess>&) { ++calls; });
    EXPECT_FALSE(out);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(std::filesystem::exists(mark));
  }
}

TEST_F(SystemCommandRun, RunsInTheWorkingDirectory) {
  test::TempHome home;
  auto out = SystemCommand::run(kSh, {"-c", "pwd -P"}, test::kWaitLimit, {}, home.path().string());
  ASSERT_TRUE(out);
  // `pwd -P` prints the path with symbolic links resolved, so the expected path must be resolved
  // too.
  EXPECT_EQ(out->output, std::filesystem::canonical(home.path()).string());
}

TEST_F(SystemCommandRun, TimeOutTerminatesTheGroupAndYieldsNothing) {
  Timings t = saved_;
  // A short grace between SIGTERM and SIGKILL keeps the test quick, since this shell outlasts the
  // first signal.
  t.kill_grace = Millis(300);
  set_timings_for_testing(t);
  test::TempHome home;
  auto pid_file = home.path() / "pids";
  // The shell ignores SIGTERM, so only the SIGKILL after the grace ends it;
  // its background child shares the group and must go with it.
  std::string script = "trap '' TERM; sleep 120 & echo $$ $! > '" + pid_file.string() +
                       "'; echo partial; while :; do sleep 1; done";
  std::shared_ptr<ChildProcess> handle;
  auto started = std::chrono::steady_clock::now();
  auto out = SystemCommand::run(kSh, {"-c", script}, Millis(700), {}, std::nullopt,
                                [&](const std::shared_ptr<ChildProcess>& c) {
                                  handle = c;
                                  // The limit counts from here: let the shell set its trap first.
                                  test::eventually([&] { return !test::read_text(pid_file).empty(); });
                                });
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(out);
  // The bound sits 50 ms under the 700 ms limit to leave room for timer slack.
  EXPECT_GE(took, Millis(650));
  ASSERT_TRUE(handle);
  ASSERT_TRUE(eventually([&] { return !test::read_text(pid_file).empty(); }));
  pid_t shell = 0;
  pid_t sleeper = 0;
  // The script wrote `$$ $!`: first the shell's own pid, then that of its background sleep.
  ASSERT_EQ(std::sscanf(test::read_text(pid_file).c_str(), "%d %d", &shell, &sleeper), 2);
  EXPECT_EQ(shell, handle->pid());
  // The run may return before the group is dead, so the end of both processes is polled for rather
  // than checked once.
  EXPECT_TRUE(eventually([&] { return !handle->is_running(); }));
  EXPECT_TRUE(eventually([&] { return process_gone(sleeper); }));
  auto status = handle->exit_status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->signaled);
  EXPECT_EQ(status->code, SIGKILL);
  EXPECT_FALSE(handle->terminate()) << "a reaped child is never signalled";
}

TEST_F(SystemCommandRun, ResultDoesNotWaitForDescendantsHoldingThePipe) {
  // The background sleep inherits the output pipe and holds it open for two minutes. Waiting for
  // end of file would stall the run, so the shell's exit must be enough to end it.
  auto out = sh("sleep 120 & echo $!; echo done");
  ASSERT_TRUE(out);
  pid_t sleeper = std::atoi(out->output.c_str());
  EXPECT_NE(out->output.find("done"), std::string::npos);
  // atoi gives 0 when no number was printed, and kill with pid 0 would signal the test's own
  // process group.
  ASSERT_GT(sleeper, 0);
  ::kill(sleeper, SIGKILL);
}

TEST_F(SystemCommandRun, LaunchCallbackCanStopTheChild) {
  std::atomic<int> calls{0};
  auto out = SystemCommand::run(kSh, {"-c", "sleep 120"}, test::kWaitLimit, {}, std::nullopt,
                                [&](const std::shared_ptr<ChildProcess>& c) {
                                  ++calls;
                                  EXPECT_TRUE(c->is_running());
                                  EXPECT_TRUE(c->terminate());
                                });
  // Being stopped from the callback is an ordinary end by signal, unlike a timeout: there is a
  // result, with SIGTERM as its status.
  ASSERT_TRUE(out);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(out->exit_code, SIGTERM);
}

TEST_F(SystemCommandRun, ChildStartsClean) {
  // A descriptor without close-on-exec, an ignored and a blocked signal in
  // this process must not reach the child.
  // Numbered far above what a shell uses for its own pipes and saved
  // descriptors, so its presence in the child can only be a leak.
  int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 3);
  // F_DUPFD picks the lowest free descriptor from 100 up and leaves close-on-exec off on the copy,
  // so it would survive an exec unless the launcher closes it.
  int leaked = ::fcntl(opened, F_DUPFD, 100);
  ::close(opened);
  ASSERT_GE(leaked, 100);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_int {};
  ::sigaction(SIGINT, &ignore, &old_int);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigset_t old_mask;
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  pid_t child_pid = 0;
  // The child prints five lines: the descriptor check, SigBlk, SigIgn, field 5 of its stat entry
  // (the process group), and a final mark. `cat` returns only at the end of its input, so that
  // mark appears promptly only if stdin is empty.
  auto out = SystemCommand::run(
      kSh,
      {"-c",
       "if [ -e /proc/$$/fd/" + std::to_string(leaked) + " ]; then echo leaked; else echo clean; fi; "
       "while IFS= read -r l; do case \"$l\" in SigBlk*|SigIgn*) echo \"$l\";; esac; done < /proc/$$/status; "
       "cut -d' ' -f5 /proc/$$/stat; cat; echo stdin-done"},
      test::kWaitLimit, {}, std::nullopt,
      [&](const std::shared_ptr<ChildProcess>& c) { child_pid = c->pid(); });

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGINT, &old_int, nullptr);
  ::close(leaked);

  // Assertions start only after the signal mask, the SIGINT handling and the descriptor are
  // restored, because a failing ASSERT returns at once.
  ASSERT_TRUE(out);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out->output.size()) {
    auto nl = out->output.find('\n', start);
    // The trimmed output has no final newline, so the last line runs to the end of the text.
    if (nl == std::string::npos) nl = out->output.size();
    lines.push_back(out->output.substr(start, nl - start));
    start = nl + 1;
  }
  ASSERT_EQ(lines.size(), 5u) << out->output;
  EXPECT_EQ(lines[0], "clean") << "no descriptor but the standard ones";
  // /proc lists SigBlk before SigIgn. glibc's posix_spawn leaves its two
  // reserved signals (32 and 33) ignored; every other signal is default.
  EXPECT_EQ(lines[1], "SigBlk:\t0000000000000000");
  ASSERT_EQ(lines[2].rfind("SigIgn:\t", 0), 0u) << lines[2];
  unsigned long long ignored = std::stoull(lines[2].substr(8), nullptr, 16);
  // Signal n is bit n-1 of the mask, so 32 and 33 are bits 31 and 32, together 0x180000000. A
  // leaked SIGINT, signal 2, would show as 0x2.
  EXPECT_EQ(ignored & ~0x180000000ULL, 0u) << lines[2];
  EXPECT_EQ(lines[3], std::to_string(child_pid)) << "own process group";
  EXPECT_EQ(lines[4], "stdin-done") << "stdin is /dev/null";
}

TEST(SystemCommandLocate, FindsToolsUnderNvmDefaultVersion) {
  test::TempHome home;
  auto bin = home.path() / ".nvm/versions/node/v22.11.0/bin";
  test::write_text(home.path() / ".nvm/alias/default", "v22.11.0\n");
  test::write_script(bin / "quorvane-fake-tool", "#!/bin/sh\nexit 0\n");
  ScopedEnv path("PATH", std::string("/usr/bin:/bin"));
  // PATH doesn't contain the tool's folder, so it can be found only by way of the nvm alias. The
  // plain "sh" below resolves to the first PATH folder that has it.
  EXPECT_EQ(SystemCommand::locate("quorvane-fake-tool"), (bin / "quorvane-fake-tool").string());
  EXPECT_EQ(SystemCommand::locate("quorvane-no-such-tool"), std::nullopt);
  EXPECT_EQ(SystemCommand::locate("sh"), std::optional<std::string>("/usr/bin/sh"));
}

TEST(SystemCommandSearchPaths, ConventionalPaths) {
  struct Row {
    std::string name;
    std::optional<std::string> alias;
    std::vector<std::string> version_dirs;  // with a bin folder
    std::vector<std::string> bare_dirs;     // without one
    std::vector<std::string> expected_nvm_first;
    std::vector<std::string> expected_nvm_last;
  };
  const std::vector<Row> rows = {
      {"no nvm", std::nullopt, {}, {}, {}, {}},
      {"release-line alias", "lts/*\n", {"v18.20.4", "v22.11.0"}, {}, {}, {"v22.11.0", "v18.20.4"}},
      {"default version first", "v20.1.0\n", {"v18.20.4", "v22.11.0", "v20.1.0"}, {}, {"v20.1.0"},
       {"v22.11.0", "v18.20.4"}},
      {"default bin missing", "20.1.0", {"v22.11.0"}, {"v20.1.0"}, {}, {"v22.11.0"}},
      {"unparsed names last", "v22.11.0", {"system", "v22.11.0", "v18.0.0"}, {}, {"v22.11.0"},
       {"v18.0.0", "system"}},
  };
  for (const auto& row : rows) {
    test::TempHome home;
    const std::string h = home.path().string();
    if (row.alias) test::write_text(home.path() / ".nvm/alias/default", *row.alias);
    for (const auto& d : row.version_dirs) {
      std::filesystem::create_directories(home.path() / ".nvm/versions/node" / d / "bin");
    }
    for (const auto& d : row.bare_dirs) std::filesystem::create_directories(home.path() / ".nvm/versions/node" / d);
    std::vector<std::string> expected;
    for (const auto& d : row.expected_nvm_first) expected.push_back(h + "/.nvm/versions/node/" + d + "/bin");
    expected.push_back("/home/linuxbrew/.linuxbrew/bin");
    expected.push_back("/usr/local/bin");
    expected.push_back(h + "/.local/bin");
    for (const auto& d : row.expected_nvm_last) expected.push_back(h + "/.nvm/versions/node/" + d + "/bin");
    EXPECT_EQ(SystemCommand::conventional_search_paths(), expected) << row.name;
  }
}

TEST(SystemCommandSearchPaths, OrderedNvmVersionDirs) {
  struct Row {
    std::vector<std::string> contents;
    std::optional<std::string> default_version;
    std::vector<std::string> expected;
  };
  // Versions compare as numbers, so 1.10.0 ranks above 1.9.9, and names that don't parse go last
  // in their given order. The default is matched by its numbers too: "20.1.0", "v20.1.0" and
  // "vv20.1.0" are equal and keep their input order. A default that isn't in the list adds
  // nothing, and one that doesn't parse, like "a", moves nothing.
  const std::vector<Row> rows = {
      {{"v18.20.4", "v22.11.0", "system", "v20.1.0"}, "20.1.0", {"v20.1.0", "v22.11.0", "v18.20.4", "system"}},
      {{"v18.20.4", "v22.11.0", "system", "v20.1.0"}, std::nullopt, {"v22.11.0", "v20.1.0", "v18.20.4", "system"}},
      {{"v18.20.4", "v22.11.0"}, "16.0.0", {"v22.11.0", "v18.20.4"}},
      {{"20.1.0", "v20.1.0", "vv20.1.0"}, "20.1.0", {"20.1.0", "v20.1.0", "vv20.1.0"}},
      {{"v20.1.0", "20.1.0"}, "20.1.0", {"v20.1.0", "20.1.0"}},
      {{"v1.10.0", "v1.9.9", "v1.10.1"}, std::nullopt, {"v1.10.1", "v1.10.0", "v1.9.9"}},
      {{"b", "a"}, "a", {"b", "a"}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(SystemCommand::ordered_nvm_version_dirs(row.contents, row.default_version), row.expected)
        << ::testing::PrintToString(row.contents);
  }
}

TEST(SystemCommandText, FirstLine) {
  struct Row {
    std::string text;
    std::size_t max;
    std::optional<std::string> expected;
  };
  // Leading newlines are skipped, but a first line of spaces yields nothing instead of falling
  // through to the next. Spaces and tabs are trimmed while a carriage return is not, so it also
  // shields the space before it in "v2 \r". The limit counts characters as a reader sees them: an
  // e with its combining accent is one, so a limit of 2 keeps four bytes.
  const std::vector<Row> rows = {
      {"\n\n  1.2.3  \nmore\n", 64, "1.2.3"},
      {"   \nlater text", 64, std::nullopt},
      {std::string(100, 'x'), 64, std::string(64, 'x')},
      {"", 64, std::nullopt},
      {"\t v2 \r\n", 64, "v2 \r"},
      {"e\xCC\x81t\xC3\xA9", 2, "e\xCC\x81t"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(SystemCommand::first_line(row.text, row.max), row.expected) << row.text;
  }
}

}  // namespace
}  // namespace quorvane
