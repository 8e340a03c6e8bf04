#include "agents/agent_discovery.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <stdexcept>
#include <mutex>
#include <thread>
#include <vector>

#include "agents/system_command.hpp"
#include "base/timings.hpp"
#include "core/agents/fake_tools.hpp"

namespace quorvane {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> ids(const std::vector<DetectedAgent>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.id);
  return out;
}

const std::vector<std::string> kCatalogIds = {"opencode", "claude-code", "codex", "pi"};

class AgentDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = timings(); }
  void TearDown() override { set_timings_for_testing(saved_); }
  Timings saved_;
};

TEST_F(AgentDiscoveryTest, Catalog) {
  const auto& rows = AgentDiscovery::catalog();
  ASSERT_EQ(rows.size(), 4u);
  const std::vector<std::vector<std::string>> expected = {
      {"opencode", "OpenCode", "opencode"},
      {"claude-code", "Claude Code", "claude"},
      {"codex", "Codex CLI", "codex"},
      {"pi", "pi", "pi"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ((std::vector<std::string>{rows[i].id, rows[i].name, rows[i].command}), expected[i]);
    EXPECT_EQ(rows[i].version_arguments, std::vector<std::string>{"--version"});
  }
}

// Each probe is held to what it waits for: one that answers gives its
// version however long a loaded machine takes to start it (the limit is far
// beyond any start), and one that hangs on purpose gives none once its limit
// has passed (it sleeps far beyond that limit).
TEST_F(AgentDiscoveryTest, RealDetectionWithFakeTools) {
  Timings generous = saved_;
  generous.executable_lookup = Millis(120000);
  generous.version_probe = Millis(120000);
  set_timings_for_testing(generous);
  test::FakeTools tools;
  AgentDiscovery discovery;

  auto nothing = discovery.discover(true);
  EXPECT_EQ(ids(nothing), kCatalogIds);
  for (const auto& a : nothing) {
    EXPECT_FALSE(a.installed) << a.id;
    EXPECT_FALSE(a.path) << a.id;
    EXPECT_FALSE(a.version) << a.id;
  }

  // Probes that answer: the scan waits for each answer.
  auto codex = tools.install("codex");
  tools.set("codex", "version", "\n  codex-cli 0.46.0  \nsecond line\n");
  auto pi = tools.install("pi");
  tools.set("pi", "version", "0." + std::string(98, '7') + "\n");
  auto claude = tools.install("claude");
  tools.set("claude", "version", "2.0.1 (Claude Code)\n");

  auto found = discovery.discover(true);
  ASSERT_EQ(ids(found), kCatalogIds);
  EXPECT_FALSE(found[0].installed);
  EXPECT_EQ(found[1], (DetectedAgent{"claude-code", "Claude Code", "claude", true, "2.0.1 (Claude Code)",
                                     claude.string()}));
  EXPECT_EQ(found[2], (DetectedAgent{"codex", "Codex CLI", "codex", true, "codex-cli 0.46.0", codex.string()}));
  EXPECT_EQ(found[3].version, "0." + std::string(62, '7'));
  EXPECT_EQ(found[3].path, pi.string());

  // A probe that hangs: held to a short limit it gives no version, while the
  // tool is still found where it is.
  tools.remove("codex");
  tools.remove("pi");
  tools.set("claude", "version_delay", "3600");
  Timings short_probe = generous;
  short_probe.version_probe = Millis(300);
  set_timings_for_testing(short_probe);
  auto hung = discovery.discover(true);
  ASSERT_EQ(ids(hung), kCatalogIds);
  EXPECT_EQ(hung[1], (DetectedAgent{"claude-code", "Claude Code", "claude", true, std::nullopt, claude.string()}));
  EXPECT_FALSE(hung[2].installed);
  EXPECT_FALSE(hung[3].installed);
}

// A probe's output may start with warnings (a tool that cannot write to its
// home says so first); the version is the first line that reads as one, and
// output in which no line does (an error only) gives no version at all.
TEST(AgentVersionLine, FirstLineThatReadsAsAVersion) {
  struct Row {
    const char* output;
    std::optional<std::string> version;
  } rows[] = {
      {"codex-cli 0.46.0\n", "codex-cli 0.46.0"},
      // Warnings first.
      {"WARNING: proceeding, even though we could not update PATH: Permission denied (os error 13)\n"
       "codex-cli 0.46.0\n",
       "codex-cli 0.46.0"},
      {"(node:4242) [DEP0040] DeprecationWarning: The `punycode` module is deprecated.\n"
       "(Use `node --trace-deprecation ...` to show where the warning was created)\n2.0.14 (Claude Code)\n",
       "2.0.14 (Claude Code)"},
      {"npm warn config 1.2.3 is deprecated\n  v22.1.0  \n", "v22.1.0"},
      // An error only.
      {"/usr/bin/env: 'node': Permission denied\n", std::nullopt},
      {"/usr/bin/env: \u2018node\u2019: No such file or directory\n", std::nullopt},
      {"error: config 3.1 unreadable\n", std::nullopt},
      {"node:internal/modules/cjs/loader:1228\n  throw err;\n  ^\n\nError: Cannot find module '/x/cli.js'\n",
       std::nullopt},
      {"\n\n  some tool  \nbuilt 2024\n", std::nullopt},
      // The version only in the second line.
      {"build x86_64-linux\n0.10.2\n", "0.10.2"},
      {"pi coding agent\n  v0.9.1\n", "v0.9.1"},
      // Empty.
      {"", std::nullopt},
      {" \n\t\n", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(AgentDiscovery::version_line(row.output), row.version) << row.output;
  }
  // The kept line is cut like any other.
  EXPECT_EQ(AgentDiscovery::version_line("Warning: x\n" + std::string(70, '1') + ".0\n"), std::string(64, '1'));
}

// A version is a number that stands for the tool: not one inside an error
// line (a library's symbol version, a path) nor the runtime's own version
// that closes a crash. The outputs of the tools' real probes, recorded, are
// read as before.
TEST(AgentVersionLine, NumbersInsideErrorsAndARuntimesTrailerAreNoVersion) {
  // Node's own report of a module it cannot load, recorded (v20.20.2).
  const std::string node_crash =
      "node:internal/modules/cjs/loader:1210\n  throw err;\n  ^\n\n"
      "Error: Cannot find module '/nonexistent/cli.js'\nRequire stack:\n- /tmp/[eval]\n"
      "    at Module._resolveFilename (node:internal/modules/cjs/loader:1207:15)\n"
      "    at Module._load (node:internal/modules/cjs/loader:1038:27)\n"
      "    at evalScript (node:internal/process/execution:133:3) {\n"
      "  code: 'MODULE_NOT_FOUND',\n  requireStack: [ '/tmp/[eval]' ]\n}\n\nNode.js v20.20.2\n";
  struct Row {
    std::string name;
    std::string output;
    std::optional<std::string> version;
  };
  const Row rows[] = {
      // Recorded probes of the real tools.
      {"claude", "2.1.348 (Claude Code)\n", "2.1.348 (Claude Code)"},
      {"codex", "codex-cli 0.177.3\n", "codex-cli 0.177.3"},
      {"opencode", "1.19.5\n", "1.19.5"},
      {"pi", "0.74.2\n", "0.74.2"},
      {"a warning first", "Warning: could not write the cache\n1.2.3\n", "1.2.3"},
      {"a pre-release", "pi 0.9.0-beta.1\n", "pi 0.9.0-beta.1"},
      {"crlf", "1.2.3\r\n", "1.2.3"},
      {"crlf, then another line", "2.1.346 (Claude Code)\r\nAuto-update checked\r\n", "2.1.346 (Claude Code)"},
      // Every line ending is no part of the line.
      {"cr repeated", "1.2.3\r\r\n", "1.2.3"},
      {"cr repeated, no newline", "codex-cli 0.46.0\r\r\r", "codex-cli 0.46.0"},
      {"a line redrawn after a cr", "Checking for updates...\r1.2.3\n", "1.2.3"},
      {"cr repeated after a warning", "Warning: no cache\r\r\n0.74.2\r\r\n", "0.74.2"},
      // Escape sequences are no part of the line.
      {"coloured", "\x1b[32m1.2.3\x1b[0m\n", "1.2.3"},
      {"coloured, cr repeated", "\x1b[32m1.2.3\x1b[0m\r\r\n", "1.2.3"},
      {"bold words around", "\x1b[1mcodex-cli\x1b[22m \x1b[1;38;5;208m0.46.0\x1b[m\n", "codex-cli 0.46.0"},
      {"private modes and erase", "\x1b[?25l\x1b[2K\x1b[1G2.1.348 (Claude Code)\x1b[?25h\n", "2.1.348 (Claude Code)"},
      {"a title set by OSC ended by BEL", "\x1b]0;pi 9.9.9\a0.74.2\n", "0.74.2"},
      {"a link by OSC ended by ST", "\x1b]8;;https://x.test/v/9.9.9\x1b\\1.19.5\x1b]8;;\x1b\\\n", "1.19.5"},
      {"two-byte escapes", "\x1b" "7\x1b(B1.2.3\x1b" "8\n", "1.2.3"},
      {"a coloured warning first", "\x1b[33mWarning\x1b[0m: cannot write 1.0.0\n\x1b[32m1.2.3\x1b[0m\n", "1.2.3"},
      {"a coloured error only", "\x1b[31merror\x1b[0m: config 3.1 unreadable\n", std::nullopt},
      {"a colour alone", "\x1b[32m\x1b[0m\n", std::nullopt},
      {"a sequence cut off by the end", "1.2.3\x1b[3", "1.2.3"},
      // A loader that cannot run the runtime.
      {"symbol version in a loader error",
       "node: /lib/x86_64-linux-gnu/libc.so.6: version `GLIBC_2.38' not found (required by node)\n"
       "node: /lib/x86_64-linux-gnu/libc.so.6: version `GLIBC_2.39' not found (required by node)\n",
       std::nullopt},
      {"the same without its words", "node: libc.so.6: version `GLIBC_2.38'\n", std::nullopt},
      // A crash: a stack trace, then the runtime's version.
      {"node crash trailer", node_crash, std::nullopt},
      {"the trailer alone", "Node.js v20.20.2\n", std::nullopt},
      {"a stack frame in a versioned folder",
       "    at main (/root/.nvm/versions/node/v20.20.2/lib/node_modules/pi/cli.js:3:1)\n", std::nullopt},
      {"a path holding a version", "/opt/tools/2.0.1/bin/pi\n", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(AgentDiscovery::version_line(row.output), row.version) << row.name;
  }
}

// A tool whose runtime cannot run answers its version probe with the
// system's error alone: it is installed, its version unknown.
TEST_F(AgentDiscoveryTest, AToolWhoseRuntimeCannotRunHasNoVersion) {
  Timings generous = saved_;
  generous.executable_lookup = Millis(120000);
  generous.version_probe = Millis(120000);
  set_timings_for_testing(generous);
  test::FakeTools tools;
  // The tool is a script for a "node" that cannot be executed, and nothing
  // else on the search path provides one.
  const std::filesystem::path pi = tools.bin() / "pi";
  test::write_script(pi, "#!/usr/bin/env node\nconsole.log('0.9.1')\n");
  test::write_text(tools.bin() / "node", "not a program\n");
  ::chmod((tools.bin() / "node").c_str(), 0644);
  test::ScopedEnv path("PATH", tools.bin().string());
  auto probe = SystemCommand::run(pi.string(), {"--version"}, Millis(120000), {tools.bin().string()});
  ASSERT_TRUE(probe);
  EXPECT_NE(probe->output.find("node"), std::string::npos) << probe->output;

  DetectedAgent found = AgentDiscovery::detect(AgentDiscovery::catalog()[3]);
  EXPECT_TRUE(found.installed);
  EXPECT_EQ(found.path, pi.string());
  EXPECT_EQ(found.version, std::nullopt) << probe->output;
}

// A version comes only from a probe that exited with status 0: one that
// failed, or that a signal ended, printed its trouble (words that may hold
// numbers), and the tool is installed with its version unknown. A line's
// ending ("\r\n", "\r" repeated) and its colours are no part of the version. Each row is a stand-in script
// run as the tool, as a scan runs it.
TEST_F(AgentDiscoveryTest, AVersionComesOnlyFromAProbeThatExitedWell) {
  Timings generous = saved_;
  generous.executable_lookup = Millis(120000);
  generous.version_probe = Millis(120000);
  set_timings_for_testing(generous);
  test::FakeTools tools;
  // What Node prints as it runs out of memory, before it aborts (recorded
  // from a real run; the numbers of its collector's lines read as versions).
  const std::filesystem::path oom = tools.home() / "oom.txt";
  test::write_text(oom,
                   "\n<--- Last few GCs --->\n\n"
                   "[4242:0x5d1e2c0]      812 ms: Mark-Compact 16.1 (19.4) -> 15.9 (20.4) MB, 10.47 / 0.00 ms  "
                   "(average mu = 0.271, current mu = 0.102) allocation failure; scavenge might not succeed\n\n\n"
                   "<--- JS stacktrace --->\n\n"
                   "FATAL ERROR: Reached heap limit Allocation failed - JavaScript heap out of memory\n"
                   "----- Native stack trace -----\n\n"
                   " 1: 0xb8d0a3 node::OOMErrorHandler(char const*, v8::OOMDetails const&) [node]\n");
  struct Row {
    const char* name;
    std::string body;  // the script after its first line
    std::optional<std::string> version;
  };
  const Row rows[] = {
      {"a version", "echo 0.74.2\n", "0.74.2"},
      {"crlf line endings", "printf '2.1.346 (Claude Code)\\r\\nAuto-update checked\\r\\n'\n",
       "2.1.346 (Claude Code)"},
      {"crlf, a warning first", "printf 'Warning: cannot write the cache\\r\\n0.74.2\\r\\n'\n", "0.74.2"},
      {"cr repeated, then another line", "printf '1.2.3\\r\\r\\nUpdate available\\r\\r\\n'\n", "1.2.3"},
      {"coloured", "printf '\\033[32m1.2.3\\033[0m\\r\\r\\n'\n", "1.2.3"},
      {"an unsupported runtime, status 1",
       "echo 'Unsupported Node.js (16.20.2); please upgrade to 18.0 or newer' >&2\nexit 1\n", std::nullopt},
      {"a version, then status 1", "echo 0.74.2\nexit 1\n", std::nullopt},
      {"out of memory, aborted", "cat '" + oom.string() + "' >&2\nulimit -c 0\nkill -ABRT $$\n", std::nullopt},
      {"a version, then a signal", "echo 0.74.2\nkill -TERM $$\n", std::nullopt},
  };
  const std::filesystem::path pi = tools.bin() / "pi";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::write_script(pi, "#!/bin/sh\n" + row.body);
    DetectedAgent found = AgentDiscovery::detect(AgentDiscovery::catalog()[3]);
    EXPECT_TRUE(found.installed);
    EXPECT_EQ(found.path, pi.string());
    EXPECT_EQ(found.version, row.version);
  }
}

TEST_F(AgentDiscoveryTest, DetectionsRunInParallel) {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  bool all_met = true;
  AgentDiscovery discovery([&](const AgentDefinition& d) {
    std::unique_lock<std::mutex> lock(mu);
    ++started;
    cv.notify_all();
    // Each detection waits until all four run at once.
    if (!cv.wait_for(lock, test::kWaitLimit, [&] { return started == 4; })) all_met = false;
    return DetectedAgent{d.id, d.name, d.command, d.id == "pi", {}, d.id == "pi" ? std::optional<std::string>("/x/pi") : std::nullopt};
  });
  auto found = discovery.discover(false);
  EXPECT_TRUE(all_met);
  EXPECT_EQ(ids(found), kCatalogIds);
}

TEST_F(AgentDiscoveryTest, CacheAndLastSuccessfulList) {
  std::atomic<int> scans_of_opencode{0};
  std::atomic<bool> claude_installed{true};
  Clock::time_point now = Clock::now();
  AgentDiscovery discovery(
      [&](const AgentDefinition& d) {
        if (d.id == "opencode") ++scans_of_opencode;
        bool installed = d.id == "claude-code" && claude_installed.load();
        return DetectedAgent{d.id, d.name, d.command, installed, {},
                             installed ? std::optional<std::string>("/bin/claude") : std::nullopt};
      },
      [&] { return now; });

  auto first = discovery.discover(false);
  EXPECT_EQ(scans_of_opencode.load(), 1);
  now += std::chrono::seconds(30);
  EXPECT_EQ(discovery.discover(false), first);
  EXPECT_EQ(scans_of_opencode.load(), 1) << "within 60 s: cached";
  discovery.discover(true);
  EXPECT_EQ(scans_of_opencode.load(), 2) << "forced: scans";
  now += std::chrono::seconds(59);
  discovery.discover(false);
  EXPECT_EQ(scans_of_opencode.load(), 2);
  now += std::chrono::seconds(1);
  discovery.discover(false);
  EXPECT_EQ(scans_of_opencode.load(), 3) << "60 s after the commit: scans";

  // The tool goes away: a scan that finds nothing answers with the last
  // list that found something, and caches that answer.
  claude_installed = false;
  auto after_removal = discovery.discover(true);
  EXPECT_EQ(scans_of_opencode.load(), 4);
  EXPECT_TRUE(after_removal[1].installed);
  EXPECT_EQ(discovery.discover(false), after_removal);
  EXPECT_EQ(scans_of_opencode.load(), 4);
}

/// A detector that blocks until released and counts its runs, with a clock
/// that counts the callers: every `discover` reads the clock once, under the
/// discovery's lock, before it decides to scan or to wait for a scan.
struct HeldScans {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;             // detections pass
  int detections = 0;            // started
  int clock_reads = 0;
  int generation = 0;            // tells the scans' answers apart
  Clock::time_point now = Clock::now();

  DetectedAgent detect(const AgentDefinition& d) {
    std::unique_lock<std::mutex> lock(mu);
    ++detections;
    const std::string version = "v" + std::to_string(generation);  // what the tool was when the probe began
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    const bool installed = d.id == "codex";
    return DetectedAgent{d.id, d.name, d.command, installed, version,
                         installed ? std::optional<std::string>("/bin/codex") : std::nullopt};
  }
  Clock::time_point read_clock() {
    std::lock_guard<std::mutex> lock(mu);
    ++clock_reads;
    cv.notify_all();
    return now;
  }
  void wait_for(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, done);
  }
  void set_open(bool value) {
    std::lock_guard<std::mutex> lock(mu);
    open = value;
    cv.notify_all();
  }
};

// Callers that arrive while a scan runs (the cache has run out) share that
// scan: the tools are probed once, and every caller gets the same list.
TEST_F(AgentDiscoveryTest, CallersDuringAScanShareIt) {
  HeldScans held;
  held.set_open(true);
  AgentDiscovery discovery([&](const AgentDefinition& d) { return held.detect(d); },
                           [&] { return held.read_clock(); });
  discovery.discover(false);  // fills the cache
  int reads = 0;
  {
    std::lock_guard<std::mutex> lock(held.mu);
    held.now += timings().discovery_cache + std::chrono::seconds(1);
    held.open = false;
    held.detections = 0;
    held.generation = 1;
    reads = held.clock_reads;
  }

  constexpr int kCallers = 8;
  std::vector<std::vector<DetectedAgent>> answers(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&discovery, &answers, i] { answers[i] = discovery.discover(false); });
  }
  // Every caller has looked at the cache and found it stale, and the one
  // scan has started its four detections, before any of them may end.
  held.wait_for([&] { return held.clock_reads >= reads + kCallers && held.detections >= 4; });
  held.set_open(true);
  for (auto& t : callers) t.join();

  EXPECT_EQ(held.detections, 4) << "one scan for all callers";
  for (const auto& answer : answers) {
    ASSERT_EQ(ids(answer), kCatalogIds);
    EXPECT_EQ(answer, answers.front());
    EXPECT_EQ(answer[2].version, "v1");
  }
  // The shared answer is cached like any other.
  EXPECT_EQ(discovery.discover(false), answers.front());
  EXPECT_EQ(held.detections, 4);
}

