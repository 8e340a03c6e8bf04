/*
 * Checks how the LAN HTTP API picks a route and decides whether to admit a request. The work is
 * done at three depths: plain calls to the route matcher, requests handed directly to the API, and
 * raw bytes sent to a server on 127.0.0.1. The socket tests share a fixture whose server passes a
 * request's head to `screen` while the body is still outstanding, and the complete request to
 * `handle`. Set-up exchanges a pairing code for a token, and signed requests carry that token with
 * a timestamp and a nonce. One last test swaps the folder refusal under a live API to see which
 * routes it blocks.
 */
#include "lan/lan_router.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/json.hpp"
#include "raw_http_client.hpp"
#include "request_signer.hpp"
#include "lan/http_server.hpp"
#include "lan/service_clock.hpp"
#include "support/loopback_http_options.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

// Covers the matcher without a server. Methods are case-sensitive (`post` finds nothing), a
// trailing slash makes a different path, and the id is the raw text cut from the path, so `%41`
// stays undecoded and `a/b` stays whole.
TEST(LanRouteTable, MatchOrder) {
  using R = LanRoute;
  struct Row {
    const char* method;
    const char* path;
    RouteMatch want;
  };
  // Fixed paths must win over paths with an id: POST /api/approvals/mode sets the mode and does
  // not decide an approval named `mode`. A suffix counts only with its method: POST
  // conv_1/activate yields the id `conv_1`, while GET on the same path asks for the conversation
  // `conv_1/activate`. When the id is absent altogether, as in POST /api/conversations/activate,
  // the route still matches with an empty id.
  const std::vector<Row> rows = {
      {"POST", "/api/pair", {R::pair, ""}},
      {"post", "/api/pair", {R::not_found, ""}},
      {"GET", "/api/pair", {R::not_found, ""}},
      {"GET", "/api/status", {R::status, ""}},
      {"GET", "/api/status/", {R::not_found, ""}},
      {"POST", "/api/status", {R::status_post_not_allowed, ""}},
      {"HEAD", "/api/status", {R::not_found, ""}},
      {"GET", "/api/protocol/state", {R::protocol_state, ""}},
      {"GET", "/api/agents", {R::agents, ""}},
      {"POST", "/api/agents/default", {R::set_default_agent, ""}},
      {"POST", "/api/message", {R::message, ""}},
      {"GET", "/api/message", {R::message_get_not_allowed, ""}},
      {"GET", "/api/message/cmd_1", {R::command_result, "cmd_1"}},
      {"GET", "/api/message/", {R::command_result, ""}},
      {"GET", "/api/approvals/mode", {R::approval_mode, ""}},
      {"POST", "/api/approvals/mode", {R::set_approval_mode, ""}},
      {"GET", "/api/approvals", {R::approvals_list, ""}},
      {"POST", "/api/approvals/apv_9", {R::approval_decide, "apv_9"}},
      {"POST", "/api/approvals/a/b", {R::approval_decide, "a/b"}},
      {"GET", "/api/approvals/apv_9", {R::not_found, ""}},
      {"GET", "/api/conversations", {R::conversations_list, ""}},
      {"POST", "/api/conversations", {R::conversation_create, ""}},
      {"POST", "/api/conversations/conv_1/activate", {R::conversation_activate, "conv_1"}},
      {"POST", "/api/conversations/activate", {R::conversation_activate, ""}},
      {"GET", "/api/conversations/conv_1/activate", {R::conversation_detail, "conv_1/activate"}},
      {"PATCH", "/api/conversations/conv_1/activate", {R::conversation_patch, "conv_1/activate"}},
      {"DELETE", "/api/conversations/conv_1", {R::conversation_delete, "conv_1"}},
      {"GET", "/api/conversations/", {R::conversation_detail, ""}},
      {"GET", "/api/conversations/%41", {R::conversation_detail, "%41"}},
      {"POST", "/api/conversations/conv_1", {R::not_found, ""}},
      {"POST", "/api/session/stop", {R::session_stop, ""}},
      {"POST", "/api/session/start", {R::session_start, ""}},
      {"POST", "/api/discovery/refresh", {R::discovery_refresh, ""}},
      {"GET", "/api/agents/codex/models", {R::agent_models, "codex"}},
      {"GET", "/api/agents/models", {R::agent_models, ""}},
      {"POST", "/api/agents/pi/switch", {R::agent_switch, "pi"}},
      {"POST", "/api/agents/models/default", {R::set_default_model, ""}},
      {"GET", "/api/folders/roots", {R::folder_roots, ""}},
      {"GET", "/api/folders", {R::folder_browse, ""}},
      {"POST", "/api/agents/workdir", {R::set_agent_workdir, ""}},
      {"GET", "/nowhere", {R::not_found, ""}},
  };
  for (const Row& row : rows) {
    // The path goes in without a query string; the socket tests below cover targets that have one.
    RouteMatch got = match_route(row.method, row.path);
    EXPECT_EQ(got, row.want) << row.method << " " << row.path << " gave " << route_name(got.route) << " id '"
                             << got.id << "'";
  }
  // Only pairing and status are expected to be open. An unknown path needs authorization too, so a
  // client without a token gets 401 and cannot tell from the reply which paths exist.
  EXPECT_FALSE(needs_authorization(LanRoute::pair));
  EXPECT_FALSE(needs_authorization(LanRoute::status));
  EXPECT_TRUE(needs_authorization(LanRoute::not_found));
  EXPECT_TRUE(needs_authorization(LanRoute::status_post_not_allowed));
}

