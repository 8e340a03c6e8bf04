// End to end with the real `quorvane agent` inside a network namespace this
// test makes (a veth pair with 10.213.9.1 and a default route, its own
// dbus-daemon and avahi-daemon): LAN address detection, binding to the LAN
// interface, "httpIP"/"httpPort" in session.json, the HTTP API with the
// stored token, the pairing route, and the advertisement as avahi-browse
// sees it. The test reaches the namespace's network from a thread that
// joins it. Skipped when the machine cannot make namespaces or lacks the
// daemons.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>

#include <optional>
#include <string>

#include "avahi_namespace.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "raw_http_client.hpp"
#include "request_signer.hpp"
#include "lan/device_identity.hpp"
#include "service/unix_socket.hpp"
#include "session/session_info.hpp"
#include "support/test_paths.hpp"
#include "support/wait.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using test::AvahiNamespace;

std::optional<SessionInfo> read_session(const std::filesystem::path& file) {
  auto text = files::read_if_exists(file);
  if (!text) return std::nullopt;
  auto info = SessionInfo::parse(*text);
  if (!info) return std::nullopt;
  return *info;
}

// Shell lines that run `quorvane agent` inside the namespace with its own
// HOME there (the data folder is $D/home/.quorvane), the fake OpenCode first
// on PATH, and its output in $D/agent.out. With `on_go`, the agent starts
// once the file $D/go appears (so that a test can first stop the daemons).
std::string agent_in_namespace(bool on_go = false) {
  const std::string path = quorvane::test::fake_bin_dir() + ":/usr/sbin:/usr/bin:/sbin:/bin";
  const std::string agent = "'" + quorvane::test::cli_program() + "' agent > $D/agent.out 2>&1";
  return "mkdir -p $D/home\n"
         "export HOME=$D/home XDG_CONFIG_HOME=$D/home/.config PATH='" + path + "'\n"
         "cd $D/home\n" +
         (on_go ? "(while [ ! -e $D/go ]; do sleep 0.05; done; exec " + agent + ") &\n" : agent + " &\n") +
         "EXTRA=$!\n";
}

Json body_of(const test::ReadResult& r) { return json::parse(test::split_reply(r.bytes).second).value_or(Json()); }

/// The service's record once it names the LAN API's port (or the last one
/// read when it never does).
std::optional<SessionInfo> wait_for_lan_port(const std::filesystem::path& data) {
  return test::poll_until(
      [&] { return read_session(data / "session.json"); },
      [](const std::optional<SessionInfo>& r) { return r && r->http_port; }, test::kWaitLimit, 50ms);
}

/// A stop request on the service's socket ends it: its record says so.
void stop_and_expect_exited(const std::filesystem::path& data) {
  auto reply = unix_socket::request((data / "agent.sock").string(), R"({"cmd":"stop"})", test::kWaitLimit);
  ASSERT_TRUE(reply);
  std::optional<SessionInfo> record = test::poll_until(
      [&] { return read_session(data / "session.json"); },
      [](const std::optional<SessionInfo>& r) { return r && r->status == SessionStatus::exited; }, test::kWaitLimit, 50ms);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, SessionStatus::exited);
}

