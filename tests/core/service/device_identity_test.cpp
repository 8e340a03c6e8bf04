#include "lan/device_identity.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <thread>

#include "base/json.hpp"
#include "support/small_tmpfs.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

class DeviceIdentityTest : public ::testing::Test {
 protected:
  static std::vector<std::filesystem::path> corrupt_copies(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with("device.json.corrupt-")) out.push_back(entry.path());
    }
    return out;
  }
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
    const std::vector<std::filesystem::path> copies = corrupt_copies(dir());
    if (row.kept_id != nullptr) {
      EXPECT_EQ(id.device_id, row.kept_id);
      EXPECT_EQ(test::read_text(file()), row.file);
      EXPECT_TRUE(copies.empty());
    } else {
      EXPECT_TRUE(std::regex_match(id.device_id, std::regex("qv_mac_[0-9a-f]{8}")));
      EXPECT_EQ(DeviceIdentity::decode(test::read_text(file()))->device_id, id.device_id);
      // The bytes it replaced are kept beside it.
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(test::read_text(copies[0]), row.file);
    }
    for (const auto& copy : copies) std::filesystem::remove(copy);
  }
}

// Without room for the copy of a damaged file, the file stays as it was and
// the identity made serves this call only.
TEST_F(DeviceIdentityTest, DamagedFileIsNotReplacedWithoutItsCopy) {
  std::string why;
  std::unique_ptr<test::SmallTmpfs> disk = test::SmallTmpfs::mount(home_.path() / "disk", 64 << 10, why);
  if (!disk) GTEST_SKIP() << why;
  const std::filesystem::path folder = disk->folder() / ".quorvane";
  std::filesystem::create_directories(folder);
  // Room for a new identity file, none for a second copy of this one.
  const std::string damaged = "{\"deviceId\":\"" + std::string(40 << 10, 'x');
  test::write_text(folder / "device.json", damaged);
  DeviceIdentity id = DeviceIdentity::load_or_create(folder);
  EXPECT_TRUE(std::regex_match(id.device_id, std::regex("qv_mac_[0-9a-f]{8}")));
  EXPECT_EQ(test::read_text(folder / "device.json"), damaged);
  EXPECT_TRUE(corrupt_copies(folder).empty());
}

// A first launch asks from several places at once (the desktop core, its
// status snapshot, the service's LAN side), before the data folder exists:
// they all get the one identity that ends up in the file.
TEST_F(DeviceIdentityTest, ConcurrentFirstUseMakesOneIdentity) {
  ASSERT_FALSE(std::filesystem::exists(dir()));
  constexpr int kThreads = 16;
  std::vector<std::string> ids(kThreads);
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] { ids[static_cast<std::size_t>(i)] = DeviceIdentity::load_or_create(dir()).device_id; });
    }
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
  EXPECT_EQ(DeviceIdentity::decode(test::read_text(file()))->device_id, ids[0]);
  struct stat st {};
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The same across processes (a desktop and a command-line service on one
// folder): released together, each makes an identity, one file wins and
// every process returns the winner.
TEST_F(DeviceIdentityTest, ConcurrentFirstUseAcrossProcessesMakesOneIdentity) {
  constexpr int kChildren = 8;
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<std::pair<pid_t, int>> children;
  for (int i = 0; i < kChildren; ++i) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      ::close(out[0]);
      char c;
      (void)!::read(gate[0], &c, 1);  // released when the parent closes the gate
      std::string id = DeviceIdentity::load_or_create(dir()).device_id;
      (void)!::write(out[1], id.data(), id.size());
      ::_exit(0);
    }
    ::close(out[1]);
    children.emplace_back(pid, out[0]);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  std::set<std::string> ids;
  for (auto [pid, fd] : children) {
    std::string id;
    char buf[64];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) id.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(id.size(), 15u) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(DeviceIdentity::decode(test::read_text(file()))->device_id, *ids.begin());
  for (const auto& entry : std::filesystem::directory_iterator(dir())) {
    EXPECT_EQ(entry.path().filename(), "device.json") << "no temporary file is left behind";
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
