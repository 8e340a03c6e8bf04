/*
 * Tables of literal facts drive the pure functions for interface choice, route table parsing and
 * host name parsing, and each row's label is printed when it fails. Two tests also query the
 * machine itself, so there they assert only what should hold on any machine. The last test runs
 * the name cache on a hand-moved clock and a real file with hand-set times, so no step has to
 * sleep. Its steps build on each other: clock, file and cache carry over from one row to the next.
 */
#include "lan/lan_address.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "lan/host_names.hpp"

namespace quorvane {
namespace {

TEST(LANAddress, PreferredInterfaceAndChoice) {
  struct Row {
    const char* name;
    std::vector<InterfaceFacts> interfaces;
    std::vector<LANCandidate> candidates;
    std::optional<LANInfo> want;
  };
  // Of the three flags, the Wi-Fi interface sets only the second and the virtual ones only the
  // third; the first stays false in all four.
  const InterfaceFacts wifi{"wlp2s0", false, true, false};
  const InterfaceFacts wired{"enp3s0", false, false, false};
  const InterfaceFacts docker{"docker0", false, false, true};
  const InterfaceFacts veth{"veth1a2b", false, false, true};
  // Takes its argument by value, so the shared facts above stay unchanged for the other rows.
  auto with_default = [](InterfaceFacts f) {
    f.default_route = true;
    return f;
  };
  const std::vector<Row> rows = {
      {"Wi-Fi before wired",
       {wired, wifi},
       {{"enp3s0", "10.0.0.5"}, {"wlp2s0", "192.168.1.20"}},
       LANInfo{"192.168.1.20", "wlp2s0", "wlp2s0"}},
      {"the default route wins over Wi-Fi",
       {wifi, with_default(wired)},
       {{"wlp2s0", "192.168.1.20"}, {"enp3s0", "10.0.0.5"}},
       LANInfo{"10.0.0.5", "enp3s0", "enp3s0"}},
      {"virtual interfaces come last",
       {docker, veth, wired},
       {{"docker0", "172.17.0.1"}, {"enp3s0", "10.0.0.5"}},
       LANInfo{"10.0.0.5", "enp3s0", "enp3s0"}},
      {"a default route on a virtual interface still wins (a test namespace's veth)",
       {wired, with_default(veth)},
       {{"enp3s0", "10.0.0.5"}, {"veth1a2b", "10.99.0.2"}},
       LANInfo{"10.99.0.2", "veth1a2b", "veth1a2b"}},
      {"preferred interface without IPv4: first en* candidate, nw_interface kept",
       {wifi, wired},
       {{"docker0", "172.17.0.1"}, {"enp5s0", "10.0.0.5"}},
       LANInfo{"10.0.0.5", "enp5s0", "wlp2s0"}},
      {"no en* candidate: the first candidate",
       {wifi},
       {{"docker0", "172.17.0.1"}, {"tun0", "10.8.0.2"}},
       LANInfo{"172.17.0.1", "docker0", "wlp2s0"}},
      {"no interfaces at all: no preference",
       {},
       {{"tun0", "10.8.0.2"}},
       LANInfo{"10.8.0.2", "tun0", std::nullopt}},
      {"link-local counts like any other address",
       {wired},
       {{"enp3s0", "169.254.10.20"}},
       LANInfo{"169.254.10.20", "enp3s0", "enp3s0"}},
      {"several addresses on one interface: the first", {wired}, {{"enp3s0", "10.0.0.5"}, {"enp3s0", "10.0.0.6"}},
       LANInfo{"10.0.0.5", "enp3s0", "enp3s0"}},
      {"only loopback up: nothing", {}, {}, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(lan_address::choose(lan_address::preferred_interface(row.interfaces), row.candidates), row.want)
        << row.name;
  }
}

TEST(LANAddress, DefaultRouteFromProcNetRoute) {
  const char* table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
      "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
      "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n";
  EXPECT_EQ(lan_address::default_route_interfaces(table), (std::vector<std::string>{"eth0", "wlan0"}));
  EXPECT_TRUE(lan_address::default_route_interfaces("").empty());
}

TEST(LANAddress, RealProviderNeverOffersLoopback) {
  // Whatever this machine has, loopback is never the LAN address.
  auto info = RealLANAddressProvider().primary_lan();
  // A machine without a network may give no address at all, which is accepted here.
  if (info) {
    EXPECT_NE(info->interface_name, "lo");
    EXPECT_NE(info->ip.rfind("127.", 0), 0u);
  }
  // The fixed provider hands back what it was given, loopback included.
  EXPECT_EQ(FixedLANAddressProvider(LANInfo{"127.0.0.1", "lo", "lo"}).primary_lan()->ip, "127.0.0.1");
}

TEST(HostNames, PrettyHostnameFromMachineInfo) {
  struct Row {
    const char* text;
    std::optional<std::string> want;
  };
  // Covers double quotes, single quotes, no quotes, and escaped quotes on a line without a final
  // newline. An empty value gives the same result as a missing key.
  const std::vector<Row> rows = {
      {"PRETTY_HOSTNAME=\"Ada's Laptop\"\nCHASSIS=laptop\n", "Ada's Laptop"},
      {"PRETTY_HOSTNAME='Büro PC'\n", "Büro PC"},
      {"PRETTY_HOSTNAME=plain\n", "plain"},
      {"PRETTY_HOSTNAME=\"say \\\"hi\\\"\"", "say \"hi\""},
      {"PRETTY_HOSTNAME=\n", std::nullopt},
      {"CHASSIS=desktop\n", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(host_names::pretty_hostname_from(row.text), row.want) << row.text;
  EXPECT_FALSE(host_names::network_name().empty());
  EXPECT_FALSE(host_names::device_name().empty());
}

TEST(HostNames, TheCacheLooksAtItsSourcesAtMostOnceASecondAndRereadsOnlyAChangedFile) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("quorvane-names-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "machine-info";
  // The text and its time are set on a side file that is then renamed into place, so the watched
  // path never shows a half-written file or a passing time. The temporary stream closes at the end
  // of its statement; a later flush would overwrite the time set by utimensat.
  auto write = [&](const std::string& text, long mtime_sec) {
    fs::path tmp = dir / "machine-info.new";
    std::ofstream(tmp) << text;
    timespec times[2] = {{mtime_sec, 0}, {mtime_sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tmp.c_str(), times, 0), 0);
    fs::rename(tmp, file);
  };

  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  int host_asks = 0;
  std::string host = "box";
  host_names::NameCache cache(
      file, [&] { return now; },
      [&] {
        ++host_asks;
        return host;
      });
  using std::chrono::milliseconds;
  // Each step applies its change, then moves the clock. The reads field is the running total since
  // the cache was made, not the count for that step.
  struct Step {
    const char* name;
    std::function<void()> change;
    milliseconds later;
    std::string device;
    int reads;
  };
  // The first look counts as read 1 even with no file. At 999 ms the new file is still unseen; 1
  // ms more completes the second and brings read 2. Removing the file counts as read 5, and the
  // last step stays at 5 because a file that is still missing is no change, while the host name is
  // asked for anew.
  const std::vector<Step> steps = {
      {"no file: the host name", [] {}, milliseconds(0), "box", 1},
      {"a new file is seen only after a second",
       [&] { write("PRETTY_HOSTNAME=\"Anna's Laptop\"\n", 1000); }, milliseconds(999), "box", 1},
      {"... and then read", [] {}, milliseconds(1), "Anna's Laptop", 2},
      {"an unchanged file is not read again", [] {}, milliseconds(5000), "Anna's Laptop", 2},
      {"a rewrite with a new time is read", [&] { write("PRETTY_HOSTNAME=Studio\n", 2000); }, milliseconds(1000),
       "Studio", 3},
      {"a rewrite keeping the time but not the size is read",
       [&] { write("PRETTY_HOSTNAME=Studio 2\n", 2000); }, milliseconds(1000), "Studio 2", 4},
      {"a removed file gives the host name again", [&] { fs::remove(file); }, milliseconds(1000), "box", 5},
      {"a new host name shows after the next look", [&] { host = "box2"; }, milliseconds(1000), "box2", 5},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    now += step.later;
    // The clock stands still during the three calls, so the repeats must give the same name
    // without adding reads.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cache.device_name(), step.device);
    EXPECT_EQ(cache.file_reads(), step.reads);
  }
  // Calls within one second never ask again.
  int asks = host_asks;
  for (int i = 0; i < 100; ++i) cache.device_name();
  EXPECT_EQ(host_asks, asks);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorvane
