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

struct Row {
  const char* name;
  std::vector<std::string> rules;
  /// Calls each refused change fails: the folder's sync after the new file
  /// took the name, then its sync once the old one is back; 0: not counted.
  std::size_t failures_each = 0;
};

// Each change made while its file cannot be made durable is refused, and the
// value answered then (the one in force before) is the one in force after
// kill -9 and a restart, whether a file was there before or not. Once the
// faults end, the same process saves other settings of the same files, and
// those saves do not carry the refused values along.
TEST(FailingSettingsStorage, ARefusedSettingIsNotInForceAfterARestart) {
  const Row rows[] = {
      {"folder syncs fail", {"dirsync EIO /data", "dirsync EIO /config"}, 2},
      {"file syncs fail", {"fsync EIO /data", "fsync EIO /config"}},
      {"writes fail", {"write ENOSPC /data", "write ENOSPC /config"}},
  };
  // The settings refused under the faults, then those saved after them.
  const std::vector<std::string> refused = {"mode", "workdir", "agent", "lang"};
  const std::vector<std::string> saved_later = {"other-workdir", "model", "tab"};
  for (const Row& row : rows) {
    for (const bool seeded : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (seeded ? ", files there" : ", no files yet"));
      test::TempHome home;
      const fs::path dir = home.path() / "data";
      const fs::path config = home.path() / "config";
      const fs::path work = home.path() / "work";
      const fs::path other_work = home.path() / "other-work";
      fs::create_directories(work);
      fs::create_directories(other_work);
      test::FaultControl faults(home.path() / "faults");
      std::vector<std::string> args = faults.environment();
      args.push_back("XDG_CONFIG_HOME=" + config.string());
      args.push_back(test::core_child_path());
      args.push_back(dir.string());
      LineChild owner("/usr/bin/env", args);
      ASSERT_EQ(owner.read_line().value_or("(nothing)").rfind("owner ", 0), 0u);
      auto ask = [&owner](const std::string& request) {
        EXPECT_TRUE(owner.send(request));
        return owner.read_line().value_or("(nothing)");
      };
      auto value = [&](const std::string& setting) {
        const std::string answer = ask("value " + setting);
        const std::string prefix = "value " + setting + " ";
        EXPECT_EQ(answer.rfind(prefix, 0), 0u) << answer;
        return answer.substr(std::min(prefix.size(), answer.size()));
      };
      if (seeded) {
        for (const auto& [setting, v] : std::vector<std::pair<std::string, std::string>>{
                 {"mode", "askAll"}, {"workdir", other_work.string()}, {"agent", "pi"}, {"lang", "zh"}}) {
          ASSERT_EQ(ask("set " + setting + " " + v), "set " + setting);
        }
      }
      std::map<std::string, std::string> before;
      for (const std::string& setting : refused) before[setting] = value(setting);

      faults.set(row.rules);
      const std::map<std::string, std::string> wanted = {
          {"mode", "auto"}, {"workdir", work.string()}, {"agent", "codex"}, {"lang", "en"}};
      std::map<std::string, std::string> answered;
      for (const std::string& setting : refused) {
        const std::size_t failed_before = faults.failures();
        EXPECT_EQ(ask("set " + setting + " " + wanted.at(setting)), "not-saved " + setting);
        if (row.failures_each > 0) {
          EXPECT_EQ(faults.failures() - failed_before, row.failures_each) << setting;
        }
        answered[setting] = value(setting);
        EXPECT_EQ(answered[setting], before[setting]) << setting << " changed in memory though refused";
      }
      EXPECT_GT(faults.failures(), 0u) << "no call failed";

      // The faults end: the same files take other settings.
      faults.clear();
      const std::map<std::string, std::string> later = {
          {"other-workdir", other_work.string()}, {"model", "gpt-5"}, {"tab", "pi"}};
      for (const std::string& setting : saved_later) {
        EXPECT_EQ(ask("set " + setting + " " + later.at(setting)), "set " + setting);
        answered[setting] = later.at(setting);
      }
      owner.kill();

      const std::map<std::string, std::string> found = after_a_restart(dir, config);
      for (const auto& [setting, v] : answered) EXPECT_EQ(found.at(setting), v) << setting;
    }
  }
}

}  // namespace
}  // namespace quorvane
