#include "service/unix_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "service/data_folder_lock.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

// A connected pair stands in for an accepted connection.
struct Pair {
  int a = -1, b = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    a = fds[0];
    b = fds[1];
  }
  ~Pair() {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
  }
};

TEST(RecvLine, FramesOneLine) {
  const std::size_t kMax = 1048576;
  struct Row {
    const char* name;
    std::string sent;
    bool close_after;
    std::optional<std::string> expected;
  } rows[] = {
      {"two lines in one write: only the first", "one\ntwo\n", false, "one"},
      {"empty line is zero bytes, not nothing", "\n", false, ""},
      {"no newline then close", "partial", true, std::nullopt},
      {"exactly max bytes then newline", std::string(kMax, 'x') + "\n", false, std::string(kMax, 'x')},
  };
  for (const auto& row : rows) {
    Pair p;
    std::thread writer([&] {
      unix_socket::send_all(p.b, row.sent);
      if (row.close_after) {
        ::close(p.b);
        p.b = -1;
      }
    });
    auto got = unix_socket::recv_line(p.a, 10s, kMax);
    writer.join();
    EXPECT_EQ(got, row.expected) << row.name;
  }
}

// A line followed at once by a stream (an attach reply and the replayed
// screen): what came with the line is handed back, not lost.
TEST(RecvLine, HandsBackWhatFollowsTheLine) {
  Pair p;
  ASSERT_TRUE(unix_socket::send_all(p.b, "{\"ok\":true}\nscreen\x1b[Hbytes"));
  std::string rest = "stale";
  auto got = unix_socket::recv_line(p.a, 10s, 1048576, &rest);
  EXPECT_EQ(got, "{\"ok\":true}");
  EXPECT_EQ(rest, "screen\x1b[Hbytes");
  ASSERT_TRUE(unix_socket::send_all(p.b, "alone\n"));
  got = unix_socket::recv_line(p.a, 10s, 1048576, &rest);
  EXPECT_EQ(got, "alone");
  EXPECT_EQ(rest, "");
}

TEST(RecvLine, GivesUpOnOversizedLinesAndOnTheWholeLineLimit) {
  {
    Pair p;
    std::thread writer([&] { unix_socket::send_all(p.b, std::string(300000, 'x')); });
    EXPECT_FALSE(unix_socket::recv_line(p.a, 10s, 100000));
    ::shutdown(p.a, SHUT_RDWR);  // unblocks the writer
    writer.join();
  }
  {
    // A sender that trickles bytes forever never completes a line: the limit
    // counts for the whole line, not per silence.
    Pair p;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      while (!stop) {
        unix_socket::send_all(p.b, "x");
        std::this_thread::sleep_for(20ms);
      }
    });
    EXPECT_FALSE(unix_socket::recv_line(p.a, 300ms, 1048576));
    stop = true;
    writer.join();
  }
}

TEST(SendAll, EmptyIsTrueAndAClosedPeerIsFalse) {
  Pair p;
  EXPECT_TRUE(unix_socket::send_all(p.a, ""));
  ::close(p.b);
  p.b = -1;
  EXPECT_FALSE(unix_socket::send_all(p.a, std::string(1 << 20, 'x')));  // no SIGPIPE either
}

TEST(UnixSocketServer, ServesRequestsWithMode0600AndRefusesASecondLiveServer) {
  test::TempHome home;
  std::string path = (home.path() / "agent.sock").string();
  auto server = UnixSocketServer::open(path);
  ASSERT_TRUE(server) << server.error();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::thread service([&] {
    for (int i = 0; i < 2; ++i) {
      int c = ::accept(server->fd(), nullptr, nullptr);
      ASSERT_GE(c, 0);
      EXPECT_TRUE(unix_socket::peer_is_same_user(c));
      auto line = unix_socket::recv_line(c, test::kWaitLimit, 1048576);
      if (line) unix_socket::send_all(c, "echo:" + *line + "\n");
      ::close(c);
    }
  });
  EXPECT_EQ(unix_socket::request(path, "{\"cmd\":\"status\"}", test::kWaitLimit), "echo:{\"cmd\":\"status\"}");
  // A second server on the same path finds the live one and refuses.
  auto second = UnixSocketServer::open(path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kAgentAlreadyRunning);
  service.join();
  EXPECT_TRUE(std::filesystem::exists(path));

  server->close_and_remove();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(unix_socket::request(path, "x", 1s));
}

TEST(UnixSocketServer, ReplacesAStaleSocketFileAndRejectsOverlongPaths) {
  test::TempHome home;
  std::string path = (home.path() / "agent.sock").string();
  {
    auto first = UnixSocketServer::open(path);
    ASSERT_TRUE(first);
  }  // closed without removing the file: stale
  auto second = UnixSocketServer::open(path);
  ASSERT_TRUE(second) << second.error();

  std::string long_path = (home.path() / std::string(120, 'a')).string();
  auto refused = UnixSocketServer::open(long_path);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("too long"), std::string::npos);
}

