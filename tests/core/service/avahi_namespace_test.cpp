// The Avahi publisher against a real avahi-daemon that lives in a network
// namespace this test creates (with only loopback and a veth pair of its
// own), reached over a private D-Bus whose socket is in the test's folder.
// Nothing is announced on the machine's interfaces. Skipped when the machine
// cannot make namespaces or lacks the daemons.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "avahi_namespace.hpp"
#include "mdns/avahi_publisher.hpp"
#include "mdns/bonjour_advertiser.hpp"

namespace quorvane {
namespace {

using test::AvahiNamespace;
using test::browse_until;

TEST(AvahiInNamespace, AdvertisementIsSeenByAvahiBrowse) {
  if (!test::namespaces_available()) {
    GTEST_SKIP() << "needs root, unshare, dbus-daemon, avahi-daemon and avahi-browse";
  }
  AvahiNamespace ns;
  if (!ns.wait_ready()) GTEST_SKIP() << "could not start the daemons in a namespace:\n" << ns.log();

  test::SystemBusOf bus(ns);
  auto publisher = std::make_shared<AvahiPublisher>();
  std::mutex lines_mu;
  std::vector<std::string> lines;  // printed on the publisher's thread
  BonjourAdvertiser advertiser(publisher, [] { return std::string("opencode"); }, [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(lines_mu);
    lines.push_back(line);
  });
  advertiser.start(8787, "qv_mac_0a1b2c3d", "Quorvane Test");

  const std::string resolved = "=;";
  std::string out = browse_until(ns, [](const std::string& o) {
    return o.find("=;") != std::string::npos && o.find("Quorvane\\032Test;") != std::string::npos;
  });
  std::string line;
  for (std::size_t start = 0; start < out.size();) {
    std::size_t end = out.find('\n', start);
    std::string l = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (l.rfind(resolved, 0) == 0 && l.find("Quorvane\\032Test;_quorvane._tcp;local;") != std::string::npos) line = l;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  ASSERT_FALSE(line.empty()) << out << "\n" << ns.log();
  // Once registered, the advertisement is announced in the output, once.
  EXPECT_TRUE(test::eventually([&] {
    std::lock_guard<std::mutex> lock(lines_mu);
    return !lines.empty();
  }));
  {
    std::lock_guard<std::mutex> lock(lines_mu);
    EXPECT_EQ(lines, std::vector<std::string>{"Bonjour: advertising _quorvane._tcp on port 8787 deviceId=qv_mac_0a1b2c3d"});
  }
  EXPECT_NE(line.find(";10.213.0.1;8787;"), std::string::npos) << line;
  EXPECT_TRUE(test::eventually([&] { return publisher->registered(); }));
  for (const char* entry : {"\"version=0.1\"", "\"agent=opencode\"", "\"platform=Linux\"", "\"protocolVersion=1\"",
                            "\"deviceId=qv_mac_0a1b2c3d\"", "\"deviceName=Quorvane Test\""}) {
    EXPECT_NE(line.find(entry), std::string::npos) << entry << " in " << line;
  }

  // A second start replaces the advertisement; stop withdraws it.
  advertiser.start(8788, std::nullopt, std::nullopt);
  out = browse_until(ns, [](const std::string& o) {
    return o.find("Quorvane\\032Agent;") != std::string::npos && o.find("Quorvane\\032Test;") == std::string::npos;
  });
  EXPECT_NE(out.find("Quorvane\\032Agent;"), std::string::npos) << out;
  EXPECT_EQ(out.find("Quorvane\\032Test;"), std::string::npos) << out;

  advertiser.stop();
  EXPECT_FALSE(publisher->registered());
  out = browse_until(ns, [](const std::string& o) { return o.find("_quorvane._tcp") == std::string::npos; });
  EXPECT_EQ(out.find("_quorvane._tcp"), std::string::npos) << out;
}

// The daemon stopped and started again under a running publication: the
// publisher says it is no longer registered while the daemon is away, and
// publishes again by itself once the daemon is back (twice in a row).
TEST(AvahiInNamespace, AdvertisementComesBackAfterTheDaemonRestarts) {
  if (!test::namespaces_available(/*with_nsenter=*/true)) {
    GTEST_SKIP() << "needs root, unshare, nsenter, dbus-daemon, avahi-daemon and avahi-browse";
  }
  AvahiNamespace ns("", "10.213.1");
  if (!ns.wait_ready()) GTEST_SKIP() << "could not start the daemons in a namespace:\n" << ns.log();

  test::SystemBusOf bus(ns);
  auto publisher = std::make_shared<AvahiPublisher>();
  BonjourAdvertiser advertiser(publisher, [] { return std::string("opencode"); }, [](const std::string&) {});
  advertiser.start(8787, "qv_mac_0a1b2c3d", "Quorvane Restart");
  auto seen = [](const std::string& o) { return o.find("=;") != std::string::npos && o.find("Quorvane\\032Restart;") != std::string::npos; };
  std::string out = browse_until(ns, seen);
  ASSERT_TRUE(seen(out)) << out << "\n" << ns.log();
  ASSERT_TRUE(test::eventually([&] { return publisher->registered(); }));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(ns.stop_daemon()) << ns.log();
    EXPECT_TRUE(test::eventually([&] { return !publisher->registered(); })) << "registered while the daemon is away";
    EXPECT_TRUE(advertiser.is_running());
    ASSERT_TRUE(ns.start_daemon()) << ns.log();
    out = browse_until(ns, seen);
    ASSERT_TRUE(seen(out)) << out << "\n" << ns.log();
    EXPECT_NE(out.find(";10.213.1.1;8787;"), std::string::npos) << out;
    EXPECT_NE(out.find("\"deviceId=qv_mac_0a1b2c3d\""), std::string::npos) << out;
    EXPECT_TRUE(test::eventually([&] { return publisher->registered(); }));
  }

  // Withdrawn for good on stop, also after a restart.
  advertiser.stop();
  out = browse_until(ns, [](const std::string& o) { return o.find("_quorvane._tcp") == std::string::npos; });
  EXPECT_EQ(out.find("_quorvane._tcp"), std::string::npos) << out;
}

/// Starts a publication of `instance` in a namespace on `subnet` whose
/// daemon (and, `without_bus`, whose system bus too) is stopped first:
/// nothing is registered or announced; once the bus and the daemon start, the
/// advertisement appears by itself and is announced then, once.
void expect_advertised_once_started(const std::string& subnet, const std::string& instance, bool without_bus) {
  if (!test::namespaces_available(/*with_nsenter=*/true)) {
    GTEST_SKIP() << "needs root, unshare, nsenter, dbus-daemon, avahi-daemon and avahi-browse";
  }
  AvahiNamespace ns("", subnet);
  if (!ns.wait_ready()) GTEST_SKIP() << "could not start the daemons in a namespace:\n" << ns.log();
  ASSERT_TRUE(ns.stop_daemon()) << ns.log();
  if (without_bus) {
    ASSERT_TRUE(ns.stop_bus()) << ns.log();
  }

  test::SystemBusOf bus(ns);
  auto publisher = std::make_shared<AvahiPublisher>();
  std::mutex lines_mu;
  std::vector<std::string> lines;  // printed on the publisher's thread
  BonjourAdvertiser advertiser(publisher, [] { return std::string("opencode"); }, [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(lines_mu);
    lines.push_back(line);
  });
  advertiser.start(8787, "qv_mac_0a1b2c3d", instance);
  EXPECT_TRUE(advertiser.is_running());
  EXPECT_FALSE(publisher->registered()) << "registered with no daemon";
  {
    std::lock_guard<std::mutex> lock(lines_mu);
    EXPECT_TRUE(lines.empty()) << "announced with no daemon: " << lines.front();
  }

  if (without_bus) {
    ASSERT_TRUE(ns.start_bus()) << ns.log();
  }
  ASSERT_TRUE(ns.start_daemon()) << ns.log();
  // avahi-browse escapes the spaces of the instance name.
  std::string escaped;
  for (char c : instance) escaped += c == ' ' ? std::string("\\032") : std::string(1, c);
  auto seen = [&escaped](const std::string& o) {
    return o.find("=;") != std::string::npos && o.find(escaped + ";") != std::string::npos;
  };
  const std::string out = browse_until(ns, seen);
  ASSERT_TRUE(seen(out)) << out << "\n" << ns.log();
  EXPECT_NE(out.find(";" + subnet + ".1;8787;"), std::string::npos) << out;
  EXPECT_TRUE(test::eventually([&] { return publisher->registered(); }));
  EXPECT_TRUE(test::eventually([&] {
    std::lock_guard<std::mutex> lock(lines_mu);
    return !lines.empty();
  }));
  std::lock_guard<std::mutex> lock(lines_mu);
  EXPECT_EQ(lines, std::vector<std::string>{"Bonjour: advertising _quorvane._tcp on port 8787 deviceId=qv_mac_0a1b2c3d"});
}

// No daemon as the publisher starts (a login where the desktop comes up
// before the mDNS daemon).
TEST(AvahiInNamespace, AdvertisementAppearsWhenTheDaemonStartsAfterThePublisher) {
  expect_advertised_once_started("10.213.2", "Quorvane Late", /*without_bus=*/false);
}

// Neither the D-Bus system bus nor the daemon as the publisher starts (a
// login where the desktop comes up before the system's services).
TEST(AvahiInNamespace, AdvertisementAppearsWhenTheBusAndTheDaemonStartAfterThePublisher) {
  expect_advertised_once_started("10.213.4", "Quorvane No Bus", /*without_bus=*/true);
}

// The D-Bus system bus goes away with the daemon under a running
// publication, and both come back: the publisher says it is no longer
// registered meanwhile and publishes again by itself. Once the daemon and
// then the bus stop; once the bus alone (the daemon ends with it).
TEST(AvahiInNamespace, AdvertisementComesBackAfterTheBusAndTheDaemonRestart) {
  if (!test::namespaces_available(/*with_nsenter=*/true)) {
    GTEST_SKIP() << "needs root, unshare, nsenter, dbus-daemon, avahi-daemon and avahi-browse";
  }
  AvahiNamespace ns("", "10.213.5");
  if (!ns.wait_ready()) GTEST_SKIP() << "could not start the daemons in a namespace:\n" << ns.log();

  test::SystemBusOf bus(ns);
  auto publisher = std::make_shared<AvahiPublisher>();
  BonjourAdvertiser advertiser(publisher, [] { return std::string("opencode"); }, [](const std::string&) {});
  advertiser.start(8787, "qv_mac_0a1b2c3d", "Quorvane Bus Restart");
  auto seen = [](const std::string& o) {
    return o.find("=;") != std::string::npos && o.find("Quorvane\\032Bus\\032Restart;") != std::string::npos;
  };
  std::string out = browse_until(ns, seen);
  ASSERT_TRUE(seen(out)) << out << "\n" << ns.log();
  ASSERT_TRUE(test::eventually([&] { return publisher->registered(); }));

  for (const bool daemon_first : {true, false}) {
    SCOPED_TRACE(daemon_first ? "the daemon, then the bus" : "the bus alone");
    if (daemon_first) {
      ASSERT_TRUE(ns.stop_daemon()) << ns.log();
    }
    ASSERT_TRUE(ns.stop_bus()) << ns.log();
    ASSERT_TRUE(ns.wait_daemon_gone()) << ns.log();
    EXPECT_TRUE(test::eventually([&] { return !publisher->registered(); })) << "registered with no bus";
    EXPECT_TRUE(advertiser.is_running());
    ASSERT_TRUE(ns.start_bus()) << ns.log();
    ASSERT_TRUE(ns.start_daemon()) << ns.log();
    out = browse_until(ns, seen);
    ASSERT_TRUE(seen(out)) << out << "\n" << ns.log();
    EXPECT_NE(out.find(";10.213.5.1;8787;"), std::string::npos) << out;
    EXPECT_NE(out.find("\"deviceId=qv_mac_0a1b2c3d\""), std::string::npos) << out;
    EXPECT_TRUE(test::eventually([&] { return publisher->registered(); }));
  }

  advertiser.stop();
  EXPECT_FALSE(publisher->registered());
  out = browse_until(ns, [](const std::string& o) { return o.find("_quorvane._tcp") == std::string::npos; });
  EXPECT_EQ(out.find("_quorvane._tcp"), std::string::npos) << out;
}

/// The threads of this process.
std::size_t thread_count() {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    ++n;
  }
  return n;
}

/// A socket where the bus should be that takes each connection and closes
/// it at once (a bus that is not ready), counting them.
class ClosingListener {
 public:
  explicit ClosingListener(const std::filesystem::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 16) == 0;
    if (!listening_) return;
    path_ = path;
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
          if (errno == EINTR) continue;
          return;  // shut down
        }
        ::close(c);
        ++accepted_;
      }
    });
  }
  ~ClosingListener() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);  // wakes the accept
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove(path_, ec);
  }
  bool listening() const { return listening_; }
  int accepted() const { return accepted_.load(); }

 private:
  int fd_ = -1;
  bool listening_ = false;
  std::filesystem::path path_;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// A publisher whose bus turns it away keeps trying, and says so once in its
