// The atomic write and removal under storage that fails: a program that
// replaces (or removes) one file runs with the fault injector preloaded, on
// a file system that exchanges names and on ones that cannot (no exchange;
// no exchange and no hard links, as FAT), and what it leaves at the name
// must be what it answered: the new file when it answered done (or said the
// new file stays), the old one (or none, as before) when it answered a
// failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "support/fault_injector.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"
#include "support/test_paths.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

const std::string& child_path() {
  static const std::string path = test::binary_dir() + "/tests/core/base/atomic_write_child";
  return path;
}

/// The child's answer to `args` with the injector obeying `faults`.
std::string run_child(const test::FaultControl& faults, const std::vector<std::string>& args) {
  test::ProgramResult result = faults.run(child_path(), args);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  return result.output;
}

std::vector<std::string> temporaries_in(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (files::is_temporary_name(entry.path().filename().string())) found.push_back(entry.path().filename().string());
  }
  return found;
}

/// A file system the write runs on: the rules that make it one, and how
/// many calls those rules fail in a replace of an existing file.
struct FileSystem {
  const char* name;
  std::vector<std::string> (*rules)(const std::string& dir);
  std::size_t failed_by_itself;
};

const FileSystem kFileSystems[] = {
    {"names exchanged", [](const std::string&) { return std::vector<std::string>{}; }, 0},
    {"no exchange", [](const std::string& dir) { return std::vector<std::string>{"renameat2 EINVAL " + dir}; }, 1},
    {"no exchange, no links",
     [](const std::string& dir) {
       return std::vector<std::string>{"renameat2 EINVAL " + dir, "link EPERM " + dir};
     },
     2},
};

enum class Left { new_file, old_file };

struct Fault {
  const char* name;
  /// The rules, given the folder and how many calls fail before the ones
  /// the row is about (the file system's own).
  std::function<std::vector<std::string>(const std::string& dir, std::size_t before)> rules;
  /// The answer: "ok", "failed 0" (the old file is back) or "failed 1" (the
  /// new file stays).
  std::string answer;
  Left left;
  /// Only on this file system (none: every one).
  const char* only_on = nullptr;
  /// Temporary files may stay (their removal fails too).
  bool leftovers = false;
};

std::string n(std::size_t value) { return std::to_string(value); }

// Every way a replace ends leaves at the name what it answered, whether a
// file was there before or not, on every file system.
TEST(AtomicWriteOnFailingStorage, TheNameHoldsWhatTheWriteAnswered) {
  const std::vector<Fault> faults_rows = {
      {"nothing fails", [](const std::string&, std::size_t) { return std::vector<std::string>{}; }, "ok",
       Left::new_file},
      {"the folder's sync fails",
       [](const std::string& dir, std::size_t) { return std::vector<std::string>{"dirsync EIO " + dir}; }, "failed 0",
       Left::old_file},
      {"the folder's sync fails and the put-back fails once",
       [](const std::string& dir, std::size_t before) {
         return std::vector<std::string>{"dirsync EIO " + dir, "at " + n(before + 1) + " rename EIO " + dir,
                                         "at " + n(before + 1) + " renameat2 EIO " + dir,
                                         "at " + n(before + 1) + " unlink EIO " + dir};
       },
       "failed 0", Left::old_file},
      {"the folder's sync fails and every put-back too",
       [](const std::string& dir, std::size_t before) {
         return std::vector<std::string>{"dirsync EIO " + dir, "after " + n(before + 1) + " rename EIO " + dir,
                                         "after " + n(before + 1) + " renameat2 EIO " + dir,
                                         "after " + n(before + 1) + " unlink EIO " + dir};
       },
       "failed 1", Left::new_file, nullptr, true},
      {"the new file cannot take the name",
       [](const std::string& dir, std::size_t before) {
         return std::vector<std::string>{"at " + n(before) + " rename EIO " + dir,
                                         "at " + n(before) + " renameat2 EIO " + dir};
       },
       "failed 0", Left::old_file},
      // A copy of the old file is what can be put back: none, no write.
      {"no room for a copy of the old file",
       [](const std::string& dir, std::size_t before) {
         return std::vector<std::string>{"after " + n(before) + " write ENOSPC " + dir, "dirsync EIO " + dir};
       },
       "failed 0", Left::old_file, "no exchange, no links"},
  };
  for (const FileSystem& system : kFileSystems) {
    for (const Fault& fault : faults_rows) {
      for (const bool old_there : {true, false}) {
        if (fault.only_on != nullptr && (std::string(fault.only_on) != system.name || !old_there)) continue;
        SCOPED_TRACE(std::string(system.name) + ", " + fault.name + (old_there ? ", a file there" : ", no file yet"));
        test::TempHome home;
        const fs::path dir = home.path() / "d";
        fs::create_directories(dir);
        const fs::path file = dir / "settings.json";
        if (old_there) {
          ASSERT_TRUE(files::write_atomically(file, "old"));
        }
        test::FaultControl faults(home.path() / "faults");
        std::vector<std::string> rules = system.rules(dir.string());
        for (const std::string& rule : fault.rules(dir.string(), old_there ? system.failed_by_itself : 0)) {
          rules.push_back(rule);
        }
        faults.set(rules);

        const std::string answer = run_child(faults, {"write", file.string(), "new"});
        EXPECT_TRUE(answer.starts_with(fault.answer)) << answer;
        const std::optional<std::string> left = files::read_if_exists(file);
        if (fault.left == Left::new_file) {
          EXPECT_EQ(left, std::optional<std::string>("new"));
        } else if (old_there) {
          EXPECT_EQ(left, std::optional<std::string>("old")) << "the refused file is at the name";
        } else {
          EXPECT_FALSE(left) << "the refused file is at the name";
        }
        if (!fault.leftovers) {
          EXPECT_EQ(temporaries_in(dir), std::vector<std::string>{});
        }
        if (!fault.rules(dir.string(), 0).empty()) {
          EXPECT_GT(faults.failures(), 0u) << "no call failed";
        }
      }
    }
  }
}