// A forced caller wants a scan that starts after its call: arriving during
// a scan, it waits for that one to end and then scans again, and forced
// callers that arrive together share that second scan.
TEST_F(AgentDiscoveryTest, ForcedCallersDuringAScanShareTheNextOne) {
  HeldScans held;
  AgentDiscovery discovery([&](const AgentDefinition& d) { return held.detect(d); },
                           [&] { return held.read_clock(); });
  std::vector<DetectedAgent> first;
  std::thread starter([&] { first = discovery.discover(false); });
  held.wait_for([&] { return held.detections >= 4; });
  int reads = 0;
  {
    std::lock_guard<std::mutex> lock(held.mu);
    held.generation = 1;  // what a scan started from now on finds
    reads = held.clock_reads;
  }
  constexpr int kForced = 4;
  std::vector<std::vector<DetectedAgent>> answers(kForced);
  std::vector<std::thread> callers;
  for (int i = 0; i < kForced; ++i) {
    callers.emplace_back([&discovery, &answers, i] { answers[i] = discovery.discover(true); });
  }
  // Each forced caller has arrived (or, were it not to wait, started a
  // scan of its own) before the first scan may end.
  held.wait_for([&] { return held.clock_reads >= reads + kForced || held.detections > 4; });
  held.set_open(true);
  starter.join();
  for (auto& t : callers) t.join();

  EXPECT_EQ(first[2].version, "v0");
  EXPECT_EQ(held.detections, 8) << "the first scan and one more";
  for (const auto& answer : answers) {
    ASSERT_EQ(ids(answer), kCatalogIds);
    EXPECT_EQ(answer[2].version, "v1");
  }
}

