/*
 * Runs real shell scripts through InstallTasks and checks what comes back: log lines and a final
 * done event posted on the bus, plus marker and call files the scripts leave in the test's home
 * folder. The tests swap nvm, npm and claude for small fakes, so the recorded arguments show what
 * would have been run. The base fixture prepares the fakes and stops the tasks before the shared
 * teardown. The download tests add a loopback HTTP server and point the installer addresses,
 * allowed hosts and checksum at it. Because starts return at once, a test first waits for a line
 * or the done event and then asserts on the results.
 */
#include "environment/install_tasks.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <cstdio>

#include <chrono>
#include <filesystem>
#include <thread>

#include "environment/install_scripts.hpp"
#include "environment_fixture.hpp"
#include "support/loopback_http_server.hpp"

namespace quorvane::EnvironmentSetup {
namespace {

using test::EnvironmentTest;
using test::SetupEvent;

using test::eventually;

/// True once `pid` has ended (exited, or a zombie nobody reaped yet).
bool process_gone(pid_t pid) {
  // Signal 0 delivers nothing and just tests whether the pid can be signalled. It still succeeds
  // for a zombie, hence the second look at the stat file.
  if (::kill(pid, 0) != 0) return true;
  std::string stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may itself contain ')', so the last one is searched
  // for. In "123 (sleep) Z 1" the state letter is two characters after it.
  std::size_t close = stat.rfind(')');
  // An empty or unexpected stat text gives false, so a polling caller simply tries again.
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Gives each test its own InstallTasks on the fixture's bus, with a fake nvm and a fake node that
// prints v22.12.0.
class InstallTasksTest : public EnvironmentTest {
 protected:
  // The tasks are stopped first because their threads use the bus and the home folder, which
  // belong to the base fixture.
  void TearDown() override {
    tasks.stop();
    EnvironmentTest::TearDown();
  }
  InstallTasks tasks{bus()};

  // The base setup has to run first, since the fakes are written into the environment it prepares.
  void SetUp() override {
    EnvironmentTest::SetUp();
    install_fake_nvm();
    write_tool("node", "echo v22.12.0");
  }
};

// Covers the line splitting: an empty line is kept, and the last text counts as a line although no
// newline ends it.
TEST_F(InstallTasksTest, ScriptLinesThenDoneWithTheExitStatus) {
  ASSERT_EQ(tasks.run_task("t-exit", TaskScript{"echo one; echo; printf 'partial'; exit 3", {}}), TaskStart::started);
  SetupEvent done = wait_done("t-exit");
  EXPECT_FALSE(done.ok);
  // The error text is fixed and does not carry the status: exit 3 gives the same words as any
  // other non-zero code.
  EXPECT_EQ(done.error, "exit code != 0");
  auto events = events_of("t-exit");
  // Three log events plus one done event, so nothing else is posted under this id.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(log_lines("t-exit"), (std::vector<std::string>{"one", "", "partial"}));
  EXPECT_EQ(events.back().event, "env-setup-done");

  ASSERT_EQ(tasks.run_task("t-ok", TaskScript{"echo fine", {}}), TaskStart::started);
  done = wait_done("t-ok");
  EXPECT_TRUE(done.ok);
  EXPECT_EQ(done.error, "");
}

TEST_F(InstallTasksTest, TimedOutTaskStopsAndSaysSo) {
  // Shortens the limits before the task starts: the script would wait 300 seconds but is cut off
  // after 800 ms. The lambda copies the current timings, so the other values stay as they were.
  set_timings_for_testing([] {
    Timings t = timings();
    t.install_task = Millis(800);
    t.install_stop_grace = Millis(500);
    return t;
  }());
  auto pid_file = home() / "sleeper.pid";
  // Script arguments arrive as $1, $2 and so on, which keeps the path out of the script text and
  // away from shell quoting.
  ASSERT_EQ(tasks.run_task("t-slow", TaskScript{"echo started; sleep 300 & echo $! > \"$1\"; wait", {pid_file.string()}}),
            TaskStart::started);
  SetupEvent done = wait_done("t-slow");
  EXPECT_FALSE(done.ok);
  // A timeout reports the same error as a failing script; the extra log line is what tells them
  // apart.
  EXPECT_EQ(done.error, "exit code != 0");
  EXPECT_EQ(log_lines("t-slow"), (std::vector<std::string>{"started", "✗ timed out"}));
}

TEST_F(InstallTasksTest, StopEndsRunningTasksAndJoinsTheirThreads) {
  auto pid_file = home() / "sleeper.pid";
  // The pid is written before "started" is printed, so once that line has been seen the pid file
  // is complete. Swapping the two would make the read below a race.
  ASSERT_EQ(tasks.run_task("t-long", TaskScript{"sleep 300 & echo $! > \"$1\"; echo started; wait", {pid_file.string()}}),
            TaskStart::started);
  ASSERT_TRUE(wait_line("t-long", "started"));
  EXPECT_EQ(tasks.thread_count(), 1u);
  const pid_t sleeper = static_cast<pid_t>(std::stol(test::read_text(pid_file)));

  tasks.stop();  // returns once the task's thread has been joined
  EXPECT_EQ(tasks.thread_count(), 0u);
  EXPECT_FALSE(tasks.is_task_running("t-long"));
  // Polled, because the background sleep is a child of the script and not of this process: the
  // join above says nothing about when the sleep has disappeared.
  EXPECT_TRUE(eventually([&] { return process_gone(sleeper); })) << "the script's process group was ended";
  SetupEvent done = wait_done("t-long");
  EXPECT_FALSE(done.ok) << "a stopped task still reports its end, as failed";
  // Stopping is final for this object: a later start is refused instead of launching a thread that
  // nobody would join.
  EXPECT_EQ(tasks.run_task("t-after", TaskScript{"echo late", {}}), TaskStart::stopped);
  EXPECT_EQ(describe(TaskStart::stopped), "The tasks are shutting down.");
  tasks.stop();  // again: nothing left to do
}

// The id is what identifies a running task: a second start with the same id is refused even though
// its script differs.
TEST_F(InstallTasksTest, SecondStartOfARunningTaskIsRefused) {
  auto gate = home() / "gate";
  // The loop holds the task open until the gate file exists, so the refused second start is
  // certain to happen while the first run is active, without relying on sleeps.
  ASSERT_EQ(tasks.run_task("t-once", TaskScript{"echo waiting; while [ ! -e \"$1\" ]; do sleep 0.05; done", {gate.string()}}),
            TaskStart::started);
  ASSERT_TRUE(wait_line("t-once", "waiting"));
  EXPECT_TRUE(tasks.is_task_running("t-once"));
  EXPECT_EQ(tasks.run_task("t-once", TaskScript{"echo second", {}}), TaskStart::alreadyRunning);
  test::write_text(gate, "");
  EXPECT_TRUE(wait_done("t-once").ok);
  // Asserted right after the done event and without polling, so the id must already be free by the
  // time that event can be seen. A caller may therefore restart from its done handler.
  EXPECT_FALSE(tasks.is_task_running("t-once"));
  // Once it has ended, the same id starts again.
  ASSERT_EQ(tasks.run_task("t-once", TaskScript{"echo again", {}}), TaskStart::started);
  EXPECT_TRUE(wait_line("t-once", "again"));
  // Events of both runs share the id, so the first line is still the one from the first run.
  EXPECT_EQ(log_lines("t-once").front(), "waiting");
}

// Follows a version request all the way to the commands that nvm receives. The fake records a call
// as its arguments joined by '|', so "install|--lts" means nvm install --lts.
TEST_F(InstallTasksTest, NodeInstallArgumentsReachNvm) {
  struct Row {
    std::string version;
    std::string install;
    std::string alias;
  } rows[] = {
      {"lts", "install|--lts", "alias|default|lts/*"},
      {"latest", "install|node", "alias|default|node"},
      {"22", "install|22", "alias|default|22"},
  };
  for (const auto& row : rows) {
    // Clears the record of the previous row, so that the comparison below sees just the two calls
    // of this run.
    std::filesystem::remove(home() / "nvm-calls.txt");
    // All rows use the id "node". Remembering the event count keeps wait_done from accepting the
    // done event of an earlier row.
    std::size_t since = event_count();
    ASSERT_EQ(tasks.install_node(row.version, "node"), TaskStart::started) << row.version;
    SetupEvent done = wait_done("node", since);
    EXPECT_TRUE(done.ok) << row.version;
    EXPECT_EQ(nvm_calls(), (std::vector<std::string>{row.install, row.alias})) << row.version;
    // The log of a successful run ends with the printed Node.js version.
    EXPECT_EQ(log_lines("node", since).back(), "v22.12.0") << row.version;
  }
  // A failing NVM command stops the chain.
  test::write_text(home() / "nvm-fail", "");
  std::filesystem::remove(home() / "nvm-calls.txt");
  std::size_t since = event_count();
  ASSERT_EQ(tasks.install_node("22", "node"), TaskStart::started);
  EXPECT_FALSE(wait_done("node", since).ok);
  // The script joins its commands with &&, so a failed install leaves the default alias untouched.
  EXPECT_EQ(nvm_calls(), std::vector<std::string>{"install|22"});
}

TEST_F(InstallTasksTest, NodeInstallArgumentTable) {
  struct Row {
    std::string version;
    std::vector<std::string> args;
  } rows[] = {
      {"lts", {"--lts", "lts/*"}},
      {"latest", {"node", "node"}},
      {"22", {"22", "22"}},
      {"22.12", {"22.12", "22.12"}},
      {"v22.12.0", {"v22.12.0", "v22.12.0"}},
  };
  for (const auto& row : rows) {
    auto script = node_install_script(row.version);
    ASSERT_TRUE(script) << row.version;
    EXPECT_EQ(script->args, row.args) << row.version;
    // The script text is the same for every version, which means a request never becomes part of
    // the shell code.
    EXPECT_EQ(script->script, "nvm install \"$1\" && nvm alias default \"$2\" && node --version");
  }
}

// Refusal has to come before anything is launched, so besides the return values the test looks for
// side effects: marker files, nvm calls and events.
TEST_F(InstallTasksTest, UnsafeNodeVersionsAreRefusedAndRunNothing) {
  const std::string marker = (home() / "x").string();
  // Another program may have left /tmp/x behind, so its absence is asserted later only if it was
  // absent now.
  const bool tmp_x_existed = std::filesystem::exists("/tmp/x");
  const std::string refused[] = {
      "22; touch /tmp/x",     "22; touch " + marker, "$(touch " + marker + ")", "`touch " + marker + "`", "22 && touch " + marker,
      "22\n", "v", "", "22.1.2.3", "lts/*", "LTS", "-v", "22..1", " 22", "node",
  };
  for (const auto& v : refused) {
    EXPECT_FALSE(is_valid_node_version_request(v)) << v;
    EXPECT_EQ(tasks.install_node(v, "node"), TaskStart::invalidVersion) << v;
    EXPECT_FALSE(tasks.switch_node_default(v)) << v;
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  if (!tmp_x_existed) {
    EXPECT_FALSE(std::filesystem::exists("/tmp/x"));
  }
  EXPECT_TRUE(nvm_calls().empty());
  EXPECT_EQ(event_count(), 0u);
}

// Unlike the install calls, the switch returns its result directly, so the nvm calls can be
// compared without waiting for a done event.
TEST_F(InstallTasksTest, SwitchDefaultAddsTheLeadingV) {
  for (const std::string version : {"22.12.0", "v22.12.0"}) {
    std::filesystem::remove(home() / "nvm-calls.txt");
    EXPECT_TRUE(tasks.switch_node_default(version)) << version;
    // "22.12.0" and "v22.12.0" must lead to identical calls, with the alias set before the version
    // is used.
    EXPECT_EQ(nvm_calls(), (std::vector<std::string>{"alias|default|v22.12.0", "use|v22.12.0"})) << version;
  }
  // Its lines are posted under "node-switch", with no done event.
  ASSERT_TRUE(wait_line("node-switch", "nvm use ran"));
  for (const auto& e : events_of("node-switch")) EXPECT_EQ(e.event, "env-setup-log");

  test::write_text(home() / "nvm-fail", "");
  std::filesystem::remove(home() / "nvm-calls.txt");
  EXPECT_FALSE(tasks.switch_node_default("20.1.0"));
  EXPECT_EQ(nvm_calls(), std::vector<std::string>{"alias|default|v20.1.0"}) << "use runs only after alias succeeded";
}

// A missing script is reported by the return value alone, without a log or done event. It depends
// on the pair of agent and method: "opencode" has no "native" script here, yet it installs through
// npm in a later test.
TEST_F(InstallTasksTest, AgentInstallWithoutAScriptStartsNothing) {
  EXPECT_EQ(tasks.install_agent_cli("opencode", "native"), TaskStart::noScript);
  EXPECT_EQ(tasks.install_agent_cli("unknown", "npm"), TaskStart::noScript);
  EXPECT_EQ(tasks.update_agent_cli("unknown"), TaskStart::noScript);
  EXPECT_EQ(event_count(), 0u);
}

TEST_F(InstallTasksTest, NpmInstallsAndUpdates) {
  // This fake npm answers "prefix" with a folder in the test's home and records any other call as
  // its arguments plus NPM_CONFIG_PREFIX, or "unset" when that variable is missing or empty.
  write_tool("npm",
             "if [ \"$1\" = prefix ]; then echo \"$HOME/npm-global\"; exit 0; fi\n"
             "echo \"$*|${NPM_CONFIG_PREFIX:-unset}\" >> \"$HOME/npm-calls.txt\"\n"
             "echo \"added 1 package\"");
  // The reported global folder has to exist and be writable, otherwise the install would switch to
  // the local prefix tested below.
  std::filesystem::create_directories(home() / "npm-global");
  ASSERT_EQ(tasks.install_agent_cli("codex", "npm"), TaskStart::started);
  EXPECT_TRUE(wait_done("cli:codex").ok);
  EXPECT_EQ(log_lines("cli:codex"), std::vector<std::string>{"added 1 package"});
  ASSERT_EQ(tasks.update_agent_cli("pi"), TaskStart::started);
  EXPECT_TRUE(wait_done("cli-upd:pi").ok);
  // An update asks for "@latest" while a first install names the bare package. "unset" shows that
  // a writable global folder is left as npm has it.
  EXPECT_EQ(lines_of(home() / "npm-calls.txt"),
            (std::vector<std::string>{"install -g @openai/codex|unset",
                                      "install -g @earendil-works/pi-coding-agent@latest|unset"}));
}

// When npm reports a global folder that cannot be written, the install passes ~/.local as the
// prefix for that call, so no elevated rights are needed.
TEST_F(InstallTasksTest, NpmWithAnUnwritableGlobalFolderInstallsIntoLocal) {
  write_tool("npm",
             "if [ \"$1\" = prefix ]; then echo /nonexistent/quorvane-prefix; exit 0; fi\n"
             "echo \"$*|${NPM_CONFIG_PREFIX:-unset}\" >> \"$HOME/npm-calls.txt\"");
  ASSERT_EQ(tasks.install_agent_cli("opencode", "npm"), TaskStart::started);
  EXPECT_TRUE(wait_done("cli:opencode").ok);
  EXPECT_EQ(lines_of(home() / "npm-calls.txt"),
            std::vector<std::string>{"install -g opencode-ai|" + (home() / ".local").string()});
}

TEST_F(InstallTasksTest, ClaudeUpdateRunsTheToolItself) {
  write_tool("claude", "echo \"claude $*\"");
  ASSERT_EQ(tasks.update_agent_cli("claude-code"), TaskStart::started);
  EXPECT_TRUE(wait_done("cli-upd:claude-code").ok);
  // The fake prints its own arguments, so this line proves that the tool was called with "update"
  // and that npm was not involved.
  EXPECT_EQ(log_lines("cli-upd:claude-code"), std::vector<std::string>{"claude update"});
}

// The digest as sha256sum prints it (the same tool the installer check uses).
std::string sha256_hex(const std::filesystem::path& dir, const std::string& data) {
  auto file = dir / "digest-input";
  test::write_text(file, data);
  std::string command = "sha256sum '" + file.string() + "'";
  FILE* p = ::popen(command.c_str(), "r");
  // An empty result cannot equal a real digest, so a failure here shows up as a checksum mismatch
  // in the tests.
  if (p == nullptr) return {};
  // A SHA-256 digest is 64 hex characters. Reading exactly that many drops the file name that
  // sha256sum prints after it.
  char buf[65] = {};
  std::size_t n = std::fread(buf, 1, 64, p);
  ::pclose(p);
  return std::string(buf, n);
}

// Redirects the downloads to a local server. The base teardown stops the tasks before any member
// is destroyed, so the server outlives the downloads that use it.
class DownloadTest : public InstallTasksTest {
 protected:
  void SetUp() override {
    InstallTasksTest::SetUp();
    EnvironmentSettings s = environment_settings();
    s.nvm_install_url = server.url("/nvm-sh/nvm/v0.40.6/install.sh");
    // The checksum is computed from the body served below, so changing kInstaller keeps the two in
    // step.
    s.nvm_install_sha256 = sha256_hex(home(), kInstaller);
    s.claude_install_url = server.url("/install.sh");
    // The allowed host includes the port, which is known only once the server is listening; a
    // different port on the same address counts as another host.
    s.claude_install_hosts = {"127.0.0.1:" + std::to_string(server.port())};
    s.allowed_protocol = "http";
    set_environment_settings_for_testing(s);
    server.set("/nvm-sh/nvm/v0.40.6/install.sh", {200, kInstaller});
    server.set("/install.sh", {200, "echo \"vendor installer ran\"; touch \"$HOME/claude-installed\"\n"});
  }

  // Like NVM's installer, it needs the NVM folder it is given to exist.
  const std::string kInstaller =
      "[ -d \"$NVM_DIR\" ] || { echo \"no NVM folder\"; exit 9; }\n"
      "echo \"nvm installer ran\"\ntouch \"$HOME/nvm-installed\"\n";
  test::LoopbackHttpServer server;
};

TEST_F(DownloadTest, NvmInstallerWithThePinnedChecksumRuns) {
  ASSERT_EQ(tasks.install_nvm("nvm"), TaskStart::started);
  EXPECT_TRUE(wait_done("nvm").ok);
  EXPECT_EQ(log_lines("nvm"), std::vector<std::string>{"nvm installer ran"});
  EXPECT_TRUE(std::filesystem::exists(home() / "nvm-installed"));
}

// The served body changes after the checksum was fixed in SetUp. The log must hold the mismatch
// line and nothing from the script.
TEST_F(DownloadTest, NvmInstallerWithAnotherChecksumNeverRuns) {
  server.set("/nvm-sh/nvm/v0.40.6/install.sh", {200, kInstaller + "echo tampered\n"});
  ASSERT_EQ(tasks.install_nvm("nvm"), TaskStart::started);
  SetupEvent done = wait_done("nvm");
  EXPECT_FALSE(done.ok);
  EXPECT_EQ(done.error, "exit code != 0");
  EXPECT_EQ(log_lines("nvm"), std::vector<std::string>{"✗ checksum mismatch"});
  EXPECT_FALSE(std::filesystem::exists(home() / "nvm-installed"));
}

TEST_F(DownloadTest, FailedDownloadIsNotRun) {
  // The body of the 404 reply is itself a runnable script that would leave the marker file, so its
  // absence proves that error pages are not executed.
  server.set("/nvm-sh/nvm/v0.40.6/install.sh", {404, "echo not-a-script; touch \"$HOME/nvm-installed\"\n"});
  ASSERT_EQ(tasks.install_nvm("nvm"), TaskStart::started);
  EXPECT_FALSE(wait_done("nvm").ok);
  auto lines = log_lines("nvm");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "✗ download failed");
  EXPECT_FALSE(std::filesystem::exists(home() / "nvm-installed"));
}

TEST_F(DownloadTest, DownloadsUseOnlyTheAllowedScheme) {
  // With the program's setting (HTTPS only), a plain-HTTP address is refused.
  EnvironmentSettings s = environment_settings();
  s.allowed_protocol = "https";
  set_environment_settings_for_testing(s);
  ASSERT_EQ(tasks.install_agent_cli("claude-code", "native"), TaskStart::started);
  EXPECT_FALSE(wait_done("cli:claude-code").ok);
  EXPECT_FALSE(std::filesystem::exists(home() / "claude-installed"));
  // Zero requests means that the scheme was refused before a connection was made, not after a
  // reply.
  EXPECT_EQ(server.requests(), 0);
}

TEST_F(DownloadTest, VendorInstallerRuns) {
  ASSERT_EQ(tasks.install_agent_cli("claude-code", "native"), TaskStart::started);
  EXPECT_TRUE(wait_done("cli:claude-code").ok);
  EXPECT_EQ(log_lines("cli:claude-code"), std::vector<std::string>{"vendor installer ran"});
  EXPECT_TRUE(std::filesystem::exists(home() / "claude-installed"));
}

// Covers a relative and an absolute Location in one chain. Three requests are expected:
// /install.sh, /releases/bootstrap.sh and /releases/v2/bootstrap.sh.
TEST_F(DownloadTest, VendorInstallerFollowsRedirectsOnItsOwnHost) {
  server.set("/install.sh", {302, "", "Location: /releases/bootstrap.sh\r\n"});
  server.set("/releases/bootstrap.sh", {301, "", "Location: " + server.url("/releases/v2/bootstrap.sh") + "\r\n"});
  server.set("/releases/v2/bootstrap.sh", {200, "echo \"bootstrap ran\"; touch \"$HOME/claude-installed\"\n"});
  ASSERT_EQ(tasks.install_agent_cli("claude-code", "native"), TaskStart::started);
  EXPECT_TRUE(wait_done("cli:claude-code").ok);
  EXPECT_EQ(log_lines("cli:claude-code"), std::vector<std::string>{"bootstrap ran"});
  EXPECT_TRUE(std::filesystem::exists(home() / "claude-installed"));
  EXPECT_EQ(server.requests(), 3);
}

TEST_F(DownloadTest, VendorInstallerNeverLeavesItsHost) {
  test::LoopbackHttpServer elsewhere;
  // The second server offers a working script that would create the marker file, so a followed
  // redirect would be noticed twice: by the file and by the request count.
  elsewhere.set("/evil.sh", {200, "echo evil; touch \"$HOME/claude-installed\"\n"});
  const std::string port = std::to_string(server.port());
  const std::string other = std::to_string(elsewhere.port());
  const std::vector<std::string> locations = {
      elsewhere.url("/evil.sh"),                                     // another port
      "http://localhost:" + other + "/evil.sh",                      // another host name
      "http://127.0.0.1:" + port + "@127.0.0.1:" + other + "/evil.sh",  // a user part
      "http://127.0.0.1:" + port + ".nip.io/evil.sh",                // a longer host name
      "https://127.0.0.1:" + port + "/install.sh",                   // another scheme
  };
  for (const std::string& location : locations) {
    SCOPED_TRACE(location);
    server.set("/install.sh", {302, "", "Location: " + location + "\r\n"});
    const std::size_t since = event_count();
    ASSERT_EQ(tasks.install_agent_cli("claude-code", "native"), TaskStart::started);
    EXPECT_FALSE(wait_done("cli:claude-code", since).ok);
    std::vector<std::string> lines = log_lines("cli:claude-code", since);
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 is a starts-with test; the rest of the line may vary with the address.
    EXPECT_EQ(lines.back().rfind("✗ download refused: ", 0), 0u) << lines.back();
    EXPECT_FALSE(std::filesystem::exists(home() / "claude-installed"));
  }
  EXPECT_EQ(elsewhere.requests(), 0);
}

TEST_F(DownloadTest, VendorInstallerRedirectLoopFails) {
  server.set("/install.sh", {302, "", "Location: /install.sh\r\n"});
  ASSERT_EQ(tasks.install_agent_cli("claude-code", "native"), TaskStart::started);
  EXPECT_FALSE(wait_done("cli:claude-code").ok);
  EXPECT_EQ(log_lines("cli:claude-code"), std::vector<std::string>{"✗ download failed"});
  // The first request plus five followed redirects, after which the script gives up.
  EXPECT_EQ(server.requests(), 6);
}

// Checks that the built-in settings agree with each other, since the other tests replace them.
TEST(InstallerHosts, TheVendorInstallerLiesOnItsAllowedHost) {
  EnvironmentSettings defaults;
  ASSERT_FALSE(defaults.claude_install_hosts.empty());
  EXPECT_EQ(defaults.allowed_protocol, "https");
  // The slash after the host makes the comparison cover the complete host name, not just its
  // beginning.
  EXPECT_EQ(defaults.claude_install_url.rfind("https://" + defaults.claude_install_hosts.front() + "/", 0), 0u);
  auto script = install_script("claude-code", "native");
  ASSERT_TRUE(script);
  // The script's arguments are the address, the scheme and then the allowed hosts, however many
  // there are.
  std::vector<std::string> args{defaults.claude_install_url, "https"};
  args.insert(args.end(), defaults.claude_install_hosts.begin(), defaults.claude_install_hosts.end());
  EXPECT_EQ(script->args, args);
  // No address is followed blindly.
  EXPECT_EQ(script->script.find("--location"), std::string::npos);
  // Both spellings of curl's follow option must be absent, because curl would then follow
  // redirects without the script's host check.
  EXPECT_EQ(script->script.find(" -L"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::EnvironmentSetup
