#include "base/folder_identity.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// What happens to the folder at its path, and whether its holder may still
// write there.
TEST(FolderIdentity, TellsWhenThePathNoLongerNamesTheFolder) {
  struct Row {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& home)> change;
    bool gone;
  };
  const std::vector<Row> rows = {
      {"left as it is", [](const fs::path&, const fs::path&) {}, false},
      {"a file written in it", [](const fs::path& f, const fs::path&) { test::write_text(f / "a.json", "{}"); }, false},
      {"removed", [](const fs::path& f, const fs::path&) { fs::remove_all(f); }, true},
      {"moved away", [](const fs::path& f, const fs::path& h) { fs::rename(f, h / "moved"); }, true},
      {"moved away, a new folder made at the path",
       [](const fs::path& f, const fs::path& h) {
         fs::rename(f, h / "moved");
         fs::create_directories(f);
       },
       true},
      {"removed, a file made at the path",
       [](const fs::path& f, const fs::path&) {
         fs::remove_all(f);
         test::write_text(f, "");
       },
       true},
      {"its parent moved away", [](const fs::path& f, const fs::path& h) { fs::rename(f.parent_path(), h / "p2"); },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempHome home;
    const fs::path folder = home.path() / "parent" / "data";
    fs::create_directories(folder);
    FolderIdentity identity(folder);
    ASSERT_TRUE(identity.known());
    EXPECT_FALSE(identity.gone());
    row.change(folder, home.path());
    EXPECT_EQ(identity.gone(), row.gone);
  }
}

// Once gone, always gone: the folder moved back is not taken up again. A
// folder that was not there when it was looked at is never counted gone.
TEST(FolderIdentity, AFolderOnceGoneStaysGoneAndAnUnknownOneNeverGoes) {
  test::TempHome home;
  const fs::path folder = home.path() / "data";
  fs::create_directories(folder);
  FolderIdentity identity(folder);
  fs::rename(folder, home.path() / "moved");
  EXPECT_TRUE(identity.gone());
  fs::rename(home.path() / "moved", folder);
  EXPECT_TRUE(identity.gone());

  FolderIdentity missing(home.path() / "missing");
  EXPECT_FALSE(missing.known());
  fs::create_directories(home.path() / "missing");
  EXPECT_FALSE(missing.gone());
}

}  // namespace
}  // namespace quorvane
