#include "lan/device_identity.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "base/json.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

class DeviceIdentityTest : public ::testing::Test {
 protected:
  std::filesystem::path dir() const { return home_.path() / ".quorvane"; }
  std::filesystem::path file() const { return dir() / "device.json"; }
  test::TempHome home_;
};

TEST_F(DeviceIdentityTest, MadeOnceThenReadBack) {
  DeviceIdentity first = DeviceIdentity::load_or_create();
  EXPECT_TRUE(std::regex_match(first.device_id, std::regex("qv_mac_[0-9a-f]{8}"))) << first.device_id;
  auto stored = json::parse(test::read_text(file()));
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["deviceId"], first.device_id);
  EXPECT_TRUE((*stored)["createdAt"].is_number_float());

  DeviceIdentity second = DeviceIdentity::load_or_create(dir());
  EXPECT_EQ(second.device_id, first.device_id);
  EXPECT_EQ(second.created_at, first.created_at);
}

TEST_F(DeviceIdentityTest, StoredFileRules) {
  struct Row {
    const char* file;
    const char* kept_id;  // nullptr: replaced by a new identity
  };
  const std::vector<Row> rows = {
      {R"({"deviceId":"my-own-form","createdAt":12.25,"extra":true})", "my-own-form"},
      {R"({"deviceId":"qv_mac_00000000"})", nullptr},
      {R"({"deviceId":7,"createdAt":1})", nullptr},
      {R"({"deviceId":"x","createdAt":"2020"})", nullptr},
      {"[]", nullptr},
      {"garbage", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    test::write_text(file(), row.file);
    DeviceIdentity id = DeviceIdentity::load_or_create(dir());
    if (row.kept_id != nullptr) {
      EXPECT_EQ(id.device_id, row.kept_id);
      EXPECT_EQ(test::read_text(file()), row.file);
    } else {
      EXPECT_TRUE(std::regex_match(id.device_id, std::regex("qv_mac_[0-9a-f]{8}")));
      EXPECT_EQ(DeviceIdentity::decode(test::read_text(file()))->device_id, id.device_id);
    }
  }
}

TEST_F(DeviceIdentityTest, UnwritableFolderStillGivesAnIdentity) {
  test::write_text(home_.path() / "blocker", "a file where the folder should be");
  DeviceIdentity a = DeviceIdentity::load_or_create(home_.path() / "blocker");
  DeviceIdentity b = DeviceIdentity::load_or_create(home_.path() / "blocker");
  EXPECT_EQ(a.device_id.size(), 15u);
  EXPECT_EQ(b.device_id.size(), 15u);
}

}  // namespace
}  // namespace quorvane
