/*
 * Checks how folder paths given as text are resolved, listed in pages and turned into errors, by
 * running the browser on real folders built for each test. The fixture supplies a temporary home
 * and its canonical path, and the expected strings are built from that path. Two helpers change
 * state that belongs to the whole process: one swaps the working directory for a scope, the other
 * moves a check into a forked child so that dropped privileges never reach the test runner. Most
 * tests walk a table of rows that pair an input with either a folder or an error.
 */
#include "commands/folder_browser.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/temp_home.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::TempHome;
using test::write_text;
namespace FB = FolderBrowser;

// Runs `fn` in a child process that has dropped to an unprivileged user when
// it runs as root (root may list any folder). Returns the child's exit code.
int run_unprivileged(const std::function<int()>& fn) {
  // The child leaves through _exit, so it neither runs the parent's exit handlers nor flushes
  // copied stdio buffers a second time.
  pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first: once the user id is dropped, the process may no longer change its
    // group. Exit code 100 marks a failed drop, apart from the codes that fn returns.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    ::_exit(fn());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 101 stands for a child that did not exit by itself, for example one ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

// Relative paths resolve against the process-wide working directory, so it is put back when the
// scope ends, also when an ASSERT returns early. An instance local to a test body is gone before
// the fixture's temporary home is destroyed.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const fs::path& p) : old_(fs::current_path()) { fs::current_path(p); }
  ~CurrentDirectory() { fs::current_path(old_); }

 private:
  fs::path old_;
};

std::vector<std::string> names(const FB::BrowseResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.entries) out.push_back(e.name);
  return out;
}

class FolderBrowserTest : public ::testing::Test {
 protected:
  TempHome home;
  // Must stay below home, because members are initialised in declaration order and this one reads
  // it. Resolving links here lets the tests compare plain strings with the resolved paths that
  // browse returns.
  fs::path root = fs::canonical(home.path());
};

TEST_F(FolderBrowserTest, ListsFoldersAndLinksToFoldersOnly) {
  fs::path dir = root / "list";
  fs::create_directories(dir / "beta");
  fs::create_directories(dir / "Alpha");
  fs::create_directories(dir / ".git");
  write_text(dir / "notes.txt", "x");
  fs::create_directory_symlink(dir / "beta", dir / "link");
  fs::create_symlink(dir / "notes.txt", dir / "filelink");
  fs::create_symlink(dir / "nowhere", dir / "dangling");

  auto r = FB::browse(dir.string(), std::nullopt, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, dir.string());
  EXPECT_EQ(r->parent_path, root.string());
  EXPECT_FALSE(r->truncated);
  std::vector<std::string> got = names(*r);
  // The place of ".git" in the order is left open: it is filtered out here, and the size check of
  // 4 then proves that it was listed while the file and the two links without a folder behind them
  // were not.
  std::vector<std::string> visible;
  for (const auto& n : got) {
    if (n != ".git") visible.push_back(n);
  }
  EXPECT_EQ(visible, (std::vector<std::string>{"Alpha", "beta", "link"}));
  ASSERT_EQ(got.size(), 4u);
  for (const auto& e : r->entries) {
    // A link is reported under its own path, dir/link, not under that of its target beta.
    EXPECT_EQ(e.absolute_path, (dir / e.name).string());
    EXPECT_EQ(e.hidden, e.name == ".git") << e.name;
    EXPECT_EQ(e.is_symlink, e.name == "link") << e.name;
  }
}

