/*
 * Starts a child in a session of its own, feeds it `stdin_text` when there is one, then gathers
 * what it writes to one shared pipe until the run ends or the deadline passes. Argument and
 * environment arrays are built before the fork, so the child only rearranges descriptors and
 * signals before `execve`. Reaping the child yields the exit code, and a pipe that cannot be made
 * leaves the default result with -1.
 */
#include "support/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace quorvane::test {

ProgramResult run_program(const std::string& path, const std::vector<std::string>& args,
                          const ProgramOptions& options) {
  ProgramResult result;
  int out[2];
  int in[2] = {-1, -1};
  // Close-on-exec drops the child's original pipe ends at `execve`, while the copies made by
  // `dup2` stay open. Without it the child would hold its own stdin's write end and never see end
  // of file.
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  if (options.stdin_text && ::pipe2(in, O_CLOEXEC) != 0) return result;

  std::vector<std::string> env_strings;
  // Keyed by name so that an override replaces the inherited entry: HOME=/a with an override of /b
  // yields the single string HOME=/b.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : options.env) merged[k] = v;
  for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{path};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  // The new session makes the child's pid its group id, which `kill(-pid)` relies on, and lets it
  // take a controlling terminal.
  if (pid == 0) {
    ::setsid();
    if (options.stdin_fd >= 0) {
      ::dup2(options.stdin_fd, 0);
      if (options.tty) {
        ::ioctl(0, TIOCSCTTY, 0);
        ::dup2(options.stdin_fd, 1);
        ::dup2(options.stdin_fd, 2);
      } else {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
      }
    } else {
      if (options.stdin_text) {
        ::dup2(in[0], 0);
      } else {
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
      }
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
    }
    // Blocked and ignored signals survive `execve`, so both are set afresh here instead of being
    // inherited from the test process.
    sigset_t mask;
    sigemptyset(&mask);
    for (int sig : options.blocked_signals) sigaddset(&mask, sig);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM}) ::signal(sig, SIG_DFL);
    ::execve(path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  if (options.stdin_text) {
    ::close(in[0]);
    std::size_t off = 0;
    const std::string& text = *options.stdin_text;
    while (off < text.size()) {
      ssize_t n = ::write(in[1], text.data() + off, text.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
  }
  auto deadline = std::chrono::steady_clock::now() + options.limit;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    // Waits at most 200 ms at a time, so a child's exit is noticed even without output: 5000 ms
    // left polls for 200, 50 left for 50.
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
    if (r < 0 && errno == EINTR) continue;
    if (r > 0) {
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n > 0) {
        result.output.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 && options.stdin_fd < 0) break;
    }
    // With a terminal as output the pipe never closes: watch the child instead.
    int status = 0;
    if (options.stdin_fd >= 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
      // Exit status 3 gives 3, death by SIGKILL gives -9, and a failed `execve` gives 127.
      result.exit_code = WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
      ::close(out[0]);
      return result;
    }
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exit_code = WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
  return result;
}

}  // namespace quorvane::test