// A server made through the held folder's own descriptor lands in that
// folder, wherever it went: a folder put at its path after it was locked
// (moved away and replaced) keeps whatever it holds, a stale socket file
// there included, and gets none. Beside it, the ordinary case: the folder
// still at its path, where clients reach the socket.
TEST(UnixSocketServer, IsMadeInTheHeldFolderEvenWhenAnotherOneNowHasItsPath) {
  namespace fs = std::filesystem;
  test::TempHome home;
  const fs::path dir = home.path() / ".quorvane";
  const std::string sock = (dir / "agent.sock").string();
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "in place");
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove_all(home.path() / "moved-away", ec);
    ASSERT_TRUE(fs::create_directory(dir));
    DataFolderLock lock(dir);
    ASSERT_TRUE(lock.held());
    fs::path held = dir;
    if (replaced) {
      held = home.path() / "moved-away";
      fs::rename(dir, held);
      ASSERT_TRUE(fs::create_directory(dir));
      // The new folder's own stale socket file: not this server's to replace.
      auto theirs = UnixSocketServer::open(sock);
      ASSERT_TRUE(theirs) << theirs.error();
    }
    auto server = UnixSocketServer::open(sock, lock.path_in_held_folder("agent.sock"));
    ASSERT_TRUE(server) << server.error();
    EXPECT_EQ(server->path(), sock);
    struct stat made {};
    ASSERT_EQ(::lstat((held / "agent.sock").c_str(), &made), 0) << "no socket in the held folder";
    EXPECT_TRUE(S_ISSOCK(made.st_mode));
    EXPECT_EQ(made.st_mode & 0777, 0600u);
    std::thread service([&] {
      int c = ::accept(server->fd(), nullptr, nullptr);
      ASSERT_GE(c, 0);
      if (auto line = unix_socket::recv_line(c, test::kWaitLimit, 1048576)) unix_socket::send_all(c, "echo:" + *line + "\n");
      ::close(c);
    });
    EXPECT_EQ(unix_socket::request((held / "agent.sock").string(), "ping", test::kWaitLimit), "echo:ping");
    service.join();
    if (replaced) {
      // The new folder's file is still its own (made by the other server,
      // not replaced by this one), and nothing else came in.
      struct stat theirs {};
      ASSERT_EQ(::lstat(sock.c_str(), &theirs), 0);
      EXPECT_NE(theirs.st_ino, made.st_ino);
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
      EXPECT_EQ(names, std::vector<std::string>{"agent.sock"});
    }
    server->close_and_remove();
    EXPECT_FALSE(fs::exists(held / "agent.sock"));
    EXPECT_EQ(fs::exists(sock), replaced) << "removed from the held folder only";
  }
}

// A listener that takes no connection (a stopped or hung service), its
// queue of waiting connections filled: the system turns away every further
// connection until the listener takes one.
class FullQueue {
 public:
  /// `fill` false leaves the queue empty: a connection is then made (the
  /// system queues it) but never taken.
  explicit FullQueue(bool fill = true) {
    auto server = UnixSocketServer::open(path_);
    if (!server) {
      ADD_FAILURE() << server.error();
      return;
    }
    server_.emplace(std::move(*server));
    if (!fill) return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.data(), path_.size());
    for (int i = 0; i < 64; ++i) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        waiting_.push_back(fd);
        continue;
      }
      const int err = errno;
      ::close(fd);
      full_ = err == EAGAIN;
      break;
    }
  }
  ~FullQueue() {
    for (int fd : waiting_) ::close(fd);
    if (server_) server_->close_and_remove();
  }
  FullQueue(const FullQueue&) = delete;
  FullQueue& operator=(const FullQueue&) = delete;

  const std::string& path() const { return path_; }
  /// Whether the queue was filled (the system turned a connection away).
  bool full() const { return full_; }
  /// Ends the listener: a client still waiting to connect is turned away.
  void close_listener() {
    if (server_) server_->close_and_remove();
  }
  /// Takes the waiting connections in order (those the queue was filled
  /// with end at once, unread) until one brings a line, and answers it
  /// with "echo:" and the line. False when none came within the limit.
  bool serve_one() {
    std::string line;
    const int c = take_request(line);
    if (c < 0) return false;
    unix_socket::send_all(c, "echo:" + line + "\n");
    ::close(c);
    return true;
  }
  /// Takes the waiting connections in order as `serve_one` does, until one
  /// brings a line: that line, and the connection, left open and unanswered
  /// (-1 when none came within the limit).
  int take_request(std::string& line) {
    for (int fd : waiting_) ::close(fd);
    waiting_.clear();
    const auto deadline = test::wait_deadline();
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{server_->fd(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int c = ::accept(server_->fd(), nullptr, nullptr);
      if (c < 0) continue;
      if (auto got = unix_socket::recv_line(c, test::kWaitLimit, 1048576)) {
        line = *got;
        return c;
      }
      ::close(c);
    }
    return -1;
  }

 private:
  test::TempHome home_;
  std::string path_ = (home_.path() / "agent.sock").string();
  std::optional<UnixSocketServer> server_;
  std::vector<int> waiting_;
  bool full_ = false;
};

