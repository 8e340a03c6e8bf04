// The service's side of terminal attach, on a socket pair, against a real
// pseudo-terminal running a small stand-in program.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "service/attach_service.hpp"
#include "service/unix_socket.hpp"
#include "support/temp_home.hpp"
#include "agents/opencode_agent.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = 30s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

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
  o.manager = &holder;
  o.data_directory = home.path();
  auto agent = std::make_shared<OpenCodeAgent>(o);
  ASSERT_TRUE(eventually([&] { return session->byte_count() >= 400000; }));

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  int small = 1;  // the kernel's least: far less than the replay
  ASSERT_EQ(::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  std::thread service([&] { attach::run(pair[0], agent); });

  std::string rest;
  auto accepted = unix_socket::recv_line(pair[1], 10s, 1 << 20, &rest);
  ASSERT_TRUE(accepted);
  EXPECT_NE(accepted->find("\"ok\":true"), std::string::npos) << *accepted;
  ASSERT_TRUE(unix_socket::send_all(pair[1], "xyz"));
  ::close(pair[1]);
  service.join();

  EXPECT_TRUE(eventually([&] { return test::read_text(typed) == "xyz"; }))
      << "the terminal got: " << test::read_text(typed);
  session->shutdown();
}

}  // namespace
}  // namespace quorvane
