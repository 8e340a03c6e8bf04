// End to end on an address that exists only inside a network namespace this
// test makes for one thread (a veth pair with 10.213.7.1 and a default
// route): real LAN address detection, binding the server to the LAN
// interface on 8787, the session record's httpIP and httpPort, pairing with
// the six-digit code and a signed request. Skipped when namespaces are not
// available.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/json.hpp"
#include "raw_http_client.hpp"
#include "request_signer.hpp"
#include "lan/lan_router.hpp"
#include "service/lan_startup.hpp"
#include "session/session_manager.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

// Carries results out of the namespace thread, since a skip or fatal assertion inside the lambda
// would leave only the lambda. Fields not reached before an early return stay empty, and the
// checks after the join report that.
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
    // This must come before any socket or command: unshare moves only the calling thread, and the
    // shell started by std::system inherits its namespace. The links need no cleanup, as the
    // kernel drops them with the namespace.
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
    // The objects from here on are captured by reference in the callbacks given to the API and to
    // LanStartup, so they are declared before those and destroyed after them.
    PTYManager sessions_ptys;
    SessionManager sessions(sessions_ptys, SessionManager::Options{data, {}});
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
    // The same callback serves the API and the startup, so both load the identity from one data
    // directory.
    deps.device_identity = services.device_identity;
    deps.device_name = services.device_name;
    deps.advertiser = &advertiser;
    deps.print = [&](const std::string& line) { out.lines.push_back(line); };
    LanStartup lan(std::move(deps));

    // The record starts without an address or port. What start passes to the save callback is then
    // loaded back through the session manager, so the check covers the stored form too.
    SessionInfo record;
    record.id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    record.status = SessionStatus::running;
    lan.start(record, [&](const SessionInfo& info) { sessions.save(info); });
    out.lan = lan.lan();
    out.record = sessions.load();
    // Without a port there is nothing to connect to; the assertions after the join then fail on
    // the missing record or port.
    if (!out.record || !out.record->http_port) return;
    auto port = static_cast<std::uint16_t>(*out.record->http_port);

    // The code comes from the same PairingStore the API uses, so the pairing request below can
    // redeem it.
    std::string code = pairing.issue_pairing_code();
    std::string body = "{\"code\":\"" + code + "\"}";
    // Connects to the LAN address explicitly, because a server bound to the LAN interface does not
    // answer on loopback.
    out.pair_reply = test::exchange_raw(port,
                                        {{"POST /api/pair HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                                          "\r\n\r\n" + body}},
                                        "10.213.7.1")
                         .bytes;
    std::string token = body_of(out.pair_reply).value("token", "");
    test::RequestSigner signer{token};
    // No route has this path, so "not found" is the proof that the signature was accepted: a
    // request turned away earlier gets an authentication error instead. The extra line break after
    // the signer's headers is the blank line that ends the header block.
    out.signed_reply =
        test::exchange_raw(port, {{"POST /api/nowhere HTTP/1.1\r\n" + signer.header_lines() + "\r\n"}}, "10.213.7.1")
            .bytes;
    // The same path without headers must fail on the missing token, which shows that
    // authentication is checked before the route is looked up.
    out.unsigned_reply = test::exchange_raw(port, {{"POST /api/nowhere HTTP/1.1\r\n\r\n"}}, "10.213.7.1").bytes;
    lan.stop_advertising();
    lan.stop_listener();
  });
  // Joining first makes it sound to read the outcome without a lock.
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
  // Only the prefix is checked, since the rest of the identifier is created during the run.
  EXPECT_EQ(paired.value("deviceId", "").rfind("qv_mac_", 0), 0u);
  EXPECT_EQ(body_of(out.signed_reply), (Json{{"success", false}, {"error", "not found"}})) << out.signed_reply;
  EXPECT_EQ(body_of(out.unsigned_reply), (Json{{"success", false}, {"error", "missing bearer token"}}));
}