// Every client of the socket gives up on a listener that does not take its
// connection, within the limit of the request it is about to make; the
// check for a running service takes such a listener for one at once.
TEST(UnixSocketClient, GivesUpWithinItsLimitOnAListenerThatTakesNoConnection) {
  struct Row {
    const char* name;
    bool fill;                                      // the listener's queue full, else empty
    std::function<bool(const std::string&)> call;  // whether it came back as it should
  };
  const Row rows[] = {
      {"request", true,
       [](const std::string& path) { return !unix_socket::request(path, "{\"cmd\":\"status\"}", 300ms); }},
      {"connect", true,
       [](const std::string& path) {
         auto fd = unix_socket::connect(path, 300ms);
         if (fd) ::close(*fd);
         return !fd;
       }},
      {"a running service's check", true, [](const std::string& path) { return unix_socket::service_listens(path); }},
      // The connection is made (queued), and the request, larger than the
      // socket's buffer, fills it: the wait for room keeps to the limit.
      {"a request larger than the socket's buffer", false,
       [](const std::string& path) {
         bool sent = true;
         const bool none = !unix_socket::request(path, std::string(4 << 20, 'x'), 300ms, nullptr, &sent);
         return none && !sent;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FullQueue queue(row.fill);
    ASSERT_EQ(queue.full(), row.fill);
    auto call = std::async(std::launch::async, [&] { return row.call(queue.path()); });
    if (call.wait_for(test::kWaitLimit) != std::future_status::ready) {
      queue.close_listener();  // turns the waiting connect away
      call.wait();
      ADD_FAILURE() << "waited without a limit";
      continue;
    }
    EXPECT_TRUE(call.get());
  }
}

// A full queue is not a refusal: the client keeps trying until its limit,
// and its request goes through once the listener takes a connection.
TEST(UnixSocketClient, ConnectsOnceTheListenerMakesRoomWithinTheLimit) {
  FullQueue queue;
  ASSERT_TRUE(queue.full());
  std::atomic<pid_t> thread{0};
  auto reply = std::async(std::launch::async, [&] {
    thread = static_cast<pid_t>(::syscall(SYS_gettid));
    return unix_socket::request(queue.path(), "ping", test::kWaitLimit);
  });
  auto done = [&] { return reply.wait_for(0s) == std::future_status::ready; };
  // Turned away once and waiting to try again (or, wrongly, given up).
  auto sleeping = [&] {
    const pid_t tid = thread.load();
    if (tid == 0) return false;
    const std::string stat = test::read_text("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
  };
  ASSERT_TRUE(test::eventually([&] { return sleeping() || done(); }));
  if (done()) {
    EXPECT_EQ(reply.get(), std::optional<std::string>("echo:ping")) << "gave up on a full queue before its limit";
    return;
  }
  EXPECT_TRUE(queue.serve_one());
  EXPECT_EQ(reply.get(), std::optional<std::string>("echo:ping"));
}

// The time spent waiting for the listener to take the connection counts
// against the request's limit: the reply is waited for only as long as is
// left of it. Here the queue stays full for most of the limit, then the
// request is taken and never answered. The listener answers only once the
// client, had it waited its whole limit again for the reply, would still be
// waiting; a client that kept to its limit has hung up by then.
TEST(UnixSocketClient, WaitsForTheReplyOnlyForWhatIsLeftOfItsLimit) {
  constexpr std::chrono::milliseconds kLimit = 4000ms;
  FullQueue queue;
  ASSERT_TRUE(queue.full());
  const auto began = std::chrono::steady_clock::now();
  auto reply = std::async(std::launch::async, [&] { return unix_socket::request(queue.path(), "ping", kLimit); });
  // The stall: the listener takes nothing for most of the limit.
  std::this_thread::sleep_until(began + kLimit * 6 / 10);
  std::string line;
  const int c = queue.take_request(line);
  ASSERT_GE(c, 0) << "the request never came";
  EXPECT_EQ(line, "ping");
  // Until the client hangs up, or until one and a half limits have passed
  // (a client that waits its whole limit again after the connect is still
  // waiting then, and gets the answer).
  pollfd p{c, POLLRDHUP, 0};
  const auto answer_at = began + kLimit * 3 / 2;
  while (std::chrono::steady_clock::now() < answer_at) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(answer_at - std::chrono::steady_clock::now());
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 1))) > 0) break;
  }
  unix_socket::send_all(c, "late\n");
  ASSERT_EQ(reply.wait_for(test::kWaitLimit), std::future_status::ready) << "waited for the reply without a limit";
  EXPECT_EQ(reply.get(), std::nullopt) << "waited for the reply past its limit";
  ::close(c);
}

}  // namespace
}  // namespace quorvane