TEST_F(FolderBrowserTest, WhichFolderIsListed) {
  fs::create_directories(root / "Projects" / "app");
  write_text(root / "file.txt", "x");
  fs::create_directories(root / "cwd");
  CurrentDirectory cwd(root / "cwd");
  // The blank is part of the name. Together with "trail " it shows that browse does not trim a
  // path, although text made only of white space counts as no path and lists the home.
  fs::create_directories(root / "cwd" / " lead");
  fs::create_directories(root / "trail ");

  struct Row {
    std::optional<std::string> path;
    std::optional<std::string> listed;  // none: an error
    FB::BrowseError error = FB::BrowseError::pathInvalid;
  };
  const Row rows[] = {
      {std::nullopt, root.string()},
      {"  \n", root.string()},
      {"~", root.string()},
      {"~/Projects", (root / "Projects").string()},
      {(root / "Projects" / ".." / "Projects" / "." / "app").string(), (root / "Projects" / "app").string()},
      {"../Projects", (root / "Projects").string()},
      {"//" + root.string(), std::nullopt, FB::BrowseError::pathInvalid},
      {(root / "missing").string(), std::nullopt, FB::BrowseError::pathInvalid},
      {(root / "file.txt").string(), std::nullopt, FB::BrowseError::notADirectory},
      // The system would cut the path at the NUL byte and list another folder.
      {root.string() + std::string("\0/Projects", 10), std::nullopt, FB::BrowseError::pathInvalid},
      // A blank before the slash makes the text relative to the working folder.
      {" " + (root / "Projects").string(), std::nullopt, FB::BrowseError::pathInvalid},
      {" lead", (root / "cwd" / " lead").string()},
      {(root / "trail").string() + " ", (root / "trail ").string()},
  };
  for (const auto& row : rows) {
    auto r = FB::browse(row.path, std::nullopt, 0);
    std::string label = row.path.value_or("<none>");
    if (row.listed) {
      // The streamed message is evaluated only when the assertion fails, so error() is not called
      // on a successful result.
      ASSERT_TRUE(r) << label << ": " << FB::message(r.error());
      EXPECT_EQ(r->path, *row.listed) << label;
    } else {
      ASSERT_FALSE(r) << label;
      EXPECT_EQ(r.error(), row.error) << label;
    }
  }
}

TEST_F(FolderBrowserTest, Paging) {
  fs::path dir = root / "many";
  for (int i = 0; i < 450; ++i) {
    char name[16];
    // Zero padding makes name order equal number order, so the entry at offset 400 is "d400".
    std::snprintf(name, sizeof name, "d%03d", i);
    fs::create_directories(dir / name);
  }
  struct Row {
    std::optional<std::int64_t> limit;
    std::int64_t offset;
    std::size_t count;
    std::string first;
    bool truncated;
  };
  // With 450 folders, no limit gives 200 entries. A limit of 0 or -5 still gives one, and a
  // negative offset starts at 0. Offset 440 with limit 10 ends exactly at 450, so nothing is left
  // and truncated is false.
  const Row rows[] = {
      {std::nullopt, 0, 200, "d000", true}, {std::nullopt, 400, 50, "d400", false},
      {std::nullopt, 450, 0, "", false},    {std::nullopt, 999, 0, "", false},
      {std::nullopt, -5, 200, "d000", true}, {0, 3, 1, "d003", true},
      {-5, 0, 1, "d000", true},             {5000, 0, 450, "d000", false},
      {10, 440, 10, "d440", false},
  };
  for (const auto& row : rows) {
    auto r = FB::browse(dir.string(), row.limit, row.offset);
    ASSERT_TRUE(r);
    std::string label = std::to_string(row.limit.value_or(-999)) + "/" + std::to_string(row.offset);
    EXPECT_EQ(r->entries.size(), row.count) << label;
    // front() on an empty vector is undefined, and the pages at or past offset 450 are empty.
    if (row.count > 0) {
      EXPECT_EQ(r->entries.front().name, row.first) << label;
    }
    EXPECT_EQ(r->truncated, row.truncated) << label;
  }
}

TEST_F(FolderBrowserTest, RootFolderHasNoParent) {
  auto r = FB::browse("/", 1000, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, "/");
  EXPECT_FALSE(r->parent_path);
  // Under the root a child is "/name", with no doubled slash.
  for (const auto& e : r->entries) EXPECT_EQ(e.absolute_path, "/" + e.name);
  auto tmp = FB::browse("/tmp", 1, 0);
  ASSERT_TRUE(tmp);
  EXPECT_EQ(tmp->parent_path, "/");
}

TEST_F(FolderBrowserTest, UnlistableFolderIsPermissionDenied) {
  // The temporary home must be reachable for the unprivileged child.
  fs::permissions(home.path(), fs::perms(0755));
  fs::path locked = root / "locked";
  fs::create_directories(locked / "inner");
  // Neither owner, group nor others get the read bit, so listing fails both for the unprivileged
  // user and for an owner who is not root.
  fs::permissions(locked, fs::perms(0311));  // may be entered, not listed
  // A gtest failure recorded in the child would be lost to the parent, so the outcome travels as
  // an exit code: 0 for the expected error, 1 for a listing, 2 for another error.
  int code = run_unprivileged([&] {
    auto r = FB::browse(locked.string(), std::nullopt, 0);
    if (r) return 1;
    return r.error() == FB::BrowseError::permissionDenied ? 0 : 2;
  });
  // Restored before the check, so the folder can be listed and removed again whatever the outcome.
  fs::permissions(locked, fs::perms(0755));
  EXPECT_EQ(code, 0);
}

