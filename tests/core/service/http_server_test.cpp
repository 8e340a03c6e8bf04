/*
 * Drives a real HTTPServer over loopback sockets and checks, mostly from the client's side, what
 * it answers and when it closes without a reply. The fixture starts an echo server before each
 * test and keeps its port; a test that needs another handler or other options resets that server
 * and starts its own. Timings set by a test hold until teardown restores the defaults. Tests bring
 * the server into a known state by polling its counters or by parking handlers on a condition
 * variable, and only then make the request under test.
 */
#include "lan/http_server.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>

#include "base/json.hpp"
#include "base/timings.hpp"
#include "raw_http_client.hpp"
#include "support/loopback_http_options.hpp"
#include "support/wait.hpp"

namespace quorvane {
namespace {

using test::exchange_raw;
using test::RawExchange;
using test::ReadResult;

/// Echoes what the server made of the request.
HTTPResponse echo(const HTTPRequest& r) {
  Json j = Json::object();
  j["method"] = r.method;
  j["path"] = r.path;
  // A missing query becomes null and an empty one "", so the rows below can tell "/a" from "/a?".
  j["query"] = r.query ? Json(*r.query) : Json(nullptr);
  j["body"] = r.body;
  j["headers"] = Json(r.headers);
  j["items"] = Json(r.query_items());
  return HTTPResponse::json(200, "OK", j);
}

// Owns the server under test. Tests that replace it reset the pointer first, so the old server is
// gone before the new one is built, and then read the port anew.
class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override { start(echo); }
  void TearDown() override {
    // The server goes first, so that it ends under the timings its test chose and not under the
    // restored defaults.
    server_.reset();
    set_timings_for_testing(Timings{});
  }
  // Binds to lo as if it were the LAN interface. The port tried is the 0 from the options, so the
  // system picks a free one and the real number is read back. A failed ASSERT leaves only this
  // function: after SetUp gtest skips the test body, but a test that calls start itself goes on.
  void start(HTTPServer::Handler handler) {
    server_ = std::make_unique<HTTPServer>(8787, LANBinding{"lo", "127.0.0.1"}, std::move(handler),
                                           test::loopback_server_options({0}));
    auto started = server_->start();
    ASSERT_TRUE(started.is_ok()) << started.error();
    ASSERT_TRUE(started->bound_to_lan);
    port_ = started->port;
  }
  std::unique_ptr<HTTPServer> server_;
  std::uint16_t port_ = 0;
};

// One request as raw pieces, with an optional half-close after the last one, and the outcome
// expected for it. A null body_json leaves the reply's body unchecked.
struct FramingRow {
  const char* name;
  RawExchange input;
  /// 0: the connection is closed without any reply.
  int status;
  /// For 200 the echo of the request; otherwise the error body.
  const char* body_json;
};

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

/// A head of exactly the largest size that is still read on without a blank line.
const std::string kBigHeader = [] {
  // The 26 bytes of the prefix count towards the limit, so the padding is kMaxHeadBuffer - 26. The
  // table uses this text twice: followed by the blank line it is served, followed by one more "a"
  // it is dropped.
  std::string prefix = "GET /big HTTP/1.1\r\nX-Pad: ";
  return prefix + repeat('a', HTTPServer::kMaxHeadBuffer - prefix.size());
}();

// Runs the framing table row by row against the fixture's one server, each row on its own
// connection. A row that ends in a refusal or a bare close must therefore leave the server able to
// serve the next one.
TEST_F(ServerFixture, RawBytesGiveTheReplyOrAClosedConnection) {
  // Some rows pin results that are easy to change by accident. A length of "12abc" counts as no
  // body, while "+4" after "2" reads four bytes, "abcd" of "abcdef". "X-Dropped:" with nothing
  // after the colon vanishes, but "X-Empty: " with a space stays as "". In the query, "a=1=2"
  // splits at the first equals sign, "+" stays a plus, the key "%zz" is dropped, and the value
  // "%ff" becomes "".
  const std::vector<FramingRow> rows = {
      {"plain GET", {{"GET /api/status HTTP/1.1\r\nHost: 10.0.0.5:8787\r\n\r\n"}}, 200,
       R"({"method":"GET","path":"/api/status","query":null,"body":"","headers":{"host":"10.0.0.5:8787"},"items":{}})"},
      {"head split over slow reads", {{"GE", "T /a HT", "TP/1.1\r\nX-Case: VaLuE\r", "\n\r", "\n"}}, 200,
       R"({"method":"GET","path":"/a","query":null,"body":"","headers":{"x-case":"VaLuE"},"items":{}})"},
      {"body with the head in one read, surplus dropped",
       {{"POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloEXTRA"}}, 200,
       R"({"method":"POST","path":"/p","query":null,"body":"hello","headers":{"content-length":"5"},"items":{}})"},
      {"body in later reads", {{"POST /p HTTP/1.1\r\nContent-Length: 11\r\n\r\nhel", "lo wo", "rld"}}, 200,
       R"({"method":"POST","path":"/p","query":null,"body":"hello world","headers":{"content-length":"11"},"items":{}})"},
      {"half-close inside the body", {{"POST /p HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"}, true}, 0, ""},
      {"half-close inside the head", {{"GET /p HTTP/1.1\r\nHost: x\r\n"}, true}, 0, ""},
      {"half-close after a whole request is served", {{"GET /p HTTP/1.1\r\n\r\n"}, true}, 200,
       R"({"method":"GET","path":"/p","query":null,"body":"","headers":{},"items":{}})"},
      {"bare LF never ends a head", {{"GET / HTTP/1.1\nHost: x\n\n"}, true}, 0, ""},
      {"no protocol version", {{"GET /x\r\n\r\n"}}, 200,
       R"({"method":"GET","path":"/x","query":null,"body":"","headers":{},"items":{}})"},
      {"runs of spaces, lower-case method kept", {{"post    /x    HTTP/9.9   junk\r\n\r\n"}}, 200,
       R"({"method":"post","path":"/x","query":null,"body":"","headers":{},"items":{}})"},
      {"method alone", {{"GET\r\n\r\n"}}, 400, R"({"success":false,"error":"malformed request"})"},
      {"empty head", {{"\r\n\r\n"}}, 400, R"({"success":false,"error":"malformed request"})"},
      {"head begins with a blank line", {{"\r\nGET / HTTP/1.1\r\n\r\n"}}, 400,
       R"({"success":false,"error":"malformed request"})"},
      {"head not UTF-8", {{"GET /\xff HTTP/1.1\r\n\r\n"}}, 400, R"({"success":false,"error":"malformed request"})"},
      {"negative Content-Length", {{"POST /p HTTP/1.1\r\nContent-Length: -1\r\n\r\n"}}, 400,
       R"({"success":false,"error":"malformed request"})"},
      {"Content-Length not a number gives an empty body",
       {{"POST /p HTTP/1.1\r\nContent-Length: 12abc\r\n\r\nbody"}}, 200,
       R"({"method":"POST","path":"/p","query":null,"body":"","headers":{"content-length":"12abc"},"items":{}})"},
      {"a later Content-Length replaces the first",
       {{"POST /p HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: +4\r\n\r\nabcdef"}}, 200,
       R"({"method":"POST","path":"/p","query":null,"body":"abcd","headers":{"content-length":"+4"},"items":{}})"},
      {"Content-Length at the limit is read",
       {{"POST /p HTTP/1.1\r\nContent-Length: 8388608\r\n\r\n"}, true}, 0, ""},
      {"Content-Length above the limit is refused before the body",
       {{"POST /p HTTP/1.1\r\nContent-Length: 8388609\r\n\r\n"}}, 413,
       R"({"success":false,"error":"request body too large"})"},
      {"header line forms",
       {{"GET / HTTP/1.1\r\nX-Dropped:\r\nX-Empty: \r\nno colon here\r\n::X-Lead: b\r\n"
         "Host: example:8787\r\n\tFolded: v\r\n :\r\nX-Rep: 1\r\nX-REP:   2\t\r\n\r\n"}},
       200,
       R"({"method":"GET","path":"/","query":null,"body":"","headers":{"x-empty":"","x-lead":"b","host":"example:8787","folded":"v","x-rep":"2"},"items":{}})"},
      {"query items",
       {{"GET /api/folders?path=%2FUsers&hidden=1&&x&=&a=1=2&q=a+b&%zz=1&bad=%ff&==k=v HTTP/1.1\r\n\r\n"}}, 200,
       R"({"method":"GET","path":"/api/folders","query":"path=%2FUsers&hidden=1&&x&=&a=1=2&q=a+b&%zz=1&bad=%ff&==k=v","body":"","headers":{},"items":{"path":"/Users","hidden":"1","x":"","a":"1=2","q":"a+b","bad":"","k":"v"}})"},
      {"second question mark stays in the query", {{"GET /a?b?c HTTP/1.1\r\n\r\n"}}, 200,
       R"({"method":"GET","path":"/a","query":"b?c","body":"","headers":{},"items":{"b?c":""}})"},
      {"empty query is present", {{"GET /a? HTTP/1.1\r\n\r\n"}}, 200,
       R"({"method":"GET","path":"/a","query":"","body":"","headers":{},"items":{}})"},
      {"head at the buffered limit is still read", {{kBigHeader, "\r\n\r\n"}}, 200, nullptr},
      {"head beyond the limit is dropped", {{kBigHeader + "a"}}, 0, ""},
  };

  for (const FramingRow& row : rows) {
    SCOPED_TRACE(row.name);
    ReadResult got = exchange_raw(port_, row.input);
    // Holds for served rows too: the server ends the connection after one reply, as its
    // "Connection: close" header says.
    EXPECT_TRUE(got.closed);
    if (row.status == 0) {
      EXPECT_EQ(got.bytes, "") << row.name;
      continue;
    }
    auto [head, body] = test::split_reply(got.bytes);
    // A status other than 200 and 400 is taken for 413 here, so a row with a new status needs its
    // own reason phrase as well.
    std::string reason = row.status == 200 ? "OK" : row.status == 400 ? "Bad Request" : "Payload Too Large";
    // The whole head is compared, so an added, missing or reordered header fails. The expected
    // Content-Length is counted from the body received, which also catches a body that was cut
    // short.
    EXPECT_EQ(head, "HTTP/1.1 " + std::to_string(row.status) + " " + reason +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n")
        << row.name;
    // Null is used for the row with the huge header, whose echo would repeat all of the padding.
    if (row.body_json != nullptr) {
      auto want = json::parse(row.body_json);
      // Without this, a mistyped row could match a reply that does not parse either, since both
      // sides would be empty.
      ASSERT_TRUE(want.has_value()) << row.name;
      EXPECT_EQ(json::parse(body), want) << row.name << "\n" << body;
    }
  }
}

// Checks the body limit from both sides: a body of exactly kMaxBody bytes reaches the handler
// whole, and more bytes than that in the buffer are refused even when the declared length is
// allowed.
TEST_F(ServerFixture, BodyAtTheLimitIsServedAndBeyondItIs413) {
  std::string body(static_cast<std::size_t>(HTTPServer::kMaxBody), 'b');
  server_.reset();
  // Answers with the size alone, so that the 8 MiB body is not sent back.
  start([](const HTTPRequest& r) { return HTTPResponse::json(200, "OK", Json{{"size", r.body.size()}}); });

  ReadResult got = exchange_raw(port_, {{"POST /p HTTP/1.1\r\nContent-Length: 8388608\r\n\r\n", body}});
  EXPECT_EQ(test::split_reply(got.bytes).second, R"({"size":8388608})");

  // More than the limit buffered (surplus beyond the declared length) is refused too.
  got = exchange_raw(port_, {{"POST /p HTTP/1.1\r\nContent-Length: 8388607\r\n\r\nx", body + "yy"}});
  // The declared 8388607 is one below the limit and passes by itself. What was sent after the head
  // is 1 + 8388608 + 2 = 8388611 bytes, so this refusal comes from the amount buffered.
  EXPECT_EQ(test::split_reply(got.bytes).first.substr(0, 30), "HTTP/1.1 413 Payload Too Large");
}

TEST_F(ServerFixture, SlowHeadAndSlowRequestAreDroppedWithoutReply) {
  Timings t;
  // Set while the fixture's server is already running, so the test depends on the limits being
  // read after the start. The request limit is the longer one, which leaves the first case to the
  // head limit.
  t.http_head = Millis(300);
  t.http_request = Millis(600);
  set_timings_for_testing(t);

  // The head never completes.
  ReadResult got = exchange_raw(port_, {{"GET / HTTP/1.1\r\n"}});
  EXPECT_TRUE(got.closed);
  EXPECT_EQ(got.bytes, "");

  // The head arrives at once, the body never does.
  got = exchange_raw(port_, {{"POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nab"}});
  // The head was complete, and two of the four declared bytes are there, so the head limit no
  // longer applies and the close must come from a limit on the rest of the request.
  EXPECT_TRUE(got.closed);
  EXPECT_EQ(got.bytes, "");
}

/// Waits until `done` holds (or a generous limit passes); true when it held.
template <typename Condition>
bool eventually(Condition done) {
  // The deadline is fixed once for the whole wait. The loop looks at the condition before the
  // clock, so a condition that already holds succeeds even if the thread was held up past the
  // deadline.
  auto deadline = test::wait_deadline();
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

/// True when the server closed `fd` without writing anything.
bool closed_without_reply(int fd) {
  ReadResult r = test::read_until_closed(fd);
  // Both halves are needed: a read that gave up on an open connection has no bytes either, and a
  // connection closed after a reply is closed too.
  return r.closed && r.bytes.empty();
}

/// Opens `n` connections that each send `request(i)` at once; every one
/// stays open (none may be answered yet).
std::vector<int> open_all(const HTTPServer& server, std::uint16_t port, std::size_t n,
                          const std::function<std::string(std::size_t)>& request) {
  std::vector<int> fds;
  // Counting from the connections already open lets the helper be used beside others, as long as
  // none of those closes and none is still sending its head while it waits.
  const std::size_t before = server.active_connections();
  while (fds.size() < n) {
    int fd = test::connect_loopback(port);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_GE(fd, 0);
    test::send_bytes(fd, request(fds.size()));
    fds.push_back(fd);
  }
  // No head being read is also true before the server has accepted anything, so the connection
  // count is checked with it. Once both hold, each of the new requests has got past its head.
  EXPECT_TRUE(eventually([&] {
    return server.active_connections() == before + fds.size() && server.reading_heads() == 0;
  }));
  return fds;
}

// The list is emptied as well, so a second call cannot close descriptor numbers that the system
// has given to something else in the meantime.
void close_all(std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
  fds.clear();
}

/// Server options on 127.0.0.1 that trust a head carrying "X-Token: good";
/// `table` places (0: sized from the open-file limit).
HTTPServer::Options trusting_options(std::size_t table = 0) {
  HTTPServer::Options o = test::loopback_server_options({0});
  // A head without the header gives an empty optional, which is unequal to "good" and so counts as
  // untrusted.
  o.trusted = [](const HTTPRequest& head) { return head.header("x-token") == std::optional<std::string>("good"); };
  o.connection_table = table;
  return o;
}

// Declares 4000 bytes of body and sends none, so a connection that stops here stays open in the
// body phase and counts as untrusted.
const std::string kPairingHead = "POST /api/pair HTTP/1.1\r\nContent-Length: 4000\r\n\r\n";
const std::string kTrustedGet = "GET /paired HTTP/1.1\r\nX-Token: good\r\n\r\n";

/// A connection from the loopback address `source` that has sent `bytes`.
int open_from(const std::string& source, std::uint16_t port, const std::string& bytes = "") {
  int fd = test::connect_from(source, port);
  EXPECT_GE(fd, 0) << source;
  if (fd >= 0 && !bytes.empty()) test::send_bytes(fd, bytes);
  return fd;
}

/// Sends `bytes` from `source` and returns the status line of the reply
/// ("" when the connection closed without one).
std::string status_line_from(const std::string& source, std::uint16_t port, const std::string& bytes) {
  int fd = open_from(source, port, bytes);
  if (fd < 0) return "";
  ReadResult r = test::read_until_closed(fd);
  ::close(fd);
  // When nothing was received, find gives npos and the substring is empty, which callers use to
  // tell a bare close from an answer.
  return r.bytes.substr(0, r.bytes.find("\r\n"));
}

/// How many of `fds` the server has closed (end of input or reset waiting).
std::size_t closed_count(const std::vector<int>& fds) {
  std::vector<pollfd> polls;
  // POLLRDHUP has to be asked for; POLLHUP and POLLERR are reported unasked. The poll has a zero
  // timeout and reads nothing, so the result is a snapshot and replies stay in place for a later
  // read.
  for (int fd : fds) polls.push_back({fd, POLLIN | POLLRDHUP, 0});
  ::poll(polls.data(), polls.size(), 0);
  return static_cast<std::size_t>(std::count_if(polls.begin(), polls.end(), [](const pollfd& p) {
    // POLLIN alone does not count, since it may only mean that a reply is waiting on an open
    // connection.
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }));
}

// Fills one address's share with connections in three different phases, then checks that the next
// one is turned away, that other addresses are still served, and that places come back once
// requests are answered.
TEST_F(ServerFixture, AnAddressHoldsAtMost256UntrustedConnectionsWhateverTheyAreDoing) {
  Timings t;
  // The connections that owe a body have to stay open for the whole test, so the shorter limit for
  // untrusted bodies is raised to that of a whole request.
  t.http_untrusted_body = t.http_request;
  set_timings_for_testing(t);
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;         // guarded by mu
  bool released = false;  // guarded by mu
  server_.reset();
  server_ = std::make_unique<HTTPServer>(
      8787, std::nullopt,
      [&](const HTTPRequest& r) {
        // Only "/hold" parks its handler until the test releases it; the requests that probe the
        // server use other paths and are answered at once.
        if (r.path == "/hold") {
          std::unique_lock<std::mutex> lock(mu);
          ++inside;
          cv.notify_all();
          cv.wait(lock, [&] { return released; });
        }
        return HTTPResponse::json(200, "OK", Json{{"path", r.path}});
      },
      trusting_options());
  auto started = server_->start();
  ASSERT_TRUE(started.is_ok()) << started.error();
  port_ = started->port;

  // One address fills its share with connections in every phase: handled,
  // owing a body, and not yet sending a head.
  constexpr std::size_t kLimit = HTTPServer::kMaxUntrustedPerAddress;
  // With a limit of 256 this leaves 256 - 56 - 100 = 100 silent connections. The 56 parked
  // handlers stay below the 64 that may run at once, so the probing requests still find a free
  // one.
  constexpr std::size_t kHandled = 56, kOwing = 100, kSilent = kLimit - kHandled - kOwing;
  std::vector<int> handled, held;
  for (std::size_t i = 0; i < kHandled; ++i) handled.push_back(open_from("127.0.0.2", port_, "GET /hold HTTP/1.1\r\n\r\n"));
  for (std::size_t i = 0; i < kOwing; ++i) held.push_back(open_from("127.0.0.2", port_, kPairingHead));
  for (std::size_t i = 0; i < kSilent; ++i) held.push_back(open_from("127.0.0.2", port_));
  ASSERT_TRUE(eventually([&] {
    return server_->untrusted_connections() == kLimit && server_->reading_heads() == kSilent;
  }));
  {
    std::unique_lock<std::mutex> lock(mu);
    // The counters above show only that the connections exist and which ones still owe a head;
    // this wait shows that all 56 requests have really reached the handler.
    ASSERT_TRUE(cv.wait_for(lock, test::kWaitLimit, [&] { return inside == static_cast<int>(kHandled); }));
  }

  // The next connection from that address is closed at once, whatever it sends.
  int beyond = open_from("127.0.0.2", port_, "GET /beyond HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(closed_without_reply(beyond));
  ::close(beyond);
  // The refused connection must not have taken a place, nor pushed out one of the others.
  EXPECT_EQ(server_->untrusted_connections(), kLimit);

  // Other addresses are served meanwhile, with a credential or without.
  EXPECT_EQ(status_line_from("127.0.0.3", port_, "GET /other HTTP/1.1\r\n\r\n"), "HTTP/1.1 200 OK");
  EXPECT_EQ(status_line_from("127.0.0.4", port_, kTrustedGet), "HTTP/1.1 200 OK");

  // Handled requests that are answered and closed give the address places back.
  {
    // The flag changes under the lock, so a handler that has just tested it and is about to sleep
    // cannot miss the wake-up.
    std::lock_guard<std::mutex> lock(mu);
    released = true;
  }
  cv.notify_all();
  for (int fd : handled) EXPECT_EQ(test::read_until_closed(fd).bytes.substr(0, 15), "HTTP/1.1 200 OK");
  close_all(handled);
  // The client can see a close before the server has lowered its count, hence the wait. 256 - 56 =
  // 200 places remain taken, which leaves room for the next request from the same address.
  ASSERT_TRUE(eventually([&] { return server_->untrusted_connections() == kLimit - kHandled; }));
  EXPECT_EQ(status_line_from("127.0.0.2", port_, "GET /again HTTP/1.1\r\n\r\n"), "HTTP/1.1 200 OK");
  close_all(held);
}

// The same limit seen from the victims' side: a flood from one address must cost neither a paired
// client nor an unpaired one at another address its service.
TEST_F(ServerFixture, ABodilessPairingFloodFromOneAddressLeavesAPairedClientServed) {
  Timings t;
  // Without this the held connections could run out of time during the test, and the exact count
  // of closed ones below would no longer hold.
  t.http_untrusted_body = t.http_request;
  set_timings_for_testing(t);
  server_.reset();
  server_ = std::make_unique<HTTPServer>(8787, std::nullopt, echo, trusting_options());
  auto started = server_->start();
  ASSERT_TRUE(started.is_ok()) << started.error();
  port_ = started->port;

  // 1,100 complete pairing heads that never send their body: the address
  // keeps its share, every other connection is closed at once.
  std::vector<int> flood;
  for (int i = 0; i < 1100; ++i) {
    int fd = open_from("127.0.0.2", port_, kPairingHead);
    if (fd >= 0) flood.push_back(fd);
  }
  // Stops here when a connect failed, for example for want of descriptors, because the arithmetic
  // below counts on all 1,100.
  ASSERT_EQ(flood.size(), 1100u);
  // 1100 - 256 = 844 connections must be seen as closed. Asking for equality also proves that none
  // of the 256 within the share was dropped.
  ASSERT_TRUE(eventually([&] { return closed_count(flood) == flood.size() - HTTPServer::kMaxUntrustedPerAddress; }));
  EXPECT_EQ(server_->active_connections(), HTTPServer::kMaxUntrustedPerAddress);

  EXPECT_EQ(status_line_from("127.0.0.3", port_, kTrustedGet), "HTTP/1.1 200 OK");
  EXPECT_EQ(status_line_from("127.0.0.4", port_, "GET /unpaired HTTP/1.1\r\n\r\n"), "HTTP/1.1 200 OK");
  close_all(flood);
}

// Two connections from the same address each send half of a four-byte body; only the credential in
// the head decides which of them may finish late.
TEST_F(ServerFixture, AnUntrustedBodyHasAShortLimitATrustedOneTheWholeRequestTime) {
  Timings t;
  t.http_untrusted_body = Millis(200);
  set_timings_for_testing(t);
  server_.reset();
  server_ = std::make_unique<HTTPServer>(8787, std::nullopt, echo, trusting_options());
  auto started = server_->start();
  ASSERT_TRUE(started.is_ok()) << started.error();
  port_ = started->port;

  // Opened before the untrusted one, so by the time that one has been dropped for its 200 ms, this
  // one has been waiting longer still.
  int trusted = open_from("127.0.0.2", port_, "POST /t HTTP/1.1\r\nX-Token: good\r\nContent-Length: 4\r\n\r\nab");
  int untrusted = open_from("127.0.0.2", port_, "POST /u HTTP/1.1\r\nContent-Length: 4\r\n\r\nab");
  ReadResult dropped = test::read_until_closed(untrusted);
  EXPECT_TRUE(dropped.closed);
  EXPECT_EQ(dropped.bytes, "");
  ::close(untrusted);

  // Well past the untrusted limit, the trusted body still completes.
  test::send_bytes(trusted, "cd");
  ReadResult done = test::read_until_closed(trusted);
  // The two halves, "ab" and "cd", arrive as one body, so nothing received before the long pause
  // was lost.
  EXPECT_EQ(json::parse(test::split_reply(done.bytes).second)->at("body"), "abcd");
  ::close(trusted);
}

// Covers a table filled by one address: a newcomer from elsewhere displaces that address's oldest
// idle connection, while a newcomer from the busy address itself displaces nothing.
TEST_F(ServerFixture, AFullTableClosesTheOldestIdleConnectionOfTheBusiestAddress) {
  // 64 places, 4 of them kept for valid credentials.
  constexpr std::size_t kTable = 64, kGeneral = kTable - kTable / 16;
  server_.reset();
  server_ = std::make_unique<HTTPServer>(8787, std::nullopt, echo, trusting_options(kTable));
  auto started = server_->start();
  ASSERT_TRUE(started.is_ok()) << started.error();
  port_ = started->port;
  // 64 / 16 = 4 reserved places leave 60 general ones. Checking both numbers first keeps a change
  // of the split from showing up as a puzzling failure further down.
  ASSERT_EQ(server_->connection_table_size(), kTable);
  ASSERT_EQ(server_->reserved_places(), kTable - kGeneral);

  std::vector<int> busy;
  for (std::size_t i = 0; i < kGeneral; ++i) {
    busy.push_back(open_from("127.0.0.2", port_));
    // Waiting for each connection before opening the next makes the order of the list the order of
    // their age, so front() is the oldest.
    ASSERT_TRUE(eventually([&] { return server_->untrusted_connections() == busy.size(); }));
  }

  // A newcomer from a quiet address takes the oldest idle place of the busy one.
  EXPECT_EQ(status_line_from("127.0.0.3", port_, "GET /quiet HTTP/1.1\r\n\r\n"), "HTTP/1.1 200 OK");
  EXPECT_TRUE(closed_without_reply(busy.front()));
  ::close(busy.front());
  // Taken out of the list so that the next check covers the 59 that must have survived.
  busy.erase(busy.begin());
  EXPECT_EQ(closed_count(busy), 0u);
  // The newcomer has been served and has left, and the displaced connection is gone, so 60 - 1 =
  // 59 remain.
  ASSERT_TRUE(eventually([&] { return server_->untrusted_connections() == kGeneral - 1; }));

  // The busy address fills the general part again; beyond it, its newcomers
  // only keep a reserve place with a valid credential.
  busy.push_back(open_from("127.0.0.2", port_));
  ASSERT_TRUE(eventually([&] { return server_->untrusted_connections() == kGeneral; }));
  // The empty result means closed without a reply. The same address gets an answer on the next
  // line, where the only thing that matters in the change of request is the credential.
  EXPECT_EQ(status_line_from("127.0.0.2", port_, "GET /more HTTP/1.1\r\n\r\n"), "");
  EXPECT_EQ(status_line_from("127.0.0.2", port_, kTrustedGet), "HTTP/1.1 200 OK");
  EXPECT_EQ(closed_count(busy), 0u);
  close_all(busy);
}

// Covers a table filled evenly, where there is no busiest address to take a place from and only
// the reserve is left for newcomers.
TEST_F(ServerFixture, TheReserveKeepsRoomForAValidTokenWhenNoAddressHoldsMore) {
  Timings t;
  // Long enough for the table to stay full while the test tries one more connection, yet short
  // enough to wait out afterwards.
  t.http_reserve_head = Millis(5000);
  set_timings_for_testing(t);
  constexpr std::size_t kTable = 64, kGeneral = kTable - kTable / 16;
  server_.reset();
  server_ = std::make_unique<HTTPServer>(8787, std::nullopt, echo, trusting_options(kTable));
  auto started = server_->start();
  ASSERT_TRUE(started.is_ok()) << started.error();
  port_ = started->port;

  // One idle connection from each of 60 addresses: nobody holds more than a newcomer.
  std::vector<int> idle;
  for (std::size_t i = 0; i < kGeneral; ++i) idle.push_back(open_from("127.0.0." + std::to_string(2 + i), port_));
  ASSERT_TRUE(eventually([&] { return server_->untrusted_connections() == kGeneral; }));

  const std::string newcomer = "127.0.0.100";
  EXPECT_EQ(status_line_from(newcomer, port_, kTrustedGet), "HTTP/1.1 200 OK");
  EXPECT_EQ(status_line_from(newcomer, port_, "GET /unpaired HTTP/1.1\r\n\r\n"), "");

  // Silent newcomers fill the reserve; the table is then full, and each
  // reserve place is given up when no credential arrives in time.
  std::vector<int> silent;
  for (std::size_t i = 0; i < kTable - kGeneral; ++i) silent.push_back(open_from("127.0.0." + std::to_string(101 + i), port_));
  ASSERT_TRUE(eventually([&] { return server_->active_connections() == kTable; }));
  int beyond = open_from("127.0.0.120", port_, kTrustedGet);
  // A valid credential does not help here: with no place left, the connection is closed before its
  // head can count.
  EXPECT_TRUE(closed_without_reply(beyond));
  ::close(beyond);
  // Each read blocks until the server gives up on that connection, so the loop also waits out the
  // reserve limit.
  for (int fd : silent) EXPECT_TRUE(closed_without_reply(fd));
  close_all(silent);
  // The time limit of the reserve must not touch connections in general places, though these have
  // been silent for longer.
  EXPECT_EQ(closed_count(idle), 0u);
  // The address and the request that were turned away a moment ago now succeed, which shows that
  // the reserve places were really given back.
  EXPECT_EQ(status_line_from("127.0.0.120", port_, kTrustedGet), "HTTP/1.1 200 OK");
  close_all(idle);
}

// A spread-out crowd: no address comes near its own limit, so it is the size of the table that has
// to leave room for the others.
TEST_F(ServerFixture, IdleConnectionsFrom44AddressesLeaveRoomForAPairedClient) {
  server_.reset();
  server_ = std::make_unique<HTTPServer>(8787, std::nullopt, echo, trusting_options());
  auto started = server_->start();
  ASSERT_TRUE(started.is_ok()) << started.error();
  port_ = started->port;
  // Read after the start, so that a limit raised while the server started would be counted.
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < HTTPServer::kMinConnectionTable + HTTPServer::kDescriptorHeadroom) {
    GTEST_SKIP() << "the open-file limit cannot be raised far enough here";
  }
  EXPECT_GE(server_->connection_table_size(), HTTPServer::kMinConnectionTable);

  std::vector<int> idle;
  for (int i = 0; i < 1100; ++i) idle.push_back(open_from("127.0.0." + std::to_string(2 + i % 44), port_));
  ASSERT_TRUE(eventually([&] { return server_->active_connections() == 1100; }));
  EXPECT_EQ(status_line_from("127.0.0.50", port_, kTrustedGet), "HTTP/1.1 200 OK");
  EXPECT_EQ(status_line_from("127.0.0.51", port_, "GET /unpaired HTTP/1.1\r\n\r\n"), "HTTP/1.1 200 OK");
  EXPECT_EQ(closed_count(idle), 0u);
  close_all(idle);
}

// A client may open many connections at once; 64 is well within an address's share and must lead
// to no refusal at all.
TEST_F(ServerFixture, SixtyFourConnectionsFromOneAddressAreAllServed) {
  // All 64 are open before any sends its head.
  std::vector<int> fds;
  for (int i = 0; i < 64; ++i) fds.push_back(test::connect_loopback(port_));
  // Connections that have sent nothing count as reading a head, so this shows that the server has
  // accepted all 64 before the first request goes out.
  ASSERT_TRUE(eventually([&] { return server_->reading_heads() == 64; }));
  for (std::size_t i = 0; i < fds.size(); ++i) test::send_bytes(fds[i], "GET /n" + std::to_string(i) + " HTTP/1.1\r\n\r\n");
  for (int fd : fds) EXPECT_EQ(test::read_until_closed(fd).bytes.substr(0, 15), "HTTP/1.1 200 OK");
  close_all(fds);
}

// Fills the handler pool and adds two requests on top, then checks that a fast route is still
// answered and that the pool never grew past its limit, even while the waiting requests moved in.
TEST_F(ServerFixture, AtMost64HandlersRunTheRestWaitAndFastRoutesPassThem) {
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0, most = 0;  // guarded by mu
  bool released = false;     // guarded by mu
  HTTPServer::Options options = test::loopback_server_options({0});
  // Decided from the head alone, before the request would have to wait for a place in the pool.
  options.fast_route = [](const HTTPRequest& head) { return head.path == "/fast"; };
  server_.reset();
  server_ = std::make_unique<HTTPServer>(
      8787, std::nullopt,
      [&](const HTTPRequest& r) {
        if (r.path == "/fast") return HTTPResponse::json(200, "OK", Json{{"fast", true}});
        std::unique_lock<std::mutex> lock(mu);
        // Records the highest number of slow handlers inside at the same time; the fast route
        // returns before this and is not counted.
        most = std::max(most, ++inside);
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
        --inside;
        return HTTPResponse::json(200, "OK", Json{{"path", r.path}});
      },
      options);
  auto started = server_->start();
  ASSERT_TRUE(started.is_ok()) << started.error();
  port_ = started->port;

  // 64 + 2 = 66 requests, so that two of them are left waiting.
  constexpr int kSlow = HTTPServer::kMaxRunningHandlers + 2;
  // open_all returns once no head is being read any more, so the two extra requests have also been
  // read and are waiting for a handler.
  std::vector<int> slow = open_all(*server_, port_, kSlow, [](std::size_t i) {
    return "GET /slow" + std::to_string(i) + " HTTP/1.1\r\n\r\n";
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    // None of the handlers leaves before the release, so the count can only climb and the wait
    // cannot miss the moment.
    ASSERT_TRUE(cv.wait_for(lock, test::kWaitLimit, [&] {
      return inside == static_cast<int>(HTTPServer::kMaxRunningHandlers);
    }));
  }

  // Every pool place is taken and two requests wait: the fast route answers.
  ReadResult fast = exchange_raw(port_, {{"GET /fast HTTP/1.1\r\n\r\n"}});
  EXPECT_EQ(test::split_reply(fast.bytes).second, R"({"fast":true})");
  // The pool is still full after the fast reply, so the fast request did not get in because a slow
  // one had finished.
  EXPECT_EQ(server_->running_handlers(), HTTPServer::kMaxRunningHandlers);

  {
    std::lock_guard<std::mutex> lock(mu);
    released = true;
  }
  cv.notify_all();
  for (int i = 0; i < kSlow; ++i) {
    ReadResult got = test::read_until_closed(slow[static_cast<std::size_t>(i)]);
    // Each connection must get the reply to its own path, including the two that ran only after
    // places came free.
    EXPECT_EQ(test::split_reply(got.bytes).second, R"({"path":"/slow)" + std::to_string(i) + R"("})");
  }
  close_all(slow);
  std::lock_guard<std::mutex> lock(mu);
  // Equality proves two things: the pool was used to the full, and no more than that ran at once
  // at any time, also after the release.
  EXPECT_EQ(most, static_cast<int>(HTTPServer::kMaxRunningHandlers));
}

// Checks the limit on the bytes held for all unauthorised requests together: going over it costs
// the newest connection, and the older ones can still finish.
TEST_F(ServerFixture, UnauthorisedBytesOverTheirLimitCloseTheNewestConnection) {
  Timings t;
  // The large bodies must stay incomplete until the test ends them, so the short limit for
  // untrusted bodies must not cut in.
  t.http_untrusted_body = t.http_request;
  set_timings_for_testing(t);
  server_.reset();
  start([](const HTTPRequest& r) { return HTTPResponse::json(200, "OK", Json{{"size", r.body.size()}}); });

  // Eight bodies one byte short of the limit fill the total almost exactly.
  const std::size_t kHeld = HTTPServer::kMaxUnauthorizedBytes / static_cast<std::size_t>(HTTPServer::kMaxBody);
  const std::string head = "POST /big HTTP/1.1\r\nContent-Length: 8388608\r\n\r\n";
  // One byte short of the declared length, so the request stays unfinished and the server has to
  // go on holding what it received.
  const std::string body(static_cast<std::size_t>(HTTPServer::kMaxBody) - 1, 'b');
  std::vector<int> held;
  for (std::size_t i = 0; i < kHeld; ++i) {
    int fd = test::connect_loopback(port_);
    ASSERT_GE(fd, 0);
    test::send_bytes(fd, head + body);
    held.push_back(fd);
  }
  // One more connection holding a few bytes goes over: it is the one closed.
  int newest = test::connect_loopback(port_);
  ASSERT_GE(newest, 0);
  // The held bodies leave only a few bytes of room, so 100 more are enough to go over, although
  // this connection is small by itself.
  test::send_bytes(newest, head + std::string(100, 'n'));
  EXPECT_TRUE(closed_without_reply(newest));
  ::close(newest);

  for (int fd : held) {
    // The one missing byte completes the body: 8388607 + 1 = 8388608, the size the handler then
    // reports.
    test::send_bytes(fd, "!");
    ReadResult got = test::read_until_closed(fd);
    EXPECT_EQ(test::split_reply(got.bytes).second, R"({"size":8388608})");
  }
  close_all(held);
}

// Two requests that each wait for the other inside the handler; a server that ran them one after
// the other could not answer both with true.
TEST_F(ServerFixture, HandlersRunConcurrentlyOnTheirOwnConnections) {
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  server_.reset();
  start([&](const HTTPRequest&) {
    std::unique_lock<std::mutex> lock(mu);
    ++inside;
    cv.notify_all();
    // Each handler waits until both are inside: only possible when they run at once.
    bool both = cv.wait_for(lock, test::kWaitLimit, [&] { return inside >= 2; });
    // The wait has a time limit, so a server that runs one handler at a time answers false and
    // fails the test instead of hanging it.
    return HTTPResponse::json(200, "OK", Json{{"both", both}});
  });
  ReadResult a, b;
  std::thread ta([&] { a = exchange_raw(port_, {{"GET / HTTP/1.1\r\n\r\n"}}); });
  std::thread tb([&] { b = exchange_raw(port_, {{"GET / HTTP/1.1\r\n\r\n"}}); });
  // Each result is written by its own thread and read only after the join, so neither needs a
  // lock.
  ta.join();
  tb.join();
  EXPECT_EQ(test::split_reply(a.bytes).second, R"({"both":true})");
  EXPECT_EQ(test::split_reply(b.bytes).second, R"({"both":true})");
}

// The check on the head runs before the body is read: a refusal must go out while the client still
// owes the body, and the handler must not run for it.
TEST_F(ServerFixture, AHeadCheckRefusesBeforeTheBodyIsRead) {
  std::mutex mu;
  std::vector<std::string> checked;  // guarded by mu
  std::atomic<int> handled{0};
  HTTPServer::Options options = test::loopback_server_options({0});
  // A response returned from here refuses the request; an empty optional lets it go on to the body
  // and the handler. It runs on the server's side, hence the lock around the list.
  options.head_check = [&](const HTTPRequest& head, std::int64_t length) -> std::optional<HTTPResponse> {
    {
      std::lock_guard<std::mutex> lock(mu);
      // For the last row this gives "POST /p open 5 body=0". The body size stays 0 even where body
      // bytes came along with the head, so the check is seen to get the head alone.
      checked.push_back(head.method + " " + head.path + " " + head.header("x-key").value_or("-") + " " +
                        std::to_string(length) + " body=" + std::to_string(head.body.size()));
    }
    if (head.header("x-key") != "open") return HTTPResponse::error(401, "Unauthorized", "missing bearer token");
    return std::nullopt;
  };
  server_.reset();
  server_ = std::make_unique<HTTPServer>(8787, std::nullopt,
                                         [&](const HTTPRequest& r) {
                                           ++handled;
                                           return HTTPResponse::json(200, "OK", Json{{"body", r.body}});
                                         },
                                         options);
  auto started = server_->start();
  ASSERT_TRUE(started.is_ok()) << started.error();
  port_ = started->port;

  // What is sent, the reply expected, and the line the check must have recorded for it.
  struct Row {
    const char* name;
    std::string sent;  // the body is never sent in full unless the row says so
    const char* reply;
    const char* checked;
  };
  const std::vector<Row> rows = {
      {"refused from the head while the body is still owed",
       "POST /p HTTP/1.1\r\nContent-Length: 8388608\r\n\r\n", R"({"success":false,"error":"missing bearer token"})",
       "POST /p - 8388608 body=0"},
      {"refused with part of the body already there", "PUT /q HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc",
       R"({"success":false,"error":"missing bearer token"})", "PUT /q - 10 body=0"},
      {"let through, then the body is read", "POST /p HTTP/1.1\r\nX-Key: open\r\nContent-Length: 5\r\n\r\nhello",
       R"({"body":"hello"})", "POST /p open 5 body=0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The connection stays open for writing: a reply can only come from the head.
    int fd = test::connect_loopback(port_);
    ASSERT_GE(fd, 0);
    test::send_bytes(fd, row.sent);
    test::ReadResult got = test::read_until_closed(fd);
    ::close(fd);
    EXPECT_TRUE(got.closed);
    EXPECT_EQ(json::parse(test::split_reply(got.bytes).second), json::parse(row.reply)) << got.bytes;
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_FALSE(checked.empty());
    // The rows run one at a time and each reply has arrived by now, so the last entry belongs to
    // this row.
    EXPECT_EQ(checked.back(), row.checked);
  }
  // Only the row with the right key got through, so the two refusals never reached the handler.
  EXPECT_EQ(handled.load(), 1);

  // The server's own limit still comes first: a body it would never read is 413.
  test::ReadResult got = test::exchange_raw(port_, {{"POST /p HTTP/1.1\r\nContent-Length: 8388609\r\n\r\n"}});
  // This request carries no key, so the head check would have answered 401; the 413 shows which of
  // the two comes first.
  EXPECT_EQ(test::split_reply(got.bytes).first.substr(0, 30), "HTTP/1.1 413 Payload Too Large");
}

// Destroying the server must block until a running handler has returned, because the handler uses
// the test's variables. The test parks a handler, destroys the server on a second thread, and
// releases the handler only when that thread is waiting or already done.
TEST_F(ServerFixture, TeardownWaitsForAHandlerStillRunning) {
  // Give the connection threads almost no time: only running handlers are waited for.
  Timings t;
  t.http_reply = Millis(0);
  set_timings_for_testing(t);

  std::mutex mu;
  std::condition_variable cv;
  bool inside = false, released = false;    // guarded by mu
  // Set as the handler's last step before its reply and read by the teardown thread, which does
  // not hold the mutex; hence atomic.
  std::atomic<bool> handler_returned{false};
  server_.reset();
  start([&](const HTTPRequest&) {
    std::unique_lock<std::mutex> lock(mu);
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
    handler_returned = true;
    return HTTPResponse::json(200, "OK", Json::object());
  });

  int fd = test::connect_loopback(port_);
  ASSERT_GE(fd, 0);
  test::send_bytes(fd, "GET /slow HTTP/1.1\r\n\r\n");
  {
    std::unique_lock<std::mutex> lock(mu);
    // The handler must be running before the teardown starts, or there would be nothing for it to
    // wait for.
    ASSERT_TRUE(cv.wait_for(lock, test::kWaitLimit, [&] { return inside; }));
  }

  // Needs no atomic: the teardown thread writes it and the test reads it after the join.
  bool returned_first = false;
  std::atomic<pid_t> teardown_tid{0};
  std::atomic<bool> teardown_done{false};
  std::thread teardown([&] {
    // The kernel's id for this thread, which names its directory under /proc/self/task. It stays 0
    // until the thread has started, and the wait loop below allows for that.
    teardown_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    server_.reset();
    // Read straight after the reset returns, so it is true only if the handler had finished by
    // then.
    returned_first = handler_returned.load();
    teardown_done = true;
  });
  // The teardown has begun once it has shut the open connection ...
  test::ReadResult cut = test::read_until_closed(fd);
  ::close(fd);
  EXPECT_TRUE(cut.closed);
  // ... and the handler is released only once the teardown has either
  // returned or gone to sleep waiting for it.
  auto asleep = [&] {
    std::ifstream stat("/proc/self/task/" + std::to_string(teardown_tid.load()) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The line has the form "id (name) state ...". The name may itself contain spaces or
    // parentheses, so the last closing one is searched for, and the state letter stands two
    // characters after it. "S" means asleep. An empty line, from a file that could not be read,
    // counts as not asleep.
    std::size_t close_paren = text.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < text.size() && text[close_paren + 2] == 'S';
  };
  while (!teardown_done && (teardown_tid == 0 || !asleep())) std::this_thread::yield();
  {
    std::lock_guard<std::mutex> lock(mu);
    released = true;
  }
  cv.notify_all();
  teardown.join();
  EXPECT_TRUE(returned_first) << "the server was gone while its handler still ran";
}

// Binding to an interface must cover its IPv6 address as well as the IPv4 address named in the
// binding, which has to come first in the list.
TEST_F(ServerFixture, ALanInterfaceIsServedOnItsIPv6AddressesToo) {
  std::vector<std::string> addresses = server_->listening_addresses();
  ASSERT_FALSE(addresses.empty());
  EXPECT_EQ(addresses.front(), "127.0.0.1");
  if (std::find(addresses.begin(), addresses.end(), "::1") == addresses.end()) {
    GTEST_SKIP() << "lo carries no ::1 here";
  }
  // Both requests go to the same port number, so a client needs to know only one port whichever
  // address it uses.
  for (const char* ip : {"127.0.0.1", "::1"}) {
    test::ReadResult got = exchange_raw(port_, {{"GET /six HTTP/1.1\r\n\r\n"}}, ip);
    EXPECT_EQ(got.bytes.substr(0, 15), "HTTP/1.1 200 OK") << ip;
  }
}

// Without a LAN binding the server would listen on all interfaces; the option narrows that to one
// address, and the list of listening addresses must show that one alone.
TEST(HTTPServerStart, TheAllInterfacesSeamKeepsTestsOnOneAddress) {
  for (const char* address : {"127.0.0.1", "::1"}) {
    HTTPServer::Options o = test::loopback_server_options({0});
    o.all_interfaces_address = address;
    HTTPServer server(0, std::nullopt, echo, o);
    auto started = server.start();
    if (!started && std::string(address) == "::1") continue;  // no IPv6 loopback here
    ASSERT_TRUE(started.is_ok()) << started.error();
    EXPECT_FALSE(started->bound_to_lan);
    EXPECT_EQ(server.listening_addresses(), std::vector<std::string>{address});
    test::ReadResult got = exchange_raw(started->port, {{"GET / HTTP/1.1\r\n\r\n"}}, address);
    EXPECT_EQ(got.bytes.substr(0, 15), "HTTP/1.1 200 OK") << address;
  }
}

// Start tries the LAN address and then all interfaces, and goes on through the list of ports. The
// test makes these attempts fail one by one, first with no way out and then with a free port at
// the end.
TEST(HTTPServerStart, FallsBackThroughTheAttemptsAndReportsTheLastError) {
  // Occupy a port, then ask for it on a bad LAN address and on all interfaces.
  HTTPServer holder(0, std::nullopt, echo, test::loopback_server_options({0}));
  auto held = holder.start();
  ASSERT_TRUE(held.is_ok());
  std::uint16_t taken = held->port;

  // The address is not one that can be bound, so the LAN attempt fails for that reason, and the
  // attempt on all interfaces fails because the holder has the port.
  HTTPServer blocked(8787, LANBinding{"en9", "not-an-ip"}, echo, test::loopback_server_options({taken}));
  auto result = blocked.start();
  ASSERT_FALSE(result.is_ok());
  // The text names the port in use and not the bad address, so it is the last attempt's error that
  // is reported.
  EXPECT_EQ(result.error(), "HTTP server failed on all attempts: failure(\"HTTP listener failed on port " +
                                std::to_string(taken) + ": Address already in use\")");

  // A later port that is free wins, on all interfaces.
  HTTPServer fallback(8787, LANBinding{"en9", "not-an-ip"}, echo, test::loopback_server_options({taken, 0}));
  auto ok = fallback.start();
  ASSERT_TRUE(ok.is_ok()) << ok.error();
  EXPECT_FALSE(ok->bound_to_lan);
  // The first port in the list is still held, so success must have come from the 0 after it, for
  // which the system picks another port.
  EXPECT_NE(ok->port, taken);
}

TEST(HTTPServerStart, StopEndsTheListener) {
  HTTPServer server(0, std::nullopt, echo, test::loopback_server_options({0}));
  auto started = server.start();
  ASSERT_TRUE(started.is_ok());
  server.stop();
  // The server object is still alive here, so it is stop and not the destructor that makes the
  // connect fail.
  EXPECT_LT(test::connect_loopback(started->port), 0);
}

}  // namespace
}  // namespace quorvane
