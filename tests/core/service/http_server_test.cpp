#include "lan/http_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/json.hpp"
#include "base/timings.hpp"
#include "raw_http_client.hpp"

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
  j["query"] = r.query ? Json(*r.query) : Json(nullptr);
  j["body"] = r.body;
  j["headers"] = Json(r.headers);
  j["items"] = Json(r.query_items());
  return HTTPResponse::json(200, "OK", j);
}

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override { start(echo); }
  void TearDown() override {
    server_.reset();
    set_timings_for_testing(Timings{});
  }
  void start(HTTPServer::Handler handler) {
    server_ = std::make_unique<HTTPServer>(8787, LANBinding{"lo", "127.0.0.1"}, std::move(handler),
                                           HTTPServer::Options{{0}});
    auto started = server_->start();
    ASSERT_TRUE(started.is_ok()) << started.error();
    ASSERT_TRUE(started->bound_to_lan);
    port_ = started->port;
  }
  std::unique_ptr<HTTPServer> server_;
  std::uint16_t port_ = 0;
};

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
  std::string prefix = "GET /big HTTP/1.1\r\nX-Pad: ";
  return prefix + repeat('a', HTTPServer::kMaxHeadBuffer - prefix.size());
}();

TEST_F(ServerFixture, RawBytesGiveTheReplyOrAClosedConnection) {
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
    EXPECT_TRUE(got.closed);
    if (row.status == 0) {
      EXPECT_EQ(got.bytes, "") << row.name;
      continue;
    }
    auto [head, body] = test::split_reply(got.bytes);
    std::string reason = row.status == 200 ? "OK" : row.status == 400 ? "Bad Request" : "Payload Too Large";
    EXPECT_EQ(head, "HTTP/1.1 " + std::to_string(row.status) + " " + reason +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n")
        << row.name;
    if (row.body_json != nullptr) {
      auto want = json::parse(row.body_json);
      ASSERT_TRUE(want.has_value()) << row.name;
      EXPECT_EQ(json::parse(body), want) << row.name << "\n" << body;
    }
  }
}

TEST_F(ServerFixture, BodyAtTheLimitIsServedAndBeyondItIs413) {
  std::string body(static_cast<std::size_t>(HTTPServer::kMaxBody), 'b');
  server_.reset();
  start([](const HTTPRequest& r) { return HTTPResponse::json(200, "OK", Json{{"size", r.body.size()}}); });

  ReadResult got = exchange_raw(port_, {{"POST /p HTTP/1.1\r\nContent-Length: 8388608\r\n\r\n", body}});
  EXPECT_EQ(test::split_reply(got.bytes).second, R"({"size":8388608})");

  // More than the limit buffered (surplus beyond the declared length) is refused too.
  got = exchange_raw(port_, {{"POST /p HTTP/1.1\r\nContent-Length: 8388607\r\n\r\nx", body + "yy"}});
  EXPECT_EQ(test::split_reply(got.bytes).first.substr(0, 30), "HTTP/1.1 413 Payload Too Large");
}

TEST_F(ServerFixture, SlowHeadAndSlowRequestAreDroppedWithoutReply) {
  Timings t;
  t.http_head = Millis(300);
  t.http_request = Millis(600);
  set_timings_for_testing(t);

  // The head never completes.
  ReadResult got = exchange_raw(port_, {{"GET / HTTP/1.1\r\n"}});
  EXPECT_TRUE(got.closed);
  EXPECT_EQ(got.bytes, "");

  // The head arrives at once, the body never does.
  got = exchange_raw(port_, {{"POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nab"}});
  EXPECT_TRUE(got.closed);
  EXPECT_EQ(got.bytes, "");
}

TEST_F(ServerFixture, ConnectionsBeyondSixtyFourAreClosedAtOnce) {
  std::vector<int> idle;
  for (std::size_t i = 0; i < HTTPServer::kMaxConnections; ++i) {
    int fd = test::connect_loopback(port_);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (server_->active_connections() < HTTPServer::kMaxConnections && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(server_->active_connections(), HTTPServer::kMaxConnections);

  ReadResult refused = exchange_raw(port_, {{"GET / HTTP/1.1\r\n\r\n"}});
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(refused.bytes, "");

  for (int fd : idle) ::close(fd);
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (server_->active_connections() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ReadResult served = exchange_raw(port_, {{"GET /again HTTP/1.1\r\n\r\n"}});
  EXPECT_EQ(served.bytes.substr(0, 15), "HTTP/1.1 200 OK");
}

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
    bool both = cv.wait_for(lock, std::chrono::seconds(30), [&] { return inside >= 2; });
    return HTTPResponse::json(200, "OK", Json{{"both", both}});
  });
  ReadResult a, b;
  std::thread ta([&] { a = exchange_raw(port_, {{"GET / HTTP/1.1\r\n\r\n"}}); });
  std::thread tb([&] { b = exchange_raw(port_, {{"GET / HTTP/1.1\r\n\r\n"}}); });
  ta.join();
  tb.join();
  EXPECT_EQ(test::split_reply(a.bytes).second, R"({"both":true})");
  EXPECT_EQ(test::split_reply(b.bytes).second, R"({"both":true})");
}

TEST(HTTPServerStart, FallsBackThroughTheAttemptsAndReportsTheLastError) {
  // Occupy a port, then ask for it on a bad LAN address and on all interfaces.
  HTTPServer holder(0, std::nullopt, echo, HTTPServer::Options{{0}});
  auto held = holder.start();
  ASSERT_TRUE(held.is_ok());
  std::uint16_t taken = held->port;

  HTTPServer blocked(8787, LANBinding{"en9", "not-an-ip"}, echo, HTTPServer::Options{{taken}});
  auto result = blocked.start();
  ASSERT_FALSE(result.is_ok());
  EXPECT_EQ(result.error(), "HTTP server failed on all attempts: failure(\"HTTP listener failed on port " +
                                std::to_string(taken) + ": Address already in use\")");

  // A later port that is free wins, on all interfaces.
  HTTPServer fallback(8787, LANBinding{"en9", "not-an-ip"}, echo, HTTPServer::Options{{taken, 0}});
  auto ok = fallback.start();
  ASSERT_TRUE(ok.is_ok()) << ok.error();
  EXPECT_FALSE(ok->bound_to_lan);
  EXPECT_NE(ok->port, taken);
}

TEST(HTTPServerStart, StopEndsTheListener) {
  HTTPServer server(0, std::nullopt, echo, HTTPServer::Options{{0}});
  auto started = server.start();
  ASSERT_TRUE(started.is_ok());
  server.stop();
  EXPECT_LT(test::connect_loopback(started->port), 0);
}

}  // namespace
}  // namespace quorvane
