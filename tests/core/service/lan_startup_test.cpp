/*
 * Checks what starting the service's LAN side leaves behind: a listening server, a printed line, a
 * saved session record and a Bonjour announcement. Each test builds a harness with a chosen LAN
 * address and port list, calls `start` with a record and a save callback, and compares what was
 * collected. The cases run from a server bound to the LAN interface, through one on all
 * interfaces, to none at all.
 */
#include "service/lan_startup.hpp"

#include <gtest/gtest.h>

#include "raw_http_client.hpp"
#include "support/loopback_http_options.hpp"

namespace quorvane {
namespace {

// Keep a harness where it was built: its callbacks capture `this`, and `startup` holds pointers to
// its members. `startup` is declared last so that it is destroyed before the things it uses.
struct LanSideHarness {
  explicit LanSideHarness(std::optional<LANInfo> lan, std::vector<std::uint16_t> ports = {0})
      : provider(std::move(lan)) {
    LanStartup::Dependencies d;
    d.lan_provider = &provider;
    d.handler = [](const HTTPRequest& r) { return HTTPResponse::json(200, "OK", Json{{"path", r.path}}); };
    d.device_identity = [this] {
      // Counted so that a test can show the identity is not loaded when no server comes up.
      ++identity_loads;
      return DeviceIdentity{"qv_mac_0a1b2c3d", Date::now()};
    };
    d.device_name = [] { return std::string("Ada's Laptop"); };
    d.advertiser = &advertiser;
    d.print = [this](const std::string& line) { lines.push_back(line); };
    d.server_options = test::loopback_server_options(std::move(ports));
    startup = std::make_unique<LanStartup>(std::move(d));
  }

