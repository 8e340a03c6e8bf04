// Test helper: a network and mount namespace with its own dbus-daemon and
// avahi-daemon (a veth pair "qv0"/"qv1" is its only multicast link), reached
// from outside over a D-Bus socket of its own, so that nothing is announced
// on the machine's interfaces. Optional extra shell lines run inside the
// namespace once the daemons are up. Torn down on destruction.
//
// The bus socket's path is the same for every namespace of one test process:
// the D-Bus library reads the system bus's address once per process, so a
// later namespace (one at a time) must listen where the first one did.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace quorvane::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline bool executable(const char* path) { return ::access(path, X_OK) == 0; }

/// Whether this machine can make an `AvahiNamespace` (root and the daemons),
/// and also reach into it with `nsenter` when `with_nsenter`.
inline bool namespaces_available(bool with_nsenter = false) {
  return ::geteuid() == 0 && executable("/usr/sbin/avahi-daemon") && executable("/usr/bin/dbus-daemon") &&
         executable("/usr/bin/avahi-browse") && executable("/usr/bin/unshare") &&
         (!with_nsenter || executable("/usr/bin/nsenter"));
}

inline void write_file(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

/// A namespace with dbus-daemon and avahi-daemon, torn down on destruction.
class AvahiNamespace {
 public:
  /// `subnet`: the first three octets of qv0's /24 (qv0 is .1, the default route .2).
  explicit AvahiNamespace(const std::string& extra_lines = "", const std::string& subnet = "10.213.0") {
    char pattern[] = "/tmp/quorvane-avahi-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    bus_ = fs::temp_directory_path() / ("quorvane-avahi-bus-" + std::to_string(::getpid()));
    write_file(dir_ / "bus.conf",
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>unix:path=" +
                   bus_.string() +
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
               "B=\"$2\"\n"
               "mount -t tmpfs tmpfs /run\n"
               "mkdir -p /run/avahi-daemon /run/dbus\n"
               "ip link set lo up\n"
               "ip link add qv0 type veth peer name qv1\n"
               "ip addr add " + subnet + ".1/24 dev qv0\n"
               "ip link set qv1 up\n"
               "ip link set qv0 up\n"
               "ip route add default via " + subnet + ".2 dev qv0\n"
               "export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$B\n"
               "dbus-daemon --config-file=$D/bus.conf --nofork --nopidfile &\n"
               "BUS=$!\n"
               "echo $BUS > $D/bus.pid\n"
               "i=0; while [ ! -S $B ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
               "avahi-daemon --no-drop-root --no-chroot --no-rlimits -f $D/avahi.conf &\n"
               "AVAHI=$!\n"
               "EXTRA=\n"
               // A daemon started again by `start_daemon` is found by its pid file.
               // Without -e: a daemon that is already gone must not stop the
               // rest of the clean-up.
               "trap 'set +e; kill $EXTRA $AVAHI 2>/dev/null; avahi-daemon -k 2>/dev/null; kill $BUS 2>/dev/null; wait' EXIT\n" +
                   extra_lines +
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
    std::string script = (dir_ / "ns.sh").string(), d = dir_.string(), b = bus_.string();
    const char* argv[] = {"unshare", "-n",        "-m",      "--propagation", "private", "sh",
                          script.c_str(), d.c_str(), b.c_str(), nullptr};
    if (::posix_spawnp(&pid_, "unshare", &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    stdin_ = in[1];
  }

  ~AvahiNamespace() {
    // Taken while the script still lives in the namespace.
    const std::optional<NamespaceId> net = pid_ > 0 ? network_of(pid_) : std::nullopt;
    if (stdin_ >= 0) ::close(stdin_);  // the script stops the daemons and leaves
    if (pid_ > 0) {
      int status = 0;
      if (!eventually([&] { return ::waitpid(pid_, &status, WNOHANG) != 0; }, kWaitLimit,
                      std::chrono::milliseconds(20))) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
    // Whatever the script could not stop (a daemon started again from
    // outside it, a clean-up cut short) still lives in the namespace.
    if (net && net != network_of(::getpid())) end_everything_in(*net);
    std::error_code ec;
    fs::remove_all(dir_, ec);
    fs::remove(bus_, ec);
  }

  /// True once the daemons are up and the bus socket answers, within 30 s.
  bool wait_ready() const {
    bool gone = false;
    bool ready = eventually(
        [&] {
          if (fs::exists(dir_ / "started") && fs::exists(bus_) && browse().find("Failed") == std::string::npos) {
            return true;
          }
          gone = pid_ <= 0 || ::waitpid(pid_, nullptr, WNOHANG) != 0;
          return gone;
        },
        kWaitLimit, std::chrono::milliseconds(50));
    return ready && !gone;
  }

  /// The folder of the daemons' files (also given to the script as $D).
  const fs::path& dir() const { return dir_; }
  /// The process that lives in the namespace (for /proc/<pid>/ns/net).
  pid_t pid() const { return pid_; }

  /// The bus socket, and the address of the bus there.
  const fs::path& bus_path() const { return bus_; }
  std::string bus_address() const { return "unix:path=" + bus_.string(); }

  /// Stops the namespace's avahi-daemon and waits (up to 30 s) until it has
  /// gone; whether it did.
  bool stop_daemon() const { return in_namespace("avahi-daemon -k && " + kDaemonGone) == 0; }
  /// Waits (up to 30 s) until the namespace's avahi-daemon has gone (it
  /// ends by itself when its bus does); whether it did.
  bool wait_daemon_gone() const { return in_namespace(kDaemonGone) == 0; }
  /// Starts the namespace's avahi-daemon again; whether it runs (the
  /// daemon's parent returns once it is up).
  bool start_daemon() const {
    return in_namespace("DBUS_SYSTEM_BUS_ADDRESS='" + bus_address() +
                        "' avahi-daemon --no-drop-root --no-chroot --no-rlimits -D -f '" +
                        (dir_ / "avahi.conf").string() + "'") == 0;
  }
  /// Stops the namespace's D-Bus system bus (as a machine does when it
  /// shuts its system services down) and waits (up to 30 s) until its
  /// socket has gone; whether it did. The avahi-daemon is left as it is.
  bool stop_bus() const {
    return in_namespace("kill $(cat '" + (dir_ / "bus.pid").string() + "') && i=0 && while [ -S '" + bus_.string() +
                        "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; [ ! -S '" + bus_.string() +
                        "' ]") == 0;
  }
  /// Starts the namespace's D-Bus system bus again; whether its socket is
  /// there (within 30 s).
  bool start_bus() const {
    return in_namespace("dbus-daemon --config-file='" + (dir_ / "bus.conf").string() +
                        "' --fork --nopidfile --print-pid > '" + (dir_ / "bus.pid").string() +
                        "' && i=0 && while [ ! -S '" + bus_.string() +
                        "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; [ -S '" + bus_.string() + "' ]") == 0;
  }
  std::string log() const { return read_text(dir_ / "ns.log"); }

  /// Runs `command` with sh in the namespace's network and mount
  /// namespaces; its exit status (-1 when it could not run).
  int in_namespace(const std::string& command) const {
    if (pid_ <= 0) return -1;
    ProgramOptions o;
    o.limit = kWaitLimit;
    ProgramResult r = run_program("/usr/bin/nsenter", {"-t", std::to_string(pid_), "-n", "-m", "sh", "-c", command}, o);
    std::ofstream(dir_ / "ns.log", std::ios::app) << r.output;
    return r.exit_code;
  }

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
  /// A network namespace, as the kernel names it.
  struct NamespaceId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const NamespaceId&) const = default;
  };

  static std::optional<NamespaceId> network_of(pid_t pid) {
    struct stat st {};
    if (::stat(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), &st) != 0) return std::nullopt;
    return NamespaceId{st.st_dev, st.st_ino};
  }

  /// Kills every process in `net` and waits (up to 30 s) until none is left.
  static void end_everything_in(const NamespaceId& net) {
    auto members = [&] {
      std::vector<pid_t> out;
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (network_of(pid) == net) out.push_back(pid);
      }
      return out;
    };
    eventually(
        [&] {
          const std::vector<pid_t> left = members();
          for (pid_t pid : left) ::kill(pid, SIGKILL);
          return left.empty();
        },
        kWaitLimit, std::chrono::milliseconds(20));
  }

  inline static const std::string kDaemonGone =
      "i=0 && while avahi-daemon -c && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; ! avahi-daemon -c";

  fs::path dir_;
  fs::path bus_;  // the bus socket
  pid_t pid_ = -1;
  int stdin_ = -1;
};

/// Points this process's D-Bus system bus at a namespace's for the scope's
/// lifetime, then restores what was there. Test bodies only (it changes the
/// process environment).
class SystemBusOf {
 public:
  explicit SystemBusOf(const AvahiNamespace& ns) {
    if (const char* old = std::getenv(kVariable)) saved_ = old;
    ::setenv(kVariable, ns.bus_address().c_str(), 1);
  }
  ~SystemBusOf() {
    if (saved_) {
      ::setenv(kVariable, saved_->c_str(), 1);
    } else {
      ::unsetenv(kVariable);
    }
  }
  SystemBusOf(const SystemBusOf&) = delete;
  SystemBusOf& operator=(const SystemBusOf&) = delete;

 private:
  static constexpr const char* kVariable = "DBUS_SYSTEM_BUS_ADDRESS";
  std::optional<std::string> saved_;
};

/// Polls `browse` until `pred` holds or 30 s pass; returns the last output.
template <typename Pred>
std::string browse_until(const AvahiNamespace& ns, Pred pred) {
  return poll_until([&] { return ns.browse(); }, pred, kWaitLimit, std::chrono::milliseconds(100));
}

}  // namespace quorvane::test
