/*
 * Runs the file helpers against real files in a temporary home and checks what is left on disk:
 * contents, modes, links and stray entries. Most tests prepare a starting state, make one or more
 * atomic writes, then look at the folder from outside, since a write that reports success could
 * still leave a temporary file or change a mode. The last ones cover how the data folder is made
 * and how unreadable files are copied aside. Tests that change modes or the umask put them back
 * before their checks when later steps depend on it.
 */
#include "base/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "base/date.hpp"
#include "base/folder_identity.hpp"
#include "base/paths.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Gives the permission bits with setuid, setgid and sticky, without the file type. A failed stat
// is recorded as a test failure and gives 0, because st starts zeroed; a fatal ASSERT can't be
// used in a function that returns a value.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(AtomicWrite, CreatesNewFilesWithTheRequestedModeAndKeepsExistingModes) {
  test::TempHome home;
  fs::path secret = home.path() / "secret.json";
  ASSERT_TRUE(files::write_atomically(secret, "{}"));
  EXPECT_EQ(mode_of(secret), 0600u);

  fs::path shared = home.path() / "shared.json";
  test::write_text(shared, "old");
  ::chmod(shared.c_str(), 0644);
  // The default for new files is 0600, so 0644 afterwards shows that the mode was taken over from
  // the file being replaced.
  ASSERT_TRUE(files::write_atomically(shared, "new"));
  EXPECT_EQ(mode_of(shared), 0644u);
  EXPECT_EQ(test::read_text(shared), "new");

  fs::path fresh = home.path() / "fresh.txt";
  ASSERT_TRUE(files::write_atomically(fresh, "x", {.new_file_mode = 0640}));
  EXPECT_EQ(mode_of(fresh), 0640u);
}

TEST(AtomicWrite, WritesThroughASymlinkAndKeepsTheLink) {
  test::TempHome home;
  fs::path target = home.path() / "real" / "settings.json";
  test::write_text(target, "old");
  fs::path link = home.path() / "settings.json";
  // The link text is relative, so it has to be resolved from the link's own folder and not from
  // the working directory.
  fs::create_symlink("real/settings.json", link);
  ASSERT_TRUE(files::write_atomically(link, "new"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(test::read_text(target), "new");
}

// A caller that holds its folder open has the file written there by name,
// wherever the folder's path leads by now; a name there that is a link is
// followed as without a held folder.
TEST(AtomicWrite, AHeldFolderTakesTheFileWhereverItWasMoved) {
  test::TempHome home;
  const fs::path dir = home.path() / "held";
  test::write_text(dir / "settings.json", "old");
  test::write_text(home.path() / "real" / "linked.json", "old");
  fs::create_symlink("../real/linked.json", dir / "linked.json");
  // This has to come before the rename below: the descriptor stays on the folder itself, while dir
  // is only a path.
  FolderIdentity held(dir);
  ASSERT_TRUE(held.known());

  ASSERT_TRUE(files::write_atomically(dir / "linked.json", "new", {.folder = held.descriptor()}));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "linked.json")));
  EXPECT_EQ(test::read_text(home.path() / "real" / "linked.json"), "new");

  const fs::path moved = home.path() / "moved";
  fs::rename(dir, moved);
  // The path still says "held", which is gone by now; only its last part, settings.json, can be
  // used, looked up in the held folder.
  ASSERT_TRUE(files::write_atomically(dir / "settings.json", "new", {.folder = held.descriptor()}));
  EXPECT_EQ(test::read_text(moved / "settings.json"), "new");
  EXPECT_FALSE(fs::exists(dir)) << "the write made a folder at the old path";
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(moved)) ++entries;
  // The two are settings.json and the link linked.json.
  EXPECT_EQ(entries, 2) << "a temporary file or the old file was left";
}

// A folder where the file belongs is never swapped out of its name.
TEST(AtomicWrite, AFolderAtTheNameStaysAndTheWriteFails) {
  test::TempHome home;
  const fs::path path = home.path() / "settings.json";
  // This makes settings.json a folder with one file in it, so a write that moved it aside or
  // emptied it would show.
  test::write_text(path / "inside", "kept");
  EXPECT_FALSE(files::write_atomically(path, "new"));
  EXPECT_EQ(test::read_text(path / "inside"), "kept");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(home.path())) ++entries;
  EXPECT_EQ(entries, 1) << "a temporary file was left";
}