/// What a plain GET of /x on `ip`:`port` gave: "200", "refused" or the raw bytes.
std::string probe(const std::string& ip, std::uint16_t port) {
  int fd = test::connect_ip(ip, port);
  // Every failed connection is reported this way, whatever its cause.
  if (fd < 0) return "refused";
  test::send_bytes(fd, "GET /x HTTP/1.1\r\n\r\n");
  // The request asks for nothing about keeping the connection, so this relies on the server
  // closing it after the reply.
  std::string bytes = test::read_until_closed(fd).bytes;
  ::close(fd);
  return bytes.rfind("HTTP/1.1 200 OK", 0) == 0 ? "200" : bytes;
}

/// The link-local IPv6 address of `interface`, with its scope, or "" (also
/// while the address is still in duplicate detection).
std::string link_local(const std::string& interface) {
  std::string out;
  // With -o each address takes one line, so reading a single line is enough; no output at all
  // means no address yet.
  std::string cmd = "ip -6 -o addr show dev " + interface + " scope link";
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char line[512];
    if (std::fgets(line, sizeof line, p) != nullptr) {
      std::string text = line;
      std::size_t at = text.find("inet6 ");
      // A tentative address cannot be bound yet, so it is treated as absent and the caller's wait
      // loop asks again.
      if (text.find("tentative") != std::string::npos) at = std::string::npos;
      if (at != std::string::npos) {
        // The address starts 6 characters after the match, the length of "inet6 ", and ends at the
        // prefix length: "inet6 fe80::1/64" on qv0 gives "fe80::1%qv0". The scope is needed
        // because the same link-local range exists on every interface.
        std::size_t begin = at + 6, slash = text.find('/', begin);
        out = text.substr(begin, slash - begin) + "%" + interface;
      }
    }
    ::pclose(p);
  }
  return out;
}