// A removal is answered done only once the name is gone for good: when the
// folder's sync fails the file is back (also when its first put-back
// fails), and when the name cannot be moved the file stays.
TEST(AtomicWriteOnFailingStorage, ARemovalIsAnsweredDoneOnlyOnceTheNameIsGone) {
  struct Row {
    const char* name;
    std::function<std::vector<std::string>(const std::string& dir)> rules;
    std::string answer;
    bool gone;
  };
  const std::vector<Row> rows = {
      {"nothing fails", [](const std::string&) { return std::vector<std::string>{}; }, "ok", true},
      {"the folder's sync fails",
       [](const std::string& dir) { return std::vector<std::string>{"dirsync EIO " + dir}; }, "failed 0", false},
      {"the folder's sync fails and the put-back fails once",
       [](const std::string& dir) {
         return std::vector<std::string>{"dirsync EIO " + dir, "at 1 rename EIO " + dir};
       },
       "failed 0", false},
      {"the folder's sync fails and every put-back too",
       [](const std::string& dir) {
         return std::vector<std::string>{"dirsync EIO " + dir, "after 1 rename EIO " + dir};
       },
       "failed 1", true},
      {"the name cannot be moved",
       [](const std::string& dir) { return std::vector<std::string>{"rename EACCES " + dir}; }, "failed 0", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempHome home;
    const fs::path dir = home.path() / "d";
    fs::create_directories(dir);
    const fs::path file = dir / "conv_1.json";
    ASSERT_TRUE(files::write_atomically(file, "kept"));
    test::FaultControl faults(home.path() / "faults");
    faults.set(row.rules(dir.string()));
    const std::string answer = run_child(faults, {"remove", file.string()});
    EXPECT_TRUE(answer.starts_with(row.answer)) << answer;
    if (row.gone) {
      EXPECT_FALSE(fs::exists(file));
    } else {
      EXPECT_EQ(files::read_if_exists(file), std::optional<std::string>("kept"));
    }
    EXPECT_EQ(temporaries_in(dir), std::vector<std::string>{});
  }
  // Nothing there: done at once.
  test::TempHome home;
  test::FaultControl faults(home.path() / "faults");
  EXPECT_EQ(run_child(faults, {"remove", (home.path() / "none.json").string()}), "ok\n");
}

}  // namespace
}  // namespace quorvane
