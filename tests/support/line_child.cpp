/*
 * Runs a child program over two pipes and trades lines with it. The constructor forks and executes
 * the program. Sending then writes to its input, while reading collects output in a buffer and
 * hands it out one line at a time. The end is reaped once and its status kept, so later waits
 * answer from the stored value and no signal goes to a process id that is already reaped.
 */
#include "support/line_child.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace quorvane::test {

LineChild::LineChild(const std::string& path, const std::vector<std::string>& args) {
  int to_child[2] = {-1, -1};
  int from_child[2] = {-1, -1};
  // Close-on-exec matters for the parent's ends: a child that inherited the write end of its own
  // input would never see that input end. The copies `dup2` makes on 0 and 1 do not carry the
  // flag, so they survive `execv`.
  if (::pipe2(to_child, O_CLOEXEC) != 0) return;
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return;
  }
  // Built before the fork, so the child only has to call `dup2`, `execv` and `_exit`.
  std::vector<std::string> all{path};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  in_ = to_child[1];
  out_ = from_child[0];
  if (pid_ < 0) close_input();
}

LineChild::~LineChild() {
  if (pid_ > 0 && !status_) kill();
  close_input();
  if (out_ >= 0) ::close(out_);
}

bool LineChild::send(const std::string& line) {
  if (in_ < 0) return false;
  std::string data = line + "\n";
  std::size_t done = 0;
  // A child killed meanwhile must not end the test with SIGPIPE.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  while (done < data.size()) {
    ssize_t n = ::write(in_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::sigaction(SIGPIPE, &old, nullptr);
  return done == data.size();
}

std::optional<std::string> LineChild::read_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The buffer is searched before the deadline and the pipe, so lines already read are still
    // delivered after the output ends. If one read brings "a\nb\nc", two calls return "a" and "b"
    // at once, and "c" stays until its line break arrives.
    if (std::size_t nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    if (out_ < 0) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      continue;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string LineChild::ask(const std::string& line) {
  EXPECT_TRUE(send(line)) << line;
  return read_line().value_or("(nothing)");
}

void LineChild::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void LineChild::kill() {
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGKILL);
  wait();
}

int LineChild::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  // Exit code 3 gives 3; an end by SIGKILL gives -9.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? -WTERMSIG(raw) : -1;
  return *status_;
}

}  // namespace quorvane::test