TEST(LanInNamespace, ServedOverIPv6AsWellAsIPv4) {
  if (::geteuid() != 0 || ::access("/usr/sbin/ip", X_OK) != 0) GTEST_SKIP() << "needs root and ip";
  test::TempHome home;
  struct Probe {
    std::string ip;
    std::string want;
  };
  // As in the first test, the thread only collects; each probe is kept with its result so that a
  // failure can name the address.
  struct SixOutcome {
    std::string skip;
    std::vector<std::string> all_interfaces_addresses;
    std::vector<std::pair<Probe, std::string>> all_interfaces;  // probe, got
    std::optional<SessionInfo> record;
    std::vector<std::string> lines;
    std::vector<std::pair<Probe, std::string>> lan_interface;
  } out;

  std::thread t([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      out.skip = "cannot make a network namespace";
      return;
    }
    // The sysctl must run before the link is created, because a new interface copies the default
    // settings at that moment. Together with nodad it avoids the wait for duplicate address
    // detection.
    int rc = std::system(
        "sysctl -q -w net.ipv6.conf.default.accept_dad=0 && "
        "ip link set lo up && ip link add qv0 type veth peer name qv1 && "
        "ip addr add 10.213.8.1/24 dev qv0 && ip -6 addr add fd00:213:8::1/64 dev qv0 nodad && "
        "ip link set qv1 up && ip link set qv0 up && ip route add default via 10.213.8.2 dev qv0");
    if (rc != 0) {
      out.skip = "cannot set up the namespace's link";
      return;
    }
    // The kernel gives the link its link-local address only once it has
    // seen the link come up, on a work queue of its own: the servers below
    // take the interface's addresses as they are when they start.
    // (None within the limit is told by the probe's expectation below.)
    std::string qv0_link_local;
    // The condition stores the address as it polls, so after a timeout the variable is simply
    // empty.
    test::eventually([&] { return !(qv0_link_local = link_local("qv0")).empty(); }, test::kWaitLimit, 10ms);
    auto echo = [](const HTTPRequest& r) { return HTTPResponse::json(200, "OK", Json{{"path", r.path}}); };

    // Every interface: one dual-stack socket answers on every address, both families.
    {
      HTTPServer::Options every;
      // Port 0 lets the kernel pick a free port, so the probes use the port reported by start. The
      // enclosing block ends this server's life before LanStartup opens its own.
      every.ports = {0};
      HTTPServer server(8787, std::nullopt, echo, every);
      auto started = server.start();
      if (!started) {
        // The error text takes the place of the address list, so the comparison with "::" after
        // the join prints it.
        out.all_interfaces_addresses = {started.error()};
        return;
      }
      out.all_interfaces_addresses = server.listening_addresses();
      for (const char* ip : {"127.0.0.1", "10.213.8.1", "::1", "fd00:213:8::1"}) {
        out.all_interfaces.push_back({{ip, "200"}, probe(ip, started->port)});
      }
    }

    // The LAN interface: its IPv4 address and its IPv6 addresses, nothing else.
    PTYManager sessions_ptys;
    SessionManager sessions(sessions_ptys, SessionManager::Options{home.path() / ".quorvane", {}});
    RealLANAddressProvider provider;
    auto publisher = std::make_shared<RecordingMdnsPublisher>();
    BonjourAdvertiser advertiser(publisher, [] { return std::string("opencode"); }, [](const std::string&) {});
    LanStartup::Dependencies deps;
    deps.lan_provider = &provider;
    deps.handler = echo;
    // A fixed identity is enough here, as no pairing takes place.
    deps.device_identity = [&] { return DeviceIdentity{"qv_mac_0a1b2c3d", Date::now()}; };
    deps.device_name = [] { return std::string("namespace box"); };
    deps.advertiser = &advertiser;
    deps.print = [&](const std::string& line) { out.lines.push_back(line); };
    LanStartup lan(std::move(deps));
    SessionInfo record;
    record.id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    record.status = SessionStatus::running;
    lan.start(record, [&](const SessionInfo& info) { sessions.save(info); });
    out.record = sessions.load();
    if (!out.record || !out.record->http_port) return;
    auto port = static_cast<std::uint16_t>(*out.record->http_port);
    // The order matters: the check after the join looks up the link-local address at index 2. The
    // two loopback probes show that the socket is not bound to every address.
    std::vector<Probe> probes = {{"10.213.8.1", "200"}, {"fd00:213:8::1", "200"}, {qv0_link_local, "200"},
                                 {"127.0.0.1", "refused"}, {"::1", "refused"}};
    for (const Probe& p : probes) out.lan_interface.push_back({p, probe(p.ip, port)});
    lan.stop_advertising();
    lan.stop_listener();
  });
  t.join();
  if (!out.skip.empty()) GTEST_SKIP() << out.skip;

  // This also catches a server that never started; the loop below would pass on an empty list.
  EXPECT_EQ(out.all_interfaces_addresses, std::vector<std::string>{"::"});
  for (const auto& [p, got] : out.all_interfaces) EXPECT_EQ(got, p.want) << "every interface, " << p.ip;

  ASSERT_TRUE(out.record);
  EXPECT_EQ(out.record->http_port, 8787);
  EXPECT_EQ(out.record->http_ip, "10.213.8.1") << "the recorded address stays IPv4";
  EXPECT_EQ(out.lines, (std::vector<std::string>{"HTTP API: http://10.213.8.1:8787 (dev use only, bound: LAN interface qv0)"}));
  // Fatal, because the next line indexes into the list.
  ASSERT_EQ(out.lan_interface.size(), 5u);
  EXPECT_NE(out.lan_interface[2].first.ip, "") << "qv0 has no link-local address";
  for (const auto& [p, got] : out.lan_interface) EXPECT_EQ(got, p.want) << "LAN interface, " << p.ip;
}

}  // namespace
}  // namespace quorvane