/// The router behind a real server on 127.0.0.1.
class RouterFixture : public ::testing::Test {
 protected:
  // The order matters: the store and the callbacks must exist before the API is built on them, and
  // the API before the server whose callbacks use it. The port is known only after a successful
  // start.
  void SetUp() override {
    pairing_ = std::make_unique<PairingStore>(home_.path() / ".quorvane", std::make_shared<RealServiceClock>());
    // Reads `status_` on each call, so a test can assign a new status between two requests and see
    // it in the next reply.
    services_.current_status = [this] { return status_; };
    services_.default_agent_id = [] { return std::string("opencode"); };
    // An id other than `opencode` comes back as its own name.
    services_.agent_name = [](const std::string& id) { return id == "opencode" ? std::string("OpenCode") : id; };
    services_.registered_agents = [] {
      return std::vector<LanAgentEntry>{{"opencode", "OpenCode", "running"}, {"codex", "Codex", "idle"}};
    };
    services_.device_name = [] { return std::string("Ada's Laptop"); };
    services_.device_identity = [] { return DeviceIdentity{"qv_mac_0a1b2c3d", Date::now()}; };
    api_ = std::make_unique<HTTPAPI>(*pairing_, services_, center_);
    // This is the one handler the fixture registers. Other routes that need a handler answer 404
    // even though their path matches, which the /api/folders row below relies on.
    api_->register_handler(LanRoute::agents, [](const RouteMatch&, const HTTPRequest&) {
      return HTTPResponse::json(200, "OK", Json{{"success", true}, {"route", "agents"}});
    });
    // Port 0 lets the system choose a free port, so tests running side by side do not collide;
    // requests go to the port that `start` reports.
    HTTPServer::Options options = test::loopback_server_options({0});
    // `screen` gets the head and the declared body length, which is enough to refuse a request for
    // its credentials or size before any body has arrived.
    options.head_check = [this](const HTTPRequest& head, std::int64_t length) { return api_->screen(head, length); };
    server_ = std::make_unique<HTTPServer>(8787, std::nullopt,
                                           [this](const HTTPRequest& r) { return api_->handle(r); }, options);
    auto started = server_->start();
    ASSERT_TRUE(started.is_ok()) << started.error();
    port_ = started->port;
    // Pairs once so that every test starts with a valid token. PairingRoute later expects this
    // same token when it pairs a second time.
    token_ = *pairing_->exchange(pairing_->issue_pairing_code());
  }

  // A reply without a usable status line keeps status 0, and a body that is not JSON becomes null,
  // so a broken exchange shows up as a failed comparison.
  struct Reply {
    int status = 0;
    std::string reason;
    Json body;
  };

