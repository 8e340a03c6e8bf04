// The four settings a user changes (approval mode, an agent's working
// folder, the default agent, an agent's default model) are taken only once
// they are on disk: under a real storage fault a change is refused with an
// error that says it could not be saved, the value in force stays, and a
// new store on the same folder (a restart) reads the last value that was
// answered as set.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agents/agent_manager.hpp"
#include "base/main_executor.hpp"
#include "commands/approval_gate.hpp"
#include "commands/workdir_prefs.hpp"
#include "support/small_tmpfs.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

/// One setting, read and changed through its real store, opened on a data
/// folder.
class Setting {
 public:
  virtual ~Setting() = default;
  virtual Status set(const std::string& value) = 0;
  /// The value in force ("" for none).
  virtual std::string get() = 0;
};

class ApprovalModeSetting : public Setting {
 public:
  explicit ApprovalModeSetting(const fs::path& data) : gate_(ApprovalGate::Options{data / "approval.json", {}}) {}
  Status set(const std::string& value) override { return gate_.setMode(*approval_mode_from_raw(value)); }
  std::string get() override { return std::string(raw_value(gate_.currentMode())); }

 private:
  ApprovalGate gate_;
};

class WorkdirSetting : public Setting {
 public:
  explicit WorkdirSetting(const fs::path& data) : prefs_(data / "workdirs.json") {}
  Status set(const std::string& value) override { return prefs_.set("codex", value).status(); }
  std::string get() override { return prefs_.get("codex").value_or(""); }

 private:
  WorkdirPrefs prefs_;
};

/// A discovery that finds "pi" and "claude-code" installed, without programs.
AgentDiscovery::Detector pi_and_claude() {
  return [](const AgentDefinition& d) {
    bool found = d.id == "pi" || d.id == "claude-code";
    return DetectedAgent{d.id, d.name, d.command, found, found ? std::optional<std::string>("1.0") : std::nullopt,
                         found ? std::optional<std::string>("/opt/tools/" + d.command) : std::nullopt};
  };
}

class RegistrySetting : public Setting {
 public:
  explicit RegistrySetting(const fs::path& data)
      : discovery_(pi_and_claude()), manager_(AgentManager::Options{data, &discovery_}) {}

 protected:
  AgentDiscovery discovery_;
  AgentManager manager_;
};

class DefaultAgentSetting : public RegistrySetting {
 public:
  using RegistrySetting::RegistrySetting;
  Status set(const std::string& value) override {
    if (auto refused = manager_.set_default_agent(value)) return Status::error(refused->message());
    return Status::ok();
  }
  std::string get() override {
    EXPECT_EQ(manager_.defaultAgentID.get(), manager_.default_agent_id()) << "the published default is the stored one";
    return manager_.default_agent_id();
  }
};

class DefaultModelSetting : public RegistrySetting {
 public:
  using RegistrySetting::RegistrySetting;
  Status set(const std::string& value) override { return manager_.set_default_model(value, "acme", "codex"); }
  std::string get() override { return manager_.default_model("codex").value_or(""); }
};

struct SettingKind {
  std::string name;
  std::function<std::unique_ptr<Setting>(const fs::path& data)> open;
  std::string first;   ///< answered as set before the fault
  std::string second;  ///< tried under the fault
};

/// Storage that fails: applied to the data folder, then taken back; where
/// the data folder is afterwards.
struct Fault {
  std::string name;
  std::function<void(test::SmallTmpfs& disk, const fs::path& data)> apply;
  std::function<fs::path(test::SmallTmpfs& disk, const fs::path& data)> clear;
};

class SettingsOnDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    executor_ = std::make_shared<ManualExecutor>();
    previous_ = set_main_executor(executor_);
    fs::create_directories(root_ / "one");
    fs::create_directories(root_ / "two");
  }
  void TearDown() override { set_main_executor(previous_); }

  std::vector<SettingKind> kinds() const {
    return {
        {"approval mode", [](const fs::path& d) { return std::make_unique<ApprovalModeSetting>(d); }, "askAll",
         "auto"},
        {"working folder", [](const fs::path& d) { return std::make_unique<WorkdirSetting>(d); },
         (root_ / "one").string(), (root_ / "two").string()},
        {"default agent", [](const fs::path& d) { return std::make_unique<DefaultAgentSetting>(d); }, "pi",
         "claude-code"},
        {"default model", [](const fs::path& d) { return std::make_unique<DefaultModelSetting>(d); }, "gpt-5", "o3"},
    };
  }

  test::TempHome home_;
  const fs::path root_ = fs::canonical(home_.path());
  std::shared_ptr<ManualExecutor> executor_;
  std::shared_ptr<MainExecutor> previous_;
};

