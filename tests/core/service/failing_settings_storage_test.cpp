// Settings under storage that fails: a real owner process (core_child) with
// the fault injector preloaded changes the approval mode, a working folder,
// the default agent and a user default while their files' syncs, writes or
// folders' syncs fail; it is then killed, and a new process over the same
// folders must find in force exactly what the first one answered.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/user_defaults.hpp"
#include "core/service/core_child_support.hpp"
#include "service/process_core.hpp"
#include "support/fault_injector.hpp"
#include "support/line_child.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::LineChild;

/// The settings as a new process over `dir` and `config` finds them ("-": none).
std::map<std::string, std::string> after_a_restart(const fs::path& dir, const fs::path& config) {
  ProcessCore core(ProcessCore::Options{dir, test::no_tools()});
  EXPECT_FALSE(core.folder_owned_elsewhere()) << core.refusal();
  UserDefaults defaults(config / "quorvane" / "defaults.json");
  auto or_none = [](const std::optional<std::string>& value) { return value.value_or("-"); };
  return {
      {"mode", std::string(raw_value(core.approvals().currentMode()))},
      {"workdir", or_none(core.workdirs().get("claude-code"))},
      {"other-workdir", or_none(core.workdirs().get("codex"))},
      {"agent", core.agents().default_agent_id()},
      {"model", or_none(core.agents().default_model("codex"))},
      {"lang", or_none(defaults.get_string("lang"))},
      {"tab", or_none(defaults.get_string("tab"))},
  };
}

/// A temporary home with a data folder and a settings folder, the working
/// folders the settings name, and an owner process (core_child) of the
/// data folder with the fault injector preloaded, once started.
struct OwnerUnderFaults {
  OwnerUnderFaults() {
    fs::create_directories(work);
    fs::create_directories(other_work);
  }
  /// Starts the owner; whether it came up owning the folder.
  bool start() {
    std::vector<std::string> args = faults.environment();
    args.push_back("XDG_CONFIG_HOME=" + config.string());
    args.push_back(test::core_child_path());
    args.push_back(dir.string());
    owner.emplace("/usr/bin/env", args);
    return owner->read_line().value_or("(nothing)").rfind("owner ", 0) == 0;
  }
  /// The owner's answer to `request`.
  std::string ask(const std::string& request) { return owner->ask(request); }

  test::TempHome home;
  const fs::path dir = home.path() / "data";
  const fs::path config = home.path() / "config";
  const fs::path work = home.path() / "work";
  const fs::path other_work = home.path() / "other-work";
  test::FaultControl faults{home.path() / "faults"};
  std::optional<LineChild> owner;
};

struct Row {
  const char* name;
  std::vector<std::string> rules;
  /// Calls each refused change fails: the folder's sync after the new file
  /// took the name, then its sync once the old one is back; 0: not counted.
  std::size_t failures_each = 0;
};

/// A file system the settings live on: the rules that make it one.
struct FileSystem {
  const char* name;
  bool exchanges;  // names can be exchanged
};
constexpr FileSystem kFileSystems[] = {{"names exchanged", true}, {"no exchange of names", false}};

/// The rules of `system` for the folders under `home`.
std::vector<std::string> rules_of(const FileSystem& system, const fs::path& home) {
  if (system.exchanges) return {};
  return {"renameat2 EINVAL " + home.string()};
}