  /// Sends one request; `signed_` adds the bearer token, a timestamp and a nonce.
  Reply send(const std::string& method, const std::string& target, bool signed_, const std::string& body = "") {
    // The target is written as given, query string included, so the server has to separate the
    // query from the path.
    std::string head = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (signed_) head += test::RequestSigner{token_}.header_lines();
    // The length is sent even when it is 0, which tells the server where the request ends.
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    test::ReadResult got = test::exchange_raw(port_, {{head + body}});
    auto [reply_head, reply_body] = test::split_reply(got.bytes);
    Reply r;
    // The code sits at offsets 9 to 11 and the reason starts at 13. For `HTTP/1.1 404 Not Found`
    // the line ends at 22, so 22 - 13 = 9 characters give `Not Found`. The size check keeps both
    // offsets within the string, and a head without a line break yields everything up to its end.
    if (reply_head.size() > 12) {
      r.status = std::stoi(reply_head.substr(9, 3));
      r.reason = reply_head.substr(13, reply_head.find("\r\n") - 13);
    }
    r.body = json::parse(reply_body).value_or(Json());
    return r;
  }

  // Members are destroyed in reverse order: the server goes before the API its callbacks use, the
  // API before the pairing store it was given, and the temporary folder after all of them. Keep
  // that order when adding members.
  test::TempHome home_;
  NotificationCenter center_;
  std::unique_ptr<PairingStore> pairing_;
  LanApiServices services_;
  // Starts as a failure, which the status route reports as a null session.
  AgentResponse status_ = AgentResponse::failure("No active OpenCode session.");
  std::unique_ptr<HTTPAPI> api_;
  std::unique_ptr<HTTPServer> server_;
  std::uint16_t port_ = 0;
  std::string token_;
};

// Builds the body that refusals share. Comparing it as JSON makes the test independent of spacing
// in the reply.
Json err(const char* message) { return Json{{"success", false}, {"error", message}}; }

// Shows that authorization is settled before the route's own answer. The same wrong request gets
// 401 unsigned and its 404 or 405 when signed; for example, POST /api/status is 401 without a
// token and 405 with one.
TEST_F(RouterFixture, RouteOrderAndAuthorisation) {
  struct Row {
    const char* method;
    const char* target;
    bool signed_;
    int status;
    const char* reason;
    Json body;  // null: not compared
  };
  // Lower-case `post` does not match the open pairing route, so it needs a token like any unknown
  // path. The `?verbose=1` row must still count as the open status route, which works only if the
  // query is cut off before matching.
  const std::vector<Row> rows = {
      {"post", "/api/pair", false, 401, "Unauthorized", err("missing bearer token")},
      {"post", "/api/pair", true, 404, "Not Found", err("not found")},
      {"GET", "/api/status/", false, 401, "Unauthorized", err("missing bearer token")},
      {"GET", "/api/status/", true, 404, "Not Found", err("not found")},
      {"GET", "/api/status?verbose=1", false, 200, "OK", nullptr},
      {"POST", "/api/status", false, 401, "Unauthorized", err("missing bearer token")},
      {"POST", "/api/status", true, 405, "Method Not Allowed", err("use GET /api/status")},
      {"GET", "/api/message", true, 405, "Method Not Allowed", err("use POST /api/message or GET /api/message/:id")},
      {"GET", "/api/unknown", false, 401, "Unauthorized", err("missing bearer token")},
      {"DELETE", "/api/unknown", true, 404, "Not Found", err("not found")},
      {"GET", "/api/agents", false, 401, "Unauthorized", err("missing bearer token")},
      {"GET", "/api/agents?x=1", true, 200, "OK", Json{{"success", true}, {"route", "agents"}}},
      {"GET", "/api/folders", true, 404, "Not Found", err("not found")},  // no handler registered
  };
  for (const Row& row : rows) {
    Reply r = send(row.method, row.target, row.signed_);
    std::string label = std::string(row.method) + " " + row.target + (row.signed_ ? " signed" : "");
    EXPECT_EQ(r.status, row.status) << label;
    EXPECT_EQ(r.reason, row.reason) << label;
    if (!row.body.is_null()) {
      EXPECT_EQ(r.body, row.body) << label;
    }
  }
}

/// `json` followed by spaces up to `size` bytes.
std::string padded(const std::string& json, std::size_t size) { return json + std::string(size - json.size(), ' '); }

