#include "terminal/pty_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_opencode_env.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::eventually;

class PTYSessionTest : public ::testing::Test {
 protected:
  // A small shell script standing in for a child program.
  fs::path script(const std::string& name, const std::string& body) {
    fs::path p = home_.path() / name;
    test::write_text(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p;
  }

  std::shared_ptr<PTYSession> spawn(const fs::path& program, std::map<std::string, std::string> env = {},
                                    std::optional<fs::path> log = std::nullopt) {
    auto s = PTYSession::create(log);
    auto err = s->spawn(program.string(), program.filename().string(), env);
    EXPECT_FALSE(err.has_value()) << err->description();
    return s;
  }

  test::TempHome home_;
  test::FakeOpenCodeEnv env_;
};

TEST_F(PTYSessionTest, DecodesWaitStatuses) {
  struct Row {
    int status;
    int code;
    bool clean;
  };
  const std::vector<Row> rows = {
      {W_EXITCODE(0, 0), 0, true},
      {W_EXITCODE(3, 0), 3, false},
      {W_EXITCODE(127, 0), 127, false},
      {W_EXITCODE(0, SIGKILL), -9, false},
      {W_EXITCODE(0, SIGHUP), -1, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(PTYSession::decode_exit_code(row.status), row.code) << row.status;
    EXPECT_EQ(PTYSession::exited_cleanly(row.status), row.clean) << row.status;
  }
}

// The reader notices the hang-up of an exited child by itself (no liveness
// poll), keeps every byte written before the exit, and reaps the child.
TEST_F(PTYSessionTest, ReaderCollectsAllOutputAndReapsAnExitedChild) {
  auto s = PTYSession::create();
  // Held from the first byte: all of it stays, as for a running command.
  PTYSession::OutputHold hold = s->hold_output();
  const fs::path program = script("burst", "printf 'hello pty\\n'\nhead -c 1000000 /dev/zero\nexit 4");
  ASSERT_FALSE(s->spawn(program.string(), "burst", {}).has_value());
  ASSERT_TRUE(s->wait_for_exit(test::kWaitLimit));
  PTYSession::ExitState st = s->exit_state();
  EXPECT_TRUE(st.did_exit);
  ASSERT_TRUE(st.status.has_value());
  EXPECT_EQ(s->exit_code(), 4);
  EXPECT_FALSE(s->is_child_alive());

  std::string all = s->bytes(0);
  EXPECT_EQ(all.size(), s->byte_count());
  EXPECT_EQ(all.rfind("hello pty\r\n", 0), 0u) << all.substr(0, 40);
  EXPECT_EQ(all.size(), std::string("hello pty\r\n").size() + 1000000);
  EXPECT_EQ(s->bytes(6), all.substr(6));
  EXPECT_TRUE(s->bytes(all.size()).empty());
  EXPECT_TRUE(s->bytes(all.size() + 100).empty());
  EXPECT_TRUE(eventually([&] { return !s->is_open(); }));
  EXPECT_FALSE(s->write("late", std::chrono::steady_clock::now() + milliseconds(500)));
}

// A long run keeps a window of its output: offsets stay counted from the
// first byte, a hold keeps everything from its offset (a running command's
// output), and without one only the last part (at least the attach replay)
// stays; a read from below the window gets what remains.
TEST_F(PTYSessionTest, OutputKeepsABoundedWindowWithAbsoluteOffsets) {
  const std::size_t kBurst = 3'000'000;
  const std::string n = std::to_string(kBurst);
  auto s = spawn(script("flood", "stty raw -echo\nprintf 'first\\n'\nread a\n"
                                 "head -c " + n + " /dev/zero | tr '\\000' a\nprintf 'END1\\n'\nread b\n"
                                 "head -c " + n + " /dev/zero | tr '\\000' b\nprintf 'END2\\n'\nread c\n"));
  ASSERT_TRUE(eventually([&] { return s->bytes(0) == "first\n"; })) << s->bytes(0);

  PTYSession::OutputHold hold = s->hold_output();
  const std::size_t held = hold.offset();
  EXPECT_EQ(held, 6u);
  ASSERT_TRUE(s->write("\n", test::wait_deadline()));
  const std::string burst1 = std::string(kBurst, 'a') + "END1\n";
  ASSERT_TRUE(eventually([&] { return s->byte_count() == held + burst1.size(); }, test::kWaitLimit))
      << s->byte_count();
  EXPECT_LE(s->first_kept(), held);
  PTYSession::Output command = s->read(held);
  EXPECT_EQ(command.start, held);
  EXPECT_TRUE(command.data == burst1) << command.data.size();

  hold = PTYSession::OutputHold();  // the command ended
  ASSERT_TRUE(s->write("\n", test::wait_deadline()));
  const std::string burst2 = std::string(kBurst, 'b') + "END2\n";
  const std::size_t total = held + burst1.size() + burst2.size();
  ASSERT_TRUE(eventually([&] { return s->byte_count() == total; }, test::kWaitLimit)) << s->byte_count();

  const std::size_t first = s->first_kept();
  EXPECT_GE(total - first, PTYSession::kKeptTail);
  EXPECT_LE(total - first, 2 * PTYSession::kKeptTail) << "the memory is bounded";
  struct Row {
    std::size_t from;
    std::size_t start;
  };
  const std::vector<Row> rows = {
      {0, first},             // long dropped: what remains
      {held, first},          // the released hold's start is gone too
      {first, first},         //
      {total - 10, total - 10},  // absolute offsets near the end
      {total, total},         //
      {total + 5, total},     //
  };
  for (const Row& row : rows) {
    PTYSession::Output out = s->read(row.from);
    EXPECT_EQ(out.start, row.start) << row.from;
    EXPECT_TRUE(out.data == burst2.substr(burst2.size() - (total - row.start))) << row.from;
    EXPECT_TRUE(s->bytes(row.from) == out.data) << row.from;
  }
  EXPECT_EQ(s->bytes(total - 6), "bEND2\n");
  s->shutdown();
}

// The screen is drawn in whole characters and sequences, however the reads
// of the terminal cut them: a character or an escape sequence whose first
// bytes came in one read waits for the rest, and the screen's offset counts
// only what it shows. The child writes each part only when the test lets it
// on (a line into the terminal), after the reader has taken the previous one.
TEST_F(PTYSessionTest, ScreenWaitsForTheRestOfASplitCharacterOrSequence) {
  auto s = spawn(script("halves", "stty raw -echo\n"
                                  "printf 'A:\\344\\270'\nread a\n"          // the first two bytes of 中
                                  "printf '\\255|\\r\\nB:\\033[3'\nread b\n"  // its last; half of a colour
                                  "printf '1mX\\033[0m|'\nread c\n"));          // the colour's rest
  const auto hang = std::chrono::minutes(2);
  auto deadline = [&] { return std::chrono::steady_clock::now() + hang; };
  const std::string first = "A:\xE4\xB8";
  const std::string second = "\xAD|\r\nB:\x1b[3";
  const std::string third = "1mX\x1b[0m|";

  ASSERT_TRUE(eventually([&] { return s->byte_count() == first.size() && s->screen().rows[0] == "A:"; }, hang))
      << s->byte_count();
  EXPECT_EQ(s->screen().offset, 2u) << "the character's first bytes were drawn on their own";

  ASSERT_TRUE(s->write("\n", deadline()));
  ASSERT_TRUE(eventually([&] { return s->screen().offset >= first.size() + second.size() - 3; }, hang))
      << s->screen().offset;
  PTYSession::Screen screen = s->screen();
  EXPECT_EQ(screen.rows[0], "A:中|");
  EXPECT_EQ(screen.rows[1], "B:");
  EXPECT_EQ(screen.offset, first.size() + second.size() - 3) << "the sequence's first bytes were drawn on their own";

  ASSERT_TRUE(s->write("\n", deadline()));
  const std::size_t total = first.size() + second.size() + third.size();
  ASSERT_TRUE(eventually([&] { return s->screen().offset == total; }, hang)) << s->screen().offset;
  screen = s->screen();
  EXPECT_EQ(screen.rows[0], "A:中|");
  EXPECT_EQ(screen.rows[1], "B:X|");
  EXPECT_EQ(screen.offset, s->byte_count());
  EXPECT_EQ(s->bytes(0), first + second + third);
  s->shutdown();
}

// A child that reads nothing (stopped) while input goes to it: input is
// written only as far as the terminal's input queue holds it unread, and
// what it has not read is dropped and named exactly, so that it never reads
// it; what is written after that reaches it.
TEST_F(PTYSessionTest, UnreadInputIsDroppedAndNamed) {
  const fs::path received = home_.path() / "received";
  auto s = spawn(script("reader", "stty raw -echo\nprintf 'ready\\n'\nexec cat > '" + received.string() + "'"));
  ASSERT_TRUE(eventually([&] { return s->bytes(0).find("ready") != std::string::npos; }));
  ASSERT_EQ(::kill(s->child_pid(), SIGSTOP), 0);
  // Stopped for sure: a child woken with input to read takes it before it
  // stops.
  ASSERT_TRUE(eventually([&] {
    const std::string stat = test::read_text("/proc/" + std::to_string(s->child_pid()) + "/stat");
    const std::size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'T';
  }));

  std::string big;
  for (int i = 0; big.size() < 3 * PTYSession::kUnreadInputLimit; ++i) big += "line " + std::to_string(i) + ";";
  const std::size_t written = s->write_input(big, std::chrono::steady_clock::now() + milliseconds(300));
  EXPECT_GT(written, 0u);
  EXPECT_LE(written, PTYSession::kUnreadInputLimit);
  ASSERT_TRUE(s->write("typed by another", std::chrono::steady_clock::now() + milliseconds(2000)));
  EXPECT_EQ(s->discard_unread_input(), big.substr(0, written) + "typed by another");
  // Nothing is left to drop.
  EXPECT_EQ(s->discard_unread_input(), std::string());

  ASSERT_TRUE(s->write("after\n", std::chrono::steady_clock::now() + milliseconds(2000)));
  ASSERT_EQ(::kill(s->child_pid(), SIGCONT), 0);
  ASSERT_TRUE(eventually([&] { return test::read_text(received).size() >= 6; }));
  EXPECT_EQ(test::read_text(received), "after\n");
}

TEST_F(PTYSessionTest, ProgramThatCannotRunExitsWith127) {
  auto s = spawn(home_.path() / "no-such-program");
  ASSERT_TRUE(eventually([&] { return !s->is_child_alive(); }));
  EXPECT_TRUE(s->exit_state().did_exit);
  EXPECT_EQ(s->exit_code(), 127);
  PTYSession::ShutdownResult r = s->shutdown();
  EXPECT_FALSE(r.clean);
  EXPECT_EQ(r.code, 127);
}

TEST_F(PTYSessionTest, ChildGetsTheEnvironmentAndNothingElseOfOurs) {
  // Something a careless spawn would pass on: an inheritable descriptor and
  // an ignored signal.
  // The descriptor is numbered far above what the shell uses for its own
  // pipes and script, so seeing it in the child can only mean a leak.
  int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 3);
  int leaked = ::fcntl(opened, F_DUPFD, 100);
  ::close(opened);
  ASSERT_GE(leaked, 100);
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGUSR2, &ign, &old);

  auto s = spawn(script("report", "echo \"TERM=$TERM EXTRA=$QUORVANE_EXTRA\"\n"
                                  "ls /proc/$$/fd | tr '\\n' ' '; echo\n"
                                  "echo \"sid=$(cut -d' ' -f6 /proc/$$/stat) pid=$$ \"\n"
                                  "exec grep -E '^(SigIgn|SigBlk)' /proc/self/status"),
                 {{"TERM", "xterm-256color"}, {"QUORVANE_EXTRA", "yes"}});
  ::sigaction(SIGUSR2, &old, nullptr);
  ::close(leaked);
  ASSERT_TRUE(s->wait_for_exit(test::kWaitLimit));
  std::string out = s->bytes(0);
  EXPECT_NE(out.find("TERM=xterm-256color EXTRA=yes"), std::string::npos) << out;
  // glibc keeps its two internal signals (32 and 33) out of reach of
  // sigaction, so a parent that ignores them passes that on; every other
  // signal must be back to its default.
  auto ign_at = out.find("SigIgn:\t");
  ASSERT_NE(ign_at, std::string::npos) << out;
  unsigned long long ignored = std::stoull(out.substr(ign_at + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & ~0x180000000ULL, 0u) << out;
  EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
  // The shell itself only has its terminal (0–2) and perhaps the script it reads.
  EXPECT_EQ(out.find(" " + std::to_string(leaked) + " "), std::string::npos) << out;
  auto sid = out.find("sid=");
  ASSERT_NE(sid, std::string::npos) << out;
  std::string ids = out.substr(sid);
  std::string sid_value = ids.substr(4, ids.find(' ') - 4);
  std::string pid_value = ids.substr(ids.find("pid=") + 4);
  pid_value = pid_value.substr(0, pid_value.find(' '));
  EXPECT_EQ(sid_value, pid_value) << out;
}

TEST_F(PTYSessionTest, ShutdownEndsAChildThatQuitsOnHangUp) {
  Timings t = timings();
  t.shutdown_first = std::chrono::seconds(120);  // escalation would show as SIGTERM/SIGKILL codes
  set_timings_for_testing(t);
  auto s = spawn("/bin/cat");
  ASSERT_TRUE(s->is_child_alive());
  ASSERT_TRUE(s->write("ping\r", test::wait_deadline()));
  ASSERT_TRUE(eventually([&] { return s->bytes(0).find("ping") != std::string::npos; }));
  PTYSession::ShutdownResult r = s->shutdown();
  ASSERT_TRUE(r.code.has_value());
  EXPECT_NE(*r.code, -SIGTERM);
  EXPECT_NE(*r.code, -SIGKILL);
  EXPECT_FALSE(s->is_child_alive());
  EXPECT_FALSE(s->is_open());
  EXPECT_FALSE(s->write("x", std::chrono::steady_clock::now() + milliseconds(500)));
  EXPECT_NE(s->bytes(0).find("ping"), std::string::npos);
}

TEST_F(PTYSessionTest, ShutdownKillsAChildThatIgnoresHangUpAndTerm) {
  Timings t = timings();
  t.shutdown_first = milliseconds(300);
  t.shutdown_second = milliseconds(200);
  set_timings_for_testing(t);
  fs::path pid_file = home_.path() / "fake.pid";
  env_.set("MODE", "ignore_signals");
  env_.set("PID_FILE", pid_file.string());
  auto s = spawn(test::FakeOpenCodeEnv::fake_path(), {{"TERM", "xterm-256color"}});
  ASSERT_TRUE(eventually([&] { return s->bytes(0).find("Ask anything") != std::string::npos; }));
  PTYSession::ShutdownResult r = s->shutdown();
  EXPECT_FALSE(r.clean);
  EXPECT_EQ(r.code, -9);
  EXPECT_TRUE(s->exit_state().did_exit);
  // The child is gone, not merely abandoned.
  std::string pid_text = test::read_text(pid_file);
  pid_t pid = static_cast<pid_t>(std::stol(pid_text));
  EXPECT_EQ(pid, s->child_pid());
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(PTYSessionTest, ShutdownWithoutSpawnIsNotClean) {
  auto s = PTYSession::create();
  PTYSession::ShutdownResult r = s->shutdown();
  EXPECT_FALSE(r.clean);
  EXPECT_FALSE(r.code.has_value());
  EXPECT_FALSE(s->is_child_alive());
  EXPECT_EQ(s->byte_count(), 0u);
}

TEST_F(PTYSessionTest, LogGetsTheOutputWithPrivateMode) {
  fs::path log = home_.path() / "opencode.log";
  test::write_text(log, "earlier\n");
  ::chmod(log.c_str(), 0600);
  auto s = spawn(script("say", "printf 'logged line\\n'"), {}, log);
  EXPECT_TRUE(s->has_log());
  ASSERT_TRUE(s->wait_for_exit(test::kWaitLimit));
  EXPECT_TRUE(eventually([&] { return !s->is_open(); }));
  EXPECT_EQ(test::read_text(log), "earlier\nlogged line\r\n");

  fs::path fresh = home_.path() / "fresh.log";
  auto s2 = spawn(script("say2", "printf 'x\\n'"), {}, fresh);
  ASSERT_TRUE(s2->wait_for_exit(test::kWaitLimit));
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PTYSessionTest, MissingLogFolderMeansNoLog) {
  auto s = spawn(script("say", "printf 'still works\\n'"), {}, home_.path() / "missing" / "opencode.log");
  EXPECT_FALSE(s->has_log());
  ASSERT_TRUE(s->wait_for_exit(test::kWaitLimit));
  EXPECT_NE(s->bytes(0).find("still works"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