// Each change made while its file cannot be made durable is refused, and the
// value answered then (the one in force before) is the one in force after
// kill -9 and a restart, whether a file was there before or not, on a file
// system that exchanges names and on one that cannot. Once the faults end,
// the same process saves other settings of the same files, and those saves
// do not carry the refused values along.
TEST(FailingSettingsStorage, ARefusedSettingIsNotInForceAfterARestart) {
  const Row rows[] = {
      {"folder syncs fail", {"dirsync EIO /data", "dirsync EIO /config"}, 2},
      {"file syncs fail", {"fsync EIO /data", "fsync EIO /config"}},
      {"writes fail", {"write ENOSPC /data", "write ENOSPC /config"}},
  };
  // The settings refused under the faults, then those saved after them.
  const std::vector<std::string> refused = {"mode", "workdir", "agent", "lang"};
  const std::vector<std::string> saved_later = {"other-workdir", "model", "tab"};
  for (const FileSystem& system : kFileSystems) {
  for (const Row& row : rows) {
    for (const bool seeded : {false, true}) {
      SCOPED_TRACE(std::string(system.name) + ", " + row.name + (seeded ? ", files there" : ", no files yet"));
      OwnerUnderFaults run;
      ASSERT_TRUE(run.start());
      test::TempHome& home = run.home;
      const fs::path& dir = run.dir;
      const fs::path& config = run.config;
      const fs::path& work = run.work;
      const fs::path& other_work = run.other_work;
      test::FaultControl& faults = run.faults;
      auto ask = [&run](const std::string& request) { return run.ask(request); };
      auto value = [&](const std::string& setting) {
        const std::string answer = ask("value " + setting);
        const std::string prefix = "value " + setting + " ";
        EXPECT_EQ(answer.rfind(prefix, 0), 0u) << answer;
        return answer.substr(std::min(prefix.size(), answer.size()));
      };
      faults.set(rules_of(system, home.path()));
      if (seeded) {
        for (const auto& [setting, v] : std::vector<std::pair<std::string, std::string>>{
                 {"mode", "askAll"}, {"workdir", other_work.string()}, {"agent", "pi"}, {"lang", "zh"}}) {
          ASSERT_EQ(ask("set " + setting + " " + v), "set " + setting);
        }
      }
      std::map<std::string, std::string> before;
      for (const std::string& setting : refused) before[setting] = value(setting);

      std::vector<std::string> rules = rules_of(system, home.path());
      rules.insert(rules.end(), row.rules.begin(), row.rules.end());
      faults.set(rules);
      const std::map<std::string, std::string> wanted = {
          {"mode", "auto"}, {"workdir", work.string()}, {"agent", "codex"}, {"lang", "en"}};
      std::map<std::string, std::string> answered;
      for (const std::string& setting : refused) {
        const std::size_t failed_before = faults.failures();
        EXPECT_EQ(ask("set " + setting + " " + wanted.at(setting)), "not-saved " + setting);
        // Where names cannot be exchanged, a replace fails one more call.
        if (row.failures_each > 0 && system.exchanges) {
          EXPECT_EQ(faults.failures() - failed_before, row.failures_each) << setting;
        }
        answered[setting] = value(setting);
        EXPECT_EQ(answered[setting], before[setting]) << setting << " changed in memory though refused";
      }
      EXPECT_GT(faults.failures(), 0u) << "no call failed";

      // The faults end: the same files take other settings.
      faults.set(rules_of(system, home.path()));
      const std::map<std::string, std::string> later = {
          {"other-workdir", other_work.string()}, {"model", "gpt-5"}, {"tab", "pi"}};
      for (const std::string& setting : saved_later) {
        EXPECT_EQ(ask("set " + setting + " " + later.at(setting)), "set " + setting);
        answered[setting] = later.at(setting);
      }
      run.owner->kill();

      const std::map<std::string, std::string> found = after_a_restart(dir, config);
      for (const auto& [setting, v] : answered) EXPECT_EQ(found.at(setting), v) << setting;
    }
  }
  }
}

// When the folder's sync fails after the new file took the name and the
// put-back of the old file fails once, it is tried again: the change is
// refused and the old value is in force, now and after kill -9 and a
// restart. When every put-back fails, the new file is what a restart reads:
// the change is then answered as made, and is in force now and after.
TEST(FailingSettingsStorage, APutBackThatFailsIsTriedAgainAndNoRefusedSettingIsInForce) {
  struct Way {
    const char* name;
    const char* prefix;  // "at": the put-back fails once; "after": always
    bool refused;
  };
  const Way rows[] = {{"the put-back fails once", "at ", true}, {"every put-back fails", "after ", false}};
  const std::vector<std::string> settings = {"mode", "workdir", "agent", "lang"};
  for (const FileSystem& system : kFileSystems) {
    for (const Way& row : rows) {
      SCOPED_TRACE(std::string(system.name) + ", " + row.name);
      OwnerUnderFaults run;
      test::TempHome& home = run.home;
      const fs::path& dir = run.dir;
      const fs::path& config = run.config;
      const fs::path& work = run.work;
      const fs::path& other_work = run.other_work;
      test::FaultControl& faults = run.faults;
      faults.set(rules_of(system, home.path()));
      ASSERT_TRUE(run.start());
      auto ask = [&run](const std::string& request) { return run.ask(request); };
      // Every file is there: each change replaces one.
      const std::map<std::string, std::string> first = {
          {"mode", "askAll"}, {"workdir", other_work.string()}, {"agent", "pi"}, {"lang", "zh"}};
      for (const auto& [setting, v] : first) ASSERT_EQ(ask("set " + setting + " " + v), "set " + setting);

      const std::map<std::string, std::string> wanted = {
          {"mode", "auto"}, {"workdir", work.string()}, {"agent", "codex"}, {"lang", "en"}};
      std::map<std::string, std::string> answered;
      for (const std::string& setting : settings) {
        // The put-back comes once the folder's sync failed (and, where names
        // cannot be exchanged, the exchange before it).
        const std::size_t failed = faults.failures() + (system.exchanges ? 1 : 2);
        std::vector<std::string> rules = rules_of(system, home.path());
        rules.push_back("dirsync EIO " + home.path().string());
        rules.push_back(row.prefix + std::to_string(failed) + " rename EIO " + home.path().string());
        rules.push_back(row.prefix + std::to_string(failed) + " renameat2 EIO " + home.path().string());
        faults.set(rules);
        const std::size_t failed_before = faults.failures();
        const std::string answer = ask("set " + setting + " " + wanted.at(setting));
        EXPECT_GE(faults.failures() - failed_before, system.exchanges ? 2u : 3u) << setting << ": no put-back failed";
        faults.set(rules_of(system, home.path()));
        EXPECT_EQ(answer, (row.refused ? "not-saved " : "set ") + setting);
        answered[setting] = row.refused ? first.at(setting) : wanted.at(setting);
        EXPECT_EQ(ask("value " + setting), "value " + setting + " " + answered[setting]);
      }
      run.owner->kill();

      const std::map<std::string, std::string> found = after_a_restart(dir, config);
      for (const auto& [setting, v] : answered) EXPECT_EQ(found.at(setting), v) << setting;
    }
  }
}

}  // namespace
}  // namespace quorvane