// Sends one code through a series of bad requests, then uses it, then tries it again. The rows
// depend on their order: no refusal may use up the code, or the later success row would fail.
TEST_F(RouterFixture, PairingRoute) {
  // Atomic because the count is raised while the server handles a request and read here on the
  // test's thread. It is declared before the observer, so it outlives the callback that refers to
  // it.
  std::atomic<int> paired{0};
  ObserverHandle observer(center_, center_.add_observer(PairingStore::kDevicePairedNotification,
                                                        [&](const Notification&) { ++paired; }));
  const std::string code = pairing_->issue_pairing_code();
  const Json bad = err("expected JSON body {\"code\": \"123456\"}");
  struct Row {
    std::string body;
    int status;
    Json want;  // null: the success reply
  };
  // The limit is 4 KiB: 4097 bytes are refused for size although the code inside is right, while
  // 4096 bytes get as far as the code check. An empty code is a malformed request, but one of
  // blanks counts as a wrong code. White space around the right code is ignored, and the last row
  // shows that a code works only once.
  const std::vector<Row> rows = {
      {"", 400, bad},
      {"[\"" + code + "\"]", 400, bad},
      {"{\"code\": " + code + "}", 400, bad},
      {"{\"code\": \"\"}", 400, bad},
      {"{\"code\": \"   \"}", 401, err("invalid or expired pairing code")},
      {padded("{\"code\": \"" + code + "\"}", 4097), 413, err("request body too large")},
      {padded("{\"code\": \"999999x\"}", 4096), 401, err("invalid or expired pairing code")},
      {"{\"code\": \" " + code + "\\n\"}", 200, nullptr},
      {"{\"code\": \"" + code + "\"}", 401, err("invalid or expired pairing code")},
  };
  for (const Row& row : rows) {
    Reply r = send("POST", "/api/pair", false, row.body);
    EXPECT_EQ(r.status, row.status) << row.body;
    if (!row.want.is_null()) {
      EXPECT_EQ(r.body, row.want) << row.body;
    } else {
      // `token_` dates from set-up, so pairing again hands out the existing token and devices
      // paired earlier keep working. The extra parentheses are needed because the preprocessor
      // would otherwise split the braces at their commas.
      EXPECT_EQ(r.body, (Json{{"success", true}, {"token", token_}, {"deviceId", "qv_mac_0a1b2c3d"},
                              {"deviceName", "Ada's Laptop"}}));
      EXPECT_EQ(paired.load(), 1) << "posted before the reply was built";
    }
  }
  // Still 1 after the last row: a used code posts no second notification.
  EXPECT_EQ(paired.load(), 1);
}

