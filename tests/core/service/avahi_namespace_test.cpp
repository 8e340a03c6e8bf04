// The Avahi publisher against a real avahi-daemon that lives in a network
// namespace this test creates (with only loopback and a veth pair of its
// own), reached over a private D-Bus whose socket is in the test's folder.
// Nothing is announced on the machine's interfaces. Skipped when the machine
// cannot make namespaces or lacks the daemons.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "service/avahi_publisher.hpp"
#include "service/bonjour_advertiser.hpp"
#include "support/temp_home.hpp"

extern char** environ;

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool executable(const char* path) { return ::access(path, X_OK) == 0; }

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

/// A namespace with dbus-daemon and avahi-daemon, torn down on destruction.
class AvahiNamespace {
 public:
  AvahiNamespace() {
    char pattern[] = "/tmp/quorvane-avahi-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    write_file(dir_ / "bus.conf",
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>unix:path=" +
                   (dir_ / "bus").string() +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                   "<allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                   "</policy></busconfig>\n");
    write_file(dir_ / "avahi.conf",
               "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=qv0\nenable-dbus=yes\n"
               "[wide-area]\nenable-wide-area=no\n"
               "[publish]\npublish-hinfo=no\npublish-workstation=no\npublish-domain=no\n"
               "[reflector]\nenable-reflector=no\n[rlimits]\n");
    // Runs inside the new network and mount namespaces: a private /run for
    // the daemons' pid files, a veth pair as the only multicast link.
    write_file(dir_ / "ns.sh",
               "set -e\n"
               "D=\"$1\"\n"
               "mount -t tmpfs tmpfs /run\n"
               "mkdir -p /run/avahi-daemon /run/dbus\n"
               "ip link set lo up\n"
               "ip link add qv0 type veth peer name qv1\n"
               "ip addr add 10.213.0.1/24 dev qv0\n"
               "ip link set qv1 up\n"
               "ip link set qv0 up\n"
               "export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$D/bus\n"
               "dbus-daemon --config-file=$D/bus.conf --nofork --nopidfile &\n"
               "BUS=$!\n"
               "i=0; while [ ! -S $D/bus ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
               "avahi-daemon --no-drop-root --no-chroot --no-rlimits -f $D/avahi.conf &\n"
               "AVAHI=$!\n"
               "trap 'kill $AVAHI $BUS 2>/dev/null; wait' EXIT\n"
               "touch $D/started\n"
               "cat > /dev/null\n");
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    std::string log = (dir_ / "ns.log").string();
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::string script = (dir_ / "ns.sh").string(), d = dir_.string();
    const char* argv[] = {"unshare", "-n", "-m", "--propagation", "private", "sh", script.c_str(), d.c_str(), nullptr};
    if (::posix_spawnp(&pid_, "unshare", &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    stdin_ = in[1];
  }

  ~AvahiNamespace() {
    if (stdin_ >= 0) ::close(stdin_);  // the script stops the daemons and leaves
    if (pid_ > 0) {
      auto deadline = Clock::now() + std::chrono::seconds(30);
      int status = 0;
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  /// True once the daemons are up and the bus socket answers, within 30 s.
  bool wait_ready() const {
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      if (fs::exists(dir_ / "started") && fs::exists(dir_ / "bus") && browse().find("Failed") == std::string::npos) {
        return true;
      }
      if (pid_ <= 0 || ::waitpid(pid_, nullptr, WNOHANG) != 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string bus_address() const { return "unix:path=" + (dir_ / "bus").string(); }
  std::string log() const { return test::read_text(dir_ / "ns.log"); }

  /// `avahi-browse` of our service type against the namespace's daemon.
  std::string browse() const {
    std::string cmd = "DBUS_SYSTEM_BUS_ADDRESS='" + bus_address() +
                      "' timeout 10 avahi-browse --resolve --parsable --terminate _quorvane._tcp 2>&1";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      ::pclose(p);
    }
    return out;
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
};

/// Polls `browse` until `pred` holds or 30 s pass; returns the last output.
template <typename Pred>
std::string browse_until(const AvahiNamespace& ns, Pred pred) {
  auto deadline = Clock::now() + std::chrono::seconds(30);
  std::string out;
  while (Clock::now() < deadline) {
    out = ns.browse();
    if (pred(out)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return out;
}

TEST(AvahiInNamespace, AdvertisementIsSeenByAvahiBrowse) {
  if (::geteuid() != 0 || !executable("/usr/sbin/avahi-daemon") || !executable("/usr/bin/dbus-daemon") ||
      !executable("/usr/bin/avahi-browse") || !executable("/usr/bin/unshare")) {
    GTEST_SKIP() << "needs root, unshare, dbus-daemon, avahi-daemon and avahi-browse";
  }
  AvahiNamespace ns;
  if (!ns.wait_ready()) GTEST_SKIP() << "could not start the daemons in a namespace:\n" << ns.log();

  const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  std::string saved = old != nullptr ? old : "";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ns.bus_address().c_str(), 1);
  {
    auto publisher = std::make_shared<AvahiPublisher>();
    BonjourAdvertiser advertiser(publisher, [] { return std::string("opencode"); }, [](const std::string&) {});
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
    EXPECT_NE(line.find(";10.213.0.1;8787;"), std::string::npos) << line;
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
    out = browse_until(ns, [](const std::string& o) { return o.find("_quorvane._tcp") == std::string::npos; });
    EXPECT_EQ(out.find("_quorvane._tcp"), std::string::npos) << out;
  }
  if (old != nullptr) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

}  // namespace
}  // namespace quorvane
