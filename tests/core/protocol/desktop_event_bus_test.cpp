#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/main_executor.hpp"
#include "protocol/desktop_event_bus.hpp"

namespace quorvane {
namespace {

// The user-info value as `T`; a default `T` when missing or of another type.
template <typename T>
T value_of(const Notification& n, const std::string& key) {
  auto it = n.user_info.find(key);
  if (it == n.user_info.end() || it->second.type() != typeid(T)) return T{};
  return std::any_cast<T>(it->second);
}

class DesktopEventBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    executor_ = std::make_shared<ManualExecutor>();
    previous_ = set_main_executor(executor_);
    observer_ = ObserverHandle(NotificationCenter::default_center(),
                               NotificationCenter::default_center().add_observer(
                                   std::string(notification_name::desktopEvent), [this](const Notification& n) {
                                     on_main_.push_back(executor_->is_main_thread());
                                     received_.push_back(n);
                                   }));
  }
  void TearDown() override {
    observer_.reset();
    set_main_executor(previous_);
  }

  std::shared_ptr<ManualExecutor> executor_;
  std::shared_ptr<MainExecutor> previous_;
  ObserverHandle observer_;
  std::vector<Notification> received_;
  std::vector<bool> on_main_;
};

TEST_F(DesktopEventBusTest, DeliversOnlyAfterThePosterReturns) {
  DesktopEventBus::shared().post(DesktopEvent::conversationsChanged,
                                 std::map<std::string, std::string>{{"id", "conv_1"}});
  DesktopEventBus::shared().post(DesktopEvent::terminalUpdated);
  EXPECT_TRUE(received_.empty());  // nothing inside the poster's call

  EXPECT_EQ(executor_->drain(), 2u);
  ASSERT_EQ(received_.size(), 2u);
  EXPECT_EQ(on_main_, (std::vector<bool>{true, true}));

  const Notification& first = received_[0];
  EXPECT_EQ(first.name, "Quorvane.desktopEvent");
  EXPECT_EQ(first.user_info.size(), 2u);
  EXPECT_EQ(value_of<std::string>(first, "event"), "conversations-changed");
  EXPECT_EQ((value_of<std::map<std::string, std::string>>(first, "payload")),
            (std::map<std::string, std::string>{{"id", "conv_1"}}));
  EXPECT_TRUE(desktop_event_matches(first, DesktopEvent::conversationsChanged));
  EXPECT_FALSE(desktop_event_matches(first, DesktopEvent::terminalUpdated));

  const Notification& second = received_[1];
  EXPECT_EQ(second.user_info.size(), 1u);
  EXPECT_EQ(value_of<std::string>(second, "event"), "terminal-updated");
}

TEST_F(DesktopEventBusTest, PostFromTheMainThreadIsDeferredToo) {
  executor_->post([] { DesktopEventBus::shared().post(DesktopEvent::activeAgentChanged, std::string("codex")); });
  executor_->post([this] { EXPECT_TRUE(received_.empty()); });  // queued before the delivery
  executor_->drain();
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(value_of<std::string>(received_[0], "payload"), "codex");
}

TEST(DesktopEvent, RawValuesAndMatching) {
  EXPECT_EQ(from_raw<DesktopEvent>("env-setup-done"), DesktopEvent::envSetupDone);
  EXPECT_EQ(from_raw<DesktopEvent>("Env-Setup-Done"), std::nullopt);
  EXPECT_EQ(from_raw<DesktopEvent>("env_setup_done"), std::nullopt);
  EXPECT_EQ(raw_value(DesktopEvent::activeConversationChanged), "active-conversation-changed");

  Notification none{"Quorvane.desktopEvent", {}};
  EXPECT_FALSE(desktop_event_matches(none, DesktopEvent::terminalUpdated));
  Notification other_key{"Quorvane.desktopEvent", {{"payload", std::string("terminal-updated")}}};
  EXPECT_FALSE(desktop_event_matches(other_key, DesktopEvent::terminalUpdated));
  Notification not_text{"Quorvane.desktopEvent", {{"event", 7}}};
  EXPECT_FALSE(desktop_event_matches(not_text, DesktopEvent::terminalUpdated));
  Notification c_string{"Quorvane.desktopEvent", {{"event", "terminal-updated"}}};  // a const char*, not text
  EXPECT_FALSE(desktop_event_matches(c_string, DesktopEvent::terminalUpdated));
}

}  // namespace
}  // namespace quorvane
