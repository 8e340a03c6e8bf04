/*
 * Exercises a store that remembers one working folder per agent id and keeps the map in a JSON
 * file. The tests work in a temporary home, call set and get on a WorkdirPrefs, and then read the
 * file back or build a second instance to see what was persisted. Folders are checked when they
 * are set, not when they are loaded, so a saved path may name a folder that is gone. Two tests
 * follow a load that had to drop content: the old bytes must be copied aside before the file is
 * replaced.
 */
#include "commands/workdir_prefs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/small_tmpfs.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempHome;
using test::write_text;

// root and file are initialised from home, so home has to stay declared first. root is canonical
// because set stores paths with symlinks resolved; a temporary folder reached through a link would
// otherwise not match the expected strings.
class WorkdirPrefsTest : public ::testing::Test {
 protected:
  TempHome home;
  fs::path root = fs::canonical(home.path());
  fs::path file = home.path() / "workdirs.json";
};

TEST_F(WorkdirPrefsTest, SetNormalisesOrClears) {
  fs::create_directories(root / "Projects" / "app");
  fs::create_directories(root / "a");
  fs::create_directories(root / "b");
  write_text(root / "file.txt", "x");
  fs::create_directory_symlink(root / "Projects" / "app", root / "applink");
  fs::path old_cwd = fs::current_path();
  // The relative row a/../b is resolved against the current folder, which is process-wide state
  // and is put back at the end.
  fs::current_path(root);

  struct Row {
    std::optional<std::string> path;
    std::optional<std::string> stored;
  };
  // Usable folders come back absolute, trimmed and with links resolved; a plain file, a missing
  // path, blank text, no value and ~nobody come back as nothing, which is still a success and not
  // an error.
  const Row rows[] = {
      {"~", root.string()},
      {"~/Projects/app", (root / "Projects" / "app").string()},
      {"  " + (root / "b").string() + "\n", (root / "b").string()},
      {(root / "applink").string(), (root / "Projects" / "app").string()},
      {"a/../b", (root / "b").string()},
      {(root / "file.txt").string(), std::nullopt},
      {(root / "missing").string(), std::nullopt},
      {"  ", std::nullopt},
      {std::nullopt, std::nullopt},
      {"~nobody", std::nullopt},
  };
  WorkdirPrefs prefs(file);
  for (const auto& row : rows) {
    std::string label = row.path.value_or("<none>");
    // A valid folder is stored before each row, so an empty result shows that the entry was
    // cleared and not merely that it was never there.
    prefs.set("codex", root.string());
    auto stored = prefs.set("codex", row.path);
    ASSERT_TRUE(stored) << label << ": " << stored.message();
    EXPECT_EQ(stored.value(), row.stored) << label;
    EXPECT_EQ(prefs.get("codex"), row.stored) << label;
  }
  fs::current_path(old_cwd);
}

