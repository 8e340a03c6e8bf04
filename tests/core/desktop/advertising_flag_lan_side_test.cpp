/*
 * Checks a wrapper that raises a shared flag once the wrapped LAN side has a running server,
 * lowers it when advertising stops, and passes the start and stop calls on.
 */
#include "desktop/advertising_flag_lan_side.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

/// Stands in for the real LAN side: its server comes up (and records a port) or not.
class ScriptedLanSide final : public ServiceLanSide {
 public:
  explicit ScriptedLanSide(bool server_starts) : server_starts_(server_starts) {}
  void start(SessionInfo& record, const std::function<void(const SessionInfo&)>& save) override {
    // A failed start returns without a port and without calling save, which has to leave the flag
    // false.
    if (!server_starts_) return;
    record.http_port = 8787;
    save(record);
  }
  void stop_advertising() override { ++withdrawn; }
  void stop_listener() override { ++cancelled; }
  int withdrawn = 0;
  int cancelled = 0;

 private:
  bool server_starts_;
};

TEST(AdvertisingFlagLanSide, FollowsTheServerAndTheStopSequence) {
  for (bool starts : {true, false}) {
    auto inner = std::make_shared<ScriptedLanSide>(starts);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    AdvertisingFlagLanSide side(inner, flag);
    SessionInfo record;
    int saves = 0;
    side.start(record, [&](const SessionInfo&) { ++saves; });
    EXPECT_EQ(flag->load(), starts);
    EXPECT_EQ(saves, starts ? 1 : 0);
    side.stop_advertising();
    // Checked before stop_listener, so stopping the advertisement alone must lower the flag.
    EXPECT_FALSE(flag->load());
    side.stop_listener();
    EXPECT_EQ(inner->withdrawn, 1);
    EXPECT_EQ(inner->cancelled, 1);
  }
}

}  // namespace
}  // namespace quorvane
