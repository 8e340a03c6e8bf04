#include "service/folder_hold.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "service/data_folder_lock.hpp"
#include "service/unix_socket.hpp"
#include "session/session_info.hpp"

namespace quorvane::folder_hold {

namespace {
using Clock = std::chrono::steady_clock;

// A thread that has begun to exit, in the flags field of /proc/<pid>/stat
// (the kernel's PF_EXITING, the same value on every kernel).
constexpr unsigned long kThreadExiting = 0x4;

// Whether the pending-signals mask `field` of a /proc/<pid>/status text
// ("ShdPnd:\t0000000000000100", hexadecimal, signal 1 in the lowest bit)
// holds signal `sig`.
bool pending(const std::string& status, const std::string& field, int sig) {
  const std::size_t at = status.find("\n" + field + ":");
  if (at == std::string::npos) return false;
  const unsigned long long mask = std::strtoull(status.c_str() + at + field.size() + 2, nullptr, 16);
  return ((mask >> (sig - 1)) & 1U) != 0;
}

// Whether process `pid`, whose /proc entry could not be read, is gone.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }
}  // namespace

std::optional<MainThread> read_main_thread(std::string_view line) {
  // "pid (name) S ppid pgrp session tty_nr tpgid flags ...": the state and
  // the flags follow the name's last closing parenthesis.
  const std::size_t close = line.rfind(')');
  if (close == std::string_view::npos || close + 2 >= line.size() || line[close + 1] != ' ') return std::nullopt;
  MainThread thread;
  thread.state = line[close + 2];
  if (thread.state == ' ' || thread.state == '\n') return std::nullopt;
  std::istringstream fields{std::string(line.substr(close + 3))};
  long skipped = 0;
  unsigned long flags = 0;
  for (int i = 0; i < 5; ++i) fields >> skipped;
  fields >> flags;
  thread.exiting = fields && (flags & kThreadExiting) != 0;
  return thread;
}

bool process_ended(pid_t pid) {
  if (pid <= 0) return true;
  if (::kill(pid, 0) != 0 && errno != EPERM) return true;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::optional<std::string> stat = files::read_if_exists(proc + "/stat");
  if (!stat) return false;
  const std::optional<MainThread> main = read_main_thread(*stat);
  if (!main || (main->state != 'Z' && main->state != 'X')) return false;
  std::optional<std::string> status = files::read_if_exists(proc + "/status");
  if (!status) return true;  // reaped meanwhile
  const std::size_t threads = status->find("\nThreads:");
  return threads == std::string::npos || std::strtol(status->c_str() + threads + 9, nullptr, 10) <= 1;
}

bool process_ending(pid_t pid) {
  if (process_ended(pid)) return true;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::optional<std::string> stat = files::read_if_exists(proc + "/stat");
  if (!stat) return gone(pid);
  const std::optional<MainThread> main = read_main_thread(*stat);
  if (!main) return false;
  // Its main thread has ended or is ending: the others only finish.
  if (main->ending()) return true;
  // Killed: the kill is pending until every thread has taken it.
  std::optional<std::string> status = files::read_if_exists(proc + "/status");
  if (!status) return gone(pid);
  return pending(*status, "ShdPnd", SIGKILL) || pending(*status, "SigPnd", SIGKILL);
}

bool held_by_ended_service(const std::filesystem::path& folder, const std::string& socket) {
  const std::optional<pid_t> lock_holder = DataFolderLock::holder(folder);
  if (lock_holder && !process_ending(*lock_holder)) return false;
  const std::optional<pid_t> listener = unix_socket::listener_pid(socket);
  // A service that ends lets go of the folder's lock a moment before its
  // socket: with the lock free, the socket is held by it while the process
  // the system names as its listener is ending.
  if (!lock_holder) return listener && process_ending(*listener);
  // A listener the system cannot name (its queue full of connections that
  // nobody accepts) is the ended service's socket too: a live service would
  // hold the lock.
  return !listener || process_ending(*listener);
}

bool holder_is_service(pid_t pid, const std::filesystem::path& folder, const std::string& socket) {
  if (unix_socket::listener_pid(socket) == std::optional<pid_t>(pid)) return true;
  const std::optional<std::string> text = files::read_if_exists(folder / "session.json");
  if (!text) return false;
  const Result<SessionInfo> record = SessionInfo::parse(*text);
  return record && record->agent_pid == pid;
}

namespace {
// The byte of the folder a hand-over mark locks.
constexpr off_t kMarkByte = 1;
}  // namespace

HandOverMark::HandOverMark(const std::filesystem::path& folder)
    : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (fd_ < 0) return;
  struct flock mark {};
  mark.l_type = F_RDLCK;
  mark.l_whence = SEEK_SET;
  mark.l_start = kMarkByte;
  mark.l_len = 1;
  int r = 0;
  do {
    r = ::fcntl(fd_, F_OFD_SETLK, &mark);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

HandOverMark::~HandOverMark() {
  if (fd_ >= 0) ::close(fd_);
}

bool handing_over(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return false;
  const std::string mark_byte = std::to_string(kMarkByte);
  std::ifstream table("/proc/locks");
  std::string line;
  while (std::getline(table, line)) {
    const std::optional<DataFolderLock::LockTableLine> lock = DataFolderLock::read_lock_line(line);
    if (!lock || lock->kind != "OFDLCK" || lock->access != "READ" || lock->first != mark_byte ||
        lock->last != mark_byte) {
      continue;
    }
    // The inode alone where the table names another device than the
    // folder's (btrfs subvolumes, overlays): the byte makes it the mark.
    if (lock->inode == static_cast<unsigned long long>(st.st_ino)) return true;
  }
  return false;
}

bool held_for_hand_over(const std::filesystem::path& folder, const std::string& socket) {
  // The mark first: without one nothing connects to a socket that may be a
  // running service's.
  if (!handing_over(folder)) return false;
  const std::optional<pid_t> holder = DataFolderLock::holder(folder);
  return holder && !process_ending(*holder) && !holder_is_service(*holder, folder, socket);
}

bool wait_until_let_go(const std::filesystem::path& folder, const std::string& socket,
                       std::chrono::milliseconds limit, std::chrono::milliseconds step) {
  const auto deadline = Clock::now() + limit;
  while (held_by_ended_service(folder, socket)) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(step, deadline - now));
  }
  return true;
}

std::string still_held_refusal(const std::filesystem::path& folder) {
  std::vector<pid_t> holders;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc", ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
      if (pid == ::getpid() || process_ending(pid)) continue;
      if (DataFolderLock::process_has_open(pid, st.st_dev, st.st_ino)) holders.push_back(pid);
    }
  }
  std::sort(holders.begin(), holders.end());
  std::string named;
  for (std::size_t i = 0; i < holders.size(); ++i) {
    named += (i == 0 ? "" : i + 1 == holders.size() ? " and " : ", ") + std::to_string(holders[i]);
  }
  std::string text = "Quorvane agent cannot start: the data folder " + folder.string() + " is still held by ";
  if (named.empty()) {
    text += "what a Quorvane agent that has ended left behind (its lock or its socket).";
  } else {
    text += std::string(holders.size() == 1 ? "process " : "processes ") + named +
            ", left behind by a Quorvane agent that has ended.";
  }
  return text + " Try again shortly.";
}

}  // namespace quorvane::folder_hold
