/*
 * Drives BonjourAdvertiser mostly through a recording publisher, so the published service, the
 * printed lines and the publish and withdraw counts can be read without a network. Each start
 * hands one service to the publisher, and the advertising line follows only when the publisher
 * reports the registration. Tests that hold registrations step through that gap by hand,
 * replacing, withdrawing or losing a publication at chosen points. The last test uses the real
 * Avahi publisher against a bus address that leads nowhere, and checks its stderr output.
 */
#include "mdns/bonjour_advertiser.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "mdns/avahi_publisher.hpp"

namespace quorvane {
namespace {

// Member order matters: the advertiser is built from the publisher and its callback writes to
// lines, so both are declared before it and destroyed after it. The callback holds this, so an
// instance must stay where it was created.
struct Advertised {
  std::shared_ptr<RecordingMdnsPublisher> publisher = std::make_shared<RecordingMdnsPublisher>();
  std::vector<std::string> lines;
  BonjourAdvertiser advertiser{publisher, [] { return std::string("claude-code"); },
                               [this](const std::string& line) { lines.push_back(line); }};
};

using Txt = std::vector<std::pair<std::string, std::string>>;

TEST(BonjourAdvertiser, AdvertisementWithAndWithoutDeviceDetails) {
  Advertised a;
  a.advertiser.start(8787, "qv_mac_0a1b2c3d", "Ada's Laptop");
  ASSERT_TRUE(a.publisher->published());
  MdnsService s = *a.publisher->published();
  EXPECT_EQ(s.name, "Ada's Laptop");
  EXPECT_EQ(s.type, "_quorvane._tcp");
  EXPECT_EQ(s.domain, "local");
  EXPECT_EQ(s.port, 8787);
  // Compares a vector of pairs, so the order of the TXT entries is checked along with their
  // contents.
  EXPECT_EQ(s.txt, (Txt{{"version", "0.1"},
                        {"agent", "claude-code"},
                        {"platform", "Linux"},
                        {"protocolVersion", "1"},
                        {"deviceId", "qv_mac_0a1b2c3d"},
                        {"deviceName", "Ada's Laptop"}}));
  EXPECT_TRUE(a.advertiser.is_running());
  EXPECT_EQ(a.lines.back(), "Bonjour: advertising _quorvane._tcp on port 8787 deviceId=qv_mac_0a1b2c3d");

  a.advertiser.start(8788, std::nullopt, std::nullopt);
  s = *a.publisher->published();
  EXPECT_EQ(s.name, "Quorvane Agent");
  EXPECT_EQ(s.txt, (Txt{{"version", "0.1"}, {"agent", "claude-code"}, {"platform", "Linux"}, {"protocolVersion", "1"}}));
  // A missing device id shows as "?" in the line, while the TXT entries above leave the key out
  // altogether.
  EXPECT_EQ(a.lines.back(), "Bonjour: advertising _quorvane._tcp on port 8788 deviceId=?");
  // The second start replaced the first: one withdrawal between two publications.
  EXPECT_EQ(a.publisher->publish_count(), 2);
  EXPECT_EQ(a.publisher->withdraw_count(), 1);
}

TEST(BonjourAdvertiser, StopWithdrawsAndStopWithoutStartDoesNothing) {
  Advertised a;
  a.advertiser.stop();
  EXPECT_FALSE(a.advertiser.is_running());
  // With no publication to take back, stop does not reach the publisher's withdraw.
  EXPECT_EQ(a.publisher->withdraw_count(), 0);

  a.advertiser.start(8787, std::nullopt, std::nullopt);
  a.advertiser.stop();
  EXPECT_FALSE(a.advertiser.is_running());
  EXPECT_FALSE(a.publisher->published());
}

// The advertising line says the service is on the network, so it comes only
// once the publication is registered, and never for one that was replaced
// or withdrawn before that.
TEST(BonjourAdvertiser, TheAdvertisingLineWaitsForTheRegistration) {
  Advertised a;
  // Without this the registration completes during start, which is why the first test can read its
  // line straight afterwards.
  a.publisher->hold_registrations();
  a.advertiser.start(8787, "qv_mac_0a1b2c3d", "box");
  EXPECT_TRUE(a.lines.empty());
  a.publisher->complete_registration();
  EXPECT_EQ(a.lines, std::vector<std::string>{"Bonjour: advertising _quorvane._tcp on port 8787 deviceId=qv_mac_0a1b2c3d"});
  a.publisher->complete_registration();
  EXPECT_EQ(a.lines.size(), 1u) << "printed once per registration";

  // Port 8788 is replaced while its registration is still held, so the single completion below
  // belongs to 8789 and the count goes from 1 to 2.
  a.advertiser.start(8788, std::nullopt, std::nullopt);
  a.advertiser.start(8789, std::nullopt, std::nullopt);
  a.publisher->complete_registration();
  EXPECT_EQ(a.lines.back(), "Bonjour: advertising _quorvane._tcp on port 8789 deviceId=?");
  EXPECT_EQ(a.lines.size(), 2u) << "the replaced publication never registered";

  a.advertiser.start(8790, std::nullopt, std::nullopt);
  a.advertiser.stop();
  a.publisher->complete_registration();
  EXPECT_EQ(a.lines.size(), 2u) << "a withdrawn publication is not announced";
}

// A publication counts as registered only from the network's answer until
// it is replaced, withdrawn or lost.
TEST(BonjourAdvertiser, RegisteredOnlyWhileTheNetworkHasIt) {
  Advertised a;
  a.publisher->hold_registrations();
  EXPECT_FALSE(a.publisher->registered());
  a.advertiser.start(8787, std::nullopt, std::nullopt);
  EXPECT_TRUE(a.advertiser.is_running());
  EXPECT_FALSE(a.publisher->registered()) << "asked for, not yet registered";
  a.publisher->complete_registration();
  EXPECT_TRUE(a.publisher->registered());
  // The loss comes from the network side, with no stop or new start from the advertiser.
  a.publisher->lose_registration();
  EXPECT_FALSE(a.publisher->registered());
  // The hold set at the top still applies, so this start stays unregistered until the next
  // completion.
  a.advertiser.start(8788, std::nullopt, std::nullopt);
  EXPECT_FALSE(a.publisher->registered()) << "a new publication waits for its own registration";
  a.publisher->complete_registration();
  EXPECT_TRUE(a.publisher->registered());
  a.advertiser.stop();
  EXPECT_FALSE(a.publisher->registered());
  a.publisher->complete_registration();
  EXPECT_FALSE(a.publisher->registered()) << "nothing withdrawn comes back";
}

TEST(AvahiPublisher, WithoutADaemonLogsOneLineAndCarriesOn) {
  // Point the library at a bus that does not exist, so that nothing can
  // reach a real daemon or a real network.
  const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // Copied before setenv, which may invalidate the text that getenv's pointer refers to;
  // afterwards old is only compared with null.
  std::string saved = old != nullptr ? old : "";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quorvane-test-bus", 1);

  // Capturing spans the whole block, so anything logged while the advertiser and publisher are
  // destroyed counts too.
  testing::internal::CaptureStderr();
  {
    auto publisher = std::make_shared<AvahiPublisher>();
    std::vector<std::string> lines;
    BonjourAdvertiser advertiser(publisher, [] { return std::string("opencode"); },
                                 [&](const std::string& line) { lines.push_back(line); });
    advertiser.start(8787, "qv_mac_00000000", "box");
    // Repeats the failing start, so the line count below shows that the message is logged once and
    // not once per attempt.
    advertiser.start(8787, "qv_mac_00000000", "box");
    EXPECT_TRUE(advertiser.is_running());
    EXPECT_FALSE(publisher->registered()) << "nothing is on the network without a daemon";
    advertiser.stop();
    EXPECT_FALSE(publisher->registered());
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(lines.empty()) << "nothing was advertised, so no line says it was: " << lines.front();
  }
  std::string err = testing::internal::GetCapturedStderr();

  // The environment is shared by the whole process, so it is put back before the checks; a
  // variable that was unset is removed again, not left as an empty string.
  if (old != nullptr) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("no mDNS daemon reachable"), std::string::npos) << err;
}

}  // namespace
}  // namespace quorvane
