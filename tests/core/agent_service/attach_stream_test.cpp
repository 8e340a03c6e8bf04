// The service's side of terminal attach, on a socket pair, against a real
// pseudo-terminal running a small stand-in program.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "service/attach_service.hpp"
#include "service/unix_socket.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"
#include "agents/opencode_agent.hpp"

namespace quorvane {
namespace {


using test::eventually;
using test::kWaitLimit;
using test::wait_deadline;

// A peer that types and detaches while the replayed screen is still on its
// way (more than the socket holds) does not lose its keys.
TEST(AttachStream, KeysTypedBeforeTheReplayIsReadReachTheTerminal) {
  test::TempHome home;
  const auto script = home.path() / "tui";
  const auto typed = home.path() / "typed";
  test::write_text(script,
                   "#!/bin/sh\n"
                   "stty raw -echo\n"
                   "head -c 400000 /dev/zero | tr '\\000' 'x'\n"
                   "exec cat > \"$TYPED_FILE\"\n");
  ASSERT_EQ(::chmod(script.c_str(), 0700), 0);

  PTYManager holder;
  auto session = PTYSession::create();
  ASSERT_EQ(session->spawn(script.string(), "tui", {{"TYPED_FILE", typed.string()}}), std::nullopt);
  holder.set_session(session);
  OpenCodeAgent::Options o;
  o.data_directory = home.path();
  auto agent = std::make_shared<OpenCodeAgent>(holder, o);
  ASSERT_TRUE(eventually([&] { return session->byte_count() >= 400000; }));

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  int small = 1;  // the kernel's least: far less than the replay
  ASSERT_EQ(::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  std::thread service([&] { attach::run(pair[0], agent); });

  std::string rest;
  auto accepted = unix_socket::recv_line(pair[1], kWaitLimit, 1 << 20, &rest);
  ASSERT_TRUE(accepted);
  EXPECT_NE(accepted->find("\"ok\":true"), std::string::npos) << *accepted;
  ASSERT_TRUE(unix_socket::send_all(pair[1], "xyz"));
  ::close(pair[1]);
  service.join();

  EXPECT_TRUE(eventually([&] { return test::read_text(typed) == "xyz"; }))
      << "the terminal got: " << test::read_text(typed);
  session->shutdown();
}

// Keys typed into an attached terminal take the same input turn as a
// message: while another sender holds it (between its paste and its Enter),
// the keys wait, and output keeps reaching the attached peer meanwhile.
TEST(AttachStream, KeysWaitForAnotherSendersTurn) {
  test::TempHome home;
  const auto script = home.path() / "tui";
  const auto typed = home.path() / "typed";
  test::write_text(script,
                   "#!/bin/sh\n"
                   "stty raw -echo\n"
                   "printf 'ready'\n"
                   "exec cat > \"$TYPED_FILE\"\n");
  ASSERT_EQ(::chmod(script.c_str(), 0700), 0);

  PTYManager holder;
  auto session = PTYSession::create();
  ASSERT_EQ(session->spawn(script.string(), "tui", {{"TYPED_FILE", typed.string()}}), std::nullopt);
  holder.set_session(session);
  OpenCodeAgent::Options o;
  o.data_directory = home.path();
  auto agent = std::make_shared<OpenCodeAgent>(holder, o);
  ASSERT_TRUE(eventually([&] { return session->byte_count() >= 5; }));

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  std::thread service([&] { attach::run(pair[0], agent); });
  std::string rest;
  ASSERT_TRUE(unix_socket::recv_line(pair[1], kWaitLimit, 1 << 20, &rest));

  {
    // Another sender's message: its paste is in, its Enter not yet.
    PTYSession::InputTurn turn = session->take_input_turn();
    ASSERT_TRUE(session->write("paste", wait_deadline()));
    ASSERT_TRUE(eventually([&] { return test::read_text(typed) == "paste"; }));
    ASSERT_TRUE(unix_socket::send_all(pair[1], "k"));
    // The stream has taken the key from the connection and waits with it.
    ASSERT_TRUE(eventually([&] {
      int unread = -1;
      return ::ioctl(pair[0], FIONREAD, &unread) == 0 && unread == 0;
    }));
    ASSERT_TRUE(session->write("\r", wait_deadline()));
  }
  EXPECT_TRUE(eventually([&] { return test::read_text(typed) == "paste\rk"; }))
      << "the terminal got: " << ::testing::PrintToString(test::read_text(typed));
  ASSERT_TRUE(unix_socket::send_all(pair[1], "\x04"));
  service.join();
  ::close(pair[1]);
  session->shutdown();
}

// A service that stops ends its attach streams, also one whose peer neither
// types nor reads, and joins their threads.
TEST(AttachStream, StopAllEndsAndJoinsTheStreams) {
  test::TempHome home;
  const auto script = home.path() / "tui";
  test::write_text(script, "#!/bin/sh\nstty raw -echo\nprintf 'ready'\nexec sleep 600\n");
  ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
  PTYManager holder;
  auto session = PTYSession::create();
  ASSERT_EQ(session->spawn(script.string(), "tui", {}), std::nullopt);
  holder.set_session(session);
  OpenCodeAgent::Options o;
  o.data_directory = home.path();
  auto agent = std::make_shared<OpenCodeAgent>(holder, o);

  attach::Streams streams;
  int peers[3];
  for (int& peer : peers) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    streams.spawn(pair[0], agent);
    peer = pair[1];
    ASSERT_TRUE(unix_socket::recv_line(peer, kWaitLimit, 1 << 20));
  }
  streams.stop_all();  // returns once every stream thread has ended
  for (int peer : peers) {
    char buf[256];
    ssize_t n;
    while ((n = ::recv(peer, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
    }
    EXPECT_EQ(n, 0) << "the connection is closed";
    ::close(peer);
  }
  // Too late: a connection handed over after the stop is closed at once.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  streams.spawn(pair[0], agent);
  char c;
  EXPECT_EQ(::recv(pair[1], &c, 1, 0), 0);
  ::close(pair[1]);
  session->shutdown();
}

}  // namespace
}  // namespace quorvane