// Each row declares a body but never sends it. A server that waited for the body could not answer,
// so getting the expected reply proves that the head alone decided.
TEST_F(RouterFixture, RequestsAreRefusedFromTheHeadBeforeTheirBody) {
  // Made once and used only by the signed request at the end, so its nonce is fresh there; the
  // rows in the loop write their own headers.
  const std::string signer = test::RequestSigner{token_}.header_lines();
  struct Row {
    const char* name;
    std::string head_lines;
    const char* status_line;
    Json body;
  };
  // A nonce of 129 characters is one over the limit and is reported as if it were missing. The
  // other headers in that row are valid, so the nonce alone causes the refusal. The pairing row
  // needs no credentials and fails on its declared 4097 bytes.
  const std::vector<Row> rows = {
      {"no credentials", "POST /api/message HTTP/1.1\r\nContent-Length: 8388608\r\n\r\n",
       "HTTP/1.1 401 Unauthorized", err("missing bearer token")},
      {"wrong token", "POST /api/message HTTP/1.1\r\nAuthorization: Bearer nope\r\nContent-Length: 1000\r\n\r\n",
       "HTTP/1.1 401 Unauthorized", err("invalid token")},
      {"nonce longer than 128 bytes",
       "POST /api/message HTTP/1.1\r\nAuthorization: Bearer " + token_ + "\r\nX-Quorvane-Timestamp: " +
           std::to_string(Date::now().unix_seconds()) + "\r\nX-Quorvane-Nonce: " + std::string(129, 'n') +
           "\r\nContent-Length: 1000\r\n\r\n",
       "HTTP/1.1 401 Unauthorized", err("missing timestamp/nonce")},
      {"unknown route without credentials", "PUT /api/nowhere HTTP/1.1\r\nContent-Length: 50\r\n\r\n",
       "HTTP/1.1 401 Unauthorized", err("missing bearer token")},
      {"pairing body above 4 KiB", "POST /api/pair HTTP/1.1\r\nContent-Length: 4097\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large", err("request body too large")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The body is never sent and the connection stays open for writing.
    int fd = test::connect_loopback(port_);
    ASSERT_GE(fd, 0);
    test::send_bytes(fd, row.head_lines);
    test::ReadResult got = test::read_until_closed(fd);
    ::close(fd);
    auto [head, body] = test::split_reply(got.bytes);
    // Compares the status line only, since the other header lines are not what this test is about.
    EXPECT_EQ(head.substr(0, head.find("\r\n")), row.status_line);
    EXPECT_EQ(json::parse(body).value_or(Json()), row.body) << body;
  }

  // A signed request whose head passes is read in full and decided once:
  // screening its head did not use up its nonce.
  int fd = test::connect_loopback(port_);
  ASSERT_GE(fd, 0);
  // An unknown route needs no handler, yet `not found` is reached only after authorization. If
  // screening had used up the nonce, the second check in `handle` would see it repeated and the
  // reply would be an authorization error.
  test::send_bytes(fd, "DELETE /api/nowhere HTTP/1.1\r\n" + signer + "Content-Length: 4\r\n\r\nbody");
  test::ReadResult got = test::read_until_closed(fd);
  ::close(fd);
  EXPECT_EQ(json::parse(test::split_reply(got.bytes).second).value_or(Json()), err("not found")) << got.bytes;
}

/// Peak and current resident memory of this process, in bytes, from /proc/self/status.
std::size_t status_kib(const std::string& field) {
  // Despite the function's name the result is in bytes. Linux writes lines such as `VmRSS:   1234
  // kB`; `std::stoul` skips the blanks and stops at the unit, and 1234 * 1024 gives 1263616.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // `rfind` with position 0 tests only the start of the line, and the added colon makes the
    // whole field name match.
    if (line.rfind(field + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1)) * 1024;
  }
  // Reached when the file cannot be read or has no such field.
  return 0;
}

// Buffering every body would take 64 * 8 MiB = 512 MiB, far above the 100 MiB allowed below, so
// the bound tells reading from refusing.
TEST_F(RouterFixture, SixtyFourClientsWithoutCredentialsCostTheServiceLittleMemory) {
  // Forget the peak so far (where the system allows it), then measure from here.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  // One body is shared by all clients and allocated before the first measurement, so the test's
  // own 8 MiB is not charged to the server.
  const std::string body(8u << 20, '[');
  // Takes the larger of current and peak use. If the peak could not be reset, the old peak becomes
  // the baseline, and only growth beyond it counts.
  const std::size_t before = std::max(status_kib("VmRSS"), status_kib("VmHWM"));

  constexpr int kClients = 64;
  // Sized before the threads start and never resized. Each client writes only its own element, so
  // no lock is needed here.
  std::vector<std::string> replies(kClients);
  std::vector<std::thread> clients;
  std::mutex mu;
  std::condition_variable cv;
  int ready = 0;  // guarded by mu
  for (int i = 0; i < kClients; ++i) {
    // `i` is captured by value because the loop goes on changing it while the thread runs.
    clients.emplace_back([&, i] {
      // Half ask to pair, half send a message; none holds credentials.
      const std::string target = i % 2 == 0 ? "/api/pair" : "/api/message";
      const std::string head = "POST " + target + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      int fd = -1;
      bool sent = false;
      {
        // One at a time up to the head (an address may hold only a few
        // connections whose head is incomplete), then every body at once.
        std::unique_lock<std::mutex> lock(mu);
        fd = test::connect_loopback(port_);
        if (fd >= 0) sent = test::send_bytes(fd, head);
        // Counted even when the connection failed; otherwise the remaining clients would wait
        // forever for a total of 64.
        ++ready;
        cv.notify_all();
        // Waiting releases the mutex, which lets the next client connect. The last one finds the
        // count complete and passes straight through, and its notification wakes the others.
        cv.wait(lock, [&] { return ready == kClients; });
      }
      if (fd < 0) return;
      // The result is ignored because the server may have refused the request and closed the
      // connection before the whole body is written.
      if (sent) test::send_bytes(fd, body);
      replies[i] = test::read_until_closed(fd).bytes;
      ::close(fd);
    });
  }
  // Joining first makes all replies complete before they are read and puts the whole exchange
  // inside the measured peak.
  for (std::thread& t : clients) t.join();
  // The check below subtracts the smaller of `peak` and `before`, so the unsigned difference
  // becomes 0 and does not wrap when the peak lies below the baseline.
  const std::size_t peak = status_kib("VmHWM");

  for (int i = 0; i < kClients; ++i) {
    // Pairing needs no token, so its 8 MiB body fails on size, while a message fails on the
    // missing token first.
    const char* want = i % 2 == 0 ? "HTTP/1.1 413 Payload Too Large" : "HTTP/1.1 401 Unauthorized";
    EXPECT_EQ(replies[i].substr(0, std::string(want).size()), want) << "client " << i;
  }
  // Unread bodies cost nothing: 64 connections hold a few hundred KiB each.
  EXPECT_LT(peak - std::min(peak, before), 100u << 20) << "peak " << (peak >> 20) << " MiB, before " << (before >> 20);
}