TEST_F(AgentDiscoveryTest, NothingEverFoundIsCachedToo) {
  int scans = 0;
  AgentDiscovery discovery([&](const AgentDefinition& d) {
    if (d.id == "pi") ++scans;
    return DetectedAgent{d.id, d.name, d.command, false, {}, {}};
  });
  auto list = discovery.discover(false);
  EXPECT_EQ(ids(list), kCatalogIds);
  discovery.discover(false);
  EXPECT_EQ(scans, 1);
}

// A scan cut short by a throw outside the detections (here the clock, read
// again when the result is taken in) still frees its slot: a later caller
// runs a scan of its own instead of waiting for one that never ends.
TEST_F(AgentDiscoveryTest, AScanThatThrowsLeavesNoCallerWaiting) {
  std::atomic<int> reads{0};
  AgentDiscovery discovery(
      [](const AgentDefinition& d) {
        const bool installed = d.id == "codex";
        return DetectedAgent{d.id, d.name, d.command, installed, "1.0",
                             installed ? std::optional<std::string>("/bin/codex") : std::nullopt};
      },
      [&] {
        // Read 1 looks at the cache, read 2 takes the first scan's result in.
        if (++reads == 2) throw std::runtime_error("clock failed");
        return Clock::now();
      });
  EXPECT_THROW(discovery.discover(false), std::runtime_error);

  auto later = std::async(std::launch::async, [&] { return discovery.discover(false); });
  // Bounded only so that a caller left waiting fails here instead of hanging
  // the whole run.
  ASSERT_EQ(later.wait_for(test::kWaitLimit), std::future_status::ready) << "the caller waits forever";
  std::vector<DetectedAgent> list = later.get();
  EXPECT_EQ(ids(list), kCatalogIds);
  EXPECT_TRUE(list[2].installed);
}

TEST(DetectedAgentCoding, KeysAndRoundTrip) {
  DetectedAgent bare{"codex", "Codex CLI", "codex", false, {}, {}};
  EXPECT_EQ(json::dump(encode(bare)), R"({"id":"codex","name":"Codex CLI","command":"codex","installed":false})");
  DetectedAgent full{"pi", "pi", "pi", true, "1.0", "/usr/bin/pi"};
  auto back = decode_detected_agent(Json::parse(json::dump(encode(full))));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);
  EXPECT_FALSE(decode_detected_agent(Json::parse(R"({"id":"pi","name":"pi","command":"pi"})")));
  EXPECT_FALSE(decode_detected_agent(Json::parse(R"({"id":"pi","name":"pi","command":"pi","installed":"yes"})")));
}

}  // namespace
}  // namespace quorvane