TEST(AtomicWrite, FailureInAReadOnlyFolderLeavesTheOldFile) {
  if (::geteuid() == 0) {
    // root ignores directory permissions; use a path whose folder is missing instead.
    test::TempHome home;
    Status s = files::write_atomically(home.path() / "missing" / "f.json", "x");
    EXPECT_FALSE(s);
    // With the folder missing, the write already stops at making its temporary file, and the
    // message has to say so.
    EXPECT_NE(s.message().find("temporary file"), std::string::npos) << s.message();
    return;
  }
  test::TempHome home;
  fs::path dir = home.path() / "ro";
  fs::path file = dir / "data.json";
  test::write_text(file, "old");
  ::chmod(dir.c_str(), 0500);
  // Mode 0500 still lets the old file be opened, and the file itself is writable; what fails is
  // adding an entry to the folder. Writing in place would succeed here and lose the old text. The
  // folder becomes writable again before the checks, so it can be emptied even when one fails.
  Status s = files::write_atomically(file, "new");
  ::chmod(dir.c_str(), 0700);
  EXPECT_FALSE(s);
  EXPECT_EQ(test::read_text(file), "old");
}

TEST(AtomicWrite, ReadersNeverSeeAPartialFileOrAnotherMode) {
  test::TempHome home;
  fs::path file = home.path() / "token.json";
  // Each text is one letter repeated, so a short read or a mix of two writes equals neither.
  const std::string a(64 * 1024, 'a'), b(64 * 1024, 'b');
  ASSERT_TRUE(files::write_atomically(file, a));
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done) {
      struct stat st {};
      // The mode is looked at on each round, since a temporary file made with wider permissions
      // and narrowed after the swap would show only briefly.
      if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 07777) != 0600) ++bad;
      auto text = files::read_if_exists(file);
      if (text && *text != a && *text != b) ++bad;
    }
  });
  // The file starts as a and the first round writes b, so each write changes the contents.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(files::write_atomically(file, i % 2 ? a : b));
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  // No temporary files are left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(home.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

// The folder is made 0700 whatever the umask; an existing one keeps the
// mode its user gave it (only its owner process sets that).
TEST(Directories, DataFolderIsCreated0700AndAnExistingOneKeepsItsMode) {
  test::TempHome home;
  // With a umask of 0 nothing is masked off, so 0700 can only come from the mode the code asks
  // for. The umask belongs to the whole process and is put back before the first ASSERT, which may
  // leave the test early.
  const mode_t old_mask = ::umask(0);
  auto made = paths::ensure_data_directory();
  ::umask(old_mask);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, home.path() / ".quorvane");
  EXPECT_EQ(mode_of(*made), 0700u);
  ::chmod(made->c_str(), 0750);
  auto again = paths::ensure_data_directory();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(mode_of(*again), 0750u);
}

TEST(CorruptCopy, KeepsTheOldBytesBesideTheFile) {
  test::TempHome home;
  fs::path file = home.path() / "store.json";
  test::write_text(file, "{not json");
  auto copy = files::keep_corrupt_copy(file);
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(copy->parent_path(), home.path());
  // rfind with position 0 tests whether the name starts with this text.
  EXPECT_EQ(copy->filename().string().rfind("store.json.corrupt-", 0), 0u);
  EXPECT_EQ(test::read_text(*copy), "{not json");
}

TEST(CorruptCopy, ACopyNeverReplacesAnother) {
  // Copies of this millisecond and the next ones are there already (made by
  // another process, or a moment ago): the new copy takes a free name.
  test::TempHome home;
  fs::path file = home.path() / "store.json";
  constexpr int kTaken = 400;
  const std::int64_t now = Date::now().unix_ms();
  // Names for 400 milliseconds from now on are taken, so a copy named by the current time within
  // that span meets an existing file.
  for (int i = 0; i < kTaken; ++i) {
    test::write_text(home.path() / ("store.json.corrupt-" + std::to_string(now + i)), "earlier copy");
  }
  test::write_text(file, "{not json");
  auto copy = files::keep_corrupt_copy(file);
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(test::read_text(*copy), "{not json");
  std::map<std::string, int> kept;
  for (const auto& e : fs::directory_iterator(home.path())) {
    if (e.path().filename().string().rfind("store.json.corrupt-", 0) == 0) ++kept[test::read_text(e.path())];
  }
  // Counting by contents shows an overwrite: had the new copy replaced an old one, there would be
  // 399 earlier copies.
  EXPECT_EQ(kept, (std::map<std::string, int>{{"earlier copy", kTaken}, {"{not json", 1}}));
}

}  // namespace
}  // namespace quorvane