// Reads the open status route without a signature in three session states: none, running without
// details, and running with an id and a status.
TEST_F(RouterFixture, StatusReply) {
  Reply r = send("GET", "/api/status", false);
  EXPECT_EQ(r.body, (Json{{"status", "online"},
                          {"host", "Ada's Laptop"},
                          {"defaultAgent", "opencode"},
                          {"activeAgent", "opencode"},
                          {"session", nullptr},
                          {"agents", Json::array({Json{{"id", "opencode"}, {"name", "OpenCode"}, {"status", "running"}},
                                                  Json{{"id", "codex"}, {"name", "Codex"}, {"status", "idle"}}})}}));

  // Takes effect on the next request because the callback reads `status_` anew. The missing id
  // becomes an empty string and the missing status `unknown`, so clients find both keys in any
  // session that is not null.
  status_ = AgentResponse::success();  // running session without id or status
  r = send("GET", "/api/status", false);
  EXPECT_EQ(r.body["session"],
            (Json{{"id", ""}, {"agent", "opencode"}, {"agentName", "OpenCode"}, {"status", "unknown"}}));

  status_.status = "running";
  status_.session_id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  r = send("GET", "/api/status", false);
  EXPECT_EQ(r.body["session"]["id"], "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(r.body["session"]["status"], "running");
  // This reply carries no success flag, unlike the error bodies and the pairing reply.
  EXPECT_FALSE(r.body.contains("success"));
}

// An exception in a handler must become a reply and not end the server. The text `boom` stays out
// of the body, so clients see only a general message.
TEST_F(RouterFixture, AHandlerThatThrowsGetsA500) {
  // The return type is spelled out because a lambda that only throws would be deduced to return
  // void and would not fit a handler.
  api_->register_handler(LanRoute::folder_roots, [](const RouteMatch&, const HTTPRequest&) -> HTTPResponse {
    throw std::runtime_error("boom");
  });
  Reply r = send("GET", "/api/folders/roots", true);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, err("internal error"));
}