TEST_F(FolderBrowserTest, ValidateWorkdir) {
  fs::create_directories(root / "proj");
  write_text(root / "file.txt", "x");
  fs::create_directory_symlink(root / "proj", root / "via");
  CurrentDirectory cwd(root);
  struct Row {
    std::string text;
    std::optional<std::string> folder;
    FB::BrowseError error = FB::BrowseError::pathInvalid;
  };
  // Unlike browse, surrounding white space is trimmed here and blank text is an error instead of
  // the home. A link gives its target: "via" becomes "proj". The NUL row passes its length, 3,
  // since a plain literal would end at the NUL.
  const Row rows[] = {
      {"~", root.string()},
      {"  " + (root / "proj").string() + "\n", (root / "proj").string()},
      {(root / "via").string(), (root / "proj").string()},
      {"proj", (root / "proj").string()},
      {"   ", std::nullopt, FB::BrowseError::pathInvalid},
      {"//x", std::nullopt, FB::BrowseError::pathInvalid},
      {(root / "nope").string(), std::nullopt, FB::BrowseError::pathInvalid},
      {(root / "file.txt").string(), std::nullopt, FB::BrowseError::notADirectory},
      {(root / "proj").string() + std::string("\0/x", 3), std::nullopt, FB::BrowseError::pathInvalid},
  };
  for (const auto& row : rows) {
    auto r = FB::validateWorkdir(row.text);
    if (row.folder) {
      ASSERT_TRUE(r) << row.text;
      EXPECT_EQ(*r, *row.folder) << row.text;
    } else {
      ASSERT_FALSE(r) << row.text;
      EXPECT_EQ(r.error(), row.error) << row.text;
    }
  }
  EXPECT_EQ(FB::message(FB::BrowseError::notADirectory), "path is not a directory");
  EXPECT_EQ(FB::message(FB::BrowseError::permissionDenied), "no permission to list this directory");
  EXPECT_EQ(FB::message(FB::BrowseError::pathInvalid), "path is invalid or cannot be resolved");
}

TEST_F(FolderBrowserTest, RootsListSlashThenMountedVolumesInCodePointOrder) {
  fs::path media = root / "media";
  fs::create_directories(media / "usb");
  fs::create_directories(media / "Backup");
  write_text(media / "file", "x");
  fs::create_directory_symlink("/", media / "rootlink");
  fs::path mnt = root / "mnt";
  fs::create_directories(mnt / "data");
  // The missing folder adds nothing and causes no error; the plain file in media is skipped too.
  auto info = FB::roots({media, root / "missing", mnt});
  EXPECT_EQ(info.platform, "macos");
  EXPECT_EQ(info.path_separator, "/");
  EXPECT_EQ(info.home_dir, home.path().string());
  // Capitals come before small letters by code point, so "Backup" precedes "rootlink". The link to
  // "/" keeps its own path and is not merged with the first entry.
  EXPECT_EQ(info.drives, (std::vector<std::string>{"/", (media / "Backup").string(), (media / "rootlink").string(),
                                                   (media / "usb").string(), (mnt / "data").string()}));
  OrderedJson j = to_json(info);
  EXPECT_EQ(j.begin().key(), "platform");
  EXPECT_EQ(j["pathSeparator"], "/");
  // Without arguments the result depends on the machine, so only the leading "/" can be checked.
  EXPECT_EQ(FB::roots().drives.front(), "/");
}

TEST_F(FolderBrowserTest, BrowseResultJsonLeavesAnAbsentParentOut) {
  // The third value of the entry is the link flag, which the last check reads back as isSymlink.
  FB::BrowseResult r{"/", std::nullopt, {{"a", "/a", true, false}}, false};
  OrderedJson j = to_json(r);
  EXPECT_FALSE(j.contains("parentPath"));
  EXPECT_EQ(j["entries"][0]["absolutePath"], "/a");
  EXPECT_EQ(j["entries"][0]["isSymlink"], true);
}

}  // namespace
}  // namespace quorvane