TEST_F(SettingsOnDiskTest, AChangeThatCannotBeWrittenIsRefusedAndTheLastSavedValueHolds) {
  std::string why;
  std::unique_ptr<test::SmallTmpfs> disk = test::SmallTmpfs::mount(home_.path() / "disk", 256 << 10, why);
  if (!disk) GTEST_SKIP() << why;
  const std::vector<Fault> faults = {
      {"full disk", [](test::SmallTmpfs& d, const fs::path&) { d.fill(); },
       [](test::SmallTmpfs& d, const fs::path& data) {
         d.free();
         return data;
       }},
      {"read-only folder", [](test::SmallTmpfs& d, const fs::path&) { ASSERT_TRUE(d.set_read_only(true)); },
       [](test::SmallTmpfs& d, const fs::path& data) {
         EXPECT_TRUE(d.set_read_only(false));
         return data;
       }},
      // The folder is moved away: nothing is made anew at its path, and the
      // moved folder holds what was answered as set.
      {"folder moved away",
       [](test::SmallTmpfs&, const fs::path& data) { fs::rename(data, fs::path(data.string() + "-moved")); },
       [](test::SmallTmpfs&, const fs::path& data) {
         EXPECT_FALSE(fs::exists(data)) << "a refused change made the folder again";
         return fs::path(data.string() + "-moved");
       }},
  };
  int n = 0;
  for (const Fault& fault : faults) {
    for (const SettingKind& kind : kinds()) {
      SCOPED_TRACE(kind.name + " under " + fault.name);
      const fs::path data = disk->folder() / std::to_string(++n) / ".quorvane";
      fs::create_directories(data);
      fs::path after;
      {
        std::unique_ptr<Setting> setting = kind.open(data);
        Status first = setting->set(kind.first);
        ASSERT_TRUE(first) << first.message();
        fault.apply(*disk, data);
        Status refused = setting->set(kind.second);
        EXPECT_FALSE(refused) << "a change that is not on disk is not taken";
        EXPECT_NE(refused.message().find("could not be saved"), std::string::npos) << refused.message();
        EXPECT_EQ(setting->get(), kind.first) << "the value in force stays";
        after = fault.clear(*disk, data);
      }
      // A restart: a new store on the same folder.
      std::unique_ptr<Setting> restarted = kind.open(after);
      EXPECT_EQ(restarted->get(), kind.first) << "the last value answered as set";
      // With the fault gone the same change is taken, and holds.
      Status again = restarted->set(kind.second);
      EXPECT_TRUE(again) << again.message();
      EXPECT_EQ(kind.open(after)->get(), kind.second);
    }
  }
}

/// Takes file access past modes away from the calling thread (root reads a
/// file of mode 000 otherwise); puts it back when destroyed. Without the
/// right to change its own capabilities nothing changes and `ok()` is false.
class WithoutReadOverride {
 public:
  WithoutReadOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ok_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutReadOverride() {
    if (ok_) ::syscall(SYS_capset, &header_, saved_);
  }
  WithoutReadOverride(const WithoutReadOverride&) = delete;
  WithoutReadOverride& operator=(const WithoutReadOverride&) = delete;
  bool ok() const { return ok_; }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool ok_ = false;
};

// A settings file that cannot be read at start gives the defaults; the
// value it holds (answered as set earlier) is not lost to a later change:
// its bytes are kept beside it before it is replaced.
TEST_F(SettingsOnDiskTest, AFileThatCannotBeReadIsKeptBeforeAChangeReplacesIt) {
  for (const SettingKind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    const fs::path data = home_.path() / kind.name / ".quorvane";
    fs::create_directories(data);
    kind.open(data)->set(kind.first);
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(data)) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    const fs::path file = files[0];
    const std::string saved = test::read_text(file);
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    {
      WithoutReadOverride unprivileged;
      if (!unprivileged.ok() && ::geteuid() == 0) GTEST_SKIP() << "cannot drop the file-access capabilities";
      std::unique_ptr<Setting> setting = kind.open(data);
      EXPECT_NE(setting->get(), kind.first) << "an unreadable file gives the defaults";
      Status changed = setting->set(kind.second);
      ASSERT_TRUE(changed) << changed.message();
      EXPECT_EQ(setting->get(), kind.second);
    }
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(data)) {
      if (e.path().filename().string().starts_with(file.filename().string() + ".corrupt-")) {
        // The copy is the unreadable file itself, under a second name.
        fs::permissions(e.path(), fs::perms::owner_read | fs::perms::owner_write);
        kept.push_back(test::read_text(e.path()));
      }
    }
    EXPECT_EQ(kept, std::vector<std::string>{saved}) << "the unreadable file's bytes, kept beside it";
    EXPECT_EQ(kind.open(data)->get(), kind.second);
  }
}

}  // namespace
}  // namespace quorvane
