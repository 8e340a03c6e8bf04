// End to end on an address that exists only inside a network namespace this
// test makes for one thread (a veth pair with 10.213.7.1 and a default
// route): real LAN address detection, binding the server to the LAN
// interface on 8787, the session record's httpIP and httpPort, pairing with
// the six-digit code and a signed request. Skipped when namespaces are not
// available.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "base/json.hpp"
#include "raw_http_client.hpp"
#include "request_signer.hpp"
#include "lan/lan_router.hpp"
#include "service/lan_startup.hpp"
#include "session/session_manager.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

struct Outcome {
  std::string skip;
  std::optional<LANInfo> lan;
  std::vector<std::string> lines;
  std::optional<SessionInfo> record;
  std::string pair_reply;
  std::string signed_reply;
  std::string unsigned_reply;
};

Json body_of(const std::string& reply) { return json::parse(test::split_reply(reply).second).value_or(Json()); }

TEST(LanInNamespace, DetectBindRecordAndPair) {
  if (::geteuid() != 0 || ::access("/usr/sbin/ip", X_OK) != 0) GTEST_SKIP() << "needs root and ip";
  test::TempHome home;
  const auto data = home.path() / ".quorvane";
  Outcome out;

  // Everything network-related happens on this thread and the threads it
  // starts, which all live in the new namespace.
  std::thread t([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      out.skip = "cannot make a network namespace";
      return;
    }
    int rc = std::system(
        "ip link set lo up && ip link add qv0 type veth peer name qv1 && "
        "ip addr add 10.213.7.1/24 dev qv0 && ip link set qv1 up && ip link set qv0 up && "
        "ip route add default via 10.213.7.2 dev qv0");
    if (rc != 0) {
      out.skip = "cannot set up the namespace's link";
      return;
    }
    SessionManager sessions(SessionManager::Options{data, {}});
    PairingStore pairing(data, std::make_shared<RealServiceClock>());
    LanApiServices services;
    services.current_status = [&] { return sessions.current_status(); };
    services.default_agent_id = [] { return std::string("opencode"); };
    services.agent_name = [](const std::string&) { return std::string("OpenCode"); };
    services.registered_agents = [] { return std::vector<LanAgentEntry>{}; };
    services.device_name = [] { return std::string("namespace box"); };
    services.device_identity = [&] { return DeviceIdentity::load_or_create(data); };
    HTTPAPI api(pairing, services);

    RealLANAddressProvider provider;
    auto publisher = std::make_shared<RecordingMdnsPublisher>();
    BonjourAdvertiser advertiser(publisher, [] { return std::string("opencode"); }, [](const std::string&) {});
    LanStartup::Dependencies deps;
    deps.lan_provider = &provider;
    deps.handler = [&](const HTTPRequest& r) { return api.handle(r); };
    deps.device_identity = services.device_identity;
    deps.device_name = services.device_name;
    deps.advertiser = &advertiser;
    deps.print = [&](const std::string& line) { out.lines.push_back(line); };
    LanStartup lan(std::move(deps));

    SessionInfo record;
    record.id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    record.status = SessionStatus::running;
    lan.start(record, [&](const SessionInfo& info) { sessions.save(info); });
    out.lan = lan.lan();
    out.record = sessions.load();
    if (!out.record || !out.record->http_port) return;
    auto port = static_cast<std::uint16_t>(*out.record->http_port);

    std::string code = pairing.issue_pairing_code();
    std::string body = "{\"code\":\"" + code + "\"}";
    out.pair_reply = test::exchange_raw(port,
                                        {{"POST /api/pair HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                                          "\r\n\r\n" + body}},
                                        "10.213.7.1")
                         .bytes;
    std::string token = body_of(out.pair_reply).value("token", "");
    test::RequestSigner signer{token};
    out.signed_reply =
        test::exchange_raw(port, {{"POST /api/nowhere HTTP/1.1\r\n" + signer.header_lines() + "\r\n"}}, "10.213.7.1")
            .bytes;
    out.unsigned_reply = test::exchange_raw(port, {{"POST /api/nowhere HTTP/1.1\r\n\r\n"}}, "10.213.7.1").bytes;
    lan.stop_advertising();
    lan.stop_listener();
  });
  t.join();
  if (!out.skip.empty()) GTEST_SKIP() << out.skip;

  ASSERT_TRUE(out.lan);
  EXPECT_EQ(*out.lan, (LANInfo{"10.213.7.1", "qv0", "qv0"}));
  ASSERT_TRUE(out.record);
  EXPECT_EQ(out.record->http_port, 8787);
  EXPECT_EQ(out.record->http_ip, "10.213.7.1");
  EXPECT_EQ(out.lines, (std::vector<std::string>{"HTTP API: http://10.213.7.1:8787 (dev use only, bound: LAN interface qv0)"}));
  Json paired = body_of(out.pair_reply);
  EXPECT_EQ(paired.value("success", false), true) << out.pair_reply;
  EXPECT_EQ(paired.value("token", "").size(), 64u);
  EXPECT_EQ(paired.value("deviceId", "").rfind("qv_mac_", 0), 0u);
  EXPECT_EQ(body_of(out.signed_reply), (Json{{"success", false}, {"error", "not found"}})) << out.signed_reply;
  EXPECT_EQ(body_of(out.unsigned_reply), (Json{{"success", false}, {"error", "missing bearer token"}}));
}

}  // namespace
}  // namespace quorvane