// A process that does not own its data folder (any more) answers every
// request that would change state with its refusal, before any handler
// runs; reading goes on. The refusal is asked for each request, so the
// answers change the moment the folder is found gone.
TEST(LanRouterOwnership, ChangesAreRefusedWhileTheFolderIsNotOwned) {
  // No server is needed here: requests go directly to `handle`, and the folder outlives the store
  // that uses it.
  test::TempHome home;
  PairingStore pairing(home.path() / ".quorvane", std::make_shared<RealServiceClock>());
  const std::string token = *pairing.exchange(pairing.issue_pairing_code());
  std::string refusal;  // empty: this process owns the folder
  LanApiServices services;
  // Captures the string by reference, so assigning `refusal` later changes the answers without
  // building a new API.
  services.folder_refusal = [&refusal] { return refusal; };
  HTTPAPI api(pairing, services);
  std::vector<std::string> reached;
  struct Row {
    const char* method;
    const char* path;
    LanRoute route;
    bool changes;
  };
  // The last column is not derived from the method: POST /api/discovery/refresh is expected to go
  // on working while the folder is not owned, unlike the other POST rows.
  const std::vector<Row> rows = {
      {"GET", "/api/agents", LanRoute::agents, false},
      {"POST", "/api/agents/default", LanRoute::set_default_agent, true},
      {"POST", "/api/message", LanRoute::message, true},
      {"GET", "/api/approvals/mode", LanRoute::approval_mode, false},
      {"POST", "/api/approvals/mode", LanRoute::set_approval_mode, true},
      {"GET", "/api/approvals", LanRoute::approvals_list, false},
      {"POST", "/api/approvals/apv_1", LanRoute::approval_decide, true},
      {"GET", "/api/conversations", LanRoute::conversations_list, false},
      {"POST", "/api/conversations", LanRoute::conversation_create, true},
      {"POST", "/api/conversations/conv_1/activate", LanRoute::conversation_activate, true},
      {"GET", "/api/conversations/conv_1", LanRoute::conversation_detail, false},
      {"PATCH", "/api/conversations/conv_1", LanRoute::conversation_patch, true},
      {"DELETE", "/api/conversations/conv_1", LanRoute::conversation_delete, true},
      {"POST", "/api/session/stop", LanRoute::session_stop, true},
      {"POST", "/api/session/start", LanRoute::session_start, true},
      {"POST", "/api/discovery/refresh", LanRoute::discovery_refresh, false},
      {"GET", "/api/agents/pi/models", LanRoute::agent_models, false},
      {"POST", "/api/agents/pi/switch", LanRoute::agent_switch, true},
      {"POST", "/api/agents/models/default", LanRoute::set_default_model, true},
      {"GET", "/api/folders/roots", LanRoute::folder_roots, false},
      {"GET", "/api/folders", LanRoute::folder_browse, false},
      {"POST", "/api/agents/workdir", LanRoute::set_agent_workdir, true},
      {"GET", "/api/message/cmd_1", LanRoute::command_result, false},
  };
  for (const Row& row : rows) {
    // Each handler records its own route name, so the test can tell that the right one ran and not
    // merely that some handler replied. The name is copied into the handler, while `reached` is
    // shared.
    api.register_handler(row.route, [&reached, name = std::string(route_name(row.route))](const RouteMatch&,
                                                                                           const HTTPRequest&) {
      reached.push_back(name);
      return HTTPResponse::json(200, "OK", Json{{"success", true}});
    });
  }
  // The first pass, with an empty refusal, proves that each row works while the folder is owned.
  // The second repeats the rows on the same API with a refusal in force.
  for (const std::string& now : {std::string(), std::string("The data folder /h/.quorvane was removed.")}) {
    refusal = now;
    for (const Row& row : rows) {
      const std::string label = std::string(row.method) + " " + row.path + (now.empty() ? " owned" : " refused");
      reached.clear();
      // Signed anew for each row, because `handle` checks the credentials itself and a nonce can
      // be used only once.
      HTTPRequest request = test::RequestSigner{token}.sign(HTTPRequest{row.method, row.path, std::nullopt, "{}", {}});
      HTTPResponse reply = api.handle(request);
      const bool refused = row.changes && !now.empty();
      if (refused) {
        EXPECT_EQ(reply.status, 409) << label;
        EXPECT_EQ(json::parse(reply.body).value_or(Json()), err(now.c_str())) << label;
        // A 409 alone would not show that the handler was skipped; the empty list does.
        EXPECT_TRUE(reached.empty()) << label;
      } else {
        EXPECT_EQ(reply.status, 200) << label;
        // Exactly one entry: the matching handler ran, and ran once.
        EXPECT_EQ(reached, std::vector<std::string>{std::string(route_name(row.route))}) << label;
      }
    }
  }
}

}  // namespace
}  // namespace quorvane
