/*
 * Runs the LAN side of the service on a ProcessCore in a temporary home and talks to it with raw
 * HTTP over loopback. The record passed to start comes back through the save callback with the
 * address and port filled in, and the requests go to that port. A pairing code issued directly on
 * the core is redeemed over HTTP, and the token returned authorises the later requests.
 * Advertising is then withdrawn before the listener is closed.
 */
#include "service/system_lan_side.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "raw_http_client.hpp"
#include "lan/device_identity.hpp"
#include "service/process_core.hpp"
#include "support/loopback_http_options.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

// A body that is not JSON becomes an empty value, so the field checks fail instead of reading a
// missing result.
Json body_of(const test::ReadResult& r) { return json::parse(test::split_reply(r.bytes).second).value_or(Json()); }

TEST(SystemLanSide, ServesTheWholeApiOnTheSharedStores) {
  test::TempHome home;
  const auto data = home.path() / ".quorvane";
  ProcessCore core(ProcessCore::Options{data, [](const AgentDefinition& d) {
                                          return DetectedAgent{d.id, d.name, d.command, false, std::nullopt, std::nullopt};
                                        }});

  auto publisher = std::make_shared<RecordingMdnsPublisher>();
  std::vector<std::string> lines;
  SystemLanOptions o;
  o.core = &core;
  o.lan_provider = std::make_shared<FixedLANAddressProvider>(LANInfo{"127.0.0.1", "lo", "lo"});
  o.publisher = publisher;
  o.print = [&](const std::string& line) { lines.push_back(line); };
  o.server_options = test::loopback_server_options({0});
  std::shared_ptr<ServiceLanSide> side = make_system_lan_side(std::move(o));

  SessionInfo record;
  record.id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  std::optional<SessionInfo> saved;
  // The callback must have run by the time start returns, since saved is read next without
  // waiting.
  side->start(record, [&](const SessionInfo& r) { saved = r; });
  ASSERT_TRUE(saved && saved->http_port) << (lines.empty() ? "" : lines[0]);
  EXPECT_EQ(saved->http_ip, "127.0.0.1");
  auto port = static_cast<std::uint16_t>(*saved->http_port);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("Bonjour: advertising _quorvane._tcp on port ", 0), 0u);
  ASSERT_TRUE(publisher->published());
  EXPECT_EQ(publisher->published()->txt.at(1), (std::pair<std::string, std::string>{"agent", "opencode"}));

  Json status = body_of(test::exchange_raw(port, {{"GET /api/status HTTP/1.1\r\n\r\n"}}));
  EXPECT_EQ(status["status"], "online");
  EXPECT_EQ(status["defaultAgent"], "opencode");
  EXPECT_TRUE(status["session"].is_null());

  std::string code = core.pairing().issue_pairing_code();
  std::string body = "{\"code\":\"" + code + "\"}";
  Json paired = body_of(test::exchange_raw(
      port, {{"POST /api/pair HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body}}));
  ASSERT_EQ(paired["success"], true);
  // Loading from the same data folder must give the id the HTTP reply carried.
  EXPECT_EQ(paired["deviceId"], DeviceIdentity::load_or_create(data).device_id);
  // Ends with one CRLF; each request adds another for the blank line that closes the header.
  const std::string auth = "Authorization: Bearer " + paired["token"].get<std::string>() + "\r\n";

  Json conversations = body_of(test::exchange_raw(port, {{"GET /api/conversations HTTP/1.1\r\n" + auth + "\r\n"}}));
  EXPECT_EQ(conversations["success"], true) << conversations.dump();
  Json state = body_of(test::exchange_raw(port, {{"GET /api/protocol/state HTTP/1.1\r\n" + auth + "\r\n"}}));
  EXPECT_EQ(state["device"]["platform"], "Linux") << state.dump();
  EXPECT_EQ(state["agents"].size(), 4u);

  side->stop_advertising();
  EXPECT_FALSE(publisher->published());
  side->stop_listener();
  EXPECT_LT(test::connect_loopback(port), 0);
}

}  // namespace
}  // namespace quorvane
