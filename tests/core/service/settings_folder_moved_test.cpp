// Settings whose folder is moved away while they change: whatever a change
// answers, a new store over the folder that took the write (the one the
// process held) must find the same value in force.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agents/agent_manager.hpp"
#include "base/files.hpp"
#include "base/user_defaults.hpp"
#include "commands/approval_gate.hpp"
#include "commands/workdir_prefs.hpp"
#include "core/service/core_child_support.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

/// The path of what `fd` names now.
std::string path_of(int fd) {
  std::error_code ec;
  fs::path named = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return ec ? std::string() : named.string();
}

/// Removes the sync observer when it goes.
struct ObserverScope {
  explicit ObserverScope(std::function<void(int)> observer) { files::set_sync_observer(std::move(observer)); }
  ~ObserverScope() { files::set_sync_observer(nullptr); }
  ObserverScope(const ObserverScope&) = delete;
  ObserverScope& operator=(const ObserverScope&) = delete;
};

enum class Moment {
  before_the_change,   // moved away, and another folder made at its path
  at_the_files_sync,   // the new file is written, not yet renamed
  at_the_folders_sync  // the new file has taken the name
};

struct Setting {
  const char* name;
  /// The folder is held from the store's load on (the data folder's
  /// settings); else the write takes the folder its path names as it starts.
  bool held;
  /// Builds the store over `dir`, calls `before`, then changes the setting
  /// to its new value: whether that was taken, and the value in force then.
  std::function<std::pair<bool, std::string>(const fs::path& dir, const std::function<void()>& before)> change;
  /// The value a new store over `dir` finds in force.
  std::function<std::string(const fs::path& dir)> in_force;
};

std::vector<Setting> settings(const fs::path& work) {
  auto discovery = std::make_shared<AgentDiscovery>(test::no_tools());
  return {
      {"approval mode", true,
       [](const fs::path& dir, const std::function<void()>& before) {
         ApprovalGate gate(ApprovalGate::Options{.file = dir / "approval.json", .now = nullptr});
         before();
         const bool taken = gate.setMode(ApprovalMode::auto_).is_ok();
         return std::make_pair(taken, std::string(raw_value(gate.currentMode())));
       },
       [](const fs::path& dir) {
         ApprovalGate gate(ApprovalGate::Options{.file = dir / "approval.json", .now = nullptr});
         return std::string(raw_value(gate.currentMode()));
       }},
      {"working folder", true,
       [work](const fs::path& dir, const std::function<void()>& before) {
         WorkdirPrefs prefs(dir / "workdirs.json");
         before();
         const bool taken = prefs.set("claude-code", work.string()).is_ok();
         return std::make_pair(taken, prefs.get("claude-code").value_or("-"));
       },
       [](const fs::path& dir) { return WorkdirPrefs(dir / "workdirs.json").get("claude-code").value_or("-"); }},
      {"default agent", true,
       [discovery](const fs::path& dir, const std::function<void()>& before) {
         AgentManager agents(AgentManager::Options{dir, discovery.get()});
         before();
         const bool taken = agents.switch_active_agent("codex").is_ok();
         return std::make_pair(taken, agents.default_agent_id());
       },
       [discovery](const fs::path& dir) {
         return AgentManager(AgentManager::Options{dir, discovery.get()}).default_agent_id();
       }},
      {"user default", false,
       [](const fs::path& dir, const std::function<void()>& before) {
         UserDefaults defaults(dir / "defaults.json");
         (void)defaults.get_string("lang");  // loaded before the move, as a running process has it
         before();
         const bool taken = defaults.set_string("lang", "en").is_ok();
         return std::make_pair(taken, defaults.get_string("lang").value_or("-"));
       },
       [](const fs::path& dir) { return UserDefaults(dir / "defaults.json").get_string("lang").value_or("-"); }},
  };
}

// The folder moves before a change (another folder then takes its path),
// after the new file was written, or after it took its name. A data-folder
// setting whose folder has gone before the change is refused and writes
// nothing, in neither folder; one whose folder goes during the write is
// taken, whole, in the folder it began in (a move is no reason for its sync
// to fail). What a change answered is what a restart over that folder
// finds, and no temporary file is left.
TEST(SettingsFolderMoved, WhatAChangeAnswersIsWhatTheFolderHoldsAfterARestart) {
  const std::vector<std::pair<const char*, Moment>> moments = {
      {"before the change", Moment::before_the_change},
      {"at the new file's sync", Moment::at_the_files_sync},
      {"at the folder's sync", Moment::at_the_folders_sync},
  };
  for (const auto& [moment_name, moment] : moments) {
    test::TempHome home;
    const fs::path work = home.path() / "work";
    fs::create_directories(work);
    for (const Setting& setting : settings(work)) {
      SCOPED_TRACE(std::string(setting.name) + ", moved " + moment_name);
      const fs::path dir = home.path() / (std::string(setting.name) + " folder");
      const fs::path moved = home.path() / (std::string(setting.name) + " moved");
      fs::create_directories(dir);
      const std::string old_value = setting.in_force(dir);

      bool done = false;
      auto move_away = [&] {
        if (done) return;
        done = true;
        fs::rename(dir, moved);
        if (moment == Moment::before_the_change) fs::create_directory(dir);
      };
      std::pair<bool, std::string> answer;
      {
        ObserverScope observer([&](int fd) {
          if (moment == Moment::before_the_change) return;
          struct stat st {};
          if (::fstat(fd, &st) != 0) return;
          const bool folder = S_ISDIR(st.st_mode);
          if (folder != (moment == Moment::at_the_folders_sync)) return;
          const std::string named = path_of(fd);
          if (named == dir.string() || named.rfind(dir.string() + "/", 0) == 0) move_away();
        });
        answer = setting.change(dir, [&] {
          if (moment == Moment::before_the_change) move_away();
        });
      }
      ASSERT_TRUE(done) << "the folder was not moved";
      // A held folder found gone before the change takes nothing more; one
      // that goes during the write takes it whole. The user defaults' folder
      // is whatever its path names as the write starts.
      const bool refused = setting.held && moment == Moment::before_the_change;
      const fs::path took = setting.held || moment != Moment::before_the_change ? moved : dir;
      const std::string found = setting.in_force(took);
      EXPECT_EQ(answer.first, !refused);
      EXPECT_EQ(found, refused ? old_value : answer.second) << (answer.first ? "taken" : "refused");
      EXPECT_EQ(answer.second, answer.first ? found : old_value);
      if (refused) {
        EXPECT_TRUE(fs::is_empty(dir)) << "a write went into the folder made at the path";
      }
      for (const auto& entry : fs::directory_iterator(took)) {
        EXPECT_FALSE(files::is_temporary_name(entry.path().filename().string())) << entry.path();
      }
    }
  }
}

}  // namespace
}  // namespace quorvane