// log however often it tried. Stopped or destroyed while it waits, it leaves
// nothing behind: no thread, and nothing of it is published when the bus and
// the daemon come.
TEST(AvahiInNamespace, APublisherWaitingForTheBusTriesAgainAndLeavesNoThreadBehind) {
  if (!test::namespaces_available(/*with_nsenter=*/true)) {
    GTEST_SKIP() << "needs root, unshare, nsenter, dbus-daemon, avahi-daemon and avahi-browse";
  }
  AvahiNamespace ns("", "10.213.6");
  if (!ns.wait_ready()) GTEST_SKIP() << "could not start the daemons in a namespace:\n" << ns.log();
  ASSERT_TRUE(ns.stop_daemon()) << ns.log();
  ASSERT_TRUE(ns.stop_bus()) << ns.log();
  test::SystemBusOf bus(ns);

  // A sanitizer's runtime starts a thread of its own, for good, with the
  // first thread the program makes: made (and ended) here first, so that it
  // counts among the threads before rather than as one left behind.
  std::thread([] {}).join();
  const std::size_t before = thread_count();
  testing::internal::CaptureStderr();
  {
    ClosingListener refusing(ns.bus_path());
    ASSERT_TRUE(refusing.listening());
    auto publisher = std::make_shared<AvahiPublisher>();
    BonjourAdvertiser advertiser(publisher, [] { return std::string("opencode"); }, [](const std::string&) {});
    advertiser.start(8787, std::nullopt, "Quorvane Stopped");
    EXPECT_TRUE(test::eventually([&] { return refusing.accepted() >= 3; })) << refusing.accepted() << " tries";
    EXPECT_FALSE(publisher->registered());
    advertiser.stop();
    EXPECT_LE(thread_count(), before + 1) << "a thread is left after stop";  // + the listener's

    // Started again and destroyed while it waits.
    const int tries = refusing.accepted();
    advertiser.start(8787, std::nullopt, "Quorvane Stopped");
    EXPECT_TRUE(test::eventually([&] { return refusing.accepted() > tries; }));
  }
  EXPECT_LE(thread_count(), before) << "a thread is left after the publisher";
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("no mDNS daemon reachable"), std::string::npos) << err;

  // Nothing of it comes back with the bus and the daemon.
  ASSERT_TRUE(ns.start_bus()) << ns.log();
  ASSERT_TRUE(ns.start_daemon()) << ns.log();
  auto publisher = std::make_shared<AvahiPublisher>();
  BonjourAdvertiser advertiser(publisher, [] { return std::string("opencode"); }, [](const std::string&) {});
  advertiser.start(8788, std::nullopt, "Quorvane Later");
  const std::string out = browse_until(ns, [](const std::string& o) {
    return o.find("=;") != std::string::npos && o.find("Quorvane\\032Later;") != std::string::npos;
  });
  EXPECT_NE(out.find("Quorvane\\032Later;"), std::string::npos) << out;
  EXPECT_EQ(out.find("Quorvane\\032Stopped;"), std::string::npos) << out;
}

/// The processes whose command line names `text`.
std::vector<std::string> processes_naming(const std::string& text) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::string cmdline = test::read_text(entry.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(text) != std::string::npos) out.push_back(entry.path().filename().string() + ": " + cmdline);
  }
  return out;
}

// The namespace's daemons end with it, also a daemon started again from
// outside its script (the restart above) and after its own was stopped.
TEST(AvahiInNamespace, NothingOfTheNamespaceOutlivesIt) {
  if (!test::namespaces_available(/*with_nsenter=*/true)) {
    GTEST_SKIP() << "needs root, unshare, nsenter, dbus-daemon, avahi-daemon and avahi-browse";
  }
  std::string dir;
  {
    AvahiNamespace ns("", "10.213.3");
    if (!ns.wait_ready()) GTEST_SKIP() << "could not start the daemons in a namespace:\n" << ns.log();
    dir = ns.dir().string();
    ASSERT_TRUE(ns.stop_daemon()) << ns.log();
    ASSERT_TRUE(ns.start_daemon()) << ns.log();
    ASSERT_FALSE(processes_naming(dir).empty()) << "the daemons run while the namespace does";
  }
  const std::vector<std::string> left = processes_naming(dir);
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
}  // namespace quorvane