TEST_F(WorkdirPrefsTest, FileHoldsTheWholeMapWithMode0600AndSurvivesRestart) {
  fs::create_directories(root / "one");
  fs::create_directories(root / "two");
  {
    WorkdirPrefs prefs(file);
    EXPECT_FALSE(prefs.get("claude-code"));
    prefs.set("claude-code", (root / "one").string());
    prefs.set("opencode", (root / "one").string());
    prefs.set("opencode", (root / "two").string());
  }
  auto j = json::parse(read_text(file));
  ASSERT_TRUE(j);
  EXPECT_EQ(*j, (Json{{"workdirs", {{"claude-code", (root / "one").string()}, {"opencode", (root / "two").string()}}}}));
  struct stat st {};
  ::stat(file.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A remembered folder that has since gone is still returned.
  fs::remove(root / "one");
  WorkdirPrefs again(file);
  EXPECT_EQ(again.get("claude-code"), (root / "one").string());
  EXPECT_EQ(again.get("opencode"), (root / "two").string());
}

TEST_F(WorkdirPrefsTest, MalformedFiles) {
  struct Row {
    std::string content;
    std::optional<std::string> codex;
  };
  // The store can be built on each of these files and keeps whatever entries it could read. The
  // path /x is returned as it stands, since loading does not check folders.
  const Row rows[] = {
      {"not json", std::nullopt},
      {R"({"other":{}})", std::nullopt},
      {R"({"workdirs":[]})", std::nullopt},
      // One member that is not a text is skipped, not the whole map.
      {R"({"workdirs":{"pi":5,"codex":"/x"}})", "/x"},
  };
  for (const auto& row : rows) {
    write_text(file, row.content);
    WorkdirPrefs prefs(file);
    EXPECT_EQ(prefs.get("codex"), row.codex) << row.content;
    EXPECT_FALSE(prefs.get("pi")) << row.content;
  }
}

TEST_F(WorkdirPrefsTest, UnreadableFileIsKeptAsideBeforeItIsReplaced) {
  // Whatever the load dropped is kept beside the file before the first
  // write; a file read whole is not.
  struct Row {
    std::string content;
    bool kept;
  };
  const Row rows[] = {
      {"garbage", true},
      {R"({"workdirs":{"pi":5,"codex":"/x"}})", true},
      {R"({"workdirs":{"codex":"/x"}})", false},
  };
  for (const Row& row : rows) {
    // The prefix matches the file and its copies, so one row's leftovers are not counted for the
    // next.
    for (const auto& e : fs::directory_iterator(home.path())) {
      if (e.path().filename().string().rfind("workdirs.json", 0) == 0) fs::remove(e.path());
    }
    write_text(file, row.content);
    WorkdirPrefs prefs(file);
    prefs.set("claude-code", root.string());
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(home.path())) {
      if (e.path().filename().string().rfind("workdirs.json.corrupt-", 0) == 0) kept.push_back(read_text(e.path()));
    }
    // Comparing whole lists checks both the number of copies and their bytes: exactly one equal to
    // the original, or none.
    EXPECT_EQ(kept, row.kept ? std::vector<std::string>{row.content} : std::vector<std::string>{}) << row.content;
  }
}

// Without room for the copy of a file whose load dropped something, the
// file stays as it was and the change is refused; once there is room,
// the next write keeps the copy and replaces the file.
TEST_F(WorkdirPrefsTest, AnUnreadableFileIsNotReplacedWithoutItsCopy) {
  std::string why;
  std::unique_ptr<test::SmallTmpfs> disk = test::SmallTmpfs::mount(home.path() / "disk", 64 << 10, why);
  if (!disk) GTEST_SKIP() << why;
  fs::create_directories(root / "one");
  fs::create_directories(root / "two");
  const fs::path at = disk->folder() / "workdirs.json";
  const fs::path spare = disk->folder() / "spare";
  // One entry that is not a text, in a file of 20 KB; with the spare file
  // there is room for a new file, none for a copy of this one.
  const std::string content = R"({"workdirs":{"codex":"/x","pi":[")" + std::string(20 << 10, 'x') + R"("]}})";
  // With 4 KiB pages the spare file takes 9 of the 16 pages and the content, just over 20 KiB,
  // takes 6. The one page left can hold the small new file but not a second copy of 6 pages.
  write_text(spare, std::string(36 << 10, 's'));
  write_text(at, content);
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(disk->folder())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };

  WorkdirPrefs prefs(at);
  auto refused = prefs.set("opencode", (root / "one").string());
  ASSERT_FALSE(refused) << "a folder that could not be saved is not taken";
  EXPECT_NE(refused.error().find("could not be saved"), std::string::npos) << refused.error();
  // The refused change is not kept in memory either, so get agrees with the file.
  EXPECT_EQ(prefs.get("opencode"), std::nullopt);
  EXPECT_TRUE(read_text(at) == content) << "replaced with " << read_text(at).substr(0, 80);
  EXPECT_EQ(names(), (std::vector<std::string>{"spare", "workdirs.json"}));

  fs::remove(spare);
  ASSERT_TRUE(prefs.set("claude-code", (root / "two").string()));
  // codex was loaded and survives, pi was dropped by the load, and the refused opencode entry does
  // not reappear.
  EXPECT_EQ(json::parse(read_text(at)).value_or(Json()),
            (Json{{"workdirs", {{"codex", "/x"}, {"claude-code", (root / "two").string()}}}}));
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(disk->folder())) {
    if (e.path().filename().string().rfind("workdirs.json.corrupt-", 0) == 0) kept.push_back(read_text(e.path()));
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0] == content);
}

TEST_F(WorkdirPrefsTest, DefaultFileIsInTheDataFolder) {
  fs::create_directories(root / "x");
  WorkdirPrefs prefs;
  prefs.set("pi", (root / "x").string());
  EXPECT_TRUE(fs::exists(home.path() / ".quorvane" / "workdirs.json"));
}

}  // namespace
}  // namespace quorvane
