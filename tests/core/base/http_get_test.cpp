// The shared HTTP GET against a loopback server: the schemes a call may use
// (redirects included), the body limit and the idle limit.
#include "base/http_get.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/loopback_http_server.hpp"

namespace quorvane {
namespace {

TEST(HttpGetTest, SchemesBodyLimitAndIdleLimit) {
  test::LoopbackHttpServer server;
  server.set("/ok", {200, "hello"});
  server.set("/big", {200, std::string(2048, 'x')});
  server.set("/to-https", {302, "", "Location: https://127.0.0.1:1/ok\r\n"});
  server.set("/to-ok", {302, "", "Location: /ok\r\n"});
  server.set("/stall", {200, "", "", true});

  struct Row {
    const char* name;
    std::string path;
    std::string protocols;
    std::size_t max_body;
    std::string expected;  ///< the body, or "error: <message>"
    int requests;          ///< requests the server saw for the call
  };
  const Row rows[] = {
      {"plain", "/ok", "http,https", 1024, "hello", 1},
      {"redirect kept on the allowed scheme", "/to-ok", "http", 1024, "hello", 2},
      {"http refused when only https is allowed", "/ok", "https", 1024, "error: unsupported URL", 0},
      {"redirect to a scheme not allowed", "/to-https", "http", 1024, "error: unsupported URL", 1},
      {"body over the limit", "/big", "http", 1024, "error: response too large", 1},
      {"body at the limit", "/big", "http", 2048, std::string(2048, 'x'), 1},
  };
  for (const Row& row : rows) {
    const int before = server.requests();
    HttpGetRequest request;
    request.url = server.url(row.path);
    request.protocols = row.protocols;
    request.max_body = row.max_body;
    Result<HttpGetReply> reply = http_get(request);
    EXPECT_EQ(reply ? reply->body : "error: " + reply.message(), row.expected) << row.name;
    EXPECT_EQ(server.requests() - before, row.requests) << row.name;
  }

  // A server that sends nothing is given up on after the idle limit, long
  // before the whole call's limit.
  HttpGetRequest stalled;
  stalled.url = server.url("/stall");
  stalled.timeout = Millis(120000);
  stalled.idle_timeout = Millis(1000);
  const auto started = std::chrono::steady_clock::now();
  Result<HttpGetReply> reply = http_get(stalled);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.message(), "Timeout was reached");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

}  // namespace
}  // namespace quorvane
