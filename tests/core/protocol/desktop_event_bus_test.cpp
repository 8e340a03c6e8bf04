/*
 * Checks the event bus that carries typed records to subscribers through the main executor.
 * Posting just queues a delivery; subscribers run when the executor is drained, in the order of
 * posting. The fixture installs a manual executor as the process-wide one, so a test decides when
 * deliveries happen and can look at the state before and after. Further tests cover the end of
 * subscriptions and buses, the origin stamped on each event, and which payload types an event kind
 * accepts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/main_executor.hpp"
#include "protocol/desktop_event_bus.hpp"

namespace quorvane {
namespace {

// Subscribes once to bus_ and records each event together with whether it arrived on the main
// thread. Tests post, drain the executor and then read received_.
class DesktopEventBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    executor_ = std::make_shared<ManualExecutor>();
    // The main executor is shared by the whole process, so the earlier one is kept for TearDown to
    // put back.
    previous_ = set_main_executor(executor_);
    subscription_ = bus_.subscribe([this](const DesktopEventRecord& e) {
      on_main_.push_back(executor_->is_main_thread());
      received_.push_back(e);
    });
  }
  void TearDown() override {
    // The subscription ends first, because its callback writes to members of this fixture.
    // Leftover deliveries are then drained while this executor is still installed, and the earlier
    // one is restored last.
    subscription_.reset();
    executor_->drain();
    set_main_executor(previous_);
  }

  std::shared_ptr<ManualExecutor> executor_;
  std::shared_ptr<MainExecutor> previous_;
  DesktopEventBus bus_;
  Subscription subscription_;
  std::vector<DesktopEventRecord> received_;
  std::vector<bool> on_main_;
};

TEST_F(DesktopEventBusTest, DeliversOnlyAfterThePosterReturns) {
  bus_.post(DesktopEvent::conversationsChanged, ConversationRef{"conv_1"});
  bus_.post(DesktopEvent::terminalUpdated);
  EXPECT_TRUE(received_.empty());  // nothing inside the poster's call

  // Two posts give two queued tasks, and drain returns how many it ran.
  EXPECT_EQ(executor_->drain(), 2u);
  ASSERT_EQ(received_.size(), 2u);
  EXPECT_EQ(on_main_, (std::vector<bool>{true, true}));
  // The expected records have a default origin while delivered ones carry differing order numbers,
  // so this relies on record equality leaving the order out.
  EXPECT_EQ(received_[0], (DesktopEventRecord{DesktopEvent::conversationsChanged, ConversationRef{"conv_1"}, {}}));
  EXPECT_EQ(received_[1], (DesktopEventRecord{DesktopEvent::terminalUpdated, std::monostate{}, {}}));
}

// Even on the main thread a post must not call subscribers directly. The queue first holds the
// post and the check; the delivery is added behind them, so the check still sees nothing. The same
// drain then reaches the delivery, so it also runs tasks added meanwhile.
TEST_F(DesktopEventBusTest, PostFromTheMainThreadIsDeferredToo) {
  executor_->post([this] { bus_.post(DesktopEvent::activeAgentChanged, ActiveAgentChange{"codex"}); });
  executor_->post([this] { EXPECT_TRUE(received_.empty()); });  // queued before the delivery
  executor_->drain();
  ASSERT_EQ(received_.size(), 1u);
  const auto* change = std::get_if<ActiveAgentChange>(&received_[0].payload);
  ASSERT_NE(change, nullptr);
  EXPECT_EQ(change->agentId, "codex");
}

TEST_F(DesktopEventBusTest, EveryPayloadArrivesAsItsOwnType) {
  // conversationsChanged appears twice, with and without a conversation, since both forms are
  // allowed.
  const std::vector<DesktopEventRecord> posted = {
      {DesktopEvent::activeAgentChanged, ActiveAgentChange{"pi"}, {}},
      {DesktopEvent::activeConversationChanged, ConversationRef{"conv_a"}, {}},
      {DesktopEvent::conversationsChanged, ConversationRef{"conv_b"}, {}},
      {DesktopEvent::conversationsChanged, std::monostate{}, {}},
      {DesktopEvent::conversationDelta, ConversationDelta{"conv_c", "cmd_1", "partial", false}, {}},
      {DesktopEvent::envSetupLog, EnvSetupLog{"nvm", "downloading"}, {}},
      {DesktopEvent::envSetupDone, EnvSetupDone{"cli:codex", false, "exit code != 0"}, {}},
      {DesktopEvent::refreshAgents, std::monostate{}, {}},
  };
  for (const DesktopEventRecord& e : posted) bus_.post(e.event, e.payload);
  executor_->drain();
  EXPECT_EQ(received_, posted) << "in the order posted, each payload unchanged";
  for (const DesktopEventRecord& e : received_) EXPECT_TRUE(payload_fits(e.event, e.payload)) << raw_value(e.event);
}

// Covers both orders of ending: a subscription dropped before its bus, and a bus destroyed before
// its subscription.
TEST_F(DesktopEventBusTest, AnEndedSubscriptionHearsNothingAndABusMayGoFirst) {
  std::vector<DesktopEvent> own;
  auto bus = std::make_unique<DesktopEventBus>();
  Subscription mine = bus->subscribe([&](const DesktopEventRecord& e) { own.push_back(e.event); });
  bus->post(DesktopEvent::pairingRevealed);
  bus->post(DesktopEvent::refreshAgents);
  executor_->drain();
  EXPECT_EQ(own, (std::vector<DesktopEvent>{DesktopEvent::pairingRevealed, DesktopEvent::refreshAgents}));
  EXPECT_TRUE(received_.empty()) << "a bus of its own reaches only its own subscribers";

  // The post after this reaches nobody, so own stays at 2 entries.
  mine.reset();
  bus->post(DesktopEvent::refreshAgents);
  executor_->drain();
  EXPECT_EQ(own.size(), 2u);

  Subscription late = bus->subscribe([&](const DesktopEventRecord& e) { own.push_back(e.event); });
  bus->post(DesktopEvent::terminalUpdated);
  bus.reset();  // destroyed with a delivery still queued
  executor_->drain();
  // The queued delivery must not depend on the bus object, since it runs after the bus is gone.
  // The subscription "late" also outlives the bus and is released at the end of the test.
  EXPECT_EQ(own.back(), DesktopEvent::terminalUpdated);
}

// An event posted on a thread that runs a call of the desktop window is the
// window's own; one posted elsewhere (a phone's or the command line's
// thread), or after the mark ended, is not. Each carries its place in the
// process's one order, which stamps share.
TEST_F(DesktopEventBusTest, AnEventKnowsWhetherTheWindowsOwnCallPostedIt) {
  // Takes a number from the same sequence that stamps events, so it must lie below those of all
  // events posted later.
  const std::uint64_t before = next_desktop_event_order();
  std::thread phone;
  {
    DesktopCallMark mark;
    bus_.post(DesktopEvent::activeConversationChanged, ConversationRef{"conv_own"});
    {
      DesktopCallMark nested;
    }
    EXPECT_TRUE(DesktopCallMark::active()) << "an inner mark's end leaves the outer one";
    // The thread runs while the outer mark is still in force here, which proves that a mark
    // belongs to its thread and not to the process.
    phone = std::thread([this] {
      EXPECT_FALSE(DesktopCallMark::active());
      bus_.post(DesktopEvent::activeConversationChanged, ConversationRef{"conv_phone"});
    });
    // Joining before the next post fixes the order of the three events, which the comparisons
    // below need.
    phone.join();
  }
  EXPECT_FALSE(DesktopCallMark::active());
  bus_.post(DesktopEvent::activeAgentChanged, ActiveAgentChange{"codex"});
  const std::uint64_t after = next_desktop_event_order();
  executor_->drain();
  ASSERT_EQ(received_.size(), 3u);
  EXPECT_TRUE(received_[0].origin.fromDesktopCall);
  EXPECT_FALSE(received_[1].origin.fromDesktopCall);
  EXPECT_FALSE(received_[2].origin.fromDesktopCall);
  EXPECT_LT(before, received_[0].origin.order);
  EXPECT_LT(received_[0].origin.order, received_[1].origin.order);
  EXPECT_LT(received_[1].origin.order, received_[2].origin.order);
  EXPECT_LT(received_[2].origin.order, after);
}

// Raw names match exactly, including case and hyphens. The table then tries each listed event kind
// with one payload of each type.
TEST(DesktopEvent, RawValuesAndThePayloadEachKindCarries) {
  EXPECT_EQ(from_raw<DesktopEvent>("env-setup-done"), DesktopEvent::envSetupDone);
  EXPECT_EQ(from_raw<DesktopEvent>("Env-Setup-Done"), std::nullopt);
  EXPECT_EQ(from_raw<DesktopEvent>("env_setup_done"), std::nullopt);
  EXPECT_EQ(raw_value(DesktopEvent::activeConversationChanged), "active-conversation-changed");

  // The order here gives the columns of the table below: nothing, agent change, conversation
  // reference, delta, setup log, setup done.
  const std::vector<DesktopEventPayload> payloads = {
      std::monostate{}, ActiveAgentChange{"a"}, ConversationRef{"c"}, ConversationDelta{}, EnvSetupLog{}, EnvSetupDone{},
  };
  struct Row {
    DesktopEvent event;
    std::vector<bool> fits;  ///< per entry of `payloads`
  };
  // Two kinds accept two columns: conversationsChanged and activeConversationChanged may name a
  // conversation or carry nothing. The others accept exactly one, so a missing payload is refused
  // where one is expected.
  const std::vector<Row> rows = {
      {DesktopEvent::terminalUpdated, {true, false, false, false, false, false}},
      {DesktopEvent::activeAgentChanged, {false, true, false, false, false, false}},
      {DesktopEvent::runtimeStateChanged, {true, false, false, false, false, false}},
      {DesktopEvent::pairingRevealed, {true, false, false, false, false, false}},
      {DesktopEvent::refreshAgents, {true, false, false, false, false, false}},
      {DesktopEvent::conversationsChanged, {true, false, true, false, false, false}},
      {DesktopEvent::conversationDelta, {false, false, false, true, false, false}},
      {DesktopEvent::activeConversationChanged, {true, false, true, false, false, false}},
      {DesktopEvent::envSetupLog, {false, false, false, false, true, false}},
      {DesktopEvent::envSetupDone, {false, false, false, false, false, true}},
  };
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      EXPECT_EQ(payload_fits(row.event, payloads[i]), row.fits[i]) << raw_value(row.event) << " payload " << i;
    }
  }
}

}  // namespace
}  // namespace quorvane
