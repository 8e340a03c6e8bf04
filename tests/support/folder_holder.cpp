#include "support/folder_holder.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "service/data_folder_lock.hpp"
#include "service/unix_socket.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace quorvane::test {

namespace {

using namespace std::chrono_literals;

// Only a hang takes this long.
constexpr std::chrono::milliseconds kHangLimit = 5min;

// The other thread: says its id, then ends the process once let go.
struct Worker {
  int report;
  int release;
};

void* worker_main(void* arg) {
  const Worker* worker = static_cast<const Worker*>(arg);
  const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
  if (::write(worker->report, &tid, sizeof tid) != static_cast<ssize_t>(sizeof tid)) ::_exit(3);
  char byte = 0;
  while (::read(worker->release, &byte, 1) < 0 && errno == EINTR) {
  }
  ::_exit(0);
}

// The state letter of process `pid`'s main thread, 0 when it cannot be read.
char main_thread_state(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '\0';
}

// Waits for `pid`'s next change as `options` asks, retried when interrupted.
pid_t wait_for(pid_t pid, int* status, int options) {
  pid_t r = -1;
  do {
    r = ::waitpid(pid, status, options);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

const char* FolderHolder::name(State state) {
  switch (state) {
    case State::running: return "running";
    case State::stopped: return "stopped";
    case State::signals_pending: return "other signals pending";
    case State::main_thread_ended: return "its main thread ended, the other running";
    case State::killed_main_held: return "killed, its main thread held at its exit";
    case State::killed_other_held: return "killed, its main thread ended, the other held at its exit";
  }
  return "?";
}

FolderHolder::FolderHolder(const std::filesystem::path& folder, const std::string& socket, bool listen,
                           State state) {
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer keeps a thread of its own in every process: this
  // process is never one of a single thread, and a fork from it is no
  // place to start threads.
  unsupported_ = true;
  why_ = "the thread sanitizer keeps a thread of its own in this process";
  return;
#endif
  // A thread the test has just joined may still be counted for a moment.
  if (!eventually([] { return read_text("/proc/self/status").find("\nThreads:\t1\n") != std::string::npos; },
                  kHangLimit)) {
    why_ = "forked from a process with several threads";
    return;
  }
  int report[2];
  int release[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    why_ = std::string("cannot make a pipe: ") + std::strerror(errno);
    return;
  }
  if (::pipe2(release, O_CLOEXEC) != 0) {
    why_ = std::string("cannot make a pipe: ") + std::strerror(errno);
    ::close(report[0]);
    ::close(report[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(report[0]);
    ::close(release[1]);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    // Held until the process ends: nothing here is ever destroyed.
    if (!(new DataFolderLock(folder))->held()) ::_exit(2);
    if (listen && !*(new Result<UnixSocketServer>(UnixSocketServer::open(socket)))) ::_exit(2);
    static Worker worker{report[1], release[0]};
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, worker_main, &worker) != 0) ::_exit(2);
    if (state == State::main_thread_ended) ::syscall(SYS_exit, 0);  // this thread only
    for (;;) ::pause();
  }
  ::close(report[1]);
  ::close(release[0]);
  release_ = release[1];
  if (pid_ < 0) {
    why_ = std::string("cannot fork: ") + std::strerror(errno);
    ::close(report[0]);
    return;
  }
  pid_t thread = -1;
  ssize_t n = -1;
  do {
    n = ::read(report[0], &thread, sizeof thread);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n != static_cast<ssize_t>(sizeof thread)) {
    why_ = "the process could not take what it should hold";
    return;
  }
  thread_ = thread;
  put_in(state, thread);
}

bool FolderHolder::become(State state) {
  if (!ready() || pid_ <= 0 || reaped_ || thread_ <= 0) return false;
  put_in(state, thread_);
  return ready();
}

void FolderHolder::put_in(State state, pid_t thread) {
  switch (state) {
    case State::running:
      return;
    case State::stopped: {
      int status = 0;
      if (::kill(pid_, SIGSTOP) != 0 || wait_for(pid_, &status, WUNTRACED) != pid_ || !WIFSTOPPED(status)) {
        why_ = "the process did not stop";
      }
      return;
    }
    case State::signals_pending:
      if (::kill(pid_, SIGUSR1) != 0 || ::syscall(SYS_tgkill, pid_, pid_, SIGTERM) != 0) {
        why_ = std::string("cannot signal the process: ") + std::strerror(errno);
      }
      return;
    case State::main_thread_ended:
      if (!eventually([&] { return main_thread_state(pid_) == 'Z'; }, kHangLimit)) {
        why_ = "the main thread did not end";
      }
      return;
    case State::killed_main_held:
    case State::killed_other_held:
      break;
  }
  const pid_t held = state == State::killed_main_held ? pid_ : thread;
  if (::ptrace(PTRACE_SEIZE, held, nullptr, PTRACE_O_TRACEEXIT) != 0) {
    unsupported_ = true;
    why_ = std::string("cannot trace the process: ") + std::strerror(errno);
    return;
  }
  traced_ = held;
  if (::kill(pid_, SIGKILL) != 0) {
    why_ = std::string("cannot kill the process: ") + std::strerror(errno);
    return;
  }
  int status = 0;
  if (wait_for(held, &status, __WALL) != held || !WIFSTOPPED(status) ||
      (status >> 8) != (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
    // Ended without a stop at its exit: nothing is held any more.
    traced_ = -1;
    if (held == pid_) reaped_ = true;
    unsupported_ = true;
    why_ = "the system lets a killed thread end without holding it at its exit";
    return;
  }
  // The thread that is not held ends meanwhile: the process is left as the
  // state says.
  const bool settled = eventually(
      [&] {
        if (state == State::killed_other_held) return main_thread_state(pid_) == 'Z';
        return read_text("/proc/" + std::to_string(pid_) + "/status").find("\nThreads:\t1\n") != std::string::npos;
      },
      kHangLimit);
  if (!settled) why_ = "the thread that is not held did not end";
}

bool FolderHolder::let_go() {
  if (pid_ <= 0 || reaped_) return true;
  if (traced_ > 0) {
    ::ptrace(PTRACE_DETACH, traced_, nullptr, nullptr);
    traced_ = -1;
  }
  if (release_ >= 0) {
    ::close(release_);
    release_ = -1;
  }
  ::kill(pid_, SIGCONT);
  int status = 0;
  reaped_ = eventually([&] { return wait_for(pid_, &status, WNOHANG) == pid_; }, kHangLimit);
  return reaped_;
}

FolderHolder::~FolderHolder() {
  if (pid_ > 0 && !reaped_) {
    if (traced_ > 0) ::ptrace(PTRACE_DETACH, traced_, nullptr, nullptr);
    ::kill(pid_, SIGKILL);
    ::kill(pid_, SIGCONT);
    int status = 0;
    wait_for(pid_, &status, 0);
  }
  if (release_ >= 0) ::close(release_);
}

}  // namespace quorvane::test