TEST(AgentBinaryInNamespace, ServesAndAdvertisesOnTheNamespaceAddress) {
  if (!test::namespaces_available()) {
    GTEST_SKIP() << "needs root, unshare, dbus-daemon, avahi-daemon and avahi-browse";
  }
  AvahiNamespace ns(agent_in_namespace(), "10.213.9");
  if (!ns.wait_ready()) GTEST_SKIP() << "could not start the daemons in a namespace:\n" << ns.log();
  const auto data = ns.dir() / "home" / ".quorvane";

  // The service records where its LAN API listens.
  std::optional<SessionInfo> record = wait_for_lan_port(data);
  ASSERT_TRUE(record && record->http_port) << test::read_text(ns.dir() / "agent.out") << ns.log();
  EXPECT_EQ(record->http_ip, "10.213.9.1");
  EXPECT_EQ(record->http_port, 8787);
  EXPECT_EQ(record->status, SessionStatus::running);
  const auto port = static_cast<std::uint16_t>(*record->http_port);

  // Requests from inside the namespace.
  test::ReadResult status, state, pair;
  bool joined = false;
  std::thread inside([&] {
    int fd = ::open(("/proc/" + std::to_string(ns.pid()) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    joined = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    if (!joined) return;
    status = test::exchange_raw(port, {{"GET /api/status HTTP/1.1\r\n\r\n"}}, "10.213.9.1");
    auto stored = json::parse(test::read_text(data / "pairing.json"));
    std::string token = stored ? stored->value("token", "") : "";
    state = test::exchange_raw(port, {{"GET /api/protocol/state HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n"}},
                               "10.213.9.1");
    std::string body = R"({"code":"000000x"})";
    pair = test::exchange_raw(
        port, {{"POST /api/pair HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body}},
        "10.213.9.1");
  });
  inside.join();
  ASSERT_TRUE(joined);
  Json s = body_of(status);
  EXPECT_EQ(s["status"], "online") << status.bytes;
  EXPECT_EQ(s["session"]["status"], "running");
  EXPECT_EQ(s["session"]["id"], record->id);
  Json st = body_of(state);
  EXPECT_EQ(st["device"]["platform"], "Linux") << state.bytes;
  EXPECT_EQ(st["device"]["metadata"]["httpPort"], "8787");
  EXPECT_EQ(body_of(pair), (Json{{"success", false}, {"error", "invalid or expired pairing code"}}));

  // The advertisement, as a browser on the namespace's link sees it.
  const std::string device_id = DeviceIdentity::load_or_create(data).device_id;
  std::string out = test::browse_until(ns, [&](const std::string& o) {
    return o.find("=;") != std::string::npos && o.find("deviceId=" + device_id) != std::string::npos;
  });
  EXPECT_NE(out.find(";10.213.9.1;8787;"), std::string::npos) << out;
  EXPECT_NE(out.find("\"platform=Linux\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"agent=opencode\""), std::string::npos) << out;

  std::string printed = test::read_text(ns.dir() / "agent.out");
  EXPECT_NE(printed.find("HTTP API: http://10.213.9.1:8787 (dev use only, bound: LAN interface qv0)"),
            std::string::npos)
      << printed;
  // Announced in the output once registered.
  const std::string advertising = "Bonjour: advertising _quorvane._tcp on port 8787 deviceId=" + device_id;
  EXPECT_TRUE(test::eventually(
      [&] { return test::read_text(ns.dir() / "agent.out").find(advertising) != std::string::npos; }))
      << test::read_text(ns.dir() / "agent.out");

  // A stop request ends the service.
  stop_and_expect_exited(data);
}

// The namespace's avahi-daemon stopped and started again under the running
// service: the service says it lost the daemon and advertises again once the
// daemon is back, without a restart of its own.
TEST(AgentBinaryInNamespace, AdvertisesAgainWhenTheDaemonComesBack) {
  if (!test::namespaces_available(/*with_nsenter=*/true)) {
    GTEST_SKIP() << "needs root, unshare, nsenter, dbus-daemon, avahi-daemon and avahi-browse";
  }
  AvahiNamespace ns(agent_in_namespace(), "10.213.10");
  if (!ns.wait_ready()) GTEST_SKIP() << "could not start the daemons in a namespace:\n" << ns.log();
  const auto data = ns.dir() / "home" / ".quorvane";
  auto printed = [&] { return test::read_text(ns.dir() / "agent.out"); };

  std::optional<SessionInfo> record = wait_for_lan_port(data);
  ASSERT_TRUE(record && record->http_port) << printed() << ns.log();
  const std::string advertised = ";10.213.10.1;" + std::to_string(*record->http_port) + ";";
  auto seen = [&](const std::string& o) { return o.find("=;") != std::string::npos && o.find(advertised) != std::string::npos; };
  std::string out = test::browse_until(ns, seen);
  ASSERT_TRUE(seen(out)) << out << printed();

  ASSERT_TRUE(ns.stop_daemon()) << ns.log();
  EXPECT_TRUE(test::eventually([&] { return printed().find("mDNS daemon lost") != std::string::npos; }, test::kWaitLimit, 50ms))
      << printed();
  ASSERT_TRUE(ns.start_daemon()) << ns.log();
  out = test::browse_until(ns, seen);
  EXPECT_TRUE(seen(out)) << out << "\n" << printed();
  EXPECT_NE(out.find("\"platform=Linux\""), std::string::npos) << out;

  stop_and_expect_exited(data);
}

// The service starts with neither the D-Bus system bus nor the daemon (a
// login where the desktop comes up before the system's services): it serves,
// says that it does not advertise, and advertises by itself once the bus and
// the daemon start. The bus then goes away, the daemon with it, and both come
// back: the service advertises again, without a restart of its own.
TEST(AgentBinaryInNamespace, AdvertisesOnceTheBusAndTheDaemonStartAfterIt) {
  if (!test::namespaces_available(/*with_nsenter=*/true)) {
    GTEST_SKIP() << "needs root, unshare, nsenter, dbus-daemon, avahi-daemon and avahi-browse";
  }
  AvahiNamespace ns(agent_in_namespace(/*on_go=*/true), "10.213.11");
  if (!ns.wait_ready()) GTEST_SKIP() << "could not start the daemons in a namespace:\n" << ns.log();
  ASSERT_TRUE(ns.stop_daemon()) << ns.log();
  ASSERT_TRUE(ns.stop_bus()) << ns.log();
  test::write_file(ns.dir() / "go", "");
  const auto data = ns.dir() / "home" / ".quorvane";
  auto printed = [&] { return test::read_text(ns.dir() / "agent.out"); };

  std::optional<SessionInfo> record = wait_for_lan_port(data);
  ASSERT_TRUE(record && record->http_port) << printed() << ns.log();
  EXPECT_TRUE(test::eventually([&] { return printed().find("no mDNS daemon reachable") != std::string::npos; },
                               test::kWaitLimit, 50ms))
      << printed();
  const std::string device_id = DeviceIdentity::load_or_create(data).device_id;
  const std::string advertised = ";10.213.11.1;" + std::to_string(*record->http_port) + ";";
  auto seen = [&](const std::string& o) {
    return o.find("=;") != std::string::npos && o.find(advertised) != std::string::npos &&
           o.find("deviceId=" + device_id) != std::string::npos;
  };

  ASSERT_TRUE(ns.start_bus()) << ns.log();
  ASSERT_TRUE(ns.start_daemon()) << ns.log();
  std::string out = test::browse_until(ns, seen);
  ASSERT_TRUE(seen(out)) << out << "\n" << printed();
  const std::string advertising =
      "Bonjour: advertising _quorvane._tcp on port " + std::to_string(*record->http_port) + " deviceId=" + device_id;
  EXPECT_TRUE(test::eventually([&] { return printed().find(advertising) != std::string::npos; })) << printed();

  // The bus goes, and the daemon ends with it; both come back.
  ASSERT_TRUE(ns.stop_bus()) << ns.log();
  ASSERT_TRUE(ns.wait_daemon_gone()) << ns.log();
  EXPECT_TRUE(test::eventually([&] { return printed().find("mDNS daemon lost") != std::string::npos; }, test::kWaitLimit, 50ms))
      << printed();
  ASSERT_TRUE(ns.start_bus()) << ns.log();
  ASSERT_TRUE(ns.start_daemon()) << ns.log();
  out = test::browse_until(ns, seen);
  EXPECT_TRUE(seen(out)) << out << "\n" << printed();

  stop_and_expect_exited(data);
}

}  // namespace
}  // namespace quorvane
