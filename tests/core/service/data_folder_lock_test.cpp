// The data folder's lock: whose it is, read from the system's lock table
// however the file system names its device there, and a lock the system
// cannot give refused like a taken one (a real kernel error, made with a
// seccomp filter in the child that starts beside the folder).
#include "service/data_folder_lock.hpp"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/folder_snapshot.hpp"
#include "support/temp_home.hpp"
#include "support/test_paths.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// The lock table's lines for one file (device 08:01, inode 1835) and what
// each table makes of its holder. `holding` are the processes that have the
// file open (what /proc/<pid>/fd would show).
TEST(DataFolderLockTable, TheHolderIsFoundByItsFileWhateverDeviceTheTableNames) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::set<pid_t> holding;
    std::optional<pid_t> holder;
  };
  const std::vector<Case> cases = {
      {"same device", {"1: FLOCK  ADVISORY  WRITE 4242 08:01:1835 0 EOF"}, {}, 4242},
      {"btrfs subvolume: another device, the process has it open",
       {"1: FLOCK  ADVISORY  WRITE 4243 00:2d:1835 0 EOF"},
       {4243},
       4243},
      {"another device, the process does not have it open",
       {"1: FLOCK  ADVISORY  WRITE 4243 00:2d:1835 0 EOF"},
       {},
       std::nullopt},
      {"a lock waiting for it is not the holder",
       {"1: FLOCK  ADVISORY  WRITE 4242 08:01:1835 0 EOF", "1: -> FLOCK  ADVISORY  WRITE 4244 08:01:1835 0 EOF"},
       {4244},
       4242},
      {"only a waiting lock", {"2: -> FLOCK  ADVISORY  WRITE 4244 08:01:1835 0 EOF"}, {4244}, std::nullopt},
      {"a record lock is not the folder's", {"3: POSIX  ADVISORY  WRITE 4245 08:01:1835 0 EOF"}, {4245}, std::nullopt},
      {"another file", {"4: FLOCK  ADVISORY  WRITE 4246 08:01:18350 0 EOF"}, {4246}, std::nullopt},
      {"a start's hand-over mark names no process and is not the folder's lock",
       {"7: OFDLCK ADVISORY  READ -1 08:01:1835 1 1"},
       {},
       std::nullopt},
      {"the exact line wins over a confirmed one on another device",
       {"1: FLOCK  ADVISORY  WRITE 4243 00:2d:1835 0 EOF", "2: FLOCK  ADVISORY  WRITE 4242 08:01:1835 0 EOF"},
       {4243, 4242},
       4242},
      {"an unconfirmed line does not hide a confirmed one",
       {"1: FLOCK  ADVISORY  WRITE 4247 00:31:1835 0 EOF", "2: FLOCK  ADVISORY  WRITE 4243 00:2d:1835 0 EOF"},
       {4243},
       4243},
      {"lines that cannot be read", {"garbage", "5: FLOCK ADVISORY", "6: FLOCK  ADVISORY  WRITE x 08:01:1835 0 EOF"},
       {},
       std::nullopt},
  };
  for (const Case& c : cases) {
    std::string text;
    for (const std::string& line : c.lines) text += line + "\n";
    std::istringstream table(text);
    auto holds = [&c](pid_t pid) { return c.holding.count(pid) == 1; };
    EXPECT_EQ(DataFolderLock::holder_in(table, makedev(0x08, 0x01), 1835, holds), c.holder) << c.name;
  }
}

// A process that holds the folder open is found through its descriptors;
// one that does not is not taken for the holder.
TEST(DataFolderLockTable, AnOpenDescriptorConfirmsTheProcess) {
  test::TempHome home;
  const fs::path dir = home.path() / "data";
  fs::create_directories(dir);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_FALSE(DataFolderLock::process_has_open(::getpid(), st.st_dev, st.st_ino));
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(DataFolderLock::process_has_open(::getpid(), st.st_dev, st.st_ino));
  ::close(fd);
}

struct Ran {
  int status = -1;  // exit status, or minus the signal
  std::string output;
};

/// Runs `path` with `args` (input from /dev/null) in a child whose every
/// flock fails with `error`, as on a folder whose file system gives no locks.
Ran run_where_flock_fails(const std::string& path, const std::vector<std::string>& args, int error) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<__u32>(offsetof(seccomp_data, nr))),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(SYS_flock), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<__u32>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      ::_exit(126);
    }
    std::vector<char*> argv;
    std::string program_path = path;
    argv.push_back(program_path.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  Ran ran;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    ran.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return ran;
}