  FixedLANAddressProvider provider;
  std::shared_ptr<RecordingMdnsPublisher> publisher = std::make_shared<RecordingMdnsPublisher>();
  std::vector<std::string> bonjour_lines;
  // Copies `publisher` while being initialized, so that member has to be declared first.
  BonjourAdvertiser advertiser{publisher, [] { return std::string("opencode"); },
                               [this](const std::string& l) { bonjour_lines.push_back(l); }};
  // Filled by the save callback each test passes to `start`, not by the harness.
  std::vector<SessionInfo> saved;
  std::vector<std::string> lines;
  int identity_loads = 0;
  std::unique_ptr<LanStartup> startup;
};

SessionInfo running_record() {
  SessionInfo r;
  r.id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  r.status = SessionStatus::running;
  // A leftover address, so the tests can tell whether `start` replaces or clears it.
  r.http_ip = "stale";
  return r;
}

TEST(LanStartup, BoundToTheLanInterface) {
  // Loopback stands in for the LAN interface, because binding to it succeeds without a real
  // network.
  LanSideHarness h(LANInfo{"127.0.0.1", "lo", "lo"});
  SessionInfo record = running_record();
  h.startup->start(record, [&](const SessionInfo& info) { h.saved.push_back(info); });
  ASSERT_TRUE(h.startup->serving());
  ASSERT_EQ(h.saved.size(), 1u);
  // The system chose the port, so the record is the source for the checks that follow.
  std::int64_t port = *h.saved[0].http_port;
  EXPECT_EQ(h.saved[0].http_ip, "127.0.0.1");
  // `start` updates the caller's record as well as handing it to the callback.
  EXPECT_EQ(record, h.saved[0]);
  EXPECT_EQ(h.lines, (std::vector<std::string>{"HTTP API: http://127.0.0.1:" + std::to_string(port) +
                                               " (dev use only, bound: LAN interface lo)"}));
  auto published = h.publisher->published();
  ASSERT_TRUE(published);
  EXPECT_EQ(published->port, port);
  EXPECT_EQ(published->name, "Ada's Laptop");
  EXPECT_EQ(h.bonjour_lines.size(), 1u);

  // The server answers on the recorded address.
  test::ReadResult got = test::exchange_raw(static_cast<std::uint16_t>(port), {{"GET /x HTTP/1.1\r\n\r\n"}});
  EXPECT_EQ(test::split_reply(got.bytes).second, R"({"path":"/x"})");

  // The two stops are separate steps; the announcement goes first, so the service is not
  // advertised after its port has closed.
  h.startup->stop_advertising();
  EXPECT_FALSE(h.advertiser.is_running());
  EXPECT_FALSE(h.publisher->published());
  h.startup->stop_listener();
  EXPECT_FALSE(h.startup->serving());
  EXPECT_LT(test::connect_loopback(static_cast<std::uint16_t>(port)), 0);
}

TEST(LanStartup, AllInterfacesWhileALanAddressIsKnown) {
  // 192.0.2.1 is a documentation address no interface here has: the LAN
  // attempt fails and the server listens on all interfaces.
  LanSideHarness h(LANInfo{"192.0.2.1", "enp9s0", "enp9s0"});
  SessionInfo record = running_record();
  h.startup->start(record, [&](const SessionInfo& info) { h.saved.push_back(info); });
  ASSERT_EQ(h.saved.size(), 1u);
  EXPECT_TRUE(h.saved[0].http_port);
  // The stale address is cleared and not replaced, although the printed line still names the LAN
  // address.
  EXPECT_FALSE(h.saved[0].http_ip);
  EXPECT_EQ(h.lines.at(0), "HTTP API: http://192.0.2.1:" + std::to_string(*h.saved[0].http_port) +
                               " (dev use only, bound: all interfaces)");
}

TEST(LanStartup, NoLanAddress) {
  LanSideHarness h(std::nullopt);
  SessionInfo record = running_record();
  h.startup->start(record, [&](const SessionInfo& info) { h.saved.push_back(info); });
  ASSERT_EQ(h.saved.size(), 1u);
  EXPECT_FALSE(h.saved[0].http_ip);
  // Only the start of the line is compared, because the port differs from run to run.
  EXPECT_EQ(h.lines.at(0).rfind("HTTP API: http://0.0.0.0:", 0), 0u) << h.lines.at(0);
  EXPECT_FALSE(h.startup->lan());
}

TEST(LanStartup, EveryPortTakenLeavesTheServiceWithoutLanSide) {
  // Holds a real port for the whole test, so the only port offered to the harness below is taken.
  HTTPServer holder(0, std::nullopt, [](const HTTPRequest&) { return HTTPResponse{}; }, test::loopback_server_options({0}));
  auto held = holder.start();
  ASSERT_TRUE(held.is_ok());
  const std::string port = std::to_string(held->port);

  LanSideHarness h(LANInfo{"192.0.2.1", "enp9s0", "enp9s0"}, {held->port});
  SessionInfo record = running_record();
  h.startup->start(record, [&](const SessionInfo& info) { h.saved.push_back(info); });
  EXPECT_FALSE(h.startup->serving());
  // The inner failure is quoted inside the outer one, hence the escaped quotes. It reports the
  // port in use, not the earlier failure to bind the LAN address.
  EXPECT_EQ(h.lines, (std::vector<std::string>{
                         "WARNING: HTTP API unavailable: failure(\"HTTP server failed on all attempts: "
                         "failure(\\\"HTTP listener failed on port " +
                         port + ": Address already in use\\\")\")"}));
  // Without a server nothing is saved, loaded or announced, so no record points to a port that
  // does not answer.
  EXPECT_TRUE(h.saved.empty());
  EXPECT_EQ(h.identity_loads, 0);
  EXPECT_EQ(h.publisher->publish_count(), 0);
  EXPECT_FALSE(h.advertiser.is_running());
  // Both stops must also be callable when nothing was started.
  h.startup->stop_advertising();
  h.startup->stop_listener();
}

}  // namespace
}  // namespace quorvane