// Where the system gives no lock (ENOLCK on some network and FUSE folders)
// nothing may act as the owner: the process says why and leaves the folder
// as it is, the command line's service refuses to start.
TEST(DataFolderLockError, AFolderThatCannotBeLockedIsNotOwned) {
  test::TempHome home;
  const fs::path dir = home.path() / ".quorvane";
  fs::create_directories(dir);
  test::write_text(dir / "commands" / "keep.json", "{}");
  const auto before = test::folder_snapshot(dir);
  const std::string refusal = "Cannot lock the data folder " + dir.string() +
                              " (No locks available); without its lock Quorvane does not run its service or "
                              "write there.";

  const Ran core = run_where_flock_fails(test::binary_dir() + "/tests/core/service/core_child", {dir.string()}, ENOLCK);
  // Its warnings come first (on its standard error), the answer last.
  EXPECT_TRUE(core.output.ends_with("\nrefused " + refusal + "\n")) << core.output;
  EXPECT_EQ(core.status, 0);

  const Ran agent = run_where_flock_fails(test::cli_program(), {"agent"}, ENOLCK);
  EXPECT_EQ(agent.output, refusal + "\n");
  EXPECT_EQ(agent.status, 1);

  const Ran start = run_where_flock_fails(test::cli_program(), {"start"}, ENOLCK);
  EXPECT_EQ(start.output, refusal + "\n");
  EXPECT_EQ(start.status, 1);

  EXPECT_EQ(test::folder_snapshot(dir), before);
}

// The lock is the folder's, not the path's: a folder that cannot be opened
// is refused (nothing may be written where nobody holds a lock), and the
// holder finds it has lost the folder when the path is removed, moved away
// or names another folder; a folder left alone is not lost.
TEST(DataFolderLockPath, TheLockGuardsOnlyTheFolderItLocked) {
  test::TempHome home;
  const fs::path dir = home.path() / "data";
  {
    DataFolderLock missing(dir);
    EXPECT_FALSE(missing.held());
    EXPECT_TRUE(missing.refused());
    EXPECT_FALSE(missing.taken_by_another());
    EXPECT_EQ(missing.refusal(), "Cannot open the data folder " + dir.string() +
                                     " (No such file or directory); without its lock Quorvane does not run its "
                                     "service or write there.");
    EXPECT_FALSE(fs::exists(dir));
  }
  struct Case {
    const char* name;
    void (*change)(const fs::path& dir);
    bool lost;
  };
  const std::vector<Case> cases = {
      {"left alone", [](const fs::path&) {}, false},
      {"a file written inside", [](const fs::path& d) { test::write_text(d / "config.json", "{}"); }, false},
      {"removed", [](const fs::path& d) { fs::remove_all(d); }, true},
      {"moved away", [](const fs::path& d) { fs::rename(d, d.parent_path() / "moved"); }, true},
      {"replaced by another folder",
       [](const fs::path& d) {
         fs::rename(d, d.parent_path() / "old");
         fs::create_directories(d);
       },
       true},
      {"replaced by a file",
       [](const fs::path& d) {
         fs::remove_all(d);
         test::write_text(d, "x");
       },
       true},
  };
  for (const Case& c : cases) {
    const fs::path folder = home.path() / c.name / "data";
    fs::create_directories(folder);
    DataFolderLock lock(folder);
    ASSERT_TRUE(lock.held()) << c.name;
    EXPECT_FALSE(lock.lost()) << c.name;
    c.change(folder);
    EXPECT_EQ(lock.lost(), c.lost) << c.name;
    EXPECT_TRUE(lock.held()) << c.name;
  }
}

// A look beside the holder names it and keeps the folder it saw: that folder
// stays locked while its holder lives, even once its path has gone, and is
// free once the holder lets go.
TEST(DataFolderLockPath, ALookBesideTheHolderKnowsWhenTheFolderItSawIsFree) {
  test::TempHome home;
  const fs::path dir = home.path() / "data";
  fs::create_directories(dir);
  auto holder = std::make_unique<DataFolderLock>(dir);
  ASSERT_TRUE(holder->held());
  std::unique_ptr<DataFolderLock> look = DataFolderLock::look(dir);
  EXPECT_TRUE(look->taken_by_another());
  EXPECT_EQ(look->owner(), std::optional<pid_t>(::getpid()));
  EXPECT_FALSE(look->held());
  EXPECT_FALSE(look->seen_folder_free());
  fs::remove_all(dir);
  EXPECT_FALSE(look->seen_folder_free());
  EXPECT_TRUE(DataFolderLock::look(dir)->refused());
  holder.reset();
  EXPECT_TRUE(look->seen_folder_free());
  EXPECT_FALSE(fs::exists(dir));

  fs::create_directories(dir);
  std::unique_ptr<DataFolderLock> nobody = DataFolderLock::look(dir);
  EXPECT_FALSE(nobody->refused());
  EXPECT_FALSE(nobody->held());
  EXPECT_FALSE(nobody->seen_folder_free());
  EXPECT_TRUE(DataFolderLock(dir).held()) << "a look takes nothing";
}

}  // namespace
}  // namespace quorvane
